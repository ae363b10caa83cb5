/*
 * Checks how client text is escaped and cut for the log, how lines printed inside a client scope
 * are limited per second, and how a sink takes the place of stdout. The budget tests run on a
 * pinned steady clock, so a second passes only when a test advances it, and dropped lines carry
 * over from one step of a test to the next. Output is compared as captured text, including the
 * prefix that print adds for each message type. The sink test collects messages in a vector at
 * namespace level, because its callback captures nothing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/capture.hpp"
#include "utils/clock.hpp"
#include "utils/log.hpp"

using test::captured;

namespace
{
  // Pins the steady clock and starts a fresh line budget; both are given back afterwards.
  class log_budget : public testing::Test
  {
  protected:
    // Setting the clock to its own current reading freezes it there. The reset keeps lines printed
    // by earlier tests from counting against this one.
    void SetUp() override
    {
      utils::clock::set_steady_now(utils::clock::steady_now());
      utils::log::reset_budget_for_tests();
    }

    void TearDown() override
    {
      utils::clock::set_steady_now(std::nullopt);
      utils::log::reset_budget_for_tests();
    }

    // The scope sits in an optional so that it can be opened on a condition and still last until
    // the function returns. Declared inside the if, it would end before the first line is printed.
    static void print_lines(const std::uint32_t count, const bool from_client)
    {
      std::optional<utils::log::client_scope> scope;
      if (from_client)
      {
        scope.emplace();
      }
      for (std::uint32_t i = 0; i < count; ++i)
      {
        utils::log::print(1, "line %u", i);
      }
    }

    // Counts newlines, so a report of dropped messages counts as a line too.
    static std::size_t count_lines(const std::string& text)
    {
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
  };

  struct sunk
  {
    int type;
    std::string text;
  };
  std::vector<sunk> sunk_messages;
}

TEST(log_client_text, escapes_controls_quotes_and_bytes_that_are_not_utf8)
{
  struct case_t
  {
    std::string text;
    std::string logged;
  };
  const case_t cases[] = {
    {"CMD_GET_PLAYER_LIST", "CMD_GET_PLAYER_LIST"},
    {"", ""},
    {"a\nb\rc\td", "a\\nb\\rc\\td"},
    {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
    {std::string("a\0b", 3), "a\\x00b"},
    {"\x7f", "\\x7f"},
    {"say \"hi\" \\n", "say \\\"hi\\\" \\\\n"}, // a forged escape stays visible as one
    {"名前 é 😀", "名前 é 😀"},                   // whole UTF-8 characters pass
    {"\xc2\xa0", "\xc2\xa0"},                     // U+00A0 is no control
    {"\xc2\x9b" "31m", "\\u009b31m"},             // C1 CSI
    {"\xc2\x85", "\\u0085"},                      // C1 next line
    {"\xff\xfe", "\\xff\\xfe"},
    {"\x9b", "\\x9b"},                            // a lone continuation byte
    {"\xc3", "\\xc3"},                            // a character cut short
    {"\xc3(", "\\xc3("},
    {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong "/"
    {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},          // overlong
    {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
    {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(utils::log::client_text(c.text), c.logged) << c.text;
  }
}

TEST(log_client_text, cuts_long_texts_before_escaping_and_never_through_a_character)
{
  constexpr auto max = utils::log::max_client_text;
  struct case_t
  {
    std::string text;
    std::size_t max_length;
    std::string logged;
  };
  // The limit counts bytes of the input, not of the escaped result: max newlines become 2 * max
  // characters and get no dots. With max - 1 letters before the two-byte é, only one of its bytes
  // would fit, so the whole character goes.
  const case_t cases[] = {
    {std::string(max, 'a'), max, std::string(max, 'a')},
    {std::string(max + 1, 'a'), max, std::string(max, 'a') + "..."},
    {std::string(100000, 'a'), max, std::string(max, 'a') + "..."},
    {std::string(max - 1, 'a') + "é", max, std::string(max - 1, 'a') + "..."},
    {std::string(max - 2, 'a') + "😀", max, std::string(max - 2, 'a') + "..."},
    {std::string(max, '\n'), max, [] {
       std::string s;
       for (std::size_t i = 0; i < max; ++i)
       {
         s += "\\n";
       }
       return s;
     }()},
    {"0123456789abc", 10, "0123456789..."},
    {"abc", 0, "..."},
  };
  for (const auto& c : cases)
  {
    // Prints sizes instead of the text, which is up to 100000 bytes long here.
    EXPECT_EQ(utils::log::client_text(c.text, c.max_length), c.logged) << c.text.size() << " " << c.max_length;
  }
}

TEST_F(log_budget, lines_outside_a_client_scope_are_never_dropped)
{
  const auto count = utils::log::max_client_lines_per_second * 3;
  const auto out = captured([&] { print_lines(count, false); });
  EXPECT_EQ(count_lines(out), count);
  EXPECT_EQ(out.find("dropped"), std::string::npos);
}

TEST_F(log_budget, a_flood_of_client_lines_prints_the_budget_and_then_the_dropped_count)
{
  constexpr auto budget = utils::log::max_client_lines_per_second;
  auto out = captured([&] { print_lines(budget + 50, true); });
  // Lines are numbered from 0, so the last one printed is budget - 1 and line budget is the first
  // of the 50 dropped.
  EXPECT_EQ(count_lines(out), budget);
  EXPECT_NE(out.find(fmt::format("[-] line {}\n", budget - 1)), std::string::npos);
  EXPECT_EQ(out.find(fmt::format("[-] line {}\n", budget)), std::string::npos);

  // Still the same second: nothing more from clients, and an operator's line is not held back by them.
  utils::clock::advance(std::chrono::milliseconds(999));
  // This line is dropped as well and brings the count to 51.
  EXPECT_EQ(captured([&] { print_lines(1, true); }), "");
  EXPECT_EQ(captured([&] { utils::log::print(0, "operator"); }), "operator\n");

  // The next second reports the dropped lines once and has a budget of its own.
  utils::clock::advance(std::chrono::milliseconds(1));
  out = captured([&] { print_lines(budget + 1, true); });
  // The 51 are the 50 of the flood and the one at 999 ms. The report does not use up the budget:
  // it comes on top of budget client lines, and the last of the budget + 1 is dropped, which is
  // the 1 reported further down.
  EXPECT_TRUE(out.starts_with("[!] [log] 51 messages dropped\n[-] line 0\n")) << out.substr(0, 200);
  EXPECT_EQ(count_lines(out), budget + 1);

  // A report may come before a line that is no client's.
  utils::clock::advance(std::chrono::seconds(5));
  EXPECT_EQ(captured([&] { utils::log::print(4, "notice"); }), "[!] [log] 1 messages dropped\n[*] notice\n");
  EXPECT_EQ(captured([&] { utils::log::print(4, "notice"); }), "[*] notice\n");
}

TEST(log_sink, a_sink_receives_each_message_and_nullptr_returns_to_stdout)
{
  // The vector outlives the test, so a repeated run in the same process must start by emptying it.
  sunk_messages.clear();
  utils::log::set_sink([](const int type, const std::string_view text) {
    sunk_messages.push_back({type, std::string(text)});
  });
  const auto out = captured([] {
    utils::log::print(3, "to the %s", "sink");
    utils::log::print(0, "second\n");
  });
  // Taken out before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the sink in place for later tests.
  utils::log::set_sink(nullptr);
  EXPECT_EQ(out, "");
  ASSERT_EQ(sunk_messages.size(), 2u);
  EXPECT_EQ(sunk_messages[0].type, 3);
  // The sink gets the formatted text without a prefix or an added newline; the type arrives
  // separately. A newline written by the caller stays, as the second message shows.
  EXPECT_EQ(sunk_messages[0].text, "to the sink");
  EXPECT_EQ(sunk_messages[1].text, "second\n");

  EXPECT_EQ(captured([] { utils::log::print(2, "back"); }), "[+] back\n");
  EXPECT_EQ(sunk_messages.size(), 2u);
}
