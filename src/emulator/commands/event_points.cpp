#include "emulator/commands/event_points.hpp"

#include <algorithm>
#include <limits>

#include "database/tables/events.hpp"
#include "database/tables/rankings.hpp"

namespace emulator::kwt
{
  std::uint32_t boosted_event_points(const std::uint32_t points, const database::boosts::active_boost_t& point_boost)
  {
    if (!point_boost.active)
    {
      return points;
    }
    const auto product = std::uint64_t{points} * point_boost.whole_hundreds();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
  }

  std::uint32_t grant_mission_event_points(const database::users::user& user, const std::uint32_t mission_code,
                                           const std::uint32_t points,
                                           const database::boosts::active_boost_t& point_boost)
  {
    if (points == 0)
    {
      return 0;
    }
    const auto event = database::events::get_current_event();
    if (!event || !event->params || !event->params->has_bp_mission(mission_code))
    {
      return 0;
    }
    const auto boosted = boosted_event_points(points, point_boost);
    if (!user.add_event_points(boosted))
    {
      return 0;
    }
    constexpr std::uint32_t most_ranking_points = std::numeric_limits<std::int32_t>::max();
    database::rankings::add_points(user.user_id, static_cast<std::int32_t>(std::min(boosted, most_ranking_points)));
    return boosted;
  }
}
