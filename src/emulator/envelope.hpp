#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/byte_budget.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

// The game envelope of "kwtstm/gate" and "kwtstm/main", and of the requests forwarded to the official server.
//
// Body: base64 (wrapped with CR LF every 76 characters and at the end) of Blowfish-ECB under the common key of
// the JSON object {"compress", "data", "session_crypto", "session_key"}; replies add "original_size", the length
// of the reply's JSON text. "data" is base64 of the message's JSON text, zlib-compressed when "compress" is true,
// and encrypted once more (after compression) under the session's key when "session_crypto" is true.
namespace emulator::envelope
{
  using key = utils::cryptography::blowfish::key;

  // The fields of the outer object.
  struct outer
  {
    bool compress = false;
    bool session_crypto = false;
    std::string session_key;
    std::string data; // the base64 text of the data layer
    // The length of the message's JSON text, where the sender states it: the data layer may not inflate past it.
    std::optional<std::uint64_t> original_size;
  };

  // A message inflates to at most this many bytes (and to at most its original_size, where stated).
  inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;

  // How far a message may inflate: to at most max_size bytes (and max_message_size), its buffer drawn from
  // `budget` while it inflates when one is given (see utils::compression::zlib::inflate_limits).
  struct inflation
  {
    std::size_t max_size = max_message_size;
    utils::byte_budget* budget = nullptr;
  };

  // What the game endpoints' requests hold together while they decode: the layers of a body past
  // unbudgeted_size (game_endpoint.hpp) and the buffers of messages inflating past it; 16 MiB.
  utils::byte_budget& request_budget();
  // Bodies and messages up to this size decode outside the budget, so that small requests decode however much
  // large ones hold.
  inline constexpr std::size_t unbudgeted_size = utils::compression::zlib::inflate_limits::unbudgeted_size;

  // A key schedule from base64 of exactly 16 bytes; null otherwise.
  std::shared_ptr<const key> make_key(std::string_view base64_key);

  // The schedule for a session's crypto_key (base64 of 16 bytes), kept in a bounded process-wide cache so that
  // a session's requests set it up once; null when the text is not a 16-byte key.
  std::shared_ptr<const key> session_cipher(std::string_view crypto_key);

  // The outer layer of a body; nullopt when it does not decode, decrypt (with whole PKCS #5 padding) and parse
  // into the four fields (and original_size, a number, when present). `reason`, when given, then says why.
  std::optional<outer> decode_outer(const key& common, std::string_view body, const char** reason = nullptr);

  // The message of a decoded outer layer: the session layer with `session` (required when session_crypto; whole
  // padding), decompression when compress (one whole zlib stream within the size limit), then the JSON object,
  // at most utils::json_input::max_depth levels deep. A text that is no object is read once more in the client's
  // escaped form: the object's text as a JSON string. nullopt when any step fails (inflating past `within`
  // included) or the message is no object; `reason`, when given, then says why.
  std::optional<nlohmann::json> decode_data(const outer& fields, const key* session, const char** reason = nullptr,
                                            const inflation& within = {});

  struct encode_options
  {
    bool compress = true;
    bool session_crypto = false;
    std::string_view session_key;   // echoed in the outer object
    const key* session = nullptr;   // required when session_crypto
    bool original_size = true;      // replies carry it, requests do not
  };

  // The wrapped body of a message; empty when a step failed (no key, a failed compression or encryption).
  std::string encode(const key& common, const nlohmann::json& message, const encode_options& options);
  // The same for a message already written as JSON text.
  std::string encode_text(const key& common, std::string_view text, const encode_options& options);
}
