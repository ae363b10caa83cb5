#pragma once

#include "emulator/handlers.hpp"

// The account's flag words (downloadable content and user flags, whose bits only the client interprets), the
// privacy notice, and the two views of another player that the friend list shows: a header line and the first
// loadout with its gear. The views are the public profile of a player: they show nothing else of the account.
namespace emulator::kwt
{
  // -> {"consumable_count": [eight zeros], "flag": the account's dlc_flag}.
  QBX_COMMAND(cmd_dlc_get_flag)
  // {"flag": unsigned integer}: its low 32 bits are added to dlc_flag; bits are never taken away.
  QBX_COMMAND(cmd_dlc_set_flag)
  // {"flag": unsigned integer}: likewise for user_flag.
  QBX_COMMAND(cmd_user_flag_set)
  // {"account_list": [{"id", "type": 3}]} -> {"header_list": [{"account_id", "current_class",
  // "energy_invested_base", "energy_invested_class", "name_plate"}]} of the accounts found, in request order;
  // other elements and unknown ids are left out. More than max_friend_accounts elements: "ERR_INVALIDARG".
  QBX_COMMAND(cmd_get_friend_headers)
  // {"target": {"id", "type"}} -> {"equipment_info": {"loadout", "nonstackable_list", "energy_invested",
  // "skill_status"}, "player_type": 2} of the account's current player; "ERR_NOT_FOUND" for no such account or
  // no current player.
  QBX_COMMAND(cmd_get_friend_loadout)

  // The most accounts one friend-header request may name: the size of the largest friend list.
  inline constexpr std::size_t max_friend_accounts = 2000;

  // -> the privacy-notice document, unchanged. No session needed.
  class cmd_gdpr_check final : public command_handler
  {
  public:
    explicit cmd_gdpr_check(nlohmann::json document) : document_(std::move(document)) {}
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    nlohmann::json document_;
  };
}
