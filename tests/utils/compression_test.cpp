#include <random>

#include <gtest/gtest.h>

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
}
