// The lobby's room data commands: a room's detail, its member lists (normal and host migration), the
// migration heartbeat, and the owner's and the members' data of a room.
#include "emulator/commands/matching.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "database/tables/matching.hpp"
#include "emulator/commands/matching_views.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "utils/clock.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace lobby;

    // One sparse update: a position in the room's integer attributes and its new value. Positions
    // the client does not list keep their stored value, and a position past the end of the array
    // is ignored by the handler.
    struct int_attr_entry
    {
      std::uint8_t index = 0;
      std::uint32_t value = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("index", &int_attr_entry::index), field("value", &int_attr_entry::value)};
      }
    };

    struct bin_attr_entry
    {
      std::uint8_t index = 0;
      // A view, not a copy: the characters belong to something else and must outlive this entry.
      // The handler passes it through stored_text, which yields an owned string, before anything
      // reaches the database.
      std::string_view data;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("index", &bin_attr_entry::index), field("data", &bin_attr_entry::data)};
      }
    };

    struct room_data_external
    {
      std::uint64_t room_id = 0;
      // Unlike the two attribute lists, this level is not merged with the stored room. Whatever
      // value it holds after reading, including the initial 0, is written.
      std::uint8_t region_matching_level = 0;
      std::vector<int_attr_entry> int_attr;
      std::vector<bin_attr_entry> bin_attr;

      static constexpr auto fields()
      {
        using request::field;
        using r = room_data_external;
        return std::tuple{field("room_id", &r::room_id), field("region_matching_level", &r::region_matching_level),
                          field("room_searchable_int_attr_external", &r::int_attr),
                          field("room_searchable_bin_attr_external", &r::bin_attr)};
      }
    };

    struct room_data_external_request
    {
      room_data_external room_data;

      static constexpr auto fields()
      {
        return std::tuple{request::field("room_data", &room_data_external_request::room_data)};
      }
    };

    // Both flags travel as whole bytes and replace the stored pair together, so there is no way
    // here to change one and keep the other.
    struct room_data_internal
    {
      std::uint8_t flag_attr = 0;
      std::uint8_t flag_filter = 0;
      std::uint64_t room_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("flag_attr", &room_data_internal::flag_attr),
                          field("flag_filter", &room_data_internal::flag_filter),
                          field("room_id", &room_data_internal::room_id)};
      }
    };

    struct room_data_internal_request
    {
      // Marked required because room_id sits inside it; without that object there would be no room
      // to look up.
      room_data_internal room_data;

      static constexpr auto fields()
      {
        return std::tuple{
          request::field("room_data", &room_data_internal_request::room_data, {.required = true})};
      }
    };

    // The nesting mirrors the JSON, so the text is found at roommember_data,
    // room_member_bin_attr_internal, data.
    struct member_data
    {
      bin_attr_request room_member_bin_attr_internal;

      static constexpr auto fields()
      {
        return std::tuple{request::field("room_member_bin_attr_internal", &member_data::room_member_bin_attr_internal)};
      }
    };

    struct member_data_request
    {
      member_data roommember_data;

      static constexpr auto fields()
      {
        return std::tuple{request::field("roommember_data", &member_data_request::roommember_data)};
      }
    };

    // Whole seconds since the member joined, truncated toward zero (negative for a date in the future).
    std::int64_t past_time(const matching::member_t& m)
    {
      // create_date is a count of seconds, so it is wrapped as a duration and made a time point
      // before the subtraction. A member who joined 90.7 seconds ago yields 90.
      const auto joined = utils::clock::system_time(std::chrono::seconds(m.create_date));
      return std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now() - joined).count();
    }

    // Builds one row of a member list. The role comes from comparing the member with the room's
    // owner, so it follows an ownership change without being stored: 1 for the owner, 0 for the
    // rest. The display name is made from the account id, so account 42 shows as "42_player01".
    json member_object(const matching::member_t& m, const matching::room_t& room)
    {
      return {{"account_data", account_object(m.account_id, m.ex_ip, m.ex_port)},
              {"display_name", fmt::format("{}_player01", m.account_id)},
              {"first_party_id", m.account_id},
              {"past_time", past_time(m)},
              {"player_id", m.f_player_id},
              {"role", m.f_player_id == room.owner_player_id ? 1 : 0}};
    }

    // The member list of the player's own room; the two errors differ between the normal and the host-migration
    // variant.
    json room_members(const json& data, const std::uint64_t player_id, const error_code not_in_any_room)
    {
      const auto room_id = request::number<std::uint64_t>(data, "room_id");
      if (!room_id)
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      // The room is found through the player, not through the requested id. The id can only
      // confirm that room, which keeps a player from listing the members of a room they are not
      // in.
      const auto room = matching::get_room_of_player(player_id);
      if (!room)
      {
        return reply::error(not_in_any_room);
      }
      if (room->room_id != *room_id)
      {
        return reply::error(error_code::ERR_NOT_FOUND);
      }
      // With no members the reply stays an empty object: the roommember_data key is left out
      // rather than sent as an empty array.
      json reply = json::object();
      const auto members = matching::get_room_members(room->room_id);
      if (!members.empty())
      {
        // The reference points into reply, so no other key should be added to reply while the loop
        // still uses it.
        auto& list = reply["roommember_data"] = json::array();
        for (const auto& m : members)
        {
          list.push_back(member_object(m, *room));
        }
      }
      return reply;
    }
  }

  json cmd_matching_get_room_data::execute(json& data, const std::optional<database::users::user>& user)
  {
    const auto room_id = request::number<std::uint64_t>(data, "room_id");
    if (!room_id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto room = matching::get_room(*room_id);
    if (!room)
    {
      return reply::error(error_code::ERR_ROOM_NOT_FOUND);
    }
    // The last argument picks the detail form of the room; the search passes false for the listing
    // form. The viewer's player id goes along because what is shown can depend on who asks.
    return {{"room_data", room_object(*room, player_of(user), true)}};
  }

  json cmd_matching_get_roommember_data::execute(json& data, const std::optional<database::users::user>& user)
  {
    // Here "in no room" and "in a different room" give the same error, so the client cannot tell
    // them apart.
    return room_members(data, player_of(user), error_code::ERR_NOT_FOUND);
  }

  json cmd_matching_migration_get_roommember_data::execute(json& data,
                                                           const std::optional<database::users::user>& user)
  {
    // Being in no room gives ERR_ROOM_NOT_FOUND, while naming a room other than the player's own
    // still gives ERR_NOT_FOUND from the shared helper.
    return room_members(data, player_of(user), error_code::ERR_ROOM_NOT_FOUND);
  }

  json cmd_matching_migration_heartbeat::execute(json& data, const std::optional<database::users::user>& user)
  {
    const auto sequence = request::number<std::uint32_t>(data, "migration_sequence");
    if (!sequence)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto player_id = player_of(user);
    // The array is created before the room lookup, so a player in no room gets an empty list and
    // not an error. This differs from room_members, which drops the key.
    json reply{{"roommember_heartbeat_data", json::array()}};
    // Stored before the members are read, so that the list below can already carry the caller's
    // new sequence.
    matching::set_migration_sequence(player_id, *sequence);
    const auto room = matching::get_room_of_player(player_id);
    if (!room)
    {
      return reply;
    }
    auto& list = reply["roommember_heartbeat_data"];
    for (const auto& m : matching::get_room_members(room->room_id))
    {
      list.push_back({{"first_party_id", m.account_id},
                      {"migration_sequence", m.migration_sequence},
                      {"past_time", past_time(m)},
                      {"player_id", m.f_player_id}});
    }
    return reply;
  }

  json cmd_matching_set_room_data_external::execute(json& data, const std::optional<database::users::user>& user)
  {
    room_data_external_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& request = r.room_data;
    // Every text is checked before anything is looked up or stored.
    std::array<std::optional<std::string>, 2> bin_attr;
    // Only indexes 0 and 1 have a slot; an entry with a higher index is skipped without its text
    // being checked. When an index appears twice, the later entry wins, but an overlong earlier
    // one still fails the request.
    for (const auto& entry : request.bin_attr)
    {
      if (entry.index < bin_attr.size())
      {
        bin_attr[entry.index] = stored_text(entry.data, matching::bin_attr_length);
        // Since an overlong text ends the request here, an empty slot after the loop can only mean
        // that the client did not send that attribute.
        if (!bin_attr[entry.index])
        {
          return reply::error(error_code::ERR_INVALIDARG);
        }
      }
    }
    // A room that is not there, or not the player's own, is left as it is.
    const auto room = matching::get_room(request.room_id);
    // The reply is the same ok as for a successful write, so the client does not learn that
    // nothing was changed.
    if (!room || room->owner_player_id != player_of(user))
    {
      return reply::ok();
    }
    matching::room_data_external_t attributes;
    attributes.region_matching_level = request.region_matching_level;
    // Start from the stored values, because the write below hands over the full set. With 5 and 7
    // stored first, a request of index 1, value 9 gives 5 and 9; without this copy the 5 would be
    // lost.
    std::copy(room->int_attr.begin(), room->int_attr.end(), attributes.int_attr.begin());
    for (const auto& entry : request.int_attr)
    {
      if (entry.index < attributes.int_attr.size())
      {
        attributes.int_attr[entry.index] = entry.value;
      }
    }
    for (std::size_t i = 0; i < bin_attr.size(); ++i)
    {
      // A text that was sent is moved out of its slot, which is not read again; otherwise the
      // stored text is copied so that the write keeps it.
      attributes.bin_attr[i] = bin_attr[i] ? std::move(*bin_attr[i]) : room->bin_attr[i];
    }
    matching::set_room_data_external(room->room_id, attributes);
    return reply::ok();
  }

  json cmd_matching_set_room_data_internal::execute(json& data, const std::optional<database::users::user>& user)
  {
    room_data_internal_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto room = matching::get_room(r.room_data.room_id);
    // A missing room and a room owned by someone else both skip the write and still answer ok, as
    // in the external variant.
    if (room && room->owner_player_id == player_of(user))
    {
      matching::set_room_data_internal(room->room_id, r.room_data.flag_attr, r.room_data.flag_filter);
    }
    return reply::ok();
  }

  json cmd_matching_set_roommember_data::execute(json& data, const std::optional<database::users::user>& user)
  {
    member_data_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto text =
      stored_text(r.roommember_data.room_member_bin_attr_internal.data, matching::member_data_length);
    if (!text)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The request names no room: the text is stored for the session's current player, so a client
    // cannot write another member's data through this command.
    matching::set_member_data(player_of(user), *text);
    return reply::ok();
  }
}
