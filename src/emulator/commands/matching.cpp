#include "emulator/commands/matching.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "database/tables/matching.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "utils/clock.hpp"
#include "utils/string.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace matching = database::matching;
    using nlohmann::json;

    // The longest clear room password accepted.
    constexpr std::size_t password_length = 64;
    // The most places a room offers: every join counts the room's members under its lock, and every room
    // listing reads them all.
    constexpr std::uint8_t largest_room = 5;
    // The most rooms one search lists: each listed room costs the owner's and the members' reads.
    constexpr std::uint32_t largest_search = 16;

    struct bin_attr_request
    {
      std::string_view data;

      static constexpr auto fields()
      {
        return std::tuple{request::field("data", &bin_attr_request::data)};
      }
    };

    struct createjoin_param
    {
      std::uint8_t flag_attr = 0;
      std::uint8_t max_slot = 0;
      std::string_view password;
      std::uint8_t region_matching_level = 0;
      bin_attr_request room_member_bin_attr_internal;
      std::array<bin_attr_request, 2> room_searchable_bin_attr_external{};
      std::array<std::int64_t, 16> room_searchable_int_attr_external{};

      static constexpr auto fields()
      {
        using request::field;
        using p = createjoin_param;
        return std::tuple{field("flag_attr", &p::flag_attr), field("max_slot", &p::max_slot, {.max = largest_room}),
                          field("password", &p::password, {.max_length = password_length}),
                          field("region_matching_level", &p::region_matching_level),
                          field("room_member_bin_attr_internal", &p::room_member_bin_attr_internal),
                          field("room_searchable_bin_attr_external", &p::room_searchable_bin_attr_external),
                          field("room_searchable_int_attr_external", &p::room_searchable_int_attr_external)};
      }
    };

    struct createjoin_request
    {
      createjoin_param param;

      static constexpr auto fields()
      {
        return std::tuple{
          request::field("createjoin_param", &createjoin_request::param, {.required = true})};
      }
    };

    struct join_request
    {
      std::uint64_t room_id = 0;
      std::uint32_t into_reserve_slot = 0;
      std::string_view password;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("room_id", &join_request::room_id),
                          field("into_reserve_slot", &join_request::into_reserve_slot),
                          field("password", &join_request::password, {.max_length = password_length})};
      }
    };

    struct kick_request
    {
      std::uint64_t room_id = 0;
      std::uint64_t first_party_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("room_id", &kick_request::room_id),
                          field("first_party_id", &kick_request::first_party_id)};
      }
    };

    struct reserve_request
    {
      std::uint64_t room_id = 0;
      std::uint8_t reserve_num = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("room_id", &reserve_request::room_id),
                          field("reserve_num", &reserve_request::reserve_num)};
      }
    };

    struct set_owner_request
    {
      std::uint64_t new_owner_player_id = 0;
      std::uint64_t room_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("new_owner_player_id", &set_owner_request::new_owner_player_id),
                          field("room_id", &set_owner_request::room_id)};
      }
    };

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
      room_data_internal room_data;

      static constexpr auto fields()
      {
        return std::tuple{
          request::field("room_data", &room_data_internal_request::room_data, {.required = true})};
      }
    };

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

    // A client's attribute text as stored ("%2B" read as '+'); nullopt when it is longer than its column.
    std::optional<std::string> stored_text(const std::string_view text, const std::size_t column_length)
    {
      auto stored = utils::string::unescape_base64(text);
      if (stored.size() > column_length)
      {
        return std::nullopt;
      }
      return stored;
    }

    std::uint64_t player_of(const std::optional<database::users::user>& user)
    {
      return user->current_player_id;
    }

    // Leaves the player's room: the owner hands it to another member first, and the room goes with its last
    // member. Runs inside the command's transaction. A player in no room changes nothing: on MySQL, a delete of
    // a membership that is not there would lock the gap of the index where other players' new memberships go.
    void leave_current_room(const std::uint64_t player_id)
    {
      const auto room = matching::get_room_of_player(player_id);
      if (!room)
      {
        return;
      }
      if (room->owner_player_id == player_id)
      {
        matching::hand_over_room(room->room_id, player_id);
      }
      matching::remove_member(player_id);
      matching::delete_room(room->room_id);
    }

    const json& npid_object()
    {
      static const json npid{
        {"handler", {{"data", ""}, {"dummy", json::array({0, 0, 0})}, {"term", 0}}},
        {"opt", json::array({0, 0, 0, 0, 0, 0, 0, 0})},
        {"reserved", json::array({0, 0, 0, 0, 0, 0, 0, 0})}};
      return npid;
    }

    json account_object(const std::uint64_t account_id, const std::string_view ip, const std::uint16_t port)
    {
      return {{"account_id", {{"id", account_id}, {"type", 0}}},
              {"ip", ip},
              {"npid", npid_object()},
              {"port", port},
              {"secure_device_address", "NotImplement"},
              {"steamid", account_id},
              {"xuid", account_id}};
    }

    // A room as the detail (get room data) or the listing (search) shows it. A room with a password shows its
    // owner's address only to its members.
    json room_object(const matching::room_t& room, const std::uint64_t viewer_player_id, const bool detail)
    {
      json o{{"room_id", room.room_id}, {"max_slot", room.max_slot}, {"owner_data", nullptr}};
      const auto owner = database::users::get_user_by_player_id(room.owner_player_id);
      if (!owner)
      {
        return o;
      }
      const auto members = matching::get_room_members(room.room_id);
      const bool member = std::any_of(members.begin(), members.end(), [&](const matching::member_t& m) {
        return m.f_player_id == viewer_player_id;
      });
      const bool show_address = !room.has_password() || member;
      o["owner_data"] =
        account_object(owner->account_id, show_address ? owner->ex_ip : "", show_address ? owner->ex_port : 0);
      o["owner_player_id"] = room.owner_player_id;
      o["owner_display_name"] = "";
      o["member_num"] = members.size();
      o["reserve_num"] = 0;
      o["flag_attr"] = room.flag_attr;
      o["enable_password"] = room.has_password() ? 1 : 0;
      if (detail)
      {
        o["room_searchable_bin_attr_external"] =
          json::array({{{"data", room.bin_attr[0]}}, {{"data", room.bin_attr[1]}}});
        o["room_searchable_int_attr_external"] = room.int_attr;
        o["coop_mission_id"] = room.f_coop_mission_id;
        o["status"] = room.status;
      }
      else
      {
        o["room_searchable_bin_attr_external"] = json::array();
        o["room_searchable_int_attr_external"] = json::array();
        o["region_matching_level"] = room.region_matching_level;
      }
      return o;
    }

    // Whole seconds since the member joined, truncated toward zero (negative for a date in the future).
    std::int64_t past_time(const matching::member_t& m)
    {
      const auto joined = utils::clock::system_time(std::chrono::seconds(m.create_date));
      return std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now() - joined).count();
    }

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
      const auto room = matching::get_room_of_player(player_id);
      if (!room)
      {
        return reply::error(not_in_any_room);
      }
      if (room->room_id != *room_id)
      {
        return reply::error(error_code::ERR_NOT_FOUND);
      }
      json reply = json::object();
      const auto members = matching::get_room_members(room->room_id);
      if (!members.empty())
      {
        auto& list = reply["roommember_data"] = json::array();
        for (const auto& m : members)
        {
          list.push_back(member_object(m, *room));
        }
      }
      return reply;
    }
  }

  json cmd_matching_createjoin_room::execute(json& data, const std::optional<database::users::user>& user)
  {
    createjoin_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& p = r.param;
    matching::room_request_t room;
    room.flag_attr = p.flag_attr;
    room.max_slot = p.max_slot;
    room.region_matching_level = p.region_matching_level;
    room.int_attr = p.room_searchable_int_attr_external;
    for (std::size_t i = 0; i < room.bin_attr.size(); ++i)
    {
      auto text = stored_text(p.room_searchable_bin_attr_external[i].data, matching::bin_attr_length);
      if (!text)
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      room.bin_attr[i] = std::move(*text);
    }
    const auto member_data = stored_text(p.room_member_bin_attr_internal.data, matching::member_data_length);
    if (!member_data)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // Hashed before the transaction, which would otherwise hold the database's write lock meanwhile.
    room.password = matching::hash_password(p.password);

    const auto player_id = player_of(user);
    return in_transaction([&](command_transaction& tx) {
      leave_current_room(player_id);
      // A room that the player still owns without sitting in it goes to one of its members, or away when empty.
      if (const auto owned = matching::get_room_owned_by(player_id))
      {
        matching::hand_over_room(owned->room_id, player_id);
        matching::delete_room(owned->room_id);
      }
      const auto room_id = matching::create_room(player_id, room);
      if (room_id == 0 || matching::add_member(room_id, player_id, *member_data) == 0)
      {
        return tx.rollback(reply::error(error_code::ERR_DATABASE));
      }
      return json{{"room_id", room_id}};
    });
  }

  json cmd_matching_join_room::execute(json& data, const std::optional<database::users::user>& user)
  {
    join_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto room = matching::get_room(r.room_id);
    if (!room)
    {
      return reply::error(error_code::ERR_ROOM_NOT_FOUND);
    }
    if (matching::get_room_members(room->room_id).size() >= room->max_slot)
    {
      return reply::error(error_code::ERR_ROOMTOOMANY);
    }
    if (!matching::password_matches(*room, r.password))
    {
      return reply::error(error_code::ERR_PASSWORD_DO_NOT_MATCH);
    }
    const auto player_id = player_of(user);
    const auto current = matching::get_room_of_player(player_id);
    if (current && current->room_id == room->room_id)
    {
      return reply::ok();
    }
    return in_transaction([&](command_transaction& tx) {
      // Checked again under the room's lock, taken before anything else: the room may have gone meanwhile (its
      // last member left, the clean-up), or concurrent joins taken its places. A refusal keeps the player in its
      // old room.
      const auto max_slot = matching::lock_room_places(room->room_id);
      if (!max_slot)
      {
        return tx.rollback(reply::error(error_code::ERR_ROOM_NOT_FOUND));
      }
      leave_current_room(player_id);
      switch (matching::add_member_within(room->room_id, player_id, *max_slot))
      {
      case matching::join_result::room_full:
        return tx.rollback(reply::error(error_code::ERR_ROOMTOOMANY));
      case matching::join_result::not_added:
        return tx.rollback(reply::error(error_code::ERR_DATABASE));
      case matching::join_result::joined:
        break;
      }
      return reply::ok();
    });
  }

  json cmd_matching_leave_room::execute(json&, const std::optional<database::users::user>& user)
  {
    const auto player_id = player_of(user);
    in_transaction([&] { leave_current_room(player_id); });
    return reply::ok();
  }

  json cmd_matching_kick_member::execute(json& data, const std::optional<database::users::user>& user)
  {
    kick_request r;
    // An owner who kicked itself would own a room it is not in.
    if (!request::read(data, r) || r.first_party_id == user->account_id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto player_id = player_of(user);
    const auto room = matching::get_room_of_player(player_id);
    if (!room || room->room_id != r.room_id)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    if (room->owner_player_id != player_id)
    {
      return reply::error(error_code::ERR_PERMISSION_DENIED);
    }
    const auto target = database::users::get_user_by_account_id(r.first_party_id);
    if (!target || target->current_player_id == 0)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    const auto target_room = matching::get_room_of_player(target->current_player_id);
    if (!target_room || target_room->room_id != room->room_id)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    matching::remove_member_from_room(room->room_id, target->current_player_id);
    return reply::ok();
  }

  json cmd_matching_reserve_slot::execute(json& data, const std::optional<database::users::user>& user)
  {
    reserve_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto room = matching::get_room_of_player(player_of(user));
    if (!room || room->room_id != r.room_id)
    {
      return reply::error(error_code::ERR_ROOM_NOT_FOUND);
    }
    return in_transaction([&](command_transaction& tx) {
      // Counted and written under the room's lock, as joins count and insert: a join that holds the room is
      // counted once it is in. The room may have gone meanwhile (its last member left, the clean-up).
      const auto max_slot = matching::lock_room_places(room->room_id);
      if (!max_slot)
      {
        return tx.rollback(reply::error(error_code::ERR_ROOM_NOT_FOUND));
      }
      if (!matching::reserve_within(room->room_id, r.reserve_num, *max_slot))
      {
        return tx.rollback(reply::error(error_code::ERR_ROOMTOOMANY));
      }
      return reply::ok();
    });
  }

  json cmd_matching_get_lock_set_room_owner::execute(json&, const std::optional<database::users::user>& user)
  {
    const auto player_id = player_of(user);
    const auto room = matching::get_room_of_player(player_id);
    if (!room)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    if (!matching::lock_room(room->room_id, player_id))
    {
      return reply::error(error_code::ERR_ALREADY_LOCKED);
    }
    return reply::ok();
  }

  json cmd_matching_set_room_owner::execute(json& data, const std::optional<database::users::user>& user)
  {
    set_owner_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto player_id = player_of(user);
    const auto room = matching::get_room_of_player(player_id);
    if (!room || room->room_id != r.room_id)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    const auto new_owner_room = matching::get_room_of_player(r.new_owner_player_id);
    if (!new_owner_room || new_owner_room->room_id != room->room_id)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    // A player never owns two rooms.
    const auto owned = matching::get_room_owned_by(r.new_owner_player_id);
    if (owned && owned->room_id != room->room_id)
    {
      return reply::error(error_code::ERR_PERMISSION_DENIED);
    }
    if (!matching::set_room_owner(room->room_id, player_id, r.new_owner_player_id))
    {
      return reply::error(error_code::ERR_PERMISSION_DENIED);
    }
    return reply::ok();
  }

  json cmd_matching_get_matching_player_num::execute(json&, const std::optional<database::users::user>&)
  {
    return {{"player_num", matching::get_member_count()},
            {"room_num", matching::get_room_count()},
            {"threshold1", 10},
            {"threshold2", 100},
            {"threshold3", 1000}};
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
    return {{"room_data", room_object(*room, player_of(user), true)}};
  }

  json cmd_matching_get_roommember_data::execute(json& data, const std::optional<database::users::user>& user)
  {
    return room_members(data, player_of(user), error_code::ERR_NOT_FOUND);
  }

  json cmd_matching_migration_get_roommember_data::execute(json& data,
                                                           const std::optional<database::users::user>& user)
  {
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
    json reply{{"roommember_heartbeat_data", json::array()}};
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
    for (const auto& entry : request.bin_attr)
    {
      if (entry.index < bin_attr.size())
      {
        bin_attr[entry.index] = stored_text(entry.data, matching::bin_attr_length);
        if (!bin_attr[entry.index])
        {
          return reply::error(error_code::ERR_INVALIDARG);
        }
      }
    }
    // A room that is not there, or not the player's own, is left as it is.
    const auto room = matching::get_room(request.room_id);
    if (!room || room->owner_player_id != player_of(user))
    {
      return reply::ok();
    }
    matching::room_data_external_t attributes;
    attributes.region_matching_level = request.region_matching_level;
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
    matching::set_member_data(player_of(user), *text);
    return reply::ok();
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
