#include "emulator/auth.hpp"

#include "database/tables/auth_tokens.hpp"
#include "database/tables/users.hpp"
#include "utils/config.hpp"
#include "utils/cryptography.hpp"
#include "utils/log.hpp"
#include "utils/string.hpp"

namespace auth
{
  namespace
  {
    std::string decode_ticket(const std::string& text, std::uint64_t stated_size)
    {
      auto bytes = utils::cryptography::base64::decode(utils::string::unescape_base64(text));
      if (stated_size < bytes.size())
      {
        bytes.resize(static_cast<std::size_t>(stated_size));
      }
      return bytes;
    }
  }

  std::optional<std::uint64_t> check_token(std::string_view bytes)
  {
    const auto ticket = parse_token_ticket(bytes);
    if (!ticket || !database::auth_tokens::verify_token(0, ticket->account_id, ticket->token))
    {
      return std::nullopt;
    }
    return ticket->account_id;
  }

  std::optional<std::uint64_t> check_ticket(const std::string& steam_ticket, std::uint64_t steam_ticket_size)
  {
    const auto& cfg = config::get();
    const auto mode = find_auth_mode(cfg.auth_mode);
    if (!mode)
    {
      return std::nullopt;
    }
    if (*mode == auth_mode::vantor)
    {
      return check_ticket_remote(steam_ticket, steam_ticket_size);
    }

    const auto bytes = decode_ticket(steam_ticket, steam_ticket_size);
    switch (*mode)
    {
    case auth_mode::custom:
      return check_token(bytes);
    case auth_mode::hybrid:
      if (steam_ticket_size == token_ticket_size)
      {
        return check_token(bytes);
      }
      [[fallthrough]];
    case auth_mode::offline:
      return check_ticket_offline(bytes, utils::cryptography::base64::decode(cfg.steam_public_key));
    case auth_mode::nosteam:
      return check_ticket_nosteam(bytes);
    default:
      return std::nullopt;
    }
  }

  std::optional<login_result> authenticate(const std::string& steam_ticket, std::uint64_t steam_ticket_size)
  {
    const auto account_id = check_ticket(steam_ticket, steam_ticket_size);
    if (!account_id || *account_id == 0)
    {
      console::print(3, "[auth] login ticket refused\n");
      return std::nullopt;
    }
    if (!is_account_allowed(*account_id))
    {
      console::print(3, "[auth] account %llu refused by the allow or deny list\n",
                     static_cast<unsigned long long>(*account_id));
      return std::nullopt;
    }

    const auto user = database::users::insert(*account_id);
    login_result result;
    if (!database::users::generate_password(user.user_id, result.password))
    {
      return std::nullopt;
    }
    result.account_id = std::to_string(*account_id);
    return result;
  }

  std::optional<session_result> create_session(const std::string& user_name, const std::string& hash)
  {
    const auto account_id = utils::string::parse_uint64(user_name);
    if (!account_id)
    {
      return std::nullopt;
    }
    const auto user = database::users::get_user_by_account_id(*account_id);
    if (!user || !user->verify_password_hash(hash))
    {
      return std::nullopt;
    }
    session_result result;
    result.user_id = user->user_id;
    if (!database::users::generate_session(user->user_id, result.session_id, result.crypto_key))
    {
      return std::nullopt;
    }
    return result;
  }
}
