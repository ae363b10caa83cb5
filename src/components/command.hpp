#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/component_interface.hpp"

namespace command
{
  // The words of one console line; element 0 is the command name as typed.
  class params : public std::vector<std::string>
  {
  public:
    using std::vector<std::string>::vector;

    // The arguments (elements 1 on) joined by one blank.
    std::string join() const;
  };

  using handler = std::function<void(const params&)>;

  // Registers a console command under `name` (looked up lower-cased); the first registration of a name wins.
  // The registry takes no lock: commands are added while the components start, before the main loop runs them.
  void add(const std::string& name, const std::function<void(const params&)>& handler);
  void add(const std::string& name, const std::function<void()>& handler);

  // Queues a line for the main loop; any thread.
  void enqueue(const std::string& line);
  // Executes one line: "Command \"%s\" not found" for an unknown name, "Error executing command: %s" when the
  // handler throws.
  void execute(const std::string& line);
  // One pass of the main loop: takes every queued line and executes them in order, with no lock held. execute and
  // execute_queued run on the main loop's thread.
  void execute_queued();
  // Waits until a line is queued or the quit flag is set, at most `timeout`; true when a line waits. The main
  // loop sleeps here between its passes, so that an idle server's main thread does not wake.
  bool wait_for_lines(std::chrono::milliseconds timeout);

  // Set by "quit"; ends the run.
  extern std::atomic<bool> quit_flag;

  // Registers the built-in console commands.
  class component final : public component_interface
  {
  public:
    void post_start() override;
  };
}
