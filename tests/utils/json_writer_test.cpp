#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "utils/cryptography.hpp"
#include "utils/json_writer.hpp"

namespace
{
  // What the tree writes for a value, bad UTF-8 replaced.
  std::string tree_text(const nlohmann::json& value)
  {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  std::string written_string(const std::string& text)
  {
    std::string out;
    utils::json::writer w(out);
    w.value(std::string_view(text));
    w.finish();
    return out;
  }

  // The text as a key, after a member when it can follow one (a key that needs escaping keeps its comma).
  std::string written_key(const std::string& text)
  {
    std::string out;
    utils::json::writer w(out);
    w.begin_object();
    if (!text.empty())
    {
      w.member("", 0);
    }
    w.member(text, 1);
    w.end_object();
    w.finish();
    return out;
  }
  nlohmann::json key_tree(const std::string& text)
  {
    nlohmann::json object = {{text, 1}};
    if (!text.empty())
    {
      object[""] = 0;
    }
    return object;
  }
}

TEST(json_writer, strings_and_keys_are_escaped_and_checked_as_the_tree_writes_them)
{
  const std::string cases[] = {
    "",
    "plain text",
    "quote \" backslash \\ slash /",
    std::string("\b\t\n\f\r", 5),
    std::string("\x00\x01\x1f\x7f", 4),
    "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two, three and four bytes
    "\x80",                                      // a continuation byte alone
    "a\xff" "b",                                 // a byte that starts nothing
    "\xc0\x80",                                  // an overlong NUL
    "\xe0\x80\x80",                              // an overlong three-byte form
    "\xed\xa0\x80",                              // a surrogate
    "\xf4\x90\x80\x80",                          // above U+10FFFF
    "\xf5\x80",                                  // a lead byte past the range
    "\xe2\x82",                                  // cut off at the end
    "\xe2\x41",                                  // broken by an ASCII byte, which stays
    "\xf0\x9f\x98x",                             // broken after three bytes
    "\xe2\x82\xe2\x82\xac",                      // broken by the lead of a valid sequence
  };
  for (const auto& text : cases)
  {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(written_string(text), tree_text(text));
    EXPECT_EQ(written_key(text), tree_text(key_tree(text)));
  }

  // Random texts over the bytes that matter: ASCII, escapes, every lead and continuation range.
  std::mt19937 engine(20);
  const unsigned char alphabet[] = {'a', '"', '\\', '\n', 0x01, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                    0xc0, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 1), length(0, 12);
  for (int i = 0; i < 5000; ++i)
  {
    std::string text(length(engine), '\0');
    for (auto& c : text)
    {
      c = static_cast<char>(alphabet[pick(engine)]);
    }
    ASSERT_EQ(written_string(text), tree_text(text)) << testing::PrintToString(text);
    ASSERT_EQ(written_key(text), tree_text(key_tree(text))) << testing::PrintToString(text);
  }
}

TEST(json_writer, numbers_base64_and_nesting_match_the_tree)
{
  std::string bytes;
  for (int i = 0; i < 7; ++i)
  {
    bytes.push_back(static_cast<char>(0xf9 - 37 * i));
  }

  std::string out;
  utils::json::writer w(out);
  w.begin_object();
  w.key("a_empty_array");
  w.begin_array();
  w.end_array();
  w.key("b_empty_object");
  w.begin_object();
  w.end_object();
  w.key("c_numbers");
  w.begin_array();
  w.value(std::numeric_limits<std::int64_t>::min());
  w.value(std::numeric_limits<std::int64_t>::max());
  w.value(std::numeric_limits<std::uint64_t>::max());
  w.value(std::int32_t{-1});
  w.value(std::uint8_t{255});
  w.value(std::uint16_t{0});
  // Each side of the short path's bounds: one, two and three digits, and the first number past it.
  for (const std::int64_t n : {9, 10, 99, 100, 999, 1000})
  {
    w.value(n);
  }
  w.value(true);
  w.value(false);
  w.end_array();
  w.key("d_base64");
  w.begin_array();
  for (std::size_t size = 0; size <= bytes.size(); ++size)
  {
    w.base64(bytes.data(), size);
  }
  w.end_array();
  w.key("e_nested");
  w.begin_array();
  w.begin_object();
  w.member("x", std::uint32_t{1});
  w.member("y", "text");
  w.end_object();
  w.begin_array();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.end_array();
  w.end_object();
  w.finish();

  nlohmann::json base64 = nlohmann::json::array();
  for (std::size_t size = 0; size <= bytes.size(); ++size)
  {
    base64.push_back(utils::cryptography::base64::encode(bytes.data(), size));
  }
  const nlohmann::json tree = {
    {"a_empty_array", nlohmann::json::array()},
    {"b_empty_object", nlohmann::json::object()},
    {"c_numbers",
     {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(), -1, 255u, 0u, 9, 10, 99, 100, 999, 1000, true, false}},
    {"d_base64", base64},
    {"e_nested", {{{"x", 1u}, {"y", "text"}}, {nlohmann::json::array()}}},
  };
  EXPECT_EQ(out, tree_text(tree));
}

#if QBX_JSON_KEY_ORDER_CHECK
TEST(json_writer, keys_out_of_order_are_refused_in_debug_builds)
{
  std::string out;
  utils::json::writer w(out);
  w.begin_object();
  w.member("b", 1);
  EXPECT_THROW(w.key("a"), std::logic_error);
  EXPECT_THROW(w.key("b"), std::logic_error); // a key twice
  // A nested object has an order of its own.
  w.key("c");
  w.begin_object();
  EXPECT_NO_THROW(w.key("a"));
  w.value(1);
  w.end_object();
  EXPECT_NO_THROW(w.key("d"));

  std::string array_out;
  utils::json::writer a(array_out);
  a.begin_array();
  EXPECT_THROW(a.key("a"), std::logic_error);
}
#endif
