// The lobby's search commands: the room search and the lobby's player and room counts.
#include "emulator/commands/matching.hpp"

#include "database/tables/matching.hpp"
#include "emulator/commands/matching_views.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace lobby;

    // The most rooms one search lists: each listed room costs the owner's and the members' reads.
    constexpr std::uint32_t largest_search = 16;

    // Every field is checked; the search looks at flag_attr, region_matching_level and max.
    struct search_param
    {
      std::uint8_t flag_attr = 0;
      std::uint8_t flag_filter = 0;
      std::uint32_t max = 0;
      std::uint32_t option = 0;
      std::uint8_t region_matching_level = 0;
      std::uint32_t start_index = 0;
      std::array<std::int64_t, 16> int_attr_param{};

      static constexpr auto fields()
      {
        using request::field;
        using p = search_param;
        return std::tuple{field("flag_attr", &p::flag_attr),
                          field("flag_filter", &p::flag_filter),
                          field("max", &p::max, {.max = largest_search}),
                          field("option", &p::option),
                          field("region_matching_level", &p::region_matching_level),
                          field("start_index", &p::start_index),
                          field("int_attr_param", &p::int_attr_param)};
      }
    };

    struct search_request
    {
      search_param param;

      static constexpr auto fields()
      {
        return std::tuple{request::field("search_param", &search_request::param, {.required = true})};
      }
    };
  }

  json cmd_matching_get_matching_player_num::execute(json&, const std::optional<database::users::user>&)
  {
    return {{"player_num", matching::get_member_count()},
            {"room_num", matching::get_room_count()},
            {"threshold1", 10},
            {"threshold2", 100},
            {"threshold3", 1000}};
  }

  json cmd_matching_search_room::execute(json& data, const std::optional<database::users::user>& user)
  {
    search_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto player_id = player_of(user);
    const auto rooms = matching::search_rooms(
      player_id, {.flag_attr = r.param.flag_attr, .region_matching_level = r.param.region_matching_level,
                  .max = r.param.max});
    json list = json::array();
    for (const auto& room : rooms)
    {
      // A room whose owner is nobody's current player is left out (no hole in the list).
      auto entry = room_object(room, player_id, false);
      if (!entry["owner_data"].is_null())
      {
        list.push_back(std::move(entry));
      }
    }
    json reply = json::object();
    if (!list.empty())
    {
      reply["room_data"] = std::move(list);
    }
    return reply;
  }
}
