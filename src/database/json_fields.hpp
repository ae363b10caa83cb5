#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "utils/json_read.hpp"

// Shared rules by which the converters of the stored records read fields from the client's JSON and write them
// back. Destinations are raw pointers because the records are packed: their members are often misaligned.
//
// - Readers take any JSON value and never throw on it. A record is read from an object, or from null as a record
//   without members; a value of any other kind is reported unread (false). Members are looked up without
//   inserting (record_member): a missing one reads as null.
// - Integer fields take the value of a JSON integer of either kind; a double, string, bool, array, object or null
//   stores 0. An integer outside the field's range is refused rather than cut to the field's width.
// - Numbers are written as unsigned JSON integers unless the field is signed; byte arrays as standard base64.
namespace database
{
  namespace detail
  {
    // The value of a JSON integer of either kind as T, or false when it lies outside T's range (the integer rule
    // of typed records; callers test for an integer first).
    template <typename T>
    bool json_integer_in_range(const nlohmann::json& value, T& out)
    {
      return utils::json_read::read_whole_number(value, out);
    }
  }

  // The kinds a record reader reads: an object, or null (a record whose members all read as null).
  inline bool is_record(const nlohmann::json& value)
  {
    return value.is_object() || value.is_null();
  }

  // The member `key` of an object, or a null value when the object has no such key or the value is no object.
  inline const nlohmann::json& record_member(const nlohmann::json& object, const std::string_view key)
  {
    static const nlohmann::json none;
    if (!object.is_object())
    {
      return none;
    }
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
  }

  // The integer field rule: `out` takes the value of a JSON integer, or 0 for every other kind. False, with `out`
  // unchanged, when the integer does not fit T.
  template <typename T>
  bool read_integer_field(const nlohmann::json& value, T& out)
  {
    if (!value.is_number_integer())
    {
      out = 0;
      return true;
    }
    return detail::json_integer_in_range(value, out);
  }

  // The integer field rule into a possibly misaligned destination.
  template <typename T>
  bool read_integer_field_to(const nlohmann::json& value, void* destination)
  {
    T v{};
    if (!read_integer_field(value, v))
    {
      return false;
    }
    std::memcpy(destination, &v, sizeof(T));
    return true;
  }

  // Reads a base64 byte array of the client (with "%2B" and CR LF unescaped). With `exact` it is accepted only
  // when it decodes to exactly `size` bytes, otherwise to at most `size` (an empty or undecodable text is then
  // accepted and changes nothing). With `merge` the decoded bytes are ORed into the destination, otherwise they
  // replace its first bytes. False, with the destination unchanged, when the value is not a string or the length
  // is refused.
  bool read_base64_bytes(const nlohmann::json& value, void* destination, std::size_t size, bool exact, bool merge);

  template <std::size_t N>
  bool read_base64_field(const nlohmann::json& value, void* destination, const bool exact, const bool merge)
  {
    return read_base64_bytes(value, destination, N, exact, merge);
  }

  // Reads a flag set of 32 bytes in its wrapped form "key": [{"key": "<base64>"}] (exact length). With `merge`
  // the set is ORed into the destination. Anything else changes nothing.
  void merge_bitset_from_json(const nlohmann::json& object, const std::string& key, void* destination, bool merge);

  // Reads a JSON array of integers into N elements of T. With `exact` only an array of exactly N elements is
  // accepted; otherwise the first elements of the destination, up to N, take the array's elements. An element
  // that is not an integer stores 0. False, with the destination unchanged, when the value is not an array, the
  // count is refused, or an element does not fit T.
  template <typename T, std::size_t N>
  bool read_int_array(const nlohmann::json& value, void* destination, const bool exact)
  {
    if (!value.is_array() || (exact && value.size() != N))
    {
      return false;
    }

    const std::size_t count = std::min(value.size(), N);
    T values[N]{};
    for (std::size_t i = 0; i < count; ++i)
    {
      if (!read_integer_field(value[i], values[i]))
      {
        return false;
      }
    }

    std::memcpy(destination, values, count * sizeof(T));
    return true;
  }

  // Writes N elements of T as a JSON array of integers (signed for a signed T).
  template <typename T, std::size_t N>
  void write_int_array(nlohmann::json& target, const void* source)
  {
    T values[N];
    std::memcpy(values, source, sizeof(values));
    target = nlohmann::json::array();
    for (const auto v : values)
    {
      if constexpr (std::is_signed_v<T>)
      {
        target.push_back(static_cast<std::int64_t>(v));
      }
      else
      {
        target.push_back(static_cast<std::uint64_t>(v));
      }
    }
  }

  // Writes a byte array as standard base64 text.
  void write_base64_field(nlohmann::json& target, const void* source, std::size_t size);
}
