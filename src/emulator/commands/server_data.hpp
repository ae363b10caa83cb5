#pragma once

#include <mutex>
#include <string>

#include "emulator/handlers.hpp"

// The server's own tables for the client (the game-parameter files and the server parameters) and the two resets
// of a character: its items back to the defaults, or a whole player slot started anew.
namespace emulator::kwt
{
  // -> NOERR: the current player's item lists, player inventory and loadouts and the account's inventory are put
  // back to their defaults; the base, crew and missions stay.
  class cmd_server_data_initialize final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };

  // -> {"server_parameter_file_info_list": [{"url", "md5"}]}: where to fetch each game-parameter file, in load
  // order. No session needed.
  class cmd_server_parameter_get_url_list final : public command_handler
  {
  public:
    explicit cmd_server_parameter_get_url_list(std::string base_url) : base_url_(std::move(base_url)) {}
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    std::string base_url_;
    // Built on the first request: the parameter files and their digests do not change while the server runs.
    std::once_flag built_;
    nlohmann::json list_;
  };

  // -> {"server_parameter_list": the server parameter table}. No session needed.
  class cmd_server_parameter_load final : public command_handler
  {
  public:
    explicit cmd_server_parameter_load(nlohmann::json table) : table_(std::move(table)) {}
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    nlohmann::json table_;
  };

  // {"base_exp_level", "is_wormhole_portal_obtained"} -> "ERR_UNKNOWN" (the lottery is not offered);
  // "ERR_INVALIDARG" for a request that does not read.
  class cmd_survive_supply_lottery final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };

  // {"player_index"} -> NOERR: that player of the account is reset to a new character with no defense missions,
  // no crew and the account's number of deployment teams (1 to 5); "ERR_NOT_FOUND" for no such player.
  class cmd_survivor_initialize final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };
}
