#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/reference_codecs.hpp"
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

  // The parser reads every text as nlohmann's own parser does, to the kind of each number: where simdjson reads a
  // text differently or refuses it, nlohmann's parser decides.
  TEST(json_input, parse_reads_every_text_as_nlohmanns_parser_does)
  {
    // About 100 KB, and about 150 KB (past the texts that simdjson takes).
    const auto list_of = [](const int entries) {
      std::string text = "[";
      for (int i = 0; i < entries; ++i)
      {
        text += fmt::format("{{\"n\":{},\"m\":-{},\"x\":{}.5,\"s\":\"text {}\"}},", i, i + 1, i, i);
      }
      return text + "1]";
    };
    const auto large = list_of(2000);
    const auto larger = list_of(3000);
    const std::string cases[] = {
      "0", "-0", "[0,-0]", R"({"a":-0})", "[ -0 ]", "[\t-0\n]", R"({"a": -0.0})", R"("-0")", "-01",
      R"({"date":"2026-01-05","n":0})", R"({"n":0,"s":"a:-0"})", "[1,0,2]", "42", "-42", "1.5", "1E2", "12.0",
      "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890", "1e400", "-1e400",
      "1e-400", "-1e-400", "0.1", "2.2250738585072014e-308", "4.9e-324", "1.7976931348623157e308",
      R"({"a":1,"a":[2],"b":{"c":1,"c":2}})", R"({"":0})", R"("\u0000")", R"("\ud83d\ude00")", R"("\ud800")",
      R"("\udc00")", R"("\ud800\u0041")", R"("\/\b\f\n\r\t")", R"("\x")", "\"\xc3\xbc\"", "\"\xff\"",
      "\"\xed\xa0\x80\"", "\"\x01\"", "\"\x7f\"", "\xef\xbb\xbf{}", "{} x", std::string("{}\0x", 4),
      std::string("[1,\0]", 5), "[1,]", R"({"a" 1})", "{,}", "[1]\f", "\f[1]", "", " ", "true", "false", "null",
      "nul", "[true,false,null]", "[[[[]]]]", R"({"a":{"b":{"c":[{}]}}})", large, large + " ", large + "x",
      large + "0", larger,
    };
    for (const auto& text : cases)
    {
      const auto expected = json_input::nesting_within(text) ? nlohmann::json::parse(text, nullptr, false)
                                                             : nlohmann::json(nlohmann::json::value_t::discarded);
      const auto parsed = json_input::parse(text);
      EXPECT_TRUE(test_reference::same_json(parsed, expected))
        << text.substr(0, 80) << ": " << parsed.dump().substr(0, 80) << " against " << expected.dump().substr(0, 80);
    }
  }

  // Each worker thread reads a large request now and then (a checkpoint save): the parsers left behind between
  // the threads stay a few, not one per thread grown to the largest text it read.
  TEST(json_input, parsers_left_by_many_threads_stay_few)
  {
    std::string text = "[";
    for (int i = 0; i < 2000; ++i)
    {
      text += fmt::format("{{\"n\":{},\"s\":\"text {}\"}},", i, i);
    }
    text += "1]"; // about 50 KB
    constexpr int threads = 64;
    const auto before = json_input::parser_capacity();
    std::latch parsed(threads + 1);
    std::latch measured(1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
      workers.emplace_back([&] {
        EXPECT_EQ(json_input::parse(text).size(), 2001u);
        parsed.count_down();
        measured.wait(); // alive while the parsers are counted
      });
    }
    parsed.arrive_and_wait();
    const auto kept = json_input::parser_capacity() - before;
    measured.count_down();
    for (auto& w : workers)
    {
      w.join();
    }
    EXPECT_LE(kept, threads * text.size() / 4);
  }
}
