/*
 * Moves unsigned integers between JSON and packed records, guided by a caller's table of keys,
 * offsets and sizes. Reading checks each number against its field's width before copying it in,
 * and stops at the first bad one. Both writers fetch fields through one helper, so the tree and
 * straight forms carry the same numbers.
 */
#include "database/tables/player_records/record_json.hpp"

#include <cmath>

#include "utils/json_read.hpp"
#include "utils/json_writer.hpp"

namespace database::players::record_json
{
  namespace
  {
    typed_read_result failed(const char* key)
    {
      typed_read_result result;
      result.ok = false;
      result.key = key;
      return result;
    }
  }

  bool read_u32_number(const json& value, std::uint32_t& out)
  {
    if (value.is_number_integer())
    {
      return detail::json_integer_in_range(value, out);
    }
    if (value.is_number_float())
    {
      const double v = std::trunc(value.get<double>());
      // The negated test also refuses NaN, which fails both comparisons. Truncation comes first,
      // so -0.5 is accepted as 0.
      if (!(v >= 0.0 && v <= 4294967295.0))
      {
        return false;
      }
      out = static_cast<std::uint32_t>(v);
      return true;
    }
    return false;
  }

  typed_read_result read_typed_fields(void* record, const json& value, const typed_field* fields,
                                      const std::size_t count)
  {
    typed_read_result result;
    if (!value.is_object())
    {
      result.ok = false;
      return result;
    }

    auto* bytes = static_cast<std::uint8_t*>(record);
    for (const auto& [key, member] : value.items())
    {
      for (std::size_t i = 0; i < count; ++i)
      {
        const auto& field = fields[i];
        if (key != field.key)
        {
          continue;
        }

        std::uint64_t v = 0;
        // A 1-byte field gives (1 << 8) - 1 = 255; size 8 is set apart because shifting a 64-bit
        // value by 64 is undefined.
        const std::uint64_t limit = field.size >= 8 ? ~0ull : (1ull << (8 * field.size)) - 1;
        if (!utils::json_read::read_whole_number(member, v) || v > limit)
        {
          return failed(field.key);
        }
        std::memcpy(bytes + field.offset, &v, field.size); // little-endian: the low bytes
        break;
      }
    }
    return result;
  }

  namespace
  {
    std::uint64_t field_value(const void* record, const typed_field& field)
    {
      std::uint64_t v = 0;
      // Bytes beyond a narrower field keep the zeros set above.
      std::memcpy(&v, static_cast<const std::uint8_t*>(record) + field.offset, field.size); // the low bytes
      return v;
    }
  }

  void write_typed_fields(const void* record, json& object, const typed_field* fields, const std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      // Replaces a key the object already has and leaves its other members alone.
      object[fields[i].key] = field_value(record, fields[i]);
    }
  }

  void write_typed_fields(utils::json::writer& out, const void* record, const typed_field* fields,
                          const std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i)
    {
      out.member(fields[i].key, field_value(record, fields[i]));
    }
  }
}
