#pragma once

#include "emulator/handlers.hpp"

// The co-op lobby: rooms and their members, owner changes, room and member data, and the room search. Every
// command needs a selected player; "the player" below is the session's current player.
// The commands are defined by concern in matching_membership.cpp, matching_room_data.cpp and
// matching_search.cpp; what they share is in matching_views.hpp.
namespace emulator::kwt
{
  // {"createjoin_param": {...}} -> {"room_id"}: leaves the player's room and opens a new one with the player as
  // owner and only member.
  QBX_COMMAND(cmd_matching_createjoin_room)
  // {"room_id", "password"}: leaves the player's room and joins that one.
  QBX_COMMAND(cmd_matching_join_room)
  // Leaves the player's room, handing it to another member or deleting it with its last member.
  QBX_COMMAND(cmd_matching_leave_room)
  // {"room_id", "first_party_id"}: the owner removes another member (by account id).
  QBX_COMMAND(cmd_matching_kick_member)
  // {"room_id", "reserve_num"}: sets the places held free for players to come.
  QBX_COMMAND(cmd_matching_reserve_slot)
  // Takes the room's owner-change lock.
  QBX_COMMAND(cmd_matching_get_lock_set_room_owner)
  // {"room_id", "new_owner_player_id"}: the lock holder names the new owner.
  QBX_COMMAND(cmd_matching_set_room_owner)
  // -> {"player_num", "room_num", "threshold1" .. "threshold3"}.
  QBX_COMMAND(cmd_matching_get_matching_player_num)
  // {"room_id"} -> {"room_data": the room's detail}.
  QBX_COMMAND(cmd_matching_get_room_data)
  // {"room_id"} -> {"roommember_data": [members]} of the player's own room.
  QBX_COMMAND(cmd_matching_get_roommember_data)
  QBX_COMMAND(cmd_matching_migration_get_roommember_data)
  // {"migration_sequence"}: stores the player's sequence -> {"roommember_heartbeat_data": [entries]}.
  QBX_COMMAND(cmd_matching_migration_heartbeat)
  // The owner's searchable attributes and flags of the room, a member's own data.
  QBX_COMMAND(cmd_matching_set_room_data_external)
  QBX_COMMAND(cmd_matching_set_room_data_internal)
  QBX_COMMAND(cmd_matching_set_roommember_data)
  // {"search_param": {...}} -> {"room_data": [rooms]}.
  QBX_COMMAND(cmd_matching_search_room)
}
