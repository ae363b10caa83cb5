#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/cryptography.hpp"

// Small fixed-size records stored as base64 text: a NULL or an empty text is the all-zero record (nothing stored
// yet); otherwise the text must decode to exactly the record's size.
namespace database
{
  // Fills the record; false (with the record all zero) when the text is neither empty nor a record of its size.
  template <typename Record>
  bool decode_base64_record(const std::string_view text, Record& record)
  {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memset(static_cast<void*>(&record), 0, sizeof(Record));
    if (text.empty())
    {
      return true;
    }
    const auto bytes = utils::cryptography::base64::decode(text);
    if (bytes.size() != sizeof(Record))
    {
      return false;
    }
    std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(Record));
    return true;
  }

  template <typename Record>
  std::string encode_base64_record(const Record& record)
  {
    static_assert(std::is_trivially_copyable_v<Record>);
    return utils::cryptography::base64::encode(&record, sizeof(Record));
  }

  // The decoder of the 20-byte records that the player row and the crew members share.
  template <typename Record>
  bool decode_base64_record_20(const std::string_view text, Record& record)
  {
    static_assert(sizeof(Record) == 20);
    return decode_base64_record(text, record);
  }
}
