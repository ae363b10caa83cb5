#pragma once

#include "emulator/handlers.hpp"

// The plain-JSON endpoints of the platform "api" (registered only with enable_web_api). Every reply is a JSON
// object with "Content-Type: application/json".
namespace emulator
{
  // GET "api/status": {"online_player_count", "total_player_count", "server_version", "uptime" (seconds)}.
  class status final : public endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override;
  };

  // POST "api/delete_account" with {"account_id": "<decimal>", "auth_token": "<token>"}: deletes the account when
  // the token is the account's valid login token; {"result": <the deletion's result>}. A wrong or expired token
  // answers 403 {"result": false, "error": "unauthorized"}, a body without both fields 400.
  class delete_account final : public endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override;
  };

  // GET "api/steam_openid": the provider's redirect after a Steam sign-in. A genuine assertion (checked with the
  // provider at openid_endpoint) issues a login token: {"account_id": "<decimal>", "auth_token": "<token>"};
  // anything else answers {"auth_token": ""}.
  class steam_openid final : public endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override;
  };

  // GET "api/steam_openid_url": {"url": the provider's sign-in address returning to this server}.
  class steam_openid_url final : public endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override;
    bool uses_database() const override
    {
      return false;
    }
  };
}
