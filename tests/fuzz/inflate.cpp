// zlib streams: the server's inflate (ISA-L with zlib's checks) against zlib's own, and the fast deflate against
// zlib's inflate. The first byte picks the input's form:
//   0: the rest is a stream as sent; 1: the rest, deflated here by the fast compressor;
//   2: the rest deflated by zlib (level from the next byte), then one byte of the stream changed (position and
//      bits from the two bytes after it).
// A stream must inflate here exactly when zlib inflates it whole, to the same bytes; a fast stream must inflate
// with zlib to its input.
#include "../support/reference_codecs.hpp"
#include "fuzz_support.hpp"
#include "utils/compression.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  namespace zlib = utils::compression::zlib;
  if (size == 0)
  {
    return 0;
  }
  const auto mode = data[0] % 3;
  auto rest = fuzz::as_text(data + 1, size - 1);
  std::string stream;
  if (mode == 0)
  {
    stream.assign(rest);
  }
  else if (mode == 1)
  {
    stream = zlib::compress_fast(rest);
    if (stream.empty() || test_reference::zlib_inflate(stream) != std::string(rest))
    {
      fuzz::fail("a fast stream does not inflate with zlib to its input");
    }
  }
  else
  {
    if (rest.size() < 3)
    {
      return 0;
    }
    const auto level = static_cast<int>(static_cast<unsigned char>(rest[0]) % 10);
    const auto at = static_cast<unsigned char>(rest[1]);
    const auto bits = static_cast<char>(rest[2]);
    rest.remove_prefix(3);
    stream = zlib::compress(rest, level);
    stream[at % stream.size()] = static_cast<char>(stream[at % stream.size()] ^ bits);
  }

  constexpr std::size_t limit = 4 * 1024 * 1024;
  const auto expected = test_reference::zlib_inflate(stream, limit);
  const auto inflated = zlib::decompress(stream, {.max_size = limit, .whole_input = true});
  if (expected ? inflated != *expected : !inflated.empty())
  {
    fuzz::fail("the inflate reads a stream otherwise than zlib's");
  }
  return 0;
}
