#pragma once

#include "emulator/handlers.hpp"

// The defense mission commands (start, give up, the history and one mission's waves), and the defense step of
// the checkpoint save, which counts the waves that the client reports and rewards a finished mission.
namespace emulator::kwt
{
  // {"mission_code", "wave"}: with wave 0 starts the mission unless it is already the current one.
  // "ERR_INVALIDARG" for a bad request or an unknown mission, "ERR_DATABASE" while the mining machine is broken.
  QBX_COMMAND(cmd_defense_mission_start)
  // Ends the current mission without rewards; "ERR_DEFENSE_MISSION_NOT_IN_MISSION" without one.
  QBX_COMMAND(cmd_defense_mission_cancel)
  // -> {"defense_mission_history_list": [...]}: the 30 latest-started missions; no key without any.
  QBX_COMMAND(cmd_defense_mission_get_history_list)
  // {"history_unique_id"} -> {"defense_mission_wave_history": [...]}: the mission's waves, latest first; no key
  // without any. "ERR_INVALIDARG" when the id is not a number, "ERR_DATABASE" for no mission of this player.
  QBX_COMMAND(cmd_defense_mission_get_history_detail)


  // The checkpoint save's defense step, for a request whose "defense_mission_wave_result" is an array. Each
  // element is one wave report of the current mission, applied once, in order, each against the mission as the
  // one before it left it: a report before the next wave is due counts only as giving up (result 3), a report
  // that is already stored or that another save applied first counts nothing. A wave that clears or ends the
  // mission grants the rewards of the rank reached, in the same transaction as its rows; what does not fit goes
  // into the present box. The reply gets "defense_reward_limit_result", "defense_mission_reward" and, with
  // rewards, "boost_flag". The player's defense state
  // (mining machine life) is stored on every way out. Nothing happens without a current mission of a known code.
  // ERR_OVER_CAPACITY when the present box cannot take a wave's rewards whole: that wave stores nothing (its
  // transaction is left uncommitted), the reports after it are not applied, and the caller answers the error
  // after undoing the step; else NOERR.
  error_code apply_defense_mission_wave_result(nlohmann::json& reply, const nlohmann::json& wave_results,
                                               const database::users::user& user);
}
