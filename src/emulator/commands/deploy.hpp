#pragma once

#include "emulator/handlers.hpp"

// The deployment commands of the main endpoint: the mission list, the player's teams, and sending a team on a
// mission, supplying it and bringing it home with its result. Each works on the teams of the session's current
// player.
namespace emulator::kwt
{
  // {"level", "location"} -> {"mission_list": [missions up to the level, and those a team is on]}.
  QBX_COMMAND(cmd_deploy_get_list)
  // -> {"price_list": [the five team slot prices], "team_list": [teams by index]}.
  QBX_COMMAND(cmd_deploy_load_team)
  // {"team_list": [{"index", "name", "combat", "survive", "crew_id_list"}]} -> {}.
  QBX_COMMAND(cmd_deploy_save_team)
  // {"team_index", "supply_list": [{"index", "is_delete", "storage": {"type", "index", "count"}}]}
  //   -> {"item_list": [the five supply slots]}.
  QBX_COMMAND(cmd_deploy_supply_item)
  // {"mission_id", "team_info", rates, requirements, "reward_valid"} -> {"team_status", "team_index",
  //   "complete_time"}.
  QBX_COMMAND(cmd_deploy_deploy)
  // {"team_index"} -> {"deploy_result": {...}}.
  QBX_COMMAND(cmd_deploy_complete)
}
