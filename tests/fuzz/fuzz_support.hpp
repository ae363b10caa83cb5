#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "emulator/envelope.hpp"
#include "utils/cryptography.hpp"

// Helpers shared by the fuzz targets: fixed fuzz-only keys and the layers that a client would wrap around the input,
// so that mutations reach the code behind the encryption.
namespace fuzz
{
  namespace crypto = utils::cryptography;

  inline std::string_view as_text(const std::uint8_t* data, const std::size_t size)
  {
    return {reinterpret_cast<const char*>(data), size};
  }

  // Fuzz-only keys (the server's are settings).
  inline const emulator::envelope::key& common_key()
  {
    static const auto key = emulator::envelope::make_key(crypto::base64::encode("fuzz-common-key!"));
    return *key;
  }
  inline const std::string& session_key_text()
  {
    static const auto text = crypto::base64::encode("fuzz-session-key");
    return text;
  }
  inline const emulator::envelope::key& session_key()
  {
    static const auto key = emulator::envelope::make_key(session_key_text());
    return *key;
  }

  // The ciphertext of `plain` (zero-extended to whole blocks) without any padding of its own, so that the input
  // decides what the decrypted bytes end with.
  inline std::string encrypt_blocks(const emulator::envelope::key& key, std::string plain)
  {
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    auto encrypted = crypto::blowfish::encrypt(key, plain);
    encrypted.resize(plain.size()); // ECB: drop the block that only holds the padding
    return encrypted;
  }

  // '+' written as "%2B", as some clients send it.
  inline std::string escape_plus(const std::string_view text)
  {
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
    {
      if (c == '+')
      {
        result.append("%2B");
      }
      else
      {
        result.push_back(c);
      }
    }
    return result;
  }

  // The first byte, which picks how a target uses the rest, and the rest as a JSON value; nullopt when the input
  // is empty or the rest does not parse.
  inline std::optional<std::pair<std::uint8_t, nlohmann::json>> selector_and_json(const std::uint8_t* data,
                                                                                  const std::size_t size)
  {
    if (size == 0)
    {
      return std::nullopt;
    }
    auto value = nlohmann::json::parse(as_text(data + 1, size - 1), nullptr, false);
    if (value.is_discarded())
    {
      return std::nullopt;
    }
    return std::pair{data[0], std::move(value)};
  }

  // A broken property: report it as a crash so the fuzzer keeps the input.
  [[noreturn]] inline void fail(const char* what)
  {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}
