#pragma once

#include "emulator/handlers.hpp"

// The building commands: the current player's 32 x 32 base grid, with one centre building and two edge
// buildings per cell and the farms. Buildings are paid for with energy and materials, take damage, move, are
// repaired in proportion to the life they lack, and give back half of their price when removed.
namespace emulator::kwt
{
  // -> {"cell_info": {"center_info", "upper_edge_info", "left_edge_info"}, "farming_info",
  // "defense_mission_disconnect": 0}.
  QBX_COMMAND(cmd_building_load)
  // {"production_id" (a production index), "production_num", "map_location", "cell_info"}: pays for the units,
  // then takes the client's cells.
  QBX_COMMAND(cmd_building_create)
  // {"cell_info"}: new lives of buildings; a building at life 0 is gone, without a refund.
  QBX_COMMAND(cmd_building_damage)
  // {"departure_coordinate", "departure_edge_type", "destination_coordinate", "destination_edge_type",
  // "destination_rotation"}: moves one building to an empty slot, or turns it in place.
  QBX_COMMAND(cmd_building_relocate)
  // {"center_life_list", "upper_life_list", "left_life_list", "base_resource", "farming_update_list"}: new lives;
  // a life of 0 removes the building and gives back half of one unit's price and costs.
  QBX_COMMAND(cmd_building_remove)
  // {"current_life": {"row", "column", "current_life"}, "edge_type", "production_id"}: a full repair, paid in
  // proportion to the missing life.
  QBX_COMMAND(cmd_building_repair)
  // {"center_life_list", "upper_life_list", "left_life_list"}: full repairs of every listed building.
  QBX_COMMAND(cmd_building_repair_list)
  // {"option", "damage_rate"}: the mining machine is at full life again.
  QBX_COMMAND(cmd_building_mining_machine_repair)
}
