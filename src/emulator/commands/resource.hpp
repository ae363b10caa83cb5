#pragma once

#include "emulator/handlers.hpp"

// The base resource commands: the current player's stock of water, food, medical supplies and bad-status risks
// (with the update timers and the animals), loaded, raised, spent and replaced by the client's copy.
namespace emulator::kwt
{
  // -> {"base_resource": {eleven counters}, "base_resource_count": {update timers}, "animal_list": [...]}.
  QBX_COMMAND(cmd_base_resource_load)
  // {"base_resource": {amounts}}: the four risks and four supplies rise by the amounts, saturating.
  QBX_COMMAND(cmd_base_resource_income)
  // {"base_resource": {amounts}}: the four supplies fall by the amounts; "ERR_RESOURCE_SHORTAGE" stores nothing.
  QBX_COMMAND(cmd_base_resource_consume)
  // {"clean_water", "dirty_water"}: both fall by the amounts; "ERR_RESOURCE_SHORTAGE" stores nothing.
  QBX_COMMAND(cmd_base_resource_draw_water)
  // {"dirty_water", "clean_water", "food", "medical_supplies": [{"inventory_index", "inventory_type", "num"}]}:
  // stackable items become supplies by their production's amounts; all of it or nothing.
  QBX_COMMAND(cmd_base_resource_provide)
  // {"base_resource_count", "base_resource", "animal_list": [record], "crew_update_list", "crew_died_list",
  // "farming_update_list"}: the client's copy of the stock, crew status changes and deaths, farm updates.
  QBX_COMMAND(cmd_base_resource_update)
}
