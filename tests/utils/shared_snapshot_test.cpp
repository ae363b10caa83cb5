/*
 * Checks a value that is shared between callers and taken again by a callback once it reaches a
 * given age. The clock is pinned, so age grows only through advance, and counters in the callbacks
 * show how often the value was really taken. Promises hold one take open while another caller
 * reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "utils/clock.hpp"
#include "utils/shared_snapshot.hpp"

namespace
{
  using namespace std::chrono_literals;

  // The steady clock pinned for the test.
  class shared_snapshot : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      utils::clock::set_steady_now(utils::clock::steady_time{} + 1000h);
    }
    void TearDown() override
    {
      utils::clock::set_steady_now(std::nullopt);
    }
  };
}

TEST_F(shared_snapshot, the_value_is_taken_again_only_once_it_is_as_old_as_the_age)
{
  int takes = 0;
  utils::shared_snapshot<int> s(1s, [&] { return ++takes; });
  EXPECT_EQ(s.get(), 1);
  utils::clock::advance(999ms);
  EXPECT_EQ(s.get(), 1);
  // Brings the age to exactly 1 s: the limit itself already counts as too old.
  utils::clock::advance(1ms);
  EXPECT_EQ(s.get(), 2);
  EXPECT_EQ(s.get(), 2);
  EXPECT_EQ(takes, 2);
}

TEST_F(shared_snapshot, a_burst_of_readers_takes_the_value_once)
{
  std::atomic<int> takes = 0;
  utils::shared_snapshot<int> s(1s, [&] {
    ++takes;
    return 7;
  });
  std::vector<std::thread> readers;
  std::atomic<int> sevens = 0;
  // All 800 reads happen at one pinned instant, so the value cannot age. Readers that arrive
  // before the first take is done have no older value to fall back on and must still get 7.
  for (int i = 0; i < 16; ++i)
  {
    readers.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
      {
        sevens += s.get() == 7;
      }
    });
  }
  for (auto& t : readers)
  {
    t.join();
  }
  EXPECT_EQ(takes, 1);
  EXPECT_EQ(sevens, 16 * 50);
}

TEST_F(shared_snapshot, while_one_caller_takes_a_new_value_the_others_keep_the_previous_one)
{
  int value = 1;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool block = false;
  utils::shared_snapshot<int> s(1s, [&] {
    if (block)
    {
      entered.set_value();
      released.wait();
    }
    return value;
  });
  // Leaves a previous value for others to read during the blocked take.
  ASSERT_EQ(s.get(), 1);

  utils::clock::advance(1s);
  value = 2;
  block = true;
  auto taker = std::async(std::launch::async, [&] { return s.get(); });
  // Waits until the taker is inside the callback, so the next read surely falls within the take.
  entered.get_future().wait();
  // Not waiting for the take that is under way (this would hang if it did).
  EXPECT_EQ(s.get(), 1);
  release.set_value();
  EXPECT_EQ(taker.get(), 2);
  // A further take would call set_value on entered a second time and throw, so this read must
  // reuse the new value.
  EXPECT_EQ(s.get(), 2);
}

TEST_F(shared_snapshot, a_failed_take_reaches_its_caller_and_the_next_caller_tries_again)
{
  int calls = 0;
  utils::shared_snapshot<int> s(1s, [&] {
    if (++calls == 1)
    {
      throw std::runtime_error("[database] out of connections");
    }
    return 5;
  });
  EXPECT_THROW(s.get(), std::runtime_error);
  // The clock has not moved, so a failed take must not start a new age period.
  EXPECT_EQ(s.get(), 5);
  EXPECT_EQ(calls, 2);
}
