#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The game envelope as a client (and a fake server) writes it, built here from the byte primitives alone so
// that the server's codec is checked against a second implementation. Keys are base64 of 16 bytes.
namespace test_game
{
  struct envelope_fields
  {
    bool compress = true;
    bool session_crypto = false;
    std::string session_key;        // the session id, sent in the clear inside the outer layer
    std::string session_cipher_key; // base64 crypto_key for the data layer when session_crypto
  };

  // A request body (no "original_size"); a reply body when with_original_size.
  std::string encode(const std::string& common_key, const nlohmann::json& message, const envelope_fields& fields,
                     bool with_original_size = false);

  struct decoded
  {
    nlohmann::json outer;   // the outer object as sent
    nlohmann::json message; // the data layer's JSON
  };

  // Decodes a body; the session layer uses session_cipher_key when the outer object says session_crypto.
  // nullopt when any step fails.
  std::optional<decoded> decode(const std::string& common_key, const std::string& body,
                                const std::string& session_cipher_key = "");

  struct reply
  {
    long status = 0;
    std::string body;
    std::optional<decoded> envelope; // when the body decoded
  };

  // The one client of the game envelope for tests: sends messages to "kwtstm/gate" or "kwtstm/main" over HTTP and
  // keeps the session that "CMD_REQAUTH_HTTPS" opens (test_e2e::game_server hands out clients of its server).
  class client
  {
  public:
    client(std::string base_url, std::string common_key);

    // Sends {"msgid": msgid} merged with `fields` to the endpoint; with a session, under it.
    reply call(const std::string& endpoint, const std::string& msgid, nlohmann::json fields = nlohmann::json::object(),
               bool compress = true);
    // Sends a raw body.
    reply post_raw(const std::string& endpoint, const std::string& body);

    void set_session(std::string session_id, std::string crypto_key);
    void clear_session();
    const std::string& session_id() const { return session_id_; }
    const std::string& crypto_key() const { return crypto_key_; }
    const std::string& common_key() const { return common_key_; }

    // Ticket login then session opening; the session is kept. nullopt (and no session) when either failed.
    struct login_result
    {
      std::string account_id;
      std::string password;
      std::uint64_t user_id = 0;
    };
    std::optional<login_result> login(const std::string& ticket_base64, std::uint64_t ticket_size);

    // Login, then a new player of the account created and selected: what a family's commands need first. False
    // (with what was reached kept) when a step failed.
    bool enter_game(const std::string& ticket_base64, std::uint64_t ticket_size);
    std::uint64_t user_id() const { return user_id_; }
    std::uint64_t player_id() const { return player_id_; }
    std::uint64_t player_index() const { return player_index_; }

    // Sends a message to the main endpoint under the session and answers the decoded reply (null when the server
    // sent no body or one that does not decode).
    nlohmann::json send(const std::string& msgid, nlohmann::json fields = nlohmann::json::object());

  private:
    std::string base_url_;
    std::string common_key_;
    std::string session_id_;
    std::string crypto_key_;
    std::uint64_t user_id_ = 0;
    std::uint64_t player_id_ = 0;
    std::uint64_t player_index_ = 0;
  };

  // The text of the reply's "result", or "" when it has none.
  std::string result_of(const reply& r);
}
