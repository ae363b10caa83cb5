#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables/player_items.hpp"
#include "database/tables/user_inventory.hpp"
#include "game/item.hpp"

namespace database::players
{
  struct player_inventory_t;
}

// Handing one item to an account (database::users::user::give_item): what a grant may write, what one command
// granted, and the hooks that other tables register for item codes of their own.
namespace database::users
{
  struct user;

  // The lists and records that a grant may change; a null member means that the kinds of item that need it
  // cannot be granted. The caller loads them before and stores them after.
  struct item_targets_t
  {
    players::stackable_item_list_t* stackable_items = nullptr;
    players::nonstackable_item_list_t* nonstackable_items = nullptr;
    players::inventory_resource_list_t* resources = nullptr;
    players::player_inventory_t* player_inventory = nullptr;
    players::battle_pack_list_t* battle_packs = nullptr;
    user_inventory_t* user_inventory = nullptr;
    // The text id of the grant's source: the lang id of the purchase row of a coin grant.
    std::uint64_t text_id = 0;
  };

  // What one command granted, for its reply. give_item fills the energy and the five item lists; the caller
  // fills the rest.
  struct granted_items_t
  {
    std::uint8_t kub_boost_flag = 0;
    std::uint32_t energy = 0;
    std::uint64_t present_box_num = 0;
    std::uint64_t text_id = 0;
    std::int64_t expire_date = 0; // Unix seconds
    std::vector<std::uint32_t> recipe_list;
    std::vector<game::item_t> present_list;
    std::vector<players::battle_pack_t> battle_pack_list;
    std::vector<players::nonstackable_item_t> nonstackable_list;
    std::vector<players::inventory_resource_t> resources_list;
    std::vector<players::stackable_item_t> stackable_list;

    // "energy", "expire_date" and the present, stackable, nonstackable and resource lists; without summary_only
    // also "present_box_num", "kub_boost_flag", "text_id", "recipe_list" and "battle_pack_list".
    void to_json(nlohmann::json& out, bool summary_only) const;
  };

  // The grant of a category 7 item: a hook may rewrite the item.
  using item_hook = std::function<void(const user&, game::item_t&)>;

  // Hooks by item code. Tables add theirs while they are created at start-up; the map is only read afterwards.
  extern std::unordered_map<std::uint32_t, item_hook> item_hooks;

  // Adds a hook unless the code has one already; false then.
  bool add_item_hook(std::uint32_t code, item_hook hook);

  // Limits of the nonstackable list: 100 weapons and 100 accessories, 50 more per storage upgrade.
  std::uint32_t weapon_limit(const user& account);
  std::uint32_t accessory_limit(const user& account);
}
