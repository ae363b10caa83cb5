#pragma once

#include <cstdint>
#include <optional>

#include "database/tables/player_column_batch.hpp"
#include "database/tables/player_records/crafting.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"

// What the craft commands share: the catalogue and its look-ups, and the working copies of the player's lists
// that a command changes and stores together.
namespace emulator::kwt::craft
{
  namespace players = database::players;
  using json = nlohmann::json;
  using catalogue_t = game::parameters::kwt_sbm_parameters;

  // The inventory index that names no item.
  constexpr std::uint32_t no_index = 65535;
  // The flag of an item crafted as junk: finishing it (check crafted) or a reforge uses it up.
  constexpr std::uint8_t junk_flag = 0x10;

  const catalogue_t& catalogue();

  const game::recipe_t* find_recipe(std::uint32_t id);
  // The recipe when it makes a production; nullptr for none.
  const game::recipe_t* find_production_recipe(std::uint32_t id);

  // The first item of the list at the inventory index; empty slots are not items.
  players::nonstackable_item_t* find_item(players::nonstackable_item_list_t& list, std::uint32_t index);

  // The lists and records one command changes, loaded before and stored together in one transaction after.
  struct working_copies
  {
    const database::users::user& user;
    const players::player& player;
    std::optional<players::inventory_resource_list_t> resources;
    std::optional<players::stackable_item_list_t> stackables;
    std::optional<players::nonstackable_item_list_t> nonstackables;
    std::optional<players::battle_pack_list_t> battle_packs;
    std::optional<players::player_inventory_t> inventory;
    std::optional<database::users::user_inventory_t> user_inventory;

    explicit working_copies(const database::users::user& account)
      : user(account), player(*account.current_player)
    {
    }

    players::inventory_resource_list_t& load_resources(const std::uint64_t spare = 0)
    {
      players::get_inventory_resource_list(this->player, this->resources.emplace(), spare);
      return *this->resources;
    }
    players::stackable_item_list_t& load_stackables(const std::uint64_t spare = 0)
    {
      players::get_stackable_item_list(this->player, this->stackables.emplace(), spare);
      return *this->stackables;
    }
    players::nonstackable_item_list_t& load_nonstackables(const std::uint64_t spare = 0)
    {
      players::get_nonstackable_item_list(this->player, this->nonstackables.emplace(), spare);
      return *this->nonstackables;
    }
    players::battle_pack_list_t& load_battle_packs()
    {
      players::get_battle_pack_list(this->player, this->battle_packs.emplace(), 0);
      return *this->battle_packs;
    }
    players::player_inventory_t& load_inventory()
    {
      players::get_player_inventory(this->player, this->inventory.emplace());
      return *this->inventory;
    }
    database::users::user_inventory_t& load_user_inventory()
    {
      this->user.get_inventory(this->user_inventory.emplace());
      return *this->user_inventory;
    }
    // The lists a change to one of the player's items works on: the items, and what consume() charges from.
    players::nonstackable_item_list_t& load_for_item_change()
    {
      this->load_resources();
      this->load_stackables();
      auto& nonstackables = this->load_nonstackables();
      this->load_inventory();
      return nonstackables;
    }

    // Stores every loaded copy; `before` runs first inside the same transaction. The player's columns go out as
    // one UPDATE of its row.
    template <typename Before>
    void store(Before&& before) const
    {
      in_transaction([&] {
        players::with_column_batch(this->player.player_id, [&] {
          before();
          if (this->battle_packs)
          {
            players::set_battle_pack_list(this->player, *this->battle_packs);
          }
          if (this->resources)
          {
            players::set_inventory_resource_list(this->player, *this->resources);
          }
          if (this->nonstackables)
          {
            players::set_nonstackable_item_list(this->player, *this->nonstackables);
          }
          if (this->stackables)
          {
            players::set_stackable_item_list(this->player, *this->stackables);
          }
          if (this->inventory)
          {
            players::set_player_inventory(this->player, *this->inventory);
          }
        });
        if (this->user_inventory)
        {
          this->user.set_inventory(*this->user_inventory);
        }
      });
    }

    void store() const
    {
      this->store([] {});
    }

    // Charges price and costs `multiplier` times from the copies.
    template <std::size_t N>
    bool consume(const std::uint32_t price, const std::array<game::cost_entry_t, N>& costs,
                 const std::uint32_t multiplier)
    {
      return players::consume_costs(price, costs.data(), costs.size(), multiplier, *this->resources,
                                    *this->stackables, *this->inventory, 1.0f);
    }
  };
}
