// The lobby's membership commands: creating, joining and leaving a room, kicking a member, holding places
// free, and handing the room to another owner.
#include "emulator/commands/matching.hpp"

#include "database/tables/matching.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/matching_views.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace lobby;

    // The longest clear room password accepted.
    constexpr std::size_t password_length = 64;
    // The most places a room offers: every join counts the room's members under its lock, and every room
    // listing reads them all.
    constexpr std::uint8_t largest_room = 5;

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

    // The player's room when it is the room named; nullopt when the player sits in no room or in another.
    std::optional<matching::room_t> room_named(const std::uint64_t player_id, const std::uint64_t room_id)
    {
      auto room = matching::get_room_of_player(player_id);
      if (room && room->room_id != room_id)
      {
        return std::nullopt;
      }
      return room;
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
      // The room left and a room that the player owns without sitting in it, held before either changes.
      const auto [seat, owned] =
        matching::hold_rooms(matching::room_id_of_player(player_id), matching::room_id_owned_by(player_id));
      if (seat)
      {
        matching::leave_held_room(*seat, player_id);
      }
      // That other room goes to one of its members, or away when empty.
      if (owned && owned->owner_player_id == player_id && (!seat || seat->room_id != owned->room_id))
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
    const auto current = matching::room_id_of_player(player_id);
    if (current == room->room_id)
    {
      return reply::ok();
    }
    return in_transaction([&](command_transaction& tx) {
      // Checked again once the room is held, with the player's old room, before anything else: the room may have
      // gone meanwhile (its last member left, the clean-up), or concurrent joins taken its places. A refusal
      // keeps the player in its old room.
      const auto [target, seat] = matching::hold_rooms(room->room_id, current);
      if (!target)
      {
        return tx.rollback(reply::error(error_code::ERR_ROOM_NOT_FOUND));
      }
      if (seat)
      {
        matching::leave_held_room(*seat, player_id);
      }
      switch (matching::add_member_within(room->room_id, player_id, target->max_slot))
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
    in_transaction([&] { matching::leave_room(player_id); });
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
    const auto room = room_named(player_id, r.room_id);
    if (!room)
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
    if (!room_named(target->current_player_id, room->room_id))
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    return in_transaction([&](command_transaction& tx) {
      // The room held before the membership goes; its owner checked again under it.
      const auto held = matching::hold_room(room->room_id);
      if (!held)
      {
        return tx.rollback(reply::error(error_code::ERR_NOT_IN_ROOM));
      }
      if (held->owner_player_id != player_id)
      {
        return tx.rollback(reply::error(error_code::ERR_PERMISSION_DENIED));
      }
      matching::remove_member_from_room(room->room_id, target->current_player_id);
      return reply::ok();
    });
  }

  json cmd_matching_reserve_slot::execute(json& data, const std::optional<database::users::user>& user)
  {
    reserve_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto room = room_named(player_of(user), r.room_id);
    if (!room)
    {
      return reply::error(error_code::ERR_ROOM_NOT_FOUND);
    }
    return in_transaction([&](command_transaction& tx) {
      // Counted and written under the room's lock, as joins count and insert: a join that holds the room is
      // counted once it is in. The room may have gone meanwhile (its last member left, the clean-up).
      const auto held = matching::hold_room(room->room_id);
      if (!held)
      {
        return tx.rollback(reply::error(error_code::ERR_ROOM_NOT_FOUND));
      }
      if (!matching::reserve_within(room->room_id, r.reserve_num, held->max_slot))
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
    // A player outside the room is refused without holding it.
    if (!room_named(player_id, r.room_id))
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    return in_transaction([&](command_transaction& tx) {
      // The room, and the room that the new owner owns already if any, held in the order of their ids before
      // anything is checked, as the new owner's leave or create-join holds them: both memberships and the other
      // room are read as those left them. A player that sits in the held room comes to own no other meanwhile.
      const auto [room, owned] =
        matching::hold_rooms(r.room_id, matching::room_id_owned_by(r.new_owner_player_id));
      if (!room || !matching::is_member(room->room_id, player_id) ||
          !matching::is_member(room->room_id, r.new_owner_player_id))
      {
        return tx.rollback(reply::error(error_code::ERR_NOT_IN_ROOM));
      }
      // A player never owns two rooms.
      if (owned && owned->room_id != room->room_id && owned->owner_player_id == r.new_owner_player_id)
      {
        return tx.rollback(reply::error(error_code::ERR_PERMISSION_DENIED));
      }
      if (!matching::set_room_owner(room->room_id, player_id, r.new_owner_player_id))
      {
        return tx.rollback(reply::error(error_code::ERR_PERMISSION_DENIED));
      }
      return reply::ok();
    });
  }
}
