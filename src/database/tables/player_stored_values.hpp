#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "database/tables/players.hpp"

// How the players table's stored values are read back, shared by its row, column and record reads: a value of
// the wrong size throws stored_record_error naming the player and the column, so that no command writes back a
// zero or empty value over the stored bytes.
namespace database::players::stored
{
  [[noreturn]] void throw_bad_value(std::uint64_t player_id, std::string_view column, std::size_t size,
                                    std::string_view expected);

  // Copies the stored bytes when they are exactly the record's size; NULL or empty is the zero record. Any
  // other length throws.
  template <typename Record>
  void copy_exact_record(const std::uint64_t player_id, const std::string_view column,
                         const std::string_view bytes, Record& record)
  {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (bytes.size() == sizeof(Record))
    {
      std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(Record));
      return;
    }
    std::memset(static_cast<void*>(&record), 0, sizeof(Record));
    if (!bytes.empty())
    {
      throw_bad_value(player_id, column, bytes.size(), fmt::format("a record of {}", sizeof(Record)));
    }
  }

  // Loads a stored list; a blob that is not a whole number of items throws.
  template <typename List>
  void load_stored_list(const std::uint64_t player_id, const std::string_view column, const std::string_view blob,
                        List& list, const std::uint64_t spare)
  {
    if (!list.load_blob(blob, spare))
    {
      throw_bad_value(player_id, column, blob.size(),
                      fmt::format("a whole number of {}-byte items", sizeof(typename List::item_type)));
    }
  }

  // A player from the player columns at the start of the row, with the owner's account id after them.
  player read_player_row(const result& row);
}
