#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/component_interface.hpp"

// Periodic work on one background thread: a task runs whenever its interval has passed since its last call.
namespace scheduler
{
  enum class pipeline
  {
    main = 0,
  };

  struct task
  {
    std::function<bool()> callback; // returning true removes the task
    std::int64_t interval;          // milliseconds
    std::int64_t last_call;         // steady-clock nanoseconds; at scheduling, the time of scheduling
  };

  // The tasks of one pipeline, owned by the process. add may be called from any thread; execute runs on the
  // scheduler thread (tests call it too), one pass at a time under tasks_mutex_. A callback may call add, not
  // execute: the mutex would let it in, but the outer pass's place in the list would not survive the inner one.
  class task_pipeline
  {
  public:
    // Callable from any thread, also from inside a callback; the task joins the run order at the next pass.
    void add(task&& t);
    // One pass: takes in the tasks added since the last pass, then calls every due task in order.
    // A callback that throws is logged and keeps its task.
    void execute();

  private:
    std::mutex new_tasks_mutex_;
    std::vector<task> new_tasks_;
    std::recursive_mutex tasks_mutex_;
    std::vector<task> tasks_;
  };

  // The first call comes one full interval after scheduling.
  void schedule(const std::function<bool()>& callback, pipeline p = pipeline::main,
                std::chrono::milliseconds interval = std::chrono::milliseconds(0));
  // Runs `callback` every interval for the rest of the process.
  void loop(const std::function<void()>& callback, pipeline p = pipeline::main,
            std::chrono::milliseconds interval = std::chrono::milliseconds(0));

  // Body of the scheduler thread: a pass every 10 ms until the component stops it.
  void run();

  class component final : public component_interface
  {
  public:
    void post_start() override;
    void pre_destroy() override;
  };
}
