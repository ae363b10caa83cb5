#include "utils/json_read.hpp"

namespace utils::json_read
{
  std::optional<std::string_view> text(const json& object, const std::string_view key, const std::size_t max_length)
  {
    if (!object.is_object())
    {
      return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
    {
      return std::nullopt;
    }
    const auto& s = it->get_ref<const std::string&>();
    if (max_length != 0 && s.size() > max_length)
    {
      return std::nullopt;
    }
    return std::string_view(s);
  }
}
