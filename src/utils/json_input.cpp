#include "utils/json_input.hpp"

#include <cstring>

namespace utils::json_input
{
  bool nesting_within(const std::string_view text, const std::size_t max_depth) noexcept
  {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end)
    {
      const char c = *p++;
      switch (c)
      {
      case '"':
        // To the closing quote: the next quote not escaped by a backslash.
        while (p < end)
        {
          const char d = *p++;
          if (d == '"')
          {
            break;
          }
          if (d == '\\' && p < end)
          {
            ++p;
          }
        }
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
        {
          return false;
        }
        break;
      case ']':
      case '}':
        if (depth > 0)
        {
          --depth;
        }
        break;
      default:
        break;
      }
    }
    return true;
  }

  nlohmann::json parse(const std::string_view text, const std::size_t max_depth)
  {
    if (!nesting_within(text, max_depth))
    {
      return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(text, nullptr, false);
  }
}
