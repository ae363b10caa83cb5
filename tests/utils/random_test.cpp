/*
 * Checks the ranges, odds and seeding of the random helpers. Some tests draw many times and look
 * at the set of results, while others fix the seed and follow a std::mt19937 of their own draw by
 * draw. The latter pin the number and order of engine draws as well as the values, so a change in
 * how a helper consumes the engine fails them. The fixture removes the seed after each test.
 */
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "utils/random.hpp"

namespace
{
  namespace random = utils::random;

  class RandomTest : public testing::Test
  {
  protected:
    void TearDown() override
    {
      random::set_seed_for_tests(std::nullopt);
    }
  };

  TEST_F(RandomTest, GetIntStaysWithinInclusiveBounds)
  {
    const std::pair<int64_t, int64_t> ranges[] = {{5, 5}, {0, 1}, {-3, 3}, {1, 6}, {-10, -8}};
    for (const auto& [min, max] : ranges)
    {
      std::set<int64_t> seen;
      for (int i = 0; i < 500; ++i)
      {
        const auto value = random::get_int(min, max);
        ASSERT_GE(value, min);
        ASSERT_LE(value, max);
        seen.insert(value);
      }
      // Every value must turn up, both ends included: -3..3 has 3 - (-3) + 1 = 7 values. With 500
      // draws, missing one of them by chance is practically impossible.
      EXPECT_EQ(seen.size(), static_cast<size_t>(max - min + 1)) << min << ".." << max;
    }

    // At the ends of int64_t, a step such as min - 1 or max + 1 would overflow.
    const auto big = random::get_int(INT64_MIN, INT64_MIN + 1);
    EXPECT_TRUE(big == INT64_MIN || big == INT64_MIN + 1);
    const auto top = random::get_int(INT64_MAX - 1, INT64_MAX);
    EXPECT_TRUE(top == INT64_MAX - 1 || top == INT64_MAX);
  }

  TEST_F(RandomTest, FullRangeUsesExactlyTwoDraws)
  {
    random::set_seed_for_tests(42);
    const auto value = random::get_int(INT64_MIN, INT64_MAX);
    const auto next = random::get_engine()();

    std::mt19937 reference(42);
    const uint64_t a = reference();
    const uint64_t b = reference();
    // The first draw is the high half and the second the low half, shifted by INT64_MIN in
    // unsigned arithmetic: two zero draws give INT64_MIN.
    EXPECT_EQ(static_cast<uint64_t>(value), ((a << 32) | b) + static_cast<uint64_t>(INT64_MIN));
    EXPECT_EQ(next, reference());
  }

  TEST_F(RandomTest, ChanceAtItsEnds)
  {
    std::set<bool> half;
    for (int i = 0; i < 500; ++i)
    {
      ASSERT_FALSE(random::chance(0));
      ASSERT_TRUE(random::chance(100));
      ASSERT_TRUE(random::chance(1000));
      half.insert(random::chance(50));
    }
    EXPECT_EQ(half.size(), 2u);
  }

  TEST_F(RandomTest, ChanceComparesFiftyThreeBitsWithTheFloatPercentage)
  {
    random::set_seed_for_tests(7);
    std::mt19937 reference(7);
    for (int i = 0; i < 1000; ++i)
    {
      const uint32_t percent = i % 101;
      const uint64_t a = reference();
      const uint64_t b = reference();
      // The second draw supplies the upper 32 bits and the top 21 bits of the first the rest, 53
      // in all. Dividing by 2^53 keeps u below 1, so 100 percent is always true and 0 never.
      const auto u = static_cast<double>((b << 21) | (a >> 11)) / 9007199254740992.0;
      // The percentage is rounded to float before it is widened: 10 is compared as about
      // 0.1000000015, not as the double 0.1.
      ASSERT_EQ(random::chance(percent), u < static_cast<double>(static_cast<float>(percent) / 100.0f)) << i;
    }
  }

  TEST_F(RandomTest, IndexPicksInsideTheContainer)
  {
    const std::vector<int> three{1, 2, 3};
    const std::array<int, 1> one{9};
    std::set<size_t> seen;
    for (int i = 0; i < 300; ++i)
    {
      seen.insert(random::index(three));
      ASSERT_EQ(random::index(one), 0u);
    }
    EXPECT_EQ(seen, (std::set<size_t>{0, 1, 2}));

    try
    {
      random::index(std::vector<int>{});
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "[random::index] container is empty");
    }
  }

  TEST_F(RandomTest, SeedMakesDrawsRepeatOnEveryThread)
  {
    const auto draw = [] {
      std::vector<int64_t> values;
      for (int i = 0; i < 20; ++i)
      {
        values.push_back(random::get_int(0, 1000000));
      }
      return values;
    };

    random::set_seed_for_tests(1234);
    const auto first = draw();
    random::set_seed_for_tests(1234);
    EXPECT_EQ(draw(), first);

    // Every thread's engine takes the seed, also one that already drew before the seed was set.
    std::atomic<int> step{0};
    // Step 1 means the thread has drawn and so has an engine in use; step 2 means the new seed is
    // set. Without this hand-over the thread might draw first after the seeding, and the test
    // would miss the case.
    std::vector<int64_t> other;
    std::thread thread([&] {
      random::get_int(0, 1);
      step = 1;
      while (step != 2)
      {
        std::this_thread::yield();
      }
      other = draw();
    });
    while (step != 1)
    {
      std::this_thread::yield();
    }
    random::set_seed_for_tests(1234);
    step = 2;
    thread.join();
    EXPECT_EQ(other, first);

    random::set_seed_for_tests(99);
    EXPECT_NE(draw(), first);
  }
}
