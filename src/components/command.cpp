#include "components/command.hpp"

#include <mutex>
#include <unordered_map>

#include "components/console.hpp"
#include "core/component_loader.hpp"

namespace command
{
  std::atomic<bool> quit_flag{false};

  namespace
  {
    // Never destroyed: lines may still be queued while static objects are torn down at exit.
    std::unordered_map<std::string, handler>& registry()
    {
      static auto* r = new std::unordered_map<std::string, handler>();
      return *r;
    }

    struct line_queue
    {
      std::mutex mutex;
      std::vector<std::string> lines;
    };

    line_queue& queue()
    {
      static auto* q = new line_queue();
      return *q;
    }

    // Splits at every blank: two blanks give an empty word, a trailing blank gives none, "" gives none.
    std::vector<std::string> split_words(const std::string& line)
    {
      std::vector<std::string> words;
      std::size_t start = 0;
      while (start < line.size())
      {
        const auto end = line.find(' ', start);
        if (end == std::string::npos)
        {
          words.emplace_back(line.substr(start));
          break;
        }
        words.emplace_back(line.substr(start, end - start));
        start = end + 1;
      }
      return words;
    }

    std::string lower(std::string text)
    {
      for (auto& c : text)
      {
        if (c >= 'A' && c <= 'Z')
        {
          c = static_cast<char>(c - 'A' + 'a');
        }
      }
      return text;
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
    registry().emplace(name, handler);
  }

  void add(const std::string& name, const std::function<void()>& handler)
  {
    add(name, [handler](const params&) { handler(); });
  }

  void enqueue(const std::string& line)
  {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.lines.push_back(line);
  }

  void execute(const std::string& line)
  {
    auto words = split_words(line);
    if (words.empty())
    {
      return;
    }
    const auto name = lower(words.front());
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
      lines.swap(q.lines);
    }
    for (const auto& line : lines)
    {
      execute(line);
    }
  }

  void component::post_start()
  {
    add("quit", [] { quit_flag.exchange(true); });
  }
}

REGISTER_COMPONENT(command::component)
