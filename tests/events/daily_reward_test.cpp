#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/commands/event.hpp"
#include "events_fixture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/random.hpp"

namespace
{
  using emulator::kwt::cmd_get_daily_reward;

  struct daily_dir
  {
    scoped_work_dir dir;

    explicit daily_dir(const std::string& text)
    {
      std::filesystem::create_directories("resources/data");
      std::ofstream("resources/data/daily_reward_settings.json") << text;
    }
  };

  std::string eight_slots(const std::string& pool = "p")
  {
    std::string s;
    for (int i = 0; i < 8; ++i)
    {
      s += (i ? ", \"" : "\"") + pool + "\"";
    }
    return s;
  }

  std::string file(const std::string& min, const std::string& max, const std::string& pools,
                   const std::string& slots)
  {
    return R"({"reward_min": )" + min + R"(, "reward_max": )" + max + R"(, "reward_interval": 86400, "pools": [)" +
           pools + R"(], "rewards": [)" + slots + "]}";
  }

  const std::string pool = R"({"name": "p", "rewards": [{"category": 1, "codes": [7], "nums": [3]}]})";
}

TEST(daily_reward, bad_settings_stop_the_command_with_their_message)
{
  const struct
  {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
    {"not json", "{", "failed to load resource 214"},
    {"negative number", file("-1", "8", pool, eight_slots()), "[daily reward] failed to parse settings json"},
    {"category out of range", file("1", "1", R"({"name": "p", "rewards": [{"category": 256, "codes": [1], "nums": [1]}]})", R"("p")"),
     "[daily reward] failed to parse settings json"},
    {"null pool", file("1", "1", "null", R"("p")"), "[daily reward] failed to parse settings json"},
    {"minimum above the maximum", file("9", "3", pool, eight_slots()), "[daily reward] invalid reward_min"},
    {"unknown pool", file("1", "1", pool, R"("p", "q")"), "[daily reward] invalid reward type q"},
    {"no pools", file("1", "1", "", R"("p")"), "[daily reward] invalid reward type p"},
    {"a slot's pool without entries", file("1", "1", R"({"name": "p", "rewards": []})", R"("p")"),
     "[daily reward] failed to parse settings json"},
    {"an entry without codes", file("1", "1", R"({"name": "p", "rewards": [{"category": 1, "nums": [1]}]})", R"("p")"),
     "[daily reward] failed to parse settings json"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    daily_dir d(c.text);
    try
    {
      cmd_get_daily_reward command;
      ADD_FAILURE() << "loaded";
    }
    catch (const std::exception& e)
    {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(daily_reward, counts_are_clamped_to_the_slots_and_repeated_codes_are_drawn_again_seven_times)
{
  daily_dir d(file("10", "12", pool, eight_slots()));
  const cmd_get_daily_reward command;
  EXPECT_EQ(command.settings().reward_min, 8u);
  EXPECT_EQ(command.settings().reward_max, 8u);
  // A pool of one code repeats it: every redraw gives it again and the eighth draw is kept.
  const auto gift = command.draw_gift();
  ASSERT_EQ(gift.size(), 8u);
  for (const auto& item : gift)
  {
    EXPECT_EQ(item.category, 1u);
    EXPECT_EQ(item.code, 7u);
    EXPECT_EQ(item.num, 3u);
  }
}

TEST(daily_reward, the_built_in_gift_draws_from_its_slot_pools)
{
  const cmd_get_daily_reward command;
  utils::random::set_seed_for_tests(7);
  for (int round = 0; round < 50; ++round)
  {
    const auto gift = command.draw_gift();
    ASSERT_GE(gift.size(), 2u);
    ASSERT_LE(gift.size(), 3u);
    const bool coins = gift[0].category == 8 && gift[0].code == 0 && (gift[0].num == 20 || gift[0].num == 30);
    const bool production = gift[0].category == 1 && gift[0].num == 3;
    EXPECT_TRUE(coins || production);
    for (std::size_t i = 1; i < gift.size(); ++i)
    {
      EXPECT_EQ(gift[i].category, 1u);
      EXPECT_TRUE(gift[i].code == 2000003 || gift[i].code == 2000008);
    }
  }
  utils::random::set_seed_for_tests(std::nullopt);
}

namespace
{
  class daily_reward_claim : public events_test
  {
  };
}

// The gift is due once a whole day has passed in whole seconds: also in the second in which the day ends, when the
// stored claim time lies later within its second than the request.
TEST_P(daily_reward_claim, the_day_ends_by_the_same_whole_second_for_the_answer_and_the_claim)
{
  using namespace std::chrono_literals;
  cmd_get_daily_reward command;
  const auto first = start() + 700ms;
  const struct
  {
    const char* name;
    utils::clock::system_time at;
    int is_reward;
  } steps[] = {
    {"the first gift", first, 1},
    {"the day's last second", first + 86399s + 299ms, 0},
    {"the day's end, earlier within its second than the first claim", start() + 86400s + 300ms, 1},
    {"the same second again", start() + 86400s + 900ms, 0},
  };
  database::users::insert(77);
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.name);
    utils::clock::set_now(s.at);
    const auto account = database::users::get_user_by_account_id(77);
    nlohmann::json data = nlohmann::json::object();
    const auto reply = command.execute(data, account);
    EXPECT_EQ(reply["is_reward"], s.is_reward) << reply.dump();
    EXPECT_EQ(reply["reward_info"]["present_list"].empty(), s.is_reward == 0);
  }
}

QBX_DATABASE_TEST_SUITE(daily_reward_claim);
