#pragma once

#include <string>

#include "emulator/handlers.hpp"

// The gate's four information commands; none needs a session.
namespace emulator::kwt
{
  // {"server_list": [{"name", "url"}]}: this server, under base_url.
  class cmd_get_server_list final : public command_handler
  {
  public:
    explicit cmd_get_server_list(std::string base_url);
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    nlohmann::json reply_;
  };

  // {"version": server_version, "url_list": [{"type", "url"}]}: the game, web and parameter addresses.
  class cmd_get_url_list final : public command_handler
  {
  public:
    explicit cmd_get_url_list(std::string base_url);
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    std::string base_url_;
  };

  // {"server_time": Unix seconds}.
  class cmd_get_server_time final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };

  // {"maintenance_list": []}: this server has no maintenance windows.
  class cmd_get_maintenance_schedule final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };

  // base_url joined with a path that begins with '/', with exactly one '/' between them.
  std::string join_url(std::string_view base_url, std::string_view path);
}
