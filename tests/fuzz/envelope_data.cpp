// The data layer of a game request: base64, the session layer (Blowfish under the session's key), zlib, the message's
// JSON text and the escaped-form fallback. A decoded message must survive being encoded as a reply and decoded again
// unchanged.
//
// The first byte picks how the rest reaches the decoder:
//   bit 0-1: 0 the message text, not compressed; 1 the message text, compressed here;
//            2 a zlib stream as sent; 3 the message text, not compressed, with '+' sent as "%2B";
//   bit 2:   the session layer, under the session's key; bit 3: with it, the decoder is given no key.
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

#include "utils/compression.hpp"

namespace
{
  namespace envelope = emulator::envelope;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const auto mode = data[0];
  const auto input = fuzz::as_text(data + 1, size - 1);

  envelope::outer fields;
  fields.compress = (mode & 3) == 1 || (mode & 3) == 2;
  fields.session_crypto = (mode & 4) != 0;
  const bool without_key = fields.session_crypto && (mode & 8) != 0;

  std::string payload;
  if ((mode & 3) == 1)
  {
    payload = utils::compression::zlib::compress(input, 1);
  }
  else
  {
    payload.assign(input);
  }
  fields.data = fields.session_crypto ? fuzz::crypto::blowfish::encrypt_base64(fuzz::session_key(), payload)
                                      : fuzz::crypto::base64::encode(payload);
  if ((mode & 3) == 3)
  {
    fields.data = fuzz::escape_plus(fields.data);
  }

  const auto* session = without_key ? nullptr : &fuzz::session_key();
  const auto message = envelope::decode_data(fields, session);
  if (!message)
  {
    return 0;
  }
  if (without_key)
  {
    fuzz::fail("session-encrypted data decoded without the session's key");
  }
  if (!message->is_object())
  {
    fuzz::fail("a decoded message is not an object");
  }

  envelope::encode_options options;
  options.compress = fields.compress;
  options.session_crypto = fields.session_crypto;
  options.session_key = "fuzz";
  options.session = &fuzz::session_key();
  const auto body = envelope::encode(fuzz::common_key(), *message, options);
  if (body.empty())
  {
    fuzz::fail("a decoded message could not be encoded");
  }
  const auto outer = envelope::decode_outer(fuzz::common_key(), body);
  if (!outer)
  {
    fuzz::fail("an encoded reply's outer layer does not decode");
  }
  const auto again = envelope::decode_data(*outer, &fuzz::session_key());
  if (!again || *again != *message)
  {
    fuzz::fail("an encoded reply does not decode to its message");
  }
  return 0;
}
