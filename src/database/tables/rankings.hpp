#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "database/tables.hpp"
#include "database/tables/users.hpp"

// One row per account and ranking type (0 to 4): the account's points, its rank at the last recomputation and
// whether its ranking reward was written. Only type 0 is read and changed after the rows are made.
namespace database::rankings
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  struct ranking_entry_t
  {
    std::uint64_t ranking_id = 0;
    std::uint64_t f_user_id = 0;
    std::uint8_t ranking_type = 0;
    std::uint32_t ranking_state = 0; // 1: the ranking reward is written
    std::uint64_t player_rank = 0;        // competition rank (ties share it); 0: not ranked
    std::uint64_t player_rank_number = 0; // position 1, 2, 3, ...; 0: not ranked
    std::int32_t points = 0;
    std::uint64_t account_id = 0;
    users::loadout_header_t user_loadout_header{};
  };

  // The most account ids that get_entries_by_account_ids looks up.
  constexpr std::size_t max_account_ids = 64;

  // Makes sure the account has a row of every ranking type; rows that exist keep their values.
  void create_user_entries(std::uint64_t user_id);
  // Deletes the account's rows of every ranking type.
  void delete_user_entries(std::uint64_t user_id);

  // Adds to the points of the account's type-0 row; false without one.
  bool add_points(std::uint64_t user_id, std::int32_t points);
  // Ranked type-0 rows.
  std::int64_t get_entry_count();
  std::optional<ranking_entry_t> get_entry(std::uint64_t user_id, std::uint8_t ranking_type);
  // A page: rows with a player_rank of at least min_rank in player_rank_number order.
  std::vector<ranking_entry_t> get_entries(std::uint8_t ranking_type, std::uint64_t offset, std::uint32_t limit,
                                           std::uint64_t min_rank);
  // The rows of the accounts (the first max_account_ids of the list), one per account, in no set order.
  std::vector<ranking_entry_t> get_entries_by_account_ids(std::span<const std::uint64_t> account_ids,
                                                          std::uint8_t ranking_type);
  std::vector<ranking_entry_t> get_entries_by_state(std::uint8_t ranking_type, std::uint32_t ranking_state,
                                                    std::uint32_t limit);
  void set_entry_state(std::uint64_t ranking_id, std::uint32_t ranking_state);
  // Points, both ranks and the reward mark of every row of the type back to 0, so that a new event ranks and
  // rewards everybody afresh.
  void reset_entries(std::uint8_t ranking_type);
  // Recomputes both ranks of every row of the type from its points, in one statement.
  void update_entries(database_container& db, std::uint8_t ranking_type);
  void refresh(std::uint8_t ranking_type);
}
