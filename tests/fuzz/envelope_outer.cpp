// The outer layer of a game request body: base64 (with "%2B" and line breaks), Blowfish under the common key, the
// padding, then the outer object (the one-pass reader and the JSON fallback).
//
// The first byte picks how the rest reaches the decoder:
//   bit 0-1: 0 the outer object's text, encrypted and padded as a client does;
//            1 the decrypted bytes themselves, padding included;
//            2 the body text as it arrives (base64 of anything);
//   bit 2:   '+' sent as "%2B"; bit 3: the base64 wrapped in lines of 76.
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

#include "utils/string.hpp"

namespace
{
  namespace envelope = emulator::envelope;

  // The fields as a JSON reader takes them from the text, or nothing when the text cannot be an outer object.
  std::optional<envelope::outer> expected_fields(const std::string_view text)
  {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object())
    {
      return std::nullopt;
    }
    const auto compress = parsed.find("compress");
    const auto data = parsed.find("data");
    const auto session_crypto = parsed.find("session_crypto");
    const auto session_key = parsed.find("session_key");
    if (compress == parsed.end() || !compress->is_boolean() || data == parsed.end() || !data->is_string() ||
        session_crypto == parsed.end() || !session_crypto->is_boolean() || session_key == parsed.end() ||
        !session_key->is_string())
    {
      return std::nullopt;
    }
    envelope::outer o;
    o.compress = compress->get<bool>();
    o.session_crypto = session_crypto->get<bool>();
    o.session_key = session_key->get<std::string>();
    o.data = data->get<std::string>();
    return o;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const auto mode = data[0];
  const auto input = fuzz::as_text(data + 1, size - 1);
  const auto& key = fuzz::common_key();

  std::string body;
  switch (mode & 3)
  {
  case 0:
    body = fuzz::crypto::blowfish::encrypt_base64(key, input);
    break;
  case 1:
    body = fuzz::crypto::base64::encode(fuzz::encrypt_blocks(key, std::string(input)));
    break;
  default:
    body.assign(input);
    break;
  }
  if (mode & 4)
  {
    body = fuzz::escape_plus(body);
  }
  if (mode & 8)
  {
    body = utils::string::wrap_lines(body);
  }

  const auto decoded = envelope::decode_outer(key, body);
  if (decoded && (mode & 3) == 0)
  {
    // Whatever the decoder takes, it reads as a JSON reader would.
    const auto expected = expected_fields(input);
    if (!expected)
    {
      fuzz::fail("an outer object that no JSON reader takes was decoded");
    }
    if (expected->compress != decoded->compress || expected->session_crypto != decoded->session_crypto ||
        expected->session_key != decoded->session_key || expected->data != decoded->data)
    {
      fuzz::fail("the outer fields differ from what the JSON text says");
    }
  }
  return 0;
}
