#include <gtest/gtest.h>

#include "utils/json_input.hpp"

namespace
{
  namespace json_input = utils::json_input;

  TEST(json_input, nesting_counts_the_brackets_outside_strings)
  {
    struct case_t
    {
      const char* text;
      std::size_t max_depth;
      bool within;
    };
    const case_t cases[] = {
      {"", 0, true},
      {"0", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {"[[],[],{}]", 2, true},
      {"[[],[[]]]", 2, false},
      {R"({"a":{"b":[1]}})", 3, true},
      {R"({"a":{"b":[1]}})", 2, false},
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[", "\\", "]"])", 1, true},  // escaped quotes do not end a string, escaped backslashes do not escape
      {R"(["\\"[[])", 1, false},             // the string ends at the quote after the escaped backslash
      {"]]]][[", 2, true},                    // stray closings do not go below zero
      {"]]]][[[", 2, false},
      {R"("[[[ unterminated)", 0, true},
    };
    for (const auto& c : cases)
    {
      EXPECT_EQ(json_input::nesting_within(c.text, c.max_depth), c.within) << c.text << " / " << c.max_depth;
    }
  }

  TEST(json_input, parse_refuses_deep_texts_as_it_refuses_invalid_ones)
  {
    const auto deep = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(json_input::parse(deep(json_input::max_depth)).dump(), deep(json_input::max_depth));
    EXPECT_TRUE(json_input::parse(deep(json_input::max_depth + 1)).is_discarded());
    // A few megabytes of "[" are refused without building anything.
    EXPECT_TRUE(json_input::parse(std::string(8 * 1024 * 1024, '[')).is_discarded());
    EXPECT_TRUE(json_input::parse("{nope").is_discarded());
    EXPECT_EQ(json_input::parse(R"({"a":[1,"]"]})"), (nlohmann::json{{"a", {1, "]"}}}));
  }
}
