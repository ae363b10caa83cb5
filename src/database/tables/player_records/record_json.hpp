#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "database/json_fields.hpp"

namespace utils::json
{
  class writer;
}

// Helpers shared by the converters of the player's fixed-size records. The records are packed, so their members
// are reached through untyped pointers and copied with memcpy, never bound to references.
namespace database::players
{
  // The outcome of a typed read of a small request record: `ok` false at the first member that is not a
  // non-negative integer in the member's range (members read before it keep their new values) or when the value
  // is not an object; `key` then names the offending member ("" for a value that is not an object).
  struct typed_read_result
  {
    bool ok = true;
    std::string key;

    explicit operator bool() const
    {
      return this->ok;
    }
  };
}

namespace database::players::record_json
{
  using json = nlohmann::json;

  // The integer field rule for one member of the object (a missing one stores 0). False, with the field
  // unchanged, when the integer does not fit the field or the value is no record (is_record).
  template <typename T>
  bool read(const json& object, const char* key, void* field)
  {
    return is_record(object) && read_integer_field_to<T>(record_member(object, key), field);
  }

  // Writes a number field as a JSON integer: signed kind for signed fields, unsigned kind otherwise.
  template <typename T>
  void write(json& object, const char* key, const void* field)
  {
    static_assert(std::is_integral_v<T>);
    T value;
    std::memcpy(&value, field, sizeof(T));
    if constexpr (std::is_signed_v<T>)
    {
      object[key] = static_cast<std::int64_t>(value);
    }
    else
    {
      object[key] = static_cast<std::uint64_t>(value);
    }
  }

  // The value of a JSON integer as a 32-bit count, or a number with a fraction truncated toward zero; false
  // for every other kind and for values outside [0, 2^32 - 1].
  bool read_u32_number(const json& value, std::uint32_t& out);

  // One member of a small record read or written by its key: an unsigned integer of `size` bytes (1, 2 or 4) at
  // `offset` in the record.
  struct typed_field
  {
    const char* key;
    std::size_t offset;
    std::size_t size;
  };

  // Reads an object's members in the object's (sorted) key order into the record's fields by the integer rule of
  // typed records (utils::json_read::read_whole_number: a whole number that fits the field, 1e3 included);
  // unknown keys are skipped and absent keys leave their field unchanged.
  typed_read_result read_typed_fields(void* record, const json& value, const typed_field* fields, std::size_t count);

  // Writes the record's fields as unsigned JSON integers: into the object (the tree form), or as members of the
  // object open in the writer (the straight form, which needs the fields in key order to match the tree's text).
  void write_typed_fields(const void* record, json& object, const typed_field* fields, std::size_t count);
  void write_typed_fields(utils::json::writer& out, const void* record, const typed_field* fields,
                          std::size_t count);
}

// Reads or writes the named member of a packed record by its declared type.
#define QBX_RECORD_READ(object, key, member) \
  ::database::players::record_json::read<std::remove_cvref_t<decltype(member)>>(object, key, &(member))
#define QBX_RECORD_WRITE(object, key, member) \
  ::database::players::record_json::write<std::remove_cvref_t<decltype(member)>>(object, key, &(member))
