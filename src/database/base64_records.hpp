#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/cryptography.hpp"

// Small fixed-size records stored as base64 text: a record reads back only at exactly its size; a NULL, an empty
// text, malformed base64 or any other length reads as the all-zero record.
namespace database
{
  template <typename Record>
  void decode_base64_record(const std::string_view text, Record& record)
  {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memset(static_cast<void*>(&record), 0, sizeof(Record));
    const auto bytes = utils::cryptography::base64::decode(text);
    if (bytes.size() == sizeof(Record))
    {
      std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(Record));
    }
  }

  template <typename Record>
  std::string encode_base64_record(const Record& record)
  {
    static_assert(std::is_trivially_copyable_v<Record>);
    return utils::cryptography::base64::encode(&record, sizeof(Record));
  }

  // The decoder of the 20-byte records that the player row and the crew members share.
  template <typename Record>
  void decode_base64_record_20(const std::string_view text, Record& record)
  {
    static_assert(sizeof(Record) == 20);
    decode_base64_record(text, record);
  }
}
