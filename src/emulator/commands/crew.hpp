#pragma once

#include "emulator/handlers.hpp"

// The crew commands of the main endpoint: recruit, load, dismiss, move, treat and train crew members, and rename
// them. Each works on the crew of the session's current player; a member id of another player changes nothing.
namespace emulator::kwt
{
  // {"add_crew_param": {crew type or unique crew}} -> {"added_crew": crew object}; "ERR_DATABASE" at 30 members.
  QBX_COMMAND(cmd_crew_add)
  // -> {"crew_list": [crew objects, oldest first], "group_level": {six levels}}.
  QBX_COMMAND(cmd_crew_load)
  // {"unique_id_list": [ids]}: each member leaves its deployment teams and is deleted.
  QBX_COMMAND(cmd_crew_banish)
  // {"group_transfer_list": [{"unique_id", "group_id"}]}.
  QBX_COMMAND(cmd_crew_group_transfer)
  // {"option", "treat_list": [{"unique_id", "treat_item_injury_1", ...}]}: one stackable item per healed slot.
  QBX_COMMAND(cmd_crew_treat)
  // {"unique_id", "item_list": [{"item_resource_id", "num"}]}: growth items from the inventory raise the member's
  // counters, at most 255 each per request.
  QBX_COMMAND(cmd_crew_use_item)
  // {"group_level", "group_transfer_list", "update_flag_list", "update_nickname_list"}, each optional.
  QBX_COMMAND(cmd_crew_update)
  // {"item_id": number} -> {"result": "ERR_NOTIMPLEMENTED"}.
  QBX_COMMAND(cmd_crew_use_party_item)
}

namespace emulator::kwt
{
  // Steps that the saves share, given the value of the request's key (null when it is missing). A
  // "crew_update_list" (client crew objects): each element with an unsigned integer "unique_id" whose numbers
  // fit sets that member's status. A "crew_died_list": each number (an integer, or a real truncated) names a
  // member, which leaves its deployment teams and is deleted. Anything but an array does nothing, and a member of
  // another player changes nothing.
  void update_crew_status(std::uint64_t player_id, const nlohmann::json* crew_updates);
  void remove_dead_crew(std::uint64_t player_id, const nlohmann::json* crew_deaths);
}
