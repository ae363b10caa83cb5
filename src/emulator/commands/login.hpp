#pragma once

#include "emulator/handlers.hpp"

// The login road on the main endpoint: ticket login, session opening and update, the address report, and the
// player list, creation and selection.
namespace emulator::kwt
{
  // {"steam_ticket", "steam_ticket_size"} -> {"account_id", "currency", "loginid_password"}; a refused ticket
  // answers "ERR_INVALID_TICKET".
  QBX_COMMAND(cmd_auth_steamticket)
  // {"user_name", "hash"} -> {"session", "crypto_key", "user_id", "heartbeat"}, or with a session the session's
  // own values; "ERR_INVALID_ACCOUNT" for a wrong account or hash.
  QBX_COMMAND(cmd_reqauth_https)
  // Moves the session's last use forward; "ERR_DATABASE" when nothing was stored.
  QBX_COMMAND(cmd_update_session)
  // {"ex_ip", "ex_port", "in_ip", "in_port", "nat"}: stored only with the setting store_client_ips.
  QBX_COMMAND(cmd_send_ipandport)
  // {"index"}: selects the account's player of that index.
  QBX_COMMAND(cmd_set_currentplayer)
  // -> {"player_list": [{ids, name plate, avatar, loadouts, inventory}, ...], "current_player_index"}, written
  // straight from the records; an unchanged list is sent again as it was encoded.
  class cmd_get_player_list final : public text_command
  {
  public:
    void write(nlohmann::json& data, const std::optional<database::users::user>& user, std::string_view msgid,
               command_reply& reply) override;
  };
  // -> {"player_index", "player_id"} of a new player, within the account's player capacity.
  QBX_COMMAND(cmd_create_player)
}
