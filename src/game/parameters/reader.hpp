#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Typed readers of game-parameter records from parsed JSON values.
//
// A record type T is readable once game::reader::fields<T> is specialised with its key table. Reading follows
// one set of rules for every record:
// - keys match exactly; a key that the table does not hold is skipped with its value;
// - an absent key leaves its member as it was (records are created zero-filled);
// - members are read in the object's key order and the first failure stops the read, members read before it
//   keeping their new values (callers drop a record whose read failed);
// - integers take JSON integers, and whole-number JSON floats (1e3), within the member's range and sign;
//   fractions, strings, booleans and null fail;
// - 32-bit floats take any JSON number that stays finite and does not vanish to 0 as a float;
// - booleans take only true and false, strings only JSON strings;
// - lists (std::vector) are replaced by the array's elements, fixed arrays (std::array) are filled from slot 0
//   and fail when given more elements than slots, leaving further slots as they were;
// - a shared pointer is emptied by null; otherwise it is given a zero-filled record (if it held none) and the
//   value is read into that record.
namespace game
{
  // Why a read failed (none on success). The numbers are stable, so logs and tests can name them.
  enum class read_error : std::uint8_t
  {
    none = 0,
    parse_number_failure = 14,
    expected_brace = 15,
    expected_bracket = 16,
    expected_quote = 17,
    exceeded_static_array_size = 20,
    expected_true_or_false = 34,
  };
}

namespace game::reader
{
  using json = nlohmann::json;

  template <typename T>
  struct field
  {
    std::string_view key;
    read_error (*read)(T& record, const json& value);
  };

  // Specialise with `static std::span<const field<T>> list();` to make T readable.
  template <typename T>
  struct fields;

  template <typename T>
  concept record = requires { fields<T>::list(); };

  read_error read_value(bool& out, const json& value);
  read_error read_value(std::uint8_t& out, const json& value);
  read_error read_value(std::uint16_t& out, const json& value);
  read_error read_value(std::uint32_t& out, const json& value);
  read_error read_value(std::uint64_t& out, const json& value);
  read_error read_value(std::int32_t& out, const json& value);
  read_error read_value(float& out, const json& value);
  read_error read_value(std::string& out, const json& value);

  template <typename T, std::size_t N>
  read_error read_value(std::array<T, N>& out, const json& value);
  template <typename T>
  read_error read_value(std::vector<T>& out, const json& value);
  template <record T>
  read_error read_value(std::shared_ptr<T>& out, const json& value);
  template <record T>
  read_error read_value(T& out, const json& value);

  template <typename T, std::size_t N>
  read_error read_value(std::array<T, N>& out, const json& value)
  {
    if (!value.is_array())
    {
      return read_error::expected_bracket;
    }

    std::size_t i = 0;
    for (const auto& element : value)
    {
      if (i == N)
      {
        return read_error::exceeded_static_array_size;
      }

      if (const auto error = read_value(out[i++], element); error != read_error::none)
      {
        return error;
      }
    }

    return read_error::none;
  }

  template <typename T>
  read_error read_value(std::vector<T>& out, const json& value)
  {
    if (!value.is_array())
    {
      return read_error::expected_bracket;
    }

    // Element i is read into the list's element i; elements beyond the old length start default-constructed.
    const auto count = value.size();
    if (out.size() < count)
    {
      out.resize(count);
    }

    for (std::size_t i = 0; i < count; ++i)
    {
      if (const auto error = read_value(out[i], value[i]); error != read_error::none)
      {
        return error;
      }
    }

    out.resize(count);
    return read_error::none;
  }

  template <record T>
  read_error read_value(std::shared_ptr<T>& out, const json& value)
  {
    if (value.is_null())
    {
      out.reset();
      return read_error::none;
    }

    if (!out)
    {
      out = std::make_shared<T>();
    }

    return read_value(*out, value);
  }

  // Reads an object by the given key table.
  template <typename T>
  read_error read_fields(T& out, const json& value, const std::span<const field<T>> table)
  {
    if (!value.is_object())
    {
      return read_error::expected_brace;
    }

    for (const auto& [key, member] : value.items())
    {
      for (const auto& f : table)
      {
        if (f.key == key)
        {
          if (const auto error = f.read(out, member); error != read_error::none)
          {
            return error;
          }
          break;
        }
      }
    }

    return read_error::none;
  }

  template <record T>
  read_error read_value(T& out, const json& value)
  {
    return read_fields(out, value, fields<T>::list());
  }
}

// A key table entry: the JSON key and the member (a path below the record) that it is read into.
#define QBX_FIELD(record_type, key, member)                                                                       \
  ::game::reader::field<record_type>                                                                              \
  {                                                                                                               \
    key, [](record_type& record, const ::nlohmann::json& value) {                                                 \
      return ::game::reader::read_value(record.member, value);                                                    \
    }                                                                                                             \
  }

// Makes a record type readable: specialises game::reader::fields<type> with the given QBX_FIELD entries. Used
// inside namespace game::reader.
#define QBX_TABLE(type, ...)                                                                                      \
  template <>                                                                                                     \
  struct fields<type>                                                                                             \
  {                                                                                                               \
    static std::span<const field<type>> list()                                                                    \
    {                                                                                                             \
      static const field<type> table[] = {__VA_ARGS__};                                                           \
      return table;                                                                                               \
    }                                                                                                             \
  };
