#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/auth_lists.hpp"

namespace config
{
  struct settings;
}

// Login: the ticket checks of the five auth modes, the allow and deny lists, and the credentials of a session.
// Nothing here logs a ticket, password, token or session id.
namespace auth
{
  // The modes in mode order; the setting auth_mode names one.
  enum class auth_mode : std::uint8_t
  {
    offline = 0, // the ticket's RSA signature is checked with steam_public_key
    vantor = 1,  // the ticket is forwarded to the official game server
    custom = 2,  // the ticket carries an account id and an auth token
    hybrid = 3,  // custom for tickets of stated size 40, else offline
    nosteam = 4, // the account id is taken from the ticket unverified
  };
  inline constexpr std::array<std::string_view, 5> auth_mode_names{"offline", "vantor", "custom", "hybrid",
                                                                   "nosteam"};
  std::optional<auth_mode> find_auth_mode(std::string_view name);

  // A login ticket (all numbers little-endian): u32 length and that many bytes of game-coordinator token, u32
  // length and that many bytes of session header, u32 length of the ownership section, then the ownership
  // section: the signed ownership ticket (u32 length counting itself, u32 version, u64 Steam id, u32 app id,
  // ...) followed by its 128-byte RSA signature.
  struct steam_ticket
  {
    std::uint64_t steam_id = 0;
    std::string_view signed_part;
    std::string_view signature;
  };
  inline constexpr std::size_t ticket_signature_size = 128;
  // nullopt when a length runs past the bytes or the ownership ticket is too short for its fields.
  std::optional<steam_ticket> parse_steam_ticket(std::string_view bytes);

  // "offline": the Steam id of a ticket whose signature verifies under the DER public key.
  std::optional<std::uint64_t> check_ticket_offline(std::string_view bytes, std::string_view public_key_der);
  // "nosteam": the Steam id of a well-formed ticket, else the first 8 bytes as an account id; unverified.
  std::optional<std::uint64_t> check_ticket_nosteam(std::string_view bytes);

  // A token ticket: u64 account id (little-endian) and 32 letters or digits of auth token.
  struct token_ticket
  {
    std::uint64_t account_id = 0;
    std::string token;
  };
  inline constexpr std::size_t token_ticket_size = 40;
  std::optional<token_ticket> parse_token_ticket(std::string_view bytes);

  // "vantor": the account id that the official server gives for the ticket ("CMD_AUTH_STEAMTICKET" answered
  // "NOERR" with a decimal "account_id").
  std::optional<std::uint64_t> check_ticket_remote(const std::string& steam_ticket, std::uint64_t steam_ticket_size);

  // Start-up warnings for what the configured mode lacks, and for "nosteam", which checks nothing.
  void print_start_up_warnings(const config::settings& cfg);

  // False when the deny list holds the id, or an allow list exists and lacks it.
  bool is_account_allowed(std::uint64_t account_id);

  // "custom": the account id of a token ticket whose token is valid for that account.
  std::optional<std::uint64_t> check_token(std::string_view bytes);

  // The check of the configured auth mode on a ticket as the client sends it (base64; the stated size caps the
  // decoded bytes): the account id, or nullopt.
  std::optional<std::uint64_t> check_ticket(const std::string& steam_ticket, std::uint64_t steam_ticket_size);

  struct login_result
  {
    std::string account_id; // decimal text
    std::string password;   // the new clear password
  };
  // Ticket login: the mode's check, the lists, the account (created on its first login) and a new password.
  std::optional<login_result> authenticate(const std::string& steam_ticket, std::uint64_t steam_ticket_size);

  struct session_result
  {
    std::string session_id;
    std::string crypto_key;
    std::uint64_t user_id = 0;
  };
  // Session opening: the account named by the decimal user_name whose password the hash matches gets a new
  // session.
  std::optional<session_result> create_session(const std::string& user_name, const std::string& hash);
}
