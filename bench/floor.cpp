// The protocol's own CPU a reply, on the bytes of a real reply: each reply file (a body the server sent) is decoded
// to its JSON text with the common key and the session's crypto_key, and that text is encoded again by the
// server's envelope (emulator::envelope::encode_text: deflate at the server's level, Blowfish of the data layer
// under the session key and of the outer object under the common key, with the project's kernel, base64 of both)
// back to back on this thread. Writing the JSON text is not part of it: that is the server's work. The encoded
// body must equal the reply file byte for byte. Each envelope step is timed alone on the same bytes as well.
//
//   bench_floor <envelope_key> <crypto_key> <seconds per reply> <name>=<reply file>...
//
// Prints for each reply: "floor <name> <us> us per reply (...)", then its steps; CPU time of this thread.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/envelope.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

namespace
{
  namespace envelope = emulator::envelope;
  namespace crypto = utils::cryptography;

  double cpu_seconds()
  {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Microseconds of CPU a call of `step`, run for about `seconds` of CPU time.
  double time_of(const double seconds, const std::function<void()>& step)
  {
    step(); // warm: buffers grown, code and tables in the caches
    std::uint64_t calls = 0;
    const double started = cpu_seconds();
    double now = started;
    do
    {
      for (int i = 0; i < 16; ++i)
      {
        step();
      }
      calls += 16;
      now = cpu_seconds();
    } while (now - started < seconds);
    return (now - started) * 1e6 / static_cast<double>(calls);
  }

  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: %s envelope_key crypto_key seconds name=reply_file...\n", argv[0]);
    return 2;
  }
  const auto common = envelope::make_key(argv[1]);
  const auto session = envelope::make_key(argv[2]);
  const double seconds = std::atof(argv[3]);
  if (!common || !session || seconds <= 0)
  {
    std::fprintf(stderr, "the keys are not base64 of 16 bytes, or no seconds\n");
    return 2;
  }
  for (int a = 4; a < argc; ++a)
  {
    const std::string arg = argv[a];
    const auto eq = arg.find('=');
    if (eq == std::string::npos)
    {
      std::fprintf(stderr, "not name=file: %s\n", arg.c_str());
      return 2;
    }
    const std::string name = arg.substr(0, eq);
    const std::string body = read_file(arg.substr(eq + 1));
    // The reply's text: the outer layer, then the data layer's base64, session Blowfish and zlib stream.
    const auto fields = envelope::decode_outer(*common, body);
    if (!fields || !fields->compress || !fields->session_crypto)
    {
      std::fprintf(stderr, "%s: not a compressed reply under a session\n", name.c_str());
      return 1;
    }
    const auto stream = crypto::blowfish::decrypt(*session, crypto::base64::decode(fields->data),
                                                  crypto::blowfish::padding::strict);
    const auto text = utils::compression::zlib::decompress(stream);
    if (text.empty() || (fields->original_size && *fields->original_size != text.size()))
    {
      std::fprintf(stderr, "%s: the data layer does not decode to its text\n", name.c_str());
      return 1;
    }

    envelope::encode_options options;
    options.session_crypto = true;
    options.session_key = fields->session_key;
    options.session = session.get();
    const auto again = envelope::encode_text(*common, text, options);
    const bool same = again == body;

    std::string sink;
    const double whole = time_of(seconds, [&] {
      sink = envelope::encode_text(*common, text, options);
    });

    // The steps alone, on the bytes each sees in the envelope.
    std::vector<unsigned char> buffer(utils::compression::zlib::compress_fast_bound(text.size()) + 8);
    const auto compressed = utils::compression::zlib::compress_fast(text, buffer.data(), buffer.size() - 8);
    const double deflate = time_of(seconds / 4, [&] {
      utils::compression::zlib::compress_fast(text, buffer.data(), buffer.size() - 8);
    });
    std::string data_layer = crypto::blowfish::encrypt(*session, std::string_view(
                                                                   reinterpret_cast<const char*>(buffer.data()),
                                                                   compressed));
    const double data_blowfish = time_of(seconds / 4, [&] {
      crypto::blowfish::encrypt_blocks(*session, data_layer.data(), data_layer.size());
    });
    std::string outer = crypto::base64::encode(data_layer);
    const double data_base64 = time_of(seconds / 4, [&] { sink = crypto::base64::encode(data_layer); });
    outer.resize((outer.size() + 200) / 8 * 8); // about the outer object's size: the base64 and the other fields
    const double outer_blowfish = time_of(seconds / 4, [&] {
      crypto::blowfish::encrypt_blocks(*common, outer.data(), outer.size());
    });
    const double body_base64 = time_of(seconds / 4, [&] { sink = crypto::base64::encode_lines(outer); });

    std::printf("floor %s %.1f us per reply (text %zu B, data layer %zu B, body %zu B, the same bytes as the "
                "server's reply: %s)\n",
                name.c_str(), whole, text.size(), data_layer.size(), again.size(), same ? "yes" : "NO");
    std::printf("  steps alone: deflate %.1f us, Blowfish of the data layer %.1f us, its base64 %.1f us, Blowfish "
                "of the outer object %.1f us, the body's base64 %.1f us (sum %.1f)\n",
                deflate, data_blowfish, data_base64, outer_blowfish, body_base64,
                deflate + data_blowfish + data_base64 + outer_blowfish + body_base64);
    std::fflush(stdout);
  }
  return 0;
}
