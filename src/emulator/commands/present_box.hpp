#pragma once

#include "emulator/handlers.hpp"

// The present box commands: listing the account's presents, collecting one or all of them into the current
// player's inventory, clearing their new marks and asking whether anything new has arrived.
namespace emulator::kwt
{
  // {"is_expire", "sort", "num", "start"} (read, not applied) -> {"is_organized": 0, "present_list": [...],
  // "present_num"}: the unexpired presents.
  QBX_COMMAND(cmd_present_box_get_list)
  // -> {"present_list": [...]} of the presents collected (none: no key); expired presents are deleted, those that
  // do not fit stay.
  QBX_COMMAND(cmd_present_box_get_all)
  // {"id"} -> {"present": {...}}; "ERR_NOT_FOUND" for no present of this account or an expired one,
  // "ERR_OVER_CAPACITY" when it does not fit.
  QBX_COMMAND(cmd_present_box_get_item)
  // -> {"is_new": 0 or 1}: whether an unexpired present is still marked new.
  QBX_COMMAND(cmd_present_box_is_new)
  // {"id_list": [ids]}: clears the new mark of the account's presents of those ids; other elements are skipped.
  QBX_COMMAND(cmd_present_box_delete_new_flag)
}
