#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/scheduler.hpp"
#include "utils/clock.hpp"

using namespace std::chrono_literals;

namespace
{
  class scheduler_test : public testing::Test
  {
  protected:
    void SetUp() override
    {
      utils::clock::set_steady_now(utils::clock::steady_time(std::chrono::hours(1000)));
    }

    void TearDown() override
    {
      utils::clock::set_steady_now(std::nullopt);
    }

    // A task as schedule() makes it: last call at the current (pinned) time.
    static scheduler::task make_task(std::function<bool()> callback, const std::int64_t interval_ms)
    {
      return {std::move(callback), interval_ms,
              std::chrono::duration_cast<std::chrono::nanoseconds>(
                utils::clock::steady_now().time_since_epoch())
                .count()};
    }

    scheduler::task_pipeline pipeline;
  };

  // Waits until `done` holds, for at most a few seconds; the scheduler thread polls every 10 ms.
  template <typename F>
  bool eventually(F&& done)
  {
    for (int i = 0; i < 5000; ++i)
    {
      if (done())
      {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
}

TEST_F(scheduler_test, the_first_call_comes_one_interval_after_scheduling_and_delays_are_not_made_up)
{
  int calls = 0;
  pipeline.add(make_task([&] { return ++calls, false; }, 60000));

  pipeline.execute();
  EXPECT_EQ(calls, 0);
  utils::clock::advance(59999ms);
  pipeline.execute();
  EXPECT_EQ(calls, 0);
  utils::clock::advance(1ms);
  pipeline.execute();
  EXPECT_EQ(calls, 1);
  pipeline.execute();
  EXPECT_EQ(calls, 1);

  // Run late: the next due time counts from the late run.
  utils::clock::advance(90000ms);
  pipeline.execute();
  EXPECT_EQ(calls, 2);
  utils::clock::advance(59999ms);
  pipeline.execute();
  EXPECT_EQ(calls, 2);
  utils::clock::advance(1ms);
  pipeline.execute();
  EXPECT_EQ(calls, 3);
}

TEST_F(scheduler_test, a_callback_returning_true_removes_its_task_and_the_next_task_still_runs)
{
  std::vector<std::string> order;
  int first_calls = 0;
  pipeline.add(make_task([&] {
    order.emplace_back("first");
    return ++first_calls == 3;
  }, 0));
  pipeline.add(make_task([&] { return order.emplace_back("second"), false; }, 0));

  for (int pass = 0; pass < 5; ++pass)
  {
    pipeline.execute();
  }
  EXPECT_EQ(first_calls, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first", "second", "second",
                                             "second"}));
}

TEST_F(scheduler_test, a_task_scheduled_from_a_callback_runs_one_interval_after_that_pass)
{
  int inner_calls = 0;
  pipeline.add(make_task([&] {
    pipeline.add(make_task([&] { return ++inner_calls, false; }, 100));
    return true;
  }, 0));

  pipeline.execute(); // schedules the inner task
  pipeline.execute(); // takes it in; not due yet
  EXPECT_EQ(inner_calls, 0);
  utils::clock::advance(99ms);
  pipeline.execute();
  EXPECT_EQ(inner_calls, 0);
  utils::clock::advance(1ms);
  pipeline.execute();
  EXPECT_EQ(inner_calls, 1);
}

TEST_F(scheduler_test, a_throwing_callback_is_logged_and_keeps_its_task)
{
  int calls = 0;
  pipeline.add(make_task([&]() -> bool {
    ++calls;
    throw std::runtime_error("boom");
  }, 0));

  testing::internal::CaptureStdout();
  pipeline.execute();
  pipeline.execute();
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out, "[-] Error executing scheduled task: boom\n[-] Error executing scheduled task: boom\n");
}

TEST_F(scheduler_test, the_scheduler_thread_runs_scheduled_and_looping_tasks_when_they_fall_due)
{
  auto once = std::make_shared<std::atomic<int>>(0);
  auto looped = std::make_shared<std::atomic<int>>(0);
  scheduler::schedule([once] { return ++*once, true; }, scheduler::pipeline::main, 1000ms);
  scheduler::loop([looped] { ++*looped; }, scheduler::pipeline::main, 1000ms);

  scheduler::component component;
  component.post_start();
  utils::clock::advance(1000ms);
  EXPECT_TRUE(eventually([&] { return *once == 1 && *looped == 1; }));
  utils::clock::advance(1000ms);
  EXPECT_TRUE(eventually([&] { return *looped == 2; }));
  component.pre_destroy();

  EXPECT_EQ(*once, 1);
}
