// Prints the body of a game request for the load test: the message {"msgid": <id>} in the game envelope under
// the common key, compressed, without a session.
//
//   bench_envelope_request <envelope_key (base64 of 16 bytes)> <msgid>
#include <cstdio>

#include "emulator/envelope.hpp"

int main(int argc, char** argv)
{
  if (argc < 3)
  {
    std::fprintf(stderr, "usage: %s envelope_key msgid\n", argv[0]);
    return 2;
  }
  const auto key = emulator::envelope::make_key(argv[1]);
  if (!key)
  {
    std::fprintf(stderr, "the key is not base64 of 16 bytes\n");
    return 1;
  }
  emulator::envelope::encode_options options;
  options.original_size = false;
  const auto body = emulator::envelope::encode(*key, nlohmann::json{{"msgid", argv[2]}}, options);
  if (body.empty())
  {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}
