#include <gtest/gtest.h>

#include "core/config.hpp"
#include "utils/clock.hpp"
#include "utils/time.hpp"

namespace
{
  using namespace std::chrono_literals;

  constexpr int64_t reference = 1519113600; // 2018-02-20 08:00:00 UTC

  class GameTimeTest : public testing::Test
  {
  protected:
    void TearDown() override
    {
      utils::clock::set_now(std::nullopt);
      config::set_for_tests(config::settings{});
    }

    static void pin(const std::chrono::nanoseconds since_reference)
    {
      utils::clock::set_now(utils::clock::system_time(
          std::chrono::duration_cast<utils::clock::system_time::duration>(std::chrono::seconds(reference) +
                                                                          since_reference)));
    }
  };

  TEST_F(GameTimeTest, DaysStepAtWholeDaysFromTheReference)
  {
    const std::pair<std::chrono::nanoseconds, int64_t> cases[] = {
        {0s, 0},
        {1s, 0},
        {86399s, 0},
        {86399s + 999ms, 0},
        {86400s, 1},
        {86400s * 3 + 5s, 3},
        {-500ms, 0}, // cut to whole seconds toward zero first
        {-1ns, 0},
        {-1s, -1},
        {-1500ms, -1},
        {-86400s, -1},
        {-86401s, -2},
    };
    for (const auto& [offset, day] : cases)
    {
      pin(offset);
      EXPECT_EQ(utils::time::days_since_reference_time(reference), day) << offset.count() << " ns";
    }

    // Far from the reference, and with a reference in the future.
    utils::clock::set_now(utils::clock::system_time(std::chrono::seconds(1519113600 + 3000 * 86400)));
    EXPECT_EQ(utils::time::days_since_reference_time(reference), 3000);
    EXPECT_EQ(utils::time::days_since_reference_time(0), (1519113600 + 3000 * 86400) / 86400);
    // floor((1778313600 - INT64_MAX) / 86400): no overflow at the extreme.
    EXPECT_EQ(utils::time::days_since_reference_time(INT64_MAX), -106751991146719);
  }

  TEST_F(GameTimeTest, DaysCountFromTheConfiguredReference)
  {
    config::settings settings;
    settings.vars.reference_time = reference + 86400 * 10;
    config::set_for_tests(settings);

    pin(std::chrono::seconds(86400 * 10));
    EXPECT_EQ(utils::time::days_since_reference_time(), 0);
    pin(std::chrono::seconds(86400 * 10 - 1));
    EXPECT_EQ(utils::time::days_since_reference_time(), -1);
    pin(std::chrono::seconds(86400 * 12));
    EXPECT_EQ(utils::time::days_since_reference_time(), 2);

    config::set_for_tests(config::settings{});
    EXPECT_EQ(utils::time::days_since_reference_time(), 12);
  }

  TEST_F(GameTimeTest, TimestampAfterDays)
  {
    utils::clock::set_now(utils::clock::system_time(std::chrono::seconds(1700000000) + 700ms));
    EXPECT_EQ(utils::time::timestamp_after_days(0), 1700000000);
    EXPECT_EQ(utils::time::timestamp_after_days(14), 1700000000 + 1209600);
    EXPECT_EQ(utils::time::timestamp_after_days(255), 1700000000 + 255 * 86400);
  }
}
