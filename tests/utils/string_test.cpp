#include <gtest/gtest.h>

#include "utils/string.hpp"

using namespace std::string_literals;

TEST(string, fnv1a_64_published_vectors)
{
  static_assert(utils::string::fnv1a_64("") == 0xcbf29ce484222325ull);
  static_assert(utils::string::fnv1a_64("a") == 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(utils::string::fnv1a_64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(utils::string::fnv1a_64("b"), 0xaf63df4c8601f1a5ull);
  EXPECT_EQ(utils::string::fnv1a_64("foo"), 0xdcb27518fed9d577ull);
  EXPECT_EQ(utils::string::fnv1a_64("\xFF"), 0xaf64724c8602eb6eull) << "bytes hash unsigned";
  EXPECT_EQ(utils::string::fnv1a_hash{}(std::string("foobar")), 0x85944171f73967e8ull);
}

TEST(string, wrap_lines)
{
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {{0, 2}, {1, 3}, {75, 77}, {76, 80}, {77, 81},
                                                                   {152, 158}, {153, 159}};
  for (const auto& [in, out] : sizes)
  {
    EXPECT_EQ(utils::string::wrap_lines(std::string(in, 'A')).size(), out) << in;
  }

  std::string text;
  for (int i = 0; i < 153; ++i)
  {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  const auto wrapped = utils::string::wrap_lines(text);
  EXPECT_EQ(wrapped, text.substr(0, 76) + "\r\n" + text.substr(76, 76) + "\r\n" + text.substr(152) + "\r\n");
  EXPECT_EQ(utils::string::wrap_lines(""), "\r\n");
}

TEST(string, unescape_base64)
{
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ab%2Bcd", "ab+cd"},        {"%2B%2B", "++"},         {"ab%2bcd", "ab%2bcd"}, {"%2", "%2"},
      {"ab\r\ncd\r\n", "abcd"},    {"a\nb", "a\nb"},         {"a\rb", "a\rb"},       {"a\n\rb", "a\n\rb"},
      {"%20", "%20"},              {"", ""},                 {"ab%2B", "ab+"},       {"ab\r", "ab\r"},
      {"ab%", "ab%"},              {"%\r\n2B", "%2B"},       {"\r\r\n", "\r"},      {"x%2B\r\n%2By", "x++y"},
  };
  for (const auto& [in, out] : cases)
  {
    EXPECT_EQ(utils::string::unescape_base64(in), out) << in;
  }
}

TEST(string, hex_forms)
{
  const std::string data("\x00\x0a\xab\xff", 4);
  EXPECT_EQ(utils::string::dump_hex(data, "", true), "000AABFF");
  EXPECT_EQ(utils::string::dump_hex(data, "", false), "000aabff");
  EXPECT_EQ(utils::string::dump_hex(data, " ", true), "00 0A AB FF");
  EXPECT_EQ(utils::string::dump_hex("\x01", ", ", true), "01");
  EXPECT_EQ(utils::string::dump_hex("", "-", true), "");
}

TEST(string, split)
{
  using pieces = std::vector<std::string>;
  const std::vector<std::pair<std::string, pieces>> cases = {
      {"a b  c", {"a", "b", "", "c"}},
      {" a", {"", "a"}},
      {"a ", {"a"}},
      {"a  ", {"a", ""}},
      {" ", {""}},
      {"", {}},
      {"abc", {"abc"}},
  };
  for (const auto& [in, out] : cases)
  {
    EXPECT_EQ(utils::string::split(in, ' '), out) << '"' << in << '"';
  }
  EXPECT_EQ(utils::string::split("l1\r\nl2\n", '\n'), (pieces{"l1\r", "l2"}));
}

TEST(string, to_lower_and_replace_all)
{
  EXPECT_EQ(utils::string::to_lower("AbC-Z09\xC4\xD6[@"), "abc-z09\xC4\xD6[@");

  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"aaa", "", "x", "aaa"},
      {"abcabc", "bc", "", "aa"},
      {"USE $database_name;", "$database_name", "zokwt", "USE zokwt;"},
      {"aaaa", "aa", "a", "aa"},
      {"xyz", "q", "r", "xyz"},
  };
  for (const auto& [text, from, to, out] : cases)
  {
    EXPECT_EQ(utils::string::replace_all(text, from, to), out) << text << " " << from << " " << to;
  }
}

TEST(string, parse_uint64)
{
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},      {"76561198000000042", 76561198000000042ull}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},                   {"", std::nullopt},
      {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"0x10", std::nullopt}, {"12a", std::nullopt},
  };
  for (const auto& [in, out] : cases)
  {
    EXPECT_EQ(utils::string::parse_uint64(in), out) << '"' << in << '"';
  }
}

TEST(string, is_utf8)
{
  const std::pair<std::string, bool> cases[] = {
    {"", true},
    {"plain", true},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
    {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
    {"caf\xe9", false},           // a Latin-1 byte
    {"\xc3", false},              // cut short
    {"\xc0\xaf", false},          // overlong
    {"\xe0\x80\xaf", false},      // overlong
    {"\xed\xa0\x80", false},      // a surrogate
    {"\xf4\x90\x80\x80", false},  // past U+10FFFF
    {"\xe2\x82", false},
    {"\x80", false},
  };
  for (const auto& [text, expected] : cases)
  {
    EXPECT_EQ(utils::string::is_utf8(text), expected) << utils::string::dump_hex(text);
  }
}

TEST(string, strip_control_characters)
{
  EXPECT_EQ(utils::string::strip_control_characters("a\x1b[31mb\r\nc\x7f\td"), "a[31mbcd");
  EXPECT_EQ(utils::string::strip_control_characters("caf\xc3\xa9 \xc2\x9b" "x \xc2\xa0"), "caf\xc3\xa9 x \xc2\xa0");
  EXPECT_EQ(utils::string::strip_control_characters("bad\xff" "byte"), "bad\xff" "byte");
}
