#include <random>

#include <gtest/gtest.h>

#include "support/reference_codecs.hpp"
#include "utils/compression.hpp"

namespace
{
  namespace zlib = utils::compression::zlib;

  std::string random_bytes(const size_t length, const uint32_t seed)
  {
    std::mt19937 engine(seed);
    std::string result(length, '\0');
    for (auto& c : result)
    {
      c = static_cast<char>(engine());
    }
    return result;
  }

  std::string text_of(const size_t length)
  {
    std::string result;
    while (result.size() < length)
    {
      result += fmt::format("{{\"row\":{},\"name\":\"entry\"}},", result.size());
    }
    result.resize(length);
    return result;
  }

  TEST(ZlibTest, RoundTripsAtEveryLevelAndSize)
  {
    // Sizes around the 16 KiB buffer and chunk boundaries, where inflate ends with no room left.
    const std::pair<std::string, std::string> inputs[] = {
        {"one byte", "x"},
        {"text", text_of(1000)},
        {"short random", random_bytes(4095, 16)},
        {"short text at the bound", text_of(4095)},
        {"text past the bound", text_of(4096)},
        {"16 KiB random", random_bytes(16384, 1)},
        {"16 KiB text", text_of(16384)},
        {"32 KiB random", random_bytes(32768, 2)},
        {"16 KiB + 1 random", random_bytes(16385, 3)},
        {"large text", text_of(300000)},
        {"large random", random_bytes(100000, 4)},
    };
    for (const auto level : {0, 1, 9})
    {
      for (const auto& [name, data] : inputs)
      {
        const auto compressed = zlib::compress(data, level);
        ASSERT_FALSE(compressed.empty()) << name << " level " << level;
        EXPECT_EQ(zlib::decompress(compressed), data) << name << " level " << level;
      }
    }
  }

