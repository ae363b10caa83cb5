#include "database/tables/deployment_teams.hpp"

namespace database::deployments
{
  void insert_team(const std::uint64_t player_id)
  {
  }
}
