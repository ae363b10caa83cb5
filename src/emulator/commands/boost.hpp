#pragma once

#include "emulator/handlers.hpp"

// The boost commands: whether more boost time fits the 90-day limit, and whether the client's idea of the active
// boosts matches the account's.
namespace emulator::kwt
{
  // {"type", "hour"} -> {"enable": 1} without an active boost of the type, else {"enable": true or false}: whether
  // what is left plus the hours stays below 90 days.
  QBX_COMMAND(cmd_boost_add_confirm)
  // {"flag", "rate"}: the bit set of active types and their packed multipliers as the client sees them; answers
  // "ERR_INACTIVE" when they differ from the account's.
  QBX_COMMAND(cmd_boost_check_active)
}
