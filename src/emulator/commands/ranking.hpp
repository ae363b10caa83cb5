#pragma once

#include "emulator/handlers.hpp"

// The event ranking (ranking type 0): pages from a start rank or an offset, and the entries of a list of accounts.
namespace emulator::kwt
{
  // {"event_id", "start_rank", "num"} -> the user's points and ranks, up to 30 entries ranked start_rank or
  // lower, and the number of ranked entries.
  QBX_COMMAND(cmd_event_get_ranking)
  // {"event_id", "start_pos", "num"} -> the same, the page starting at an offset into the ranked entries.
  QBX_COMMAND(cmd_event_get_around_ranking)
  // {"event_id", "account_list": [{"id", "type"}]} -> the user's ranks and the entries of the first 64
  // references of type 0.
  QBX_COMMAND(cmd_event_get_friend_ranking)
}
