#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "database/tables.hpp"
#include "utils/clock.hpp"

// Timed bonuses of an account, in four kinds. Using the boost item extends every kind at once; each extension is
// a new row, and a kind's active boost is the aggregate of its unexpired rows.
namespace database::boosts
{
  // Also registers the boost item's hook for give_item.
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  enum boost_kind : std::uint8_t
  {
    boost_kind_0 = 0,
    boost_kind_1 = 1, // its mag1 raises granted energy
    boost_kind_2 = 2, // its mag1 multiplies event points
    boost_kind_3 = 3,
  };
  constexpr std::size_t boost_kind_count = 4;

  // The boost item (category 7): param1 hours for every kind, param2 and param3 kind 0's magnitudes, param4 kind
  // 1's and param5 kind 2's first magnitude. After the grant param1 holds the code and param2 to param5 the four
  // new expiry times (Unix seconds).
  constexpr std::uint32_t boost_item_code = 0x6fda2a0e;

  // Total boost time that a kind may hold: 90 days.
  constexpr std::int64_t max_boost_seconds = 7776000;

  // The maxima over a kind's unexpired rows, taken one by one (they may come from different rows); all zero and
  // not active without such a row.
  struct active_boost_t
  {
    std::uint8_t boost_type = 0;
    std::uint32_t duration = 0; // hours
    std::uint32_t mag1 = 0;
    std::uint32_t mag2 = 0;
    std::int64_t expire_date = 0; // Unix seconds
    bool active = false;

    // What the magnitude multiplies by: its whole hundreds, at least one (max(mag1, 100) / 100, integer division).
    std::uint32_t whole_hundreds() const { return (mag1 < 100 ? 100 : mag1) / 100; }
  };
  using active_boosts_t = std::array<active_boost_t, boost_kind_count>;

  void add_boost(std::uint64_t user_id, std::uint8_t boost_type, std::uint32_t duration, std::uint32_t mag1,
                 std::uint32_t mag2, utils::clock::system_time expire_date);
  // Unexpired means an expiry strictly later than now.
  active_boosts_t get_active_boosts(std::uint64_t user_id);
  std::optional<active_boost_t> get_active_boost(std::uint64_t user_id, std::uint32_t boost_type);
  void delete_user_boosts(std::uint64_t user_id);

  // Whole seconds from now until the expiry; 0 once it has passed.
  std::int64_t remaining_seconds(std::int64_t expire_date, utils::clock::system_time now);
}
