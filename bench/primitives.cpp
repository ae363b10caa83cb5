// Google Benchmark cases of the envelope's primitives on a mid-game player's payloads: the checkpoint load reply
// (about 265 KB of JSON text) and the checkpoint save request (about 35 KB), each primitive on the bytes it sees in
// the envelope. Each case names the primitive, the implementation and the payload:
//
//   deflate/{zlib,libdeflate,isal}/{load,save}      zlib streams at level 1 of the JSON text (zlib::compress and
//                                                   zlib::compress_fast of the server, libdeflate's)
//   inflate/{zlib,libdeflate,isal}/{load,save}      the zlib level 1 stream back to the text (zlib as the server
//                                                   ran it before, libdeflate given the size, zlib::decompress)
//   blowfish_{encrypt,decrypt}/{libtomcrypt,kernel}/{load,save}   ECB over the compressed data layer
//   base64_{encode,decode}/{libtomcrypt,openssl,own}/{load,save}  the encrypted data layer and its base64
//   base64_decode_wrapped/{libtomcrypt,own}/{load,save}           the same base64 wrapped as bodies are
//   json_parse/{nlohmann,nlohmann_sax_null,simdjson_dom,simdjson_to_nlohmann}/save
//
//   build-bench/bench_primitives [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <libdeflate.h>
#include <simdjson.h>

#include "bench_database.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"
#include "utils/json_input.hpp"
#include "utils/string.hpp"

namespace
{
  namespace crypto = utils::cryptography;
  using json = nlohmann::json;

  // One text at each stage of the envelope. Each field from compressed on is made from another one
  // here, so a case finds its input and its expected output in the same object: base64_decode
  // reads base64 and must give encrypted, inflate reads compressed and must give text.
  struct payload
  {
    std::string name;
    std::string text;       // the JSON text
    std::string compressed; // zlib level 1 of the text
    std::string encrypted;  // the compressed bytes under the session key (PKCS #5 padding)
    std::string base64;     // base64 of the encrypted bytes
    std::string wrapped;    // the same with CR LF every 76 characters, as envelope bodies come
  };

  // The key is set up once, on the first call, which comes from make_payload before any case runs.
  // It stays on the heap until the program ends, so the reference remains valid and no loop pays
  // for the setup.
  const crypto::blowfish::key& session_key()
  {
    static const auto key = [] {
      auto k = std::make_unique<crypto::blowfish::key>();
      crypto::blowfish::setup_key_base64(*k, bench::session_key_text);
      return k;
    }();
    return *key;
  }

  // The steps must keep this order, since each reads a field filled before it. The padding makes
  // the encrypted size a multiple of Blowfish's 8-byte block, which blowfish_case relies on: 20
  // compressed bytes become 24 encrypted ones, and 24 become 32.
  payload make_payload(std::string name, std::string text)
  {
    payload p{std::move(name), std::move(text), {}, {}, {}, {}};
    p.compressed = utils::compression::zlib::compress(p.text, 1);
    p.encrypted = crypto::blowfish::encrypt(session_key(), p.compressed);
    // The libtomcrypt encoding is the reference that base64_encode_case compares every encoder
    // with.
    p.base64 = crypto::base64::encode(p.encrypted, crypto::implementation::libtomcrypt);
    p.wrapped = utils::string::wrap_lines(p.base64);
    return p;
  }

