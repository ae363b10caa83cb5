/*
 * Runs console lines as commands: enqueue collects lines from any thread in a mutex-guarded queue,
 * and the main loop takes them out and finds the handler for each line's first word in a table.
 * That loop sleeps in wait_for_lines until enqueue wakes it or the timeout passes. The "quit"
 * command ends the run by setting quit_flag.
 */
#include "components/command.hpp"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

#include "components/console.hpp"
#include "components/operator_commands.hpp"
#include "core/component_loader.hpp"
#include "database/tables/player_records/give_resource.hpp"
#include "utils/string.hpp"

namespace command
{
  std::atomic<bool> quit_flag{false};

  namespace
  {
    using handler_map = std::unordered_map<std::string, handler, utils::string::fnv1a_hash, std::equal_to<>>;

    // Never destroyed, like the queue: lines may still be queued while static objects are torn down at exit.
    handler_map& registry()
    {
      static auto* r = new handler_map();
      return *r;
    }

    struct line_queue
    {
      std::mutex mutex;
      std::condition_variable queued;
      std::vector<std::string> lines;
    };

    line_queue& queue()
    {
      static auto* q = new line_queue();
      return *q;
    }
  }

  std::string params::join() const
  {
    std::string result;
    for (std::size_t i = 1; i < size(); ++i)
    {
      if (i > 1)
      {
        result += ' ';
      }
      result += (*this)[i];
    }
    return result;
  }

  void add(const std::string& name, const std::function<void(const params&)>& handler)
  {
    console::print(4, "Registering console command \"%s\"\n", name.c_str());
    // The name is kept as given while execute looks up the lower-cased word, so a name registered
    // with a capital letter is never found.
    registry().emplace(name, handler);
  }

  void add(const std::string& name, const std::function<void()>& handler)
  {
    add(name, [handler](const params&) { handler(); });
  }

  void enqueue(const std::string& line)
  {
    auto& q = queue();
    {
      std::lock_guard lock(q.mutex);
      q.lines.push_back(line);
    }
    q.queued.notify_one();
  }

  void execute(const std::string& line)
  {
    // Two blanks in a row give an empty word, a trailing blank gives none.
    auto words = utils::string::split(line, ' ');
    if (words.empty())
    {
      return;
    }
    const auto name = utils::string::to_lower(words.front());
    const auto entry = registry().find(name);
    if (entry == registry().end())
    {
      console::print(3, "Command \"%s\" not found\n", name.c_str());
      return;
    }
    try
    {
      entry->second(params(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())));
    }
    catch (const std::exception& e)
    {
      console::print(1, "Error executing command: %s\n", e.what());
    }
  }

  void execute_queued()
  {
    std::vector<std::string> lines;
    {
      auto& q = queue();
      std::lock_guard lock(q.mutex);
      // The swap empties the queue in one step and frees the mutex before handlers run. A handler
      // may therefore enqueue a line itself; that line waits for the next pass.
      lines.swap(q.lines);
    }
    for (const auto& line : lines)
    {
      execute(line);
    }
  }

  bool wait_for_lines(const std::chrono::milliseconds timeout)
  {
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    // The predicate covers a line queued before the wait began as well as spurious wakeups. When
    // the quit flag alone ends the wait, the result is false.
    return q.queued.wait_for(lock, timeout, [&] { return !q.lines.empty() || quit_flag; }) && !q.lines.empty();
  }

  void component::post_start()
  {
    add("give_resource", database::players::give_resource_command);
    // Needs no notify: the handler runs inside a pass of the main loop, which is then not asleep
    // in wait_for_lines.
    add("quit", [] { quit_flag.exchange(true); });
    operator_commands::register_commands();
  }
}

REGISTER_COMPONENT(command::component)
