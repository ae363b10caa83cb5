/*
 * Wraps a JSON message in the encrypted envelope, posts it to the official server and unwraps the
 * reply. setup fills the shared address and key that post_command reads, so it has to run first.
 */
#include "emulator/remote.hpp"

#include "emulator/envelope.hpp"
#include "utils/http.hpp"

namespace remote
{
  std::string base_url;
  utils::cryptography::blowfish::key cipher;

  void setup(std::string_view official_base_url, std::string_view envelope_key)
  {
    // post_command puts its own '/' before the path, so all trailing ones go: "host//" becomes
    // "host". An address of slashes alone ends up empty, which turns the client off.
    while (!official_base_url.empty() && official_base_url.back() == '/')
    {
      official_base_url.remove_suffix(1);
    }
    base_url = std::string(official_base_url);

    const auto raw = utils::cryptography::base64::decode(envelope_key);
    if (raw.size() == 16)
    {
      utils::cryptography::blowfish::setup_key(cipher, raw);
    }
    else
    {
      utils::cryptography::blowfish::destroy_key(cipher);
    }
  }

  std::optional<nlohmann::json> post_command(std::string_view path, const nlohmann::json& message)
  {
    if (base_url.empty() || !cipher.valid())
    {
      return std::nullopt;
    }

    emulator::envelope::encode_options options;
    options.original_size = false;
    const auto body = emulator::envelope::encode(cipher, message, options);
    if (body.empty())
    {
      return std::nullopt;
    }

    const auto reply = utils::http::post_data(base_url + "/" + std::string(path), body,
                                              {{"Connection", "Keep-Alive"}, {"Content-Type", "application/json"}});
    if (!reply || reply->status != 200)
    {
      return std::nullopt;
    }

    // The reply's line breaks need no removal: the envelope's base64 decoding skips them.
    const auto outer = emulator::envelope::decode_outer(cipher, reply->body);
    // A reply with a session layer is refused, as this client holds no session key; that is why
    // decode_data gets nullptr.
    if (!outer || outer->session_crypto)
    {
      return std::nullopt;
    }
    return emulator::envelope::decode_data(*outer, nullptr);
  }
}
