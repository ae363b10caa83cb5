#pragma once

#include <cstdint>

namespace database::deployments
{
  // Gives a new player its first deployment team. The deployment_teams table arrives with the crew members; until
  // then a player has no team rows and this inserts nothing.
  void insert_team(std::uint64_t player_id);
}
