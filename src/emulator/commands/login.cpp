/*
 * Takes a client from its first ticket to a selected player. A ticket is exchanged for an account
 * id and password, a user name and hash open a session, and the later commands act on the user
 * that the session resolves to. Those later commands dereference the user without a check, so they
 * need a session to be present. Handlers that take fields read them into a small request struct
 * before they touch the database, and answer ERR_INVALIDARG when that read fails. The player list
 * is written as text straight from the records, while the other commands return a JSON object.
 */
#include "emulator/commands/login.hpp"

#include <arpa/inet.h>

#include "database/tables/matching.hpp"
#include "database/tables/players.hpp"
#include "database/tables/rankings.hpp"
#include "database/tables/users.hpp"
#include "emulator/auth.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "emulator/emulator.hpp"
#include "utils/config.hpp"
#include "utils/json_writer.hpp"

namespace emulator::kwt
{
  namespace
  {
    struct ticket_request
    {
      // Dereferenced without a null check once the read has succeeded, which relies on the field
      // being marked required below.
      const std::string* steam_ticket = nullptr;
      std::uint64_t steam_ticket_size = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("steam_ticket", &ticket_request::steam_ticket, {.required = true}),
                          field("steam_ticket_size", &ticket_request::steam_ticket_size, {.required = true})};
      }
    };

    struct session_request
    {
      const std::string* user_name = nullptr;
      const std::string* hash = nullptr;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("user_name", &session_request::user_name, {.required = true}),
                          field("hash", &session_request::hash, {.required = true})};
      }
    };

    struct address_request
    {
      const std::string* ex_ip = nullptr;
      std::uint16_t ex_port = 0;
      const std::string* in_ip = nullptr;
      std::uint16_t in_port = 0;
      std::string_view nat;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("ex_ip", &address_request::ex_ip, {.required = true}),
                          field("ex_port", &address_request::ex_port, {.required = true}),
                          field("in_ip", &address_request::in_ip, {.required = true}),
                          field("in_port", &address_request::in_port, {.required = true}),
                          field("nat", &address_request::nat, {.required = true})};
      }
    };

    // The player's index on the account: required to select, optional to create.
    template <bool Required>
    struct index_request
    {
      // Optional so that an absent index can be told from index 0, which is a value of its own.
      std::optional<std::uint64_t> index;

      static constexpr auto fields()
      {
        // With Required true a body without the index fails the read, so the handler may
        // dereference the optional directly. With false the handler has to test it first.
        return std::tuple{request::field("index", &index_request::index, {.required = Required})};
      }
    };

    // A login command's reads and writes of the account's rows: a database failure there is answered as a failed
    // session lookup (account_lookup_failure). A deadlock goes on to the dispatcher, which runs the command again.
    template <typename Step>
    auto account_lookup(Step&& step)
    {
      try
      {
        return step();
      }
      catch (const database::deadlock_error&)
      {
        // Rethrown by a handler that stands before the general one, so the deadlock keeps its
        // type. Caught below, it would become a lookup failure and the command would not be run
        // again.
        throw;
      }
      catch (const std::exception& e)
      {
        throw account_lookup_failure{e.what()};
      }
    }

    // The address as dotted IPv4 text; empty when it is not one.
    std::string normalize_ipv4(const std::string& text)
    {
      in_addr address{};
      if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
      {
        return {};
      }
      char out[INET_ADDRSTRLEN]{};
      ::inet_ntop(AF_INET, &address, out, sizeof(out));
      return out;
    }

    // One player as the list shows it; its mission, story and weapon blocks in the form of the loads.
    void write_player_entry(utils::json::writer& out, const database::players::listed_player& listed)
    {
      const auto& player = listed.row;
      // Keys are written in alphabetical order, as a default nlohmann::json object would dump
      // them. The writer is called key by key, so the order of these calls is the order in the
      // reply.
      out.begin_object();
      out.key("avatar");
      database::players::write_avatar(out, player.avatar);
      out.key("current_mission_info");
      database::players::write_mission_info(out, listed.mission_info);
      out.key("inventory_player_info");
      database::players::write_player_inventory(out, listed.player_inventory, player.nameplate);
      out.key("load_out_list");
      out.begin_array();
      // Every loadout slot is written, with its position passed along as its index, whatever the
      // slot holds.
      for (std::uint32_t i = 0; i < database::players::loadout_count; ++i)
      {
        database::players::write_loadout(out, listed.loadout_list.loadouts[i], i);
      }
      out.end_array();
      out.member("name_plate", player.nameplate);
      out.key("nonstackable_list");
      database::players::write_items(out, listed.nonstackable_list);
      out.member("player_id", player.player_id);
      out.member("player_index", player.player_index);
      out.key("story_unlock_info");
      database::players::write_story_unlock_info(out, listed.story_unlock_info, &listed.map_unlock_list_afghan,
                                                 &listed.map_unlock_list_africa);
      out.end_object();
    }
  }

  nlohmann::json cmd_auth_steamticket::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    ticket_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // An empty result means the ticket was refused. A database failure leaves as an exception
    // instead, so the two get different answers.
    const auto login = account_lookup([&] { return auth::authenticate(*r.steam_ticket, r.steam_ticket_size); });
    if (!login)
    {
      return reply::error(error_code::ERR_INVALID_TICKET);
    }
    return {{"account_id", login->account_id}, {"currency", "NotImplement"}, {"loginid_password", login->password}};
  }

  nlohmann::json cmd_reqauth_https::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    std::string session_id;
    std::string crypto_key;
    std::uint64_t user_id = 0;
    // Without a session the body must carry a name and hash, and a new session is opened. With one
    // the body is not read at all, and the reply repeats that session's own values.
    if (!user)
    {
      session_request r;
      if (!request::read(data, r))
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      auto session = account_lookup([&] { return auth::create_session(*r.user_name, *r.hash); });
      if (!session)
      {
        return reply::error(error_code::ERR_INVALID_ACCOUNT);
      }
      session_id = std::move(session->session_id);
      crypto_key = std::move(session->crypto_key);
      user_id = session->user_id;
    }
    else
    {
      bool expired = false;
      // Looked up again because the reply needs the crypto key as stored now. An expired session
      // still comes back as a user, with the flag set, and is renewed below instead of refused;
      // only an empty result ends the command.
      const auto current = database::users::get_user_by_session_id(user->session_id, false, &expired);
      if (!current)
      {
        return reply::error(error_code::ERR_INVALID_SESSION);
      }
      if (expired)
      {
        database::users::refresh_session(current->user_id);
      }
      session_id = user->session_id;
      crypto_key = current->crypto_key;
      user_id = current->user_id;
    }
    // Reached from both branches, so an account that comes back with a live session has its
    // ranking entries ensured as well as one that has just logged in.
    database::rankings::create_user_entries(user_id);
    return {{"session", session_id}, {"crypto_key", crypto_key}, {"user_id", user_id},
            {"heartbeat", emulator::session_heartbeat}};
  }

  nlohmann::json cmd_update_session::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    return database::users::refresh_session(user->user_id) ? reply::ok() : reply::error(error_code::ERR_DATABASE);
  }

  nlohmann::json cmd_send_ipandport::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    address_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // With the setting off the body is still checked and the answer is the same, but no address
    // reaches the database.
    if (config::get().vars.store_client_ips)
    {
      // An address that is not IPv4 is passed on as empty text; it does not refuse the report.
      database::users::set_ip_and_port(user->user_id, normalize_ipv4(*r.ex_ip), r.ex_port, normalize_ipv4(*r.in_ip),
                                       r.in_port, r.nat);
    }
    return reply::ok();
  }

  nlohmann::json cmd_set_currentplayer::execute(nlohmann::json& data,
                                                const std::optional<database::users::user>& user)
  {
    index_request<true> r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The search is limited to the session's own account, so an index can never select a player of
    // another account.
    const auto player = database::players::get_player_by_index(user->user_id, *r.index);
    if (!player)
    {
      return reply::error(error_code::ERR_PLAYER_NOTFOUND);
    }
    // Selecting the current player again changes nothing; in particular it does not take that
    // player out of its room.
    if (player->player_id == user->current_player_id)
    {
      return reply::ok();
    }
    // The player switched from leaves its co-op room as a leave does, its room held before the account's row
    // changes: the room goes on with a player that is still there.
    return in_transaction([&](command_transaction& tx) {
      // A current player id of 0 means none is selected yet, so there is no room to leave.
      if (user->current_player_id != 0)
      {
        database::matching::leave_room(user->current_player_id);
      }
      if (!database::users::set_current_player(user->user_id, player->player_id))
      {
        // The rollback also undoes the room leave above, so a failed switch keeps the old player
        // both selected and seated.
        return tx.rollback(reply::error(error_code::ERR_DATABASE));
      }
      return reply::ok();
    });
  }

  void cmd_get_player_list::write(nlohmann::json&, const std::optional<database::users::user>& user,
                                  const std::string_view msgid, command_reply& reply)
  {
    const auto players = database::players::get_listed_players(user->user_id);
    // Stays -1 when no player is selected or the selected one is not in the list.
    std::int64_t current_index = -1;
    for (const auto& listed : players)
    {
      if (user->current_player_id != 0 && user->current_player_id == listed.row.player_id)
      {
        current_index = static_cast<std::int64_t>(listed.row.player_index);
      }
    }

    // The reply is a function of these values alone.
    auto& source = reply.source;
    std::size_t source_size = sizeof(current_index);
    for (const auto& listed : players)
    {
      // Mirrors the appends below term by term, so that the buffer is reserved once. A field added
      // to one belongs in the other, and a field newly shown in the reply must be appended too, or
      // a change to it would go unnoticed.
      source_size += 2 * sizeof(std::uint64_t) + sizeof(std::uint32_t) + sizeof(database::players::avatar_t) +
                     sizeof(database::players::loadout_list_t) + sizeof(database::players::player_inventory_t) +
                     sizeof(database::players::mission_info_t) + sizeof(database::players::story_unlock_info_t) +
                     2 * sizeof(database::players::map_unlock_list_t) + sizeof(std::uint64_t) +
                     listed.nonstackable_list.size() * sizeof(database::players::nonstackable_item_t);
    }
    source.reserve(source_size);
    append_bytes(source, current_index);
    for (const auto& listed : players)
    {
      append_bytes(source, listed.row.player_index);
      append_bytes(source, listed.row.player_id);
      append_bytes(source, listed.row.nameplate);
      append_bytes(source, listed.row.avatar);
      append_bytes(source, listed.loadout_list);
      append_bytes(source, listed.player_inventory);
      append_bytes(source, listed.mission_info);
      append_bytes(source, listed.story_unlock_info);
      append_bytes(source, listed.map_unlock_list_afghan);
      append_bytes(source, listed.map_unlock_list_africa);
      // The item list is the part whose length varies, so its count goes first and marks where
      // this player's bytes end and the next player's begin.
      append_bytes(source, std::uint64_t{listed.nonstackable_list.size()});
      source.append(reinterpret_cast<const char*>(listed.nonstackable_list.data()),
                    listed.nonstackable_list.size() * sizeof(database::players::nonstackable_item_t));
    }
    // When this holds, the earlier encoding serves as the reply and nothing may be written here.
    if (reply.reuse_if_unchanged())
    {
      return;
    }

    // Learnt per player: accounts differ in their number of players.
    static utils::json::size_hint player_size(24 * 1024);
    // The 128 bytes are for the envelope around the players. At 24 KiB a player, two players ask
    // for 128 + 2 * 24576 = 49280 bytes.
    utils::json::writer out(reply.text, 128 + players.size() * player_size.next());
    out.begin_object();
    out.member("current_player_index", current_index);
    out.member("msgid", msgid);
    out.key("player_list");
    out.begin_array();
    for (const auto& listed : players)
    {
      write_player_entry(out, listed);
    }
    out.end_array();
    out.member("result", "NOERR");
    out.end_object();
    const auto size = out.finish();
    // An empty list has no size per player to learn, and the division would be by zero.
    if (!players.empty())
    {
      player_size.learn(size / players.size());
    }
  }

  nlohmann::json cmd_create_player::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    index_request<false> r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The index only serves to refuse a place already taken. It is not passed to create, so the
    // reply carries the index the new player really got.
    if (r.index && database::players::get_player_by_index(user->user_id, *r.index))
    {
      return reply::error(error_code::ERR_ALREADY_EXISTS);
    }
    // With a capacity of 3, an account with two players may create one more and an account with
    // three is refused.
    if (database::players::get_player_count(user->user_id) >= user->player_capacity)
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    const auto player = database::players::create(user->user_id);
    // Counting and creating are separate calls, so create can still come back empty after the
    // check passed; that gets the same answer as a full account.
    if (!player)
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    return {{"player_index", player->player_index}, {"player_id", player->player_id}};
  }
}
