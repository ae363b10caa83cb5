#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/item.hpp"
#include "utils/clock.hpp"

// Each account's present box: granted items that wait to be taken into the inventory (rewards that did not fit,
// rewards that always go there, shop purchases).
namespace database::present_box
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // Bits of entry_t::flags.
  enum entry_flags : std::uint32_t
  {
    is_expire = 1,   // the entry has an expiry; every writer sets it
    is_new = 2,      // not seen by the player yet; every add sets it
    is_purchase = 4, // bought in the shop: tops up only bought entries, as a reward only rewards
  };

  // Entries one box holds: an add that would take the box past it is refused whole (see add_item).
  constexpr std::uint64_t max_entries = 250;

  // Days after which a reward that went into the box expires.
  constexpr std::uint8_t reward_expiry_days = 14;

  // Stack caps by item category; 0 never stacks, and neither does a category past the table. A production
  // (category 1) stacks only when the game data declares it stackable.
  constexpr std::array<std::uint32_t, 14> stack_limits = {
    game::stack_limit, 300, 0, 0, 0, 0, 0, 0, 0, 999999, 0, 0, 0, 0};

  struct entry_t
  {
    std::uint64_t present_id = 0;
    std::uint64_t f_user_id = 0;
    std::uint32_t flags = 0;
    std::uint64_t text_id = 0;
    std::int64_t expire_date = 0; // Unix seconds
    game::item_t item{};
  };

  // An entry whose expiry lies before now; the table operations return expired entries too.
  bool is_expired(const entry_t& entry, utils::clock::system_time now);

  // Adds one item with the flags given plus is_new. A stacking item (see stack_limits) first tops up the user's
  // equal entries (same category, code, params, text id and purchase bit, below the cap) in id order, taking
  // their expiry to the new one; the rest goes into new entries of at most the cap each, never cut. An entry
  // with count 0 is written (or only refreshes an equal entry's expiry).
  // Every add, of a purchase or a reward, is taken whole or not at all: it needs a box with fewer than
  // max_entries entries and room for every new entry it writes; else nothing is written. The account's row is
  // locked until the enclosing transaction ends (the adds of one account are decided one after another), and
  // every statement reaches the box's rows through the account's index or by key.
  // The id of the entry written last; 0 when the box refused the item (or there is no such account). All
  // statements run in one transaction.
  std::uint64_t add_item(std::uint64_t user_id, std::uint32_t flags, std::int64_t expire_date,
                         const game::item_t& item, std::uint64_t text_id);
  // Adds every item as one entry with its whole count (no stacking), in list order, by the rule of add_item:
  // false, with nothing written, when the box cannot take them all. An empty list writes nothing and is taken.
  bool add_items(std::uint64_t user_id, std::uint32_t flags, std::int64_t expire_date,
                 std::span<const game::item_t> items, std::uint64_t text_id);

  std::uint64_t count_entries(std::uint64_t user_id);
  // Whether an unexpired entry of the user carries is_new (an expired entry cannot be seen, so it cannot be
  // cleared).
  bool has_new_entries(std::uint64_t user_id);
  // Every entry of the user, expired ones too, by id.
  std::vector<entry_t> get_entries(std::uint64_t user_id);
  // The entry of that id, whoever owns it.
  std::optional<entry_t> get_entry(std::uint64_t present_id);
  // Clears is_new of the user's entry of that id; another user's entry is left alone.
  void clear_new_flag(std::uint64_t user_id, std::uint64_t present_id);
  // Deletes the user's entry of that id: true when a row went. A pick-up claims its entry this way before it
  // grants, so one entry is granted once.
  bool delete_entry(std::uint64_t user_id, std::uint64_t present_id);
  // Puts a claimed entry back as it was (its id included): a pick-up whose grant was refused.
  void restore_entry(const entry_t& entry);
  void delete_user_entries(std::uint64_t user_id);

  // The item object: "category", "code", "num", "param1" to "param5".
  void entry_item_to_json(const entry_t& entry, nlohmann::json& out);
  // A present just handed over: "id", then for coins and energy (categories 8, 9) "param1" = the count and
  // "param2" = 0, for other items "param1" = the category and "param2" = the code; "param3" to "param5" 0.
  void received_present_to_json(const entry_t& entry, nlohmann::json& out);
}
