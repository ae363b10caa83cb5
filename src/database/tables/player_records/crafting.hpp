#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "database/tables/player_items.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "game/parameters/records.hpp"

// Game rules over the player's item lists and the item catalogue: making a weapon or gear item from a
// production, paying a price and a cost table, and refunding a share of them.
namespace database::players
{
  // Resources whose cost entries are waived once an event flag is set: byte 1 of "event_obtained" for the first,
  // byte 0 for the second.
  constexpr std::uint32_t waived_resource_event_byte_1 = 1576527750; // 0x5df7e786
  constexpr std::uint32_t waived_resource_event_byte_0 = 3178290076; // 0xbd70db9c

  // Writes the production's id, the new-item flag, life and spec (drawn within the potential's ranges, or the
  // production's life and 1000 without one), the potential's perks and the option slots of the production's
  // customize record. No other field of the item changes.
  void generate_nonstackable_item(nonstackable_item_t& item, const std::shared_ptr<game::production_t>& production,
                                  const std::shared_ptr<game::potential_t>& potential);

  // Pays max(1, ceil(price x multiplier x scale)) energy and, for each of the first `count` cost entries that is
  // used and not waived, max(1, ceil(cost count x multiplier x scale)) of its resource or stackable production
  // from the lists (in list order, both inventories). All or nothing: false, with the lists and the inventory
  // unchanged, when the energy or a cost cannot be covered, a cost has another type, a product does not fit 32
  // bits or the scale is not a number.
  bool consume_costs(std::uint32_t price, const game::cost_entry_t* costs, std::size_t count,
                     std::uint32_t multiplier, inventory_resource_list_t& resources, stackable_item_list_t& stackables,
                     player_inventory_t& inventory, float scale);

  // Gives back trunc(price x scale) energy (the energy saturates at its maximum) and trunc(cost count x scale) of
  // each used, non-waived cost entry: resources to the resource list, plain countable productions to the
  // stackable list. What does not fit in the lists is lost.
  void refund_costs(std::uint32_t price, const std::array<game::cost_entry_t, 6>& costs, float scale,
                    inventory_resource_list_t& resources, stackable_item_list_t& stackables,
                    player_inventory_t& inventory);
}
