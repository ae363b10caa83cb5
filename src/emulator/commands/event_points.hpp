#pragma once

#include <cstdint>

#include "database/tables/boosts.hpp"
#include "database/tables/users.hpp"

// The event points that a finished mission earns: counted only for a mission of the running event.
namespace emulator::kwt
{
  // Event points times the whole hundreds of an active type-2 boost, at most 4294967295; unchanged without one.
  std::uint32_t boosted_event_points(std::uint32_t points, const database::boosts::active_boost_t& point_boost);

  // Grants a mission's event points while the running event counts the mission (its bp_mission_list): boosted,
  // then added to the user's points and to its event ranking. The points added; 0 when the event does not count
  // the mission, or when the balance would pass 32 bits (nothing is added then).
  std::uint32_t grant_mission_event_points(const database::users::user& user, std::uint32_t mission_code,
                                           std::uint32_t points, const database::boosts::active_boost_t& point_boost);
}
