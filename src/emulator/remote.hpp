#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/cryptography.hpp"

// The client of the official game server: messages in the game envelope under the common key, posted to
// base_url + "/" + path.
namespace remote
{
  // The official server's base address, without a trailing '/'; empty turns the client off.
  extern std::string base_url;
  // The envelope's common key.
  extern utils::cryptography::blowfish::key cipher;

  // Stores the address and sets up the key (base64 of 16 bytes; anything else leaves the key unset). Called once
  // by the run function before any request can arrive.
  void setup(std::string_view official_base_url, std::string_view envelope_key);

  // Sends one message (compressed, no session layer) and returns the reply's message. nullopt when the client is
  // off, the transfer failed, the status is not 200 or the reply does not decode.
  std::optional<nlohmann::json> post_command(std::string_view path, const nlohmann::json& message);
}
