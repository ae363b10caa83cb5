#pragma once

#include "emulator/handlers.hpp"

// The challenge task commands: the tasks of the day and week with the player's orders, taking a task on,
// reporting progress, completing it for its rewards and giving it up. The task id ("id") is a plain number.
namespace emulator::kwt
{
  // -> {"next_date", "task_list", "expired_list"}.
  QBX_COMMAND(cmd_challenge_task_get_list)
  // {"id"}: a new order for an offered task. "ERR_NOT_FOUND" for a task not offered now, "ERR_ALREADY_EXISTS"
  // while the player holds an open order of it.
  QBX_COMMAND(cmd_challenge_task_decide)
  // {"order_progress_list": [{"id", "progress"}]}: the progress of the player's open orders.
  QBX_COMMAND(cmd_challenge_task_progress)
  // {"id"} -> {"reward_info"}: completes the open order and grants the task's rewards, once: battle packs into
  // the player's list, everything else into the present box. "ERR_NOT_FOUND" without an open order,
  // "ERR_DATABASE" for an order completed already.
  QBX_COMMAND(cmd_challenge_task_complete)
  // {"id"}: deletes the open order. "ERR_NOT_FOUND" without one, "ERR_DATABASE" for a completed order (kept).
  QBX_COMMAND(cmd_challenge_task_cancel)
}
