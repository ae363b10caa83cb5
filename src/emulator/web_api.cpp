/*
 * Answers the JSON requests for server status, account deletion and Steam sign-in. Each handler
 * checks the method first, then its input, and sends its result through reply_json. Sign-in and
 * deletion meet in the token table: steam_openid creates the login token that delete_account later
 * demands for the same account.
 */
#include "emulator/web_api.hpp"

#include "database/tables/auth_tokens.hpp"
#include "database/tables/users.hpp"
#include "emulator/emulator.hpp"
#include "emulator/openid.hpp"
#include "utils/clock.hpp"
#include "utils/config.hpp"
#include "utils/http.hpp"
#include "utils/json_input.hpp"
#include "utils/log.hpp"
#include "utils/string.hpp"

namespace emulator
{
  namespace
  {
    void reply_json(utils::response_params& response, int status, const nlohmann::json& body)
    {
      response.status = status;
      response.headers += "Content-Type: application/json\r\n";
      // The replace handler substitutes invalid UTF-8, where the default one would throw and turn
      // the reply into an error. The indent of -1 keeps the output on one line.
      response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // A decimal account id, as text or as an unsigned JSON number.
    std::optional<std::uint64_t> read_account_id(const nlohmann::json& value)
    {
      // The JSON parser marks non-negative integers as unsigned, so 42 is taken here, while -5 and
      // 1.5 fall through, are no strings either, and yield nothing.
      if (value.is_number_unsigned())
      {
        return value.get<std::uint64_t>();
      }
      if (!value.is_string())
      {
        return std::nullopt;
      }
      return utils::string::parse_uint64(value.get_ref<const std::string&>());
    }
  }

  void status::handle_request(const utils::request_params& request, utils::response_params& response,
                              std::string_view)
  {
    if (!allow_methods(request, response, "GET"))
    {
      return;
    }
    // The system clock can be set back after the start: a difference of -10 seconds is reported as
    // 0 through the max below.
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now() - start_time).count();
    reply_json(response, 200,
               {
                 {"online_player_count", database::users::get_active_user_count(database::users::session_timeout * 1000)},
                 {"total_player_count", database::users::get_user_count()},
                 {"server_version", server_version},
                 {"uptime", std::max<std::int64_t>(uptime, 0)},
               });
  }

  void delete_account::handle_request(const utils::request_params& request, utils::response_params& response,
                                      std::string_view)
  {
    if (!allow_methods(request, response, "POST"))
    {
      return;
    }
    const auto body = utils::json_input::parse(request.body);
    std::optional<std::uint64_t> account_id;
    // Points into body, which has to stay alive and unchanged until the token has been verified.
    const std::string* token = nullptr;
    // Anything but an object leaves both values unset and so ends in the 400 below.
    if (body.is_object())
    {
      if (const auto it = body.find("account_id"); it != body.end())
      {
        account_id = read_account_id(*it);
      }
      if (const auto it = body.find("auth_token"); it != body.end() && it->is_string())
      {
        token = &it->get_ref<const std::string&>();
      }
    }
    if (!account_id || !token)
    {
      reply_json(response, 400, {{"result", false}, {"error", "bad request"}});
      return;
    }
    // The token is checked against the very id that is deleted below, so a token of another
    // account does not pass. An empty token is refused without a lookup.
    if (token->empty() || !database::auth_tokens::verify_token(0, *account_id, *token))
    {
      reply_json(response, 403, {{"result", false}, {"error", "unauthorized"}});
      return;
    }

    // Stays false when the deletion throws: the exception is logged here, and the client still
    // gets a 200 with a false result instead of the server's general 500.
    bool deleted = false;
    try
    {
      deleted = database::users::delete_user(*account_id);
    }
    catch (const std::exception& e)
    {
      console::print(1, "[api/delete_account] %s\n",
                     utils::log::client_text(e.what(), utils::log::max_error_text).c_str());
    }
    reply_json(response, 200, {{"result", deleted}});
  }

  void steam_openid::handle_request(const utils::request_params& request, utils::response_params& response,
                                    std::string_view)
  {
    if (!allow_methods(request, response, "GET"))
    {
      return;
    }
    const auto& settings = config::get();
    // At this point the id is just what the query claims. The provider has to confirm the same
    // query through check_url before a token may be created for it.
    const auto account_id = openid::asserted_account_id(request.query, settings.openid_endpoint, settings.base_url);
    if (!account_id)
    {
      reply_json(response, 200, {{"auth_token", ""}});
      return;
    }
    const auto verdict = utils::http::get_data(openid::check_url(request.query, settings.openid_endpoint));
    // A failed transfer counts as a refusal, so an unreachable provider signs nobody in.
    if (!verdict || !openid::is_valid_reply(*verdict))
    {
      reply_json(response, 200, {{"auth_token", ""}});
      return;
    }

    std::string token;
    if (!database::auth_tokens::create_token(0, *account_id, token))
    {
      // The client then sees its account id with an empty token.
      token.clear();
    }
    // The id goes out as text because clients that read JSON numbers as doubles lose digits above
    // 2^53.
    reply_json(response, 200, {{"account_id", std::to_string(*account_id)}, {"auth_token", token}});
  }

  void steam_openid_url::handle_request(const utils::request_params& request, utils::response_params& response,
                                        std::string_view)
  {
    if (!allow_methods(request, response, "GET"))
    {
      return;
    }
    const auto& settings = config::get();
    reply_json(response, 200, {{"url", openid::login_url(settings.openid_endpoint, settings.base_url)}});
  }
}
