#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

// The challenge tasks that a player has taken on (their orders) and their progress.
namespace database::challenge_tasks
{
  // Applies the client's "order_progress_list": for each readable entry {"id", "progress"} the progress of the
  // player's unexpired order of that task is replaced. Anything that is not an array does nothing.
  void update_progress(std::uint64_t player_id, const nlohmann::json& order_progress_list);
}
