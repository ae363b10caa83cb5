#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// Lookups of the client's lists in a command's data, for the record readers that take their entries by
// reference and index them as objects.
namespace emulator::kwt
{
  // The value under the key, or null when the data has no such key.
  inline nlohmann::json* member_value(nlohmann::json& data, const std::string_view key)
  {
    if (!data.is_object())
    {
      return nullptr;
    }
    const auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  }

  // The value under the key when it is of that JSON kind, else null.
  inline nlohmann::json* member_of_kind(nlohmann::json& data, const std::string_view key,
                                        const nlohmann::json::value_t kind)
  {
    auto* value = member_value(data, key);
    return value && value->type() == kind ? value : nullptr;
  }

  inline nlohmann::json* object_member(nlohmann::json& data, const std::string_view key)
  {
    return member_of_kind(data, key, nlohmann::json::value_t::object);
  }

  inline nlohmann::json* array_member(nlohmann::json& data, const std::string_view key)
  {
    return member_of_kind(data, key, nlohmann::json::value_t::array);
  }

  // The first element of the array under the key, or null when the key holds no non-empty array.
  inline nlohmann::json* first_element(nlohmann::json& data, const std::string_view key)
  {
    auto* value = member_value(data, key);
    return value && value->is_array() && !value->empty() ? &value->front() : nullptr;
  }

  // False for an array with an element that is not an object: the entry readers would throw on it. Anything
  // else (no array at all included) is true.
  inline bool holds_only_objects(const nlohmann::json* value)
  {
    if (!value || !value->is_array())
    {
      return true;
    }
    for (const auto& element : *value)
    {
      if (!element.is_object())
      {
        return false;
      }
    }
    return true;
  }

  // The value of a JSON integer that is not negative (a real is none), or nullopt for anything else.
  inline std::optional<std::uint64_t> non_negative_integer(const nlohmann::json* value)
  {
    if (!value || !value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    {
      return std::nullopt;
    }
    return value->get<std::uint64_t>();
  }
}
