#pragma once

#include "emulator/handlers.hpp"

// The character's looks, the quick-communication and gesture slots, the account's background-music lists, and
// the client messages that this server accepts without acting on them.
namespace emulator::kwt
{
  // -> {"avatar": the current player's avatar}; "ERR_PLAYER_NOTFOUND" without a current player.
  QBX_COMMAND(cmd_avatar_load)
  // {"avatar": {...}}: replaces the whole avatar; fields not given are 0.
  QBX_COMMAND(cmd_avatar_save)
  // {"communication_gesture_slot": {"communication_slot", "communication_type", "gesture_slot"}}: 16 bytes each.
  QBX_COMMAND(cmd_communication_gesture_slot_save)
  // {"setting", "list_infos": [{"index", "name", "cassette_ids"}]}, both optional: the account's music lists.
  QBX_COMMAND(cmd_bgm_my_list_save)
  // Accepted and answered "NOERR" without reading or storing anything (character name and class, cheat reports).
  QBX_COMMAND(cmd_accepted_without_effect)
}