  TEST(ZlibTest, WritesZlibFormat)
  {
    const auto compressed = zlib::compress("hello hello hello", 9);
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x78);
    EXPECT_EQ((static_cast<unsigned char>(compressed[0]) * 256 + static_cast<unsigned char>(compressed[1])) % 31, 0);
  }

  TEST(ZlibTest, RejectsAnythingButAWholeZlibStream)
  {
    const auto data = text_of(50000);
    const auto compressed = zlib::compress(data, 1);
    const auto random_data = random_bytes(20000, 5);
    const auto random_compressed = zlib::compress(random_data, 1);

    // "hello\n" as written by gzip -n (a gzip header and trailer around the same deflate data).
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02\x00\x20\x30\x3a"
                           "\x36\x06\x00\x00\x00",
                           26);

    const std::pair<std::string, std::string> cases[] = {
        {"empty", ""},
        {"null view", std::string(std::string_view{})},
        {"random bytes", random_bytes(1000, 6)},
        {"gzip stream", gzip},
        {"truncated by one byte", compressed.substr(0, compressed.size() - 1)},
        {"truncated to half", compressed.substr(0, compressed.size() / 2)},
        {"header only", compressed.substr(0, 2)},
        {"truncated after a full 16 KiB chunk", random_compressed.substr(0, 16384)},
        {"truncated before the checksum", random_compressed.substr(0, random_compressed.size() - 4)},
        {"raw deflate", compressed.substr(2, compressed.size() - 6)},
    };
    for (const auto& [name, input] : cases)
    {
      EXPECT_EQ(zlib::decompress(input), "") << name;
    }
  }

  TEST(ZlibTest, IgnoresBytesAfterTheStreamEnd)
  {
    const auto data = text_of(40000);
    EXPECT_EQ(zlib::decompress(zlib::compress(data, 9) + "trailing garbage"), data);
    EXPECT_EQ(zlib::decompress(zlib::compress(data, 1) + random_bytes(40000, 7)), data);
  }

  TEST(ZlibTest, LimitsBoundTheOutputAndCanRefuseTrailingBytes)
  {
    const auto data = text_of(40000);
    const auto compressed = zlib::compress(data, 9);
    // 64 MiB of one byte inflate from about 64 KB: stopped at the limit, not after the whole output was built.
    const auto bomb = zlib::compress(std::string(64 * 1024 * 1024, '['), 9);

    struct case_t
    {
      const char* name;
      std::string input;
      zlib::inflate_limits limits;
      bool inflates;
    };
    const case_t cases[] = {
      {"exactly the limit", compressed, {.max_size = data.size()}, true},
      {"one byte over the limit", compressed, {.max_size = data.size() - 1}, false},
      {"a limit inside the first 16 KiB", compressed, {.max_size = 100}, false},
      {"a bomb", bomb, {.max_size = 16 * 1024 * 1024}, false},
      {"the whole input", compressed, {.whole_input = true}, true},
      {"one byte after the stream", compressed + "x", {.whole_input = true}, false},
      {"a second stream after the stream", compressed + compressed, {.whole_input = true}, false},
      {"a chunk after the stream", compressed + random_bytes(40000, 8), {.whole_input = true}, false},
    };
    for (const auto& c : cases)
    {
      EXPECT_EQ(zlib::decompress(c.input, c.limits), c.inflates ? data : "") << c.name;
    }
  }

  TEST(ZlibTest, RefusesAnInvalidLevel)
  {
    EXPECT_FALSE(zlib::compress(std::string_view{}, 1).empty()); // an empty stream is still a stream
    EXPECT_EQ(zlib::compress("data", 10), "");
  }

  TEST(ZlibTest, FastStreamsInflateWithZlibToTheSameBytes)
  {
    const std::pair<std::string, std::string> inputs[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", text_of(1000)},
        {"short random", random_bytes(4095, 16)},
        {"short text at the bound", text_of(4095)},
        {"text past the bound", text_of(4096)},
        {"64 KiB - 1 random", random_bytes(65535, 11)},
        {"64 KiB random", random_bytes(65536, 12)},
        {"64 KiB + 1 random", random_bytes(65537, 13)},
        {"large text", text_of(300000)},
        {"1 MiB random", random_bytes(1024 * 1024, 14)},
        {"2 MiB of one byte", std::string(2 * 1024 * 1024, 'a')},
    };
    for (const auto& [name, data] : inputs)
    {
      const auto compressed = zlib::compress_fast(data);
      ASSERT_FALSE(compressed.empty()) << name;
      EXPECT_EQ(test_reference::zlib_inflate(compressed, data.size()), data) << name;
      EXPECT_EQ(zlib::decompress(compressed, {.whole_input = true}), data) << name;
    }
    // The pooled stream writes the same stream again, whatever kind of stream it wrote before.
    const auto large = zlib::compress_fast(text_of(300000));
    EXPECT_EQ(zlib::compress_fast(text_of(300000)), large);
    const auto short_stream = zlib::compress_fast(text_of(1000));
    EXPECT_EQ(zlib::compress_fast(text_of(300000)), large);
    EXPECT_EQ(zlib::compress_fast(text_of(1000)), short_stream);
  }

  // Streams that zlib's inflate refuses for their header or their checksum are refused here too, and what it
  // takes of headers that state a small window is taken here as well.
  TEST(ZlibTest, InflateKeepsZlibsChecksOfHeaderAndChecksum)
  {
    // Distances of 2000 bytes: beyond a 256-byte window.
    const auto block = random_bytes(2000, 15);
    const auto data = block + block + block;
    const auto stream = zlib::compress(data, 9);
    ASSERT_EQ(test_reference::zlib_inflate(stream, data.size()), data);

    // The header's first byte replaced, its second made to pass the check again (keeping the level bits).
    const auto with_header = [&](const unsigned char cmf, const bool dictionary) {
      auto s = stream;
      unsigned flg = (static_cast<unsigned char>(s[1]) & 0xc0) | (dictionary ? 0x20 : 0);
      flg += (31 - (cmf * 256 + flg) % 31) % 31;
      s[0] = static_cast<char>(cmf);
      s[1] = static_cast<char>(flg);
      return s;
    };
    const auto changed = [&](const std::size_t at) {
      auto s = stream;
      s[at] = static_cast<char>(s[at] ^ 0x01);
      return s;
    };

    const std::pair<std::string, std::string> cases[] = {
        {"a header that fails its check", changed(1)},
        {"a method other than deflate", with_header(0x77, false)},
        {"a window above 32 KiB", with_header(0x88, false)},
        {"a preset dictionary", with_header(0x78, true)},
        {"a wrong checksum", changed(stream.size() - 1)},
    };
    for (const auto& [name, input] : cases)
    {
      ASSERT_EQ((static_cast<unsigned char>(input[0]) * 256 + static_cast<unsigned char>(input[1])) % 31 == 0,
                name != std::string("a header that fails its check"))
        << name;
      ASSERT_EQ(test_reference::zlib_inflate(input, data.size()), std::nullopt) << name << ": zlib takes it";
      EXPECT_EQ(zlib::decompress(input), "") << name;
    }

    // zlib does not hold the distances to the window a header states, nor does this inflate.
    const auto small_header = with_header(0x08, false);
    ASSERT_EQ(test_reference::zlib_inflate(small_header, data.size()), data);
    EXPECT_EQ(zlib::decompress(small_header), data);
  }
}
