#include "database/tables/challenge_tasks.hpp"

#include <nlohmann/json.hpp>

namespace database::challenge_tasks
{
  // The orders table is not there yet: there is no order to update.
  void update_progress(std::uint64_t, const nlohmann::json&)
  {
  }
}
