#include "utils/flags.hpp"

namespace utils::flags
{
  flag_map& get_flags()
  {
    static flag_map flags;
    return flags;
  }

  void parse(const int argc, char** argv)
  {
    auto& flags = get_flags();
    flags.clear();
    if (argv == nullptr)
    {
      return;
    }

    std::optional<std::string> pending;
    for (int i = 0; i < argc; ++i)
    {
      if (argv[i] == nullptr)
      {
        continue;
      }

      const std::string_view word(argv[i]);
      if (word.starts_with('-'))
      {
        // A repeated flag loses its earlier value first; a value cannot begin with a dash.
        std::string name(word.substr(1));
        flags[name].reset();
        pending = std::move(name);
      }
      else if (pending)
      {
        flags[*pending] = std::string(word);
        pending.reset();
      }
    }
  }

  std::optional<std::string> get_flag(const std::string& name)
  {
    const auto wanted = string::to_lower(name);
    for (const auto& [key, value] : get_flags())
    {
      if (string::to_lower(key) == wanted)
      {
        return value;
      }
    }
    return std::nullopt;
  }
}
