// The escaped form of the data layer: the message's JSON text written as a quoted JSON string (quotes escaped, CR LF
// as "\r\n"), as some clients send it. The input is the message text; it is escaped here the way such a client does
// and decoded. A message in that shape must decode to what its text says.
//
// The first byte: bit 0 compressed; bit 1 line breaks escaped twice ("\\r\\n"); bit 2 no escaping (the text is sent
// as it is, reaching the fallback only when it does not parse).
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

#include "utils/compression.hpp"

namespace
{
  namespace envelope = emulator::envelope;

  std::string client_escaped(const std::string_view text, const bool twice)
  {
    std::string result = "\"";
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      if (text[i] == '"')
      {
        result.append("\\\"");
      }
      else if (text.substr(i, 2) == "\r\n")
      {
        result.append(twice ? "\\\\r\\\\n" : "\\r\\n");
        ++i;
      }
      else
      {
        result.push_back(text[i]);
      }
    }
    result.push_back('"');
    return result;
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
  const bool escape = (mode & 4) == 0;
  const auto text = escape ? client_escaped(input, (mode & 2) != 0) : std::string(input);

  envelope::outer fields;
  fields.compress = (mode & 1) != 0;
  fields.data = fuzz::crypto::base64::encode(fields.compress ? utils::compression::zlib::compress(text, 1) : text);
  const auto message = envelope::decode_data(fields, nullptr);
  if (!message)
  {
    return 0;
  }
  if (!message->is_object())
  {
    fuzz::fail("a decoded message is not an object");
  }
  // The client's own shape: an object whose text holds no backslash and no quote before a brace inside.
  if (escape && input.find('\\') == std::string_view::npos && input.find("\"{") == std::string_view::npos)
  {
    const auto expected = nlohmann::json::parse(input, nullptr, false);
    if (expected.is_object() && expected != *message)
    {
      fuzz::fail("an escaped message decoded to another message");
    }
  }
  return 0;
}
