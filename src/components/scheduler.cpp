#include "components/scheduler.hpp"

#include <atomic>
#include <thread>

#include "components/console.hpp"
#include "core/component_loader.hpp"
#include "utils/clock.hpp"

namespace scheduler
{
  namespace
  {
    struct state
    {
      task_pipeline pipelines[1];
      std::atomic<bool> stop{false};
      std::thread thread;
    };

    // Never destroyed: tasks may still be scheduled, and pre_destroy may run, while static objects are torn
    // down at exit.
    state& get_state()
    {
      static auto* s = new state();
      return *s;
    }

    task_pipeline& get_pipeline(const pipeline p)
    {
      return get_state().pipelines[static_cast<int>(p)];
    }

    std::int64_t now_ns()
    {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(utils::clock::steady_now().time_since_epoch())
        .count();
    }
  }

  void task_pipeline::add(task&& t)
  {
    std::lock_guard lock(new_tasks_mutex_);
    new_tasks_.push_back(std::move(t));
  }

  void task_pipeline::execute()
  {
    std::lock_guard pass_lock(tasks_mutex_);
    {
      std::lock_guard new_lock(new_tasks_mutex_);
      std::move(new_tasks_.begin(), new_tasks_.end(), std::back_inserter(tasks_));
      new_tasks_.clear();
    }

    for (auto i = tasks_.begin(); i != tasks_.end();)
    {
      // Due once a whole interval has passed; compared in milliseconds so a huge interval cannot overflow.
      const auto now = now_ns();
      const auto elapsed = now - i->last_call;
      if (elapsed < 0 || elapsed / 1'000'000 < i->interval)
      {
        ++i;
        continue;
      }
      i->last_call = now;
      bool done = false;
      try
      {
        done = i->callback();
      }
      catch (const std::exception& e)
      {
        console::print(1, "Error executing scheduled task: %s\n", e.what());
      }
      i = done ? tasks_.erase(i) : i + 1;
    }
  }

  void schedule(const std::function<bool()>& callback, const pipeline p, const std::chrono::milliseconds interval)
  {
    get_pipeline(p).add(task{callback, interval.count(), now_ns()});
  }

  void loop(const std::function<void()>& callback, const pipeline p, const std::chrono::milliseconds interval)
  {
    schedule(
      [callback] {
        callback();
        return false;
      },
      p, interval);
  }

  void run()
  {
    auto& s = get_state();
    while (!s.stop)
    {
      get_pipeline(pipeline::main).execute();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void component::post_start()
  {
    auto& s = get_state();
    s.stop = false;
    s.thread = std::thread(run);
  }

  void component::pre_destroy()
  {
    auto& s = get_state();
    s.stop = true;
    if (s.thread.joinable())
    {
      s.thread.join();
    }
  }
}

REGISTER_COMPONENT(scheduler::component)
