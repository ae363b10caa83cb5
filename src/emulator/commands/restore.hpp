#pragma once

#include "emulator/handlers.hpp"

// The restore of a whole uploaded save over the current player, allowed by the setting allow_save_restore.
namespace emulator::kwt
{
  // {"avatar", "base_resource", "building", "player_list", "crew", "mission_progress"} (the progress in the form
  // of the progress load), each part optional: the current player takes what the parts hold, in one transaction;
  // its deployment teams are always made anew and empty. "ERR_PERMISSION_DENIED" when restoring is not allowed.
  QBX_COMMAND(cmd_restore_save)
}