  // To be called after the loop, when state.iterations() is the number of rounds run. The rate
  // counts input bytes only: 1,000 rounds over 35,000 bytes report 35,000,000. A deflate case is
  // therefore rated in text bytes and an inflate case in compressed bytes, so the two rates do not
  // compare directly.
  void set_bytes(benchmark::State& state, const std::size_t in, const std::size_t out)
  {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in));
    state.counters["in_bytes"] = static_cast<double>(in);
    state.counters["out_bytes"] = static_cast<double>(out);
  }

  // --- deflate ---------------------------------------------------------------------------------------------

  std::string deflate_libdeflate(const std::string_view text)
  {
    // One compressor per thread, freed when the thread ends. It is allocated in the first call,
    // which deflate_case makes before its loop, so the allocation is not timed.
    thread_local const auto compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>(
      libdeflate_alloc_compressor(1), libdeflate_free_compressor);
    // The bound is the largest stream that this many input bytes can give, so the output fits; the
    // compressor would return 0 if it did not. The string is then cut to the bytes written.
    std::string out(libdeflate_zlib_compress_bound(compressor.get(), text.size()), '\0');
    out.resize(libdeflate_zlib_compress(compressor.get(), text.data(), text.size(), out.data(), out.size()));
    return out;
  }

  // zlib's own inflate of a whole stream, as the checks below read every output.
  std::string zlib_inflate(const std::string_view data, const std::size_t size)
  {
    std::string out(size, '\0');
    // Goes in as the room in out and comes back as the number of bytes written. A stream that
    // holds more than size bytes fails, and the empty string returned then differs from the text
    // in deflate_case.
    uLongf length = size;
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                   data.size()) != Z_OK)
    {
      return {};
    }
    out.resize(length);
    return out;
  }

  // Deflate is any callable from the text to a zlib stream. The first output is inflated and
  // compared before the loop, so an implementation that gives a wrong stream ends as an error and
  // not as a speed.
  template <typename Deflate>
  void deflate_case(benchmark::State& state, const payload& p, Deflate deflate)
  {
    std::string out = deflate(p.text);
    if (zlib_inflate(out, p.text.size()) != p.text)
    {
      state.SkipWithError("the stream does not inflate with zlib to the text");
      return;
    }
    for (auto _ : state)
    {
      // The call returns a new string and the old one is released here, so each round includes the
      // cost of the output buffer.
      out = deflate(p.text);
      benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, p.text.size(), out.size());
  }

  // --- inflate ---------------------------------------------------------------------------------------------

  // The whole output at once; libdeflate needs its size (or a bound, and a retry when it is short).
  std::string inflate_libdeflate(const std::string_view data, const std::size_t size)
  {
    thread_local const auto decompressor =
      std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    std::string out(size, '\0');
    std::size_t in_used = 0, out_used = 0;
    // Given out_used, the call accepts an output shorter than the buffer, so size may be a bound
    // as well as the exact length. A text longer than size fails and gives an empty string.
    if (libdeflate_zlib_decompress_ex(decompressor.get(), data.data(), data.size(), out.data(), out.size(), &in_used,
                                      &out_used) != LIBDEFLATE_SUCCESS)
    {
      return {};
    }
    out.resize(out_used);
    return out;
  }

  // zlib's inflate as the server ran it before: a stream kept per thread and reset, 16 KiB output chunks.
  std::string inflate_zlib(const std::string_view data)
  {
    // Ties zlib's inflate state to the life of the thread: made on the thread's first call,
    // released when the thread ends.
    struct stream
    {
      // Zeroed members select zlib's default allocators and tell inflateInit that there is no
      // input yet.
      z_stream z{};
      stream() { inflateInit(&z); }
      ~stream() { inflateEnd(&z); }
    };
    thread_local stream s;
    thread_local std::array<Bytef, 16384> buffer;
    // Takes the kept stream back to its start without allocating its state again. It is needed
    // after a call that failed half way as much as after one that reached the end.
    inflateReset(&s.z);
    // zlib declares next_in without const, but inflate only reads through it. It is set once per
    // call; inflate itself moves it and avail_in forward from chunk to chunk.
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int status = Z_OK;
    do
    {
      // Each round offers the whole chunk again. A text of 40,000 bytes comes out as 16,384,
      // 16,384 and 7,232 bytes.
      s.z.next_out = buffer.data();
      s.z.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&s.z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END)
      {
        return {};
      }
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - s.z.avail_out);
    } while (status != Z_STREAM_END && s.z.avail_out == 0);
    // The loop also ends when a chunk is left partly empty, which means that the input ran out. A
    // truncated stream thus gives an empty string and not the part that was inflated.
    return status == Z_STREAM_END ? out : std::string();
  }

  // Inflate receives the whole payload and not just the compressed bytes, because libdeflate also
  // needs the size of the text.
  template <typename Inflate>
  void inflate_case(benchmark::State& state, const payload& p, Inflate inflate)
  {
    std::string out = inflate(p);
    if (out != p.text)
    {
      state.SkipWithError("the inflated bytes differ from the text");
      return;
    }
    for (auto _ : state)
    {
      out = inflate(p);
      benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, p.compressed.size(), out.size());
  }

  // --- Blowfish ----------------------------------------------------------------------------------------------

  void blowfish_case(benchmark::State& state, const payload& p, const bool encrypt,
                     const crypto::implementation implementation)
  {
    // Whole blocks where they stand, as the envelope runs them.
    const auto run = [&](std::string& buffer, const crypto::implementation use) {
      // Works in place and needs a size of whole blocks, which the padded encrypted bytes have.
      return encrypt ? crypto::blowfish::encrypt_blocks(session_key(), buffer.data(), buffer.size(), use)
                     : crypto::blowfish::decrypt_blocks(session_key(), buffer.data(), buffer.size(), use);
    };
    // Both directions start from the encrypted bytes, since any whole blocks serve as input. The
    // result is compared with libtomcrypt's on a second copy, so no expected text is needed; the
    // libtomcrypt cases compare it with itself.
    std::string buffer = p.encrypted;
    std::string reference = p.encrypted;
    if (!run(buffer, implementation) || !run(reference, crypto::implementation::libtomcrypt) || buffer != reference)
    {
      state.SkipWithError("the result differs from libtomcrypt's");
      return;
    }
    for (auto _ : state)
    {
      // The output of one round is the input of the next, so no copy is timed. The size never
      // changes, and ECB handles each block on its own whatever the bytes are, so the rounds do
      // equal work.
      const bool ok = run(buffer, implementation);
      benchmark::DoNotOptimize(ok);
      // Makes the compiler treat the buffer as read by others, so the writes of each round have to
      // be carried out.
      benchmark::ClobberMemory();
    }
    set_bytes(state, buffer.size(), buffer.size());
  }

  // --- base64 --------------------------------------------------------------------------------------------------

  std::string openssl_encode(const std::string_view data)
  {
    // Four characters for every started group of three bytes, and one more for the NUL that
    // EVP_EncodeBlock writes. 8 bytes need 4 * 3 + 1 = 13; the call returns 12, without the NUL,
    // and the string is cut to that.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const auto n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

  // Unpadded output length from the '=' count; text without line breaks only.
  std::string openssl_decode(const std::string_view text)
  {
    // Three bytes for every four characters, with three to spare. 12 characters reserve 12 bytes,
    // of which EVP_DecodeBlock fills 9.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    const auto n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
    {
      return {};
    }
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes, so one byte is taken off for each '=' at
    // the end. 12 characters with one '=' give 9 - 1 = 8 bytes, the length that was encoded.
    for (auto i = text.size(); i > 0 && text[i - 1] == '='; --i)
    {
      --length;
    }
    out.resize(length);
    return out;
  }

  template <typename Encode>
  void base64_encode_case(benchmark::State& state, const payload& p, Encode encode)
  {
    auto out = encode(p.encrypted);
    if (out != p.base64)
    {
      state.SkipWithError("the encoding differs from libtomcrypt's");
      return;
    }
    for (auto _ : state)
    {
      out = encode(p.encrypted);
      benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, p.encrypted.size(), out.size());
  }

  // Takes the text and the expected bytes apart from the payload, so that the plain and the
  // wrapped base64 share this code: both must decode to the same encrypted bytes.
  template <typename Decode>
  void base64_decode_case(benchmark::State& state, const std::string& text, const std::string& expected,
                          Decode decode)
  {
    auto out = decode(text);
    if (out != expected)
    {
      state.SkipWithError("the decoding differs from libtomcrypt's");
      return;
    }
    for (auto _ : state)
    {
      out = decode(text);
      benchmark::DoNotOptimize(out.data());
    }
    // For wrapped text the input size includes the line breaks: a full line of 76 characters
    // counts as 78 bytes.
    set_bytes(state, text.size(), out.size());
  }

  // --- JSON ------------------------------------------------------------------------------------------------------

  // The lexer and parser alone: a SAX handler that keeps nothing.
  struct null_sax : nlohmann::json_sax<json>
  {
    // In every handler true tells the parser to go on, so the whole text is read although nothing
    // is stored.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Stops the parse, and sax_parse then returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  };

  template <typename Parse>
  void json_case(benchmark::State& state, const payload& p, Parse parse)
  {
    // Only a parser that returns a json value can be compared with nlohmann's. Those that return
    // another type, such as the bool of the SAX and simdjson_dom cases, skip this check at compile
    // time.
    if constexpr (std::is_same_v<decltype(parse(p.text)), json>)
    {
      if (parse(p.text) != json::parse(p.text))
      {
        state.SkipWithError("the value differs from nlohmann's parse");
        return;
      }
    }
    for (auto _ : state)
    {
      // The result lives for one round, so the time of a parser that builds a json tree includes
      // freeing that tree.
      auto out = parse(p.text);
      benchmark::DoNotOptimize(out);
    }
    // A parse has no output bytes to count, hence the 0.
    set_bytes(state, p.text.size(), 0);
  }

  // Built on the first call and not changed afterwards, so the addresses that register_cases gives
  // to the cases stay valid while they run.
  std::vector<payload>& payloads()
  {
    static std::vector<payload> list = [] {
      const auto& mid_game = bench::mid_game_payloads();
      std::vector<payload> result;
      // The names become the last part of each case name, and register_cases also picks the parse
      // cases by "save".
      result.push_back(make_payload("load", mid_game.load_reply));
      result.push_back(make_payload("save", mid_game.save_request.dump()));
      return result;
    }();
    return list;
  }

  void register_cases()
  {
    using crypto::implementation;
    for (const auto& p : payloads())
    {
      // The cases run after this function has returned, so they capture a pointer to the payload,
      // which the static list keeps alive, and not the loop's reference.
      const auto* q = &p;
      const auto name = [&](const char* what) { return std::string(what) + "/" + p.name; };
      benchmark::RegisterBenchmark(name("deflate/zlib").c_str(), [q](benchmark::State& s) {
        deflate_case(s, *q, [](const std::string_view t) { return utils::compression::zlib::compress(t, 1); });
      });
      benchmark::RegisterBenchmark(name("deflate/libdeflate").c_str(),
                                   [q](benchmark::State& s) { deflate_case(s, *q, deflate_libdeflate); });
      benchmark::RegisterBenchmark(name("deflate/isal").c_str(), [q](benchmark::State& s) {
        deflate_case(s, *q, [](const std::string_view t) { return utils::compression::zlib::compress_fast(t); });
      });

      benchmark::RegisterBenchmark(name("inflate/zlib").c_str(), [q](benchmark::State& s) {
        inflate_case(s, *q, [](const payload& p) { return inflate_zlib(p.compressed); });
      });
      benchmark::RegisterBenchmark(name("inflate/libdeflate").c_str(), [q](benchmark::State& s) {
        inflate_case(s, *q, [](const payload& p) { return inflate_libdeflate(p.compressed, p.text.size()); });
      });
      benchmark::RegisterBenchmark(name("inflate/isal").c_str(), [q](benchmark::State& s) {
        inflate_case(s, *q, [](const payload& p) { return utils::compression::zlib::decompress(p.compressed); });
      });

      for (const auto& [implementation_name, implementation] :
           {std::pair{"libtomcrypt", implementation::libtomcrypt}, std::pair{"kernel", implementation::own}})
      {
        // Two implementations in two directions make four Blowfish cases per payload.
        for (const bool encrypt : {true, false})
        {
          benchmark::RegisterBenchmark(
            name((std::string(encrypt ? "blowfish_encrypt/" : "blowfish_decrypt/") + implementation_name).c_str())
              .c_str(),
            [q, encrypt, implementation](benchmark::State& s) { blowfish_case(s, *q, encrypt, implementation); });
        }
      }

      const std::pair<const char*, implementation> base64_implementations[] = {
        {"libtomcrypt", implementation::libtomcrypt}, {"own", implementation::own}};
      for (const auto& [implementation_name, implementation] : base64_implementations)
      {
        // A copy for the lambdas to capture by value, since they run when the loop and its array
        // are gone.
        const auto which = implementation;
        benchmark::RegisterBenchmark(name((std::string("base64_encode/") + implementation_name).c_str()).c_str(),
                                     [q, which](benchmark::State& s) {
                                       base64_encode_case(s, *q, [which](const std::string_view d) {
                                         return crypto::base64::encode(d.data(), d.size(), which);
                                       });
                                     });
        benchmark::RegisterBenchmark(name((std::string("base64_decode/") + implementation_name).c_str()).c_str(),
                                     [q, which](benchmark::State& s) {
                                       base64_decode_case(s, q->base64, q->encrypted,
                                                          [which](const std::string_view t) {
                                                            return crypto::base64::decode(t, which);
                                                          });
                                     });
        benchmark::RegisterBenchmark(
          name((std::string("base64_decode_wrapped/") + implementation_name).c_str()).c_str(),
          [q, which](benchmark::State& s) {
            // Only the input differs from the case above; the expected bytes are the same.
            base64_decode_case(s, q->wrapped, q->encrypted, [which](const std::string_view t) {
              return crypto::base64::decode(t, which);
            });
          });
      }
      benchmark::RegisterBenchmark(name("base64_encode/openssl").c_str(),
                                   [q](benchmark::State& s) { base64_encode_case(s, *q, openssl_encode); });
      benchmark::RegisterBenchmark(name("base64_decode/openssl").c_str(), [q](benchmark::State& s) {
        base64_decode_case(s, q->base64, q->encrypted, openssl_decode);
      });

      // Only requests are parsed, and the load reply is none.
      if (p.name != "save")
      {
        continue;
      }
      benchmark::RegisterBenchmark(name("json_parse/nlohmann").c_str(), [q](benchmark::State& s) {
        // No callback and no exceptions: malformed text would give a discarded value instead of a
        // throw.
        json_case(s, *q, [](const std::string& t) { return json::parse(t, nullptr, false); });
      });
      benchmark::RegisterBenchmark(name("json_parse/nlohmann_sax_null").c_str(), [q](benchmark::State& s) {
        json_case(s, *q, [](const std::string& t) {
          null_sax sax;
          return json::sax_parse(t, &sax);
        });
      });
      benchmark::RegisterBenchmark(name("json_parse/simdjson_dom").c_str(), [q](benchmark::State& s) {
        json_case(s, *q, [](const std::string& t) {
          // The parser is kept between rounds and reuses its buffers. The root points into the
          // parser's memory and holds only until its next parse, so just the success is returned.
          thread_local simdjson::dom::parser parser;
          simdjson::dom::element root;
          return parser.parse(t).get(root) == simdjson::SUCCESS;
        });
      });
      benchmark::RegisterBenchmark(name("json_parse/simdjson_to_nlohmann").c_str(), [q](benchmark::State& s) {
        json_case(s, *q, [](const std::string& t) { return utils::json_input::parse(t); });
      });
    }
  }
}

// The benchmark library takes its own flags out of argv first. The cases are registered by hand
// because their payloads are made at run time, and this must happen before the run, which sees
// only registered cases.
int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  // Builds both payloads, whatever the filter selects.
  register_cases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
