#include <gtest/gtest.h>

#include <string>

#include "components/console.hpp"
#include "support/capture.hpp"

using test::captured;

TEST(console_print, prefixes_each_type_and_ends_with_one_line_break)
{
  struct entry
  {
    int type;
    const char* text;
    const char* expected;
  };
  const entry cases[] = {
    {1, "x", "[-] x\n"},     {2, "x", "[+] x\n"},      {3, "x\n", "[!] x\n"}, {4, "x", "[*] x\n"},
    {0, "plain\n", "plain\n"}, {7, "plain", "plain\n"}, {0, "", "\n"},        {1, "", "[-] \n"},
    {0, "a\nb", "a\nb\n"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(captured([&] { console::print(c.type, "%s", c.text); }), c.expected) << c.type << " " << c.text;
  }
}

TEST(console_print, formats_printf_style_without_colour_when_stdout_is_not_a_terminal)
{
  EXPECT_EQ(captured([] { console::print(3, "Command \"%s\" not found (%d)\n", "foo", 42); }),
            "[!] Command \"foo\" not found (42)\n");
}

TEST(console_print, a_long_message_is_cut_to_fit_instead_of_dropped)
{
  const std::string long_text(5000, 'a');
  const auto out = captured([&] { console::print(1, "%s", long_text.c_str()); });
  EXPECT_EQ(out, "[-] " + std::string(4095, 'a') + "\n");

  // Exactly 4095 characters fit whole; 4096 lose the last one.
  const std::string fits(4095, 'b');
  EXPECT_EQ(captured([&] { console::print(0, "%s", fits.c_str()); }), fits + "\n");
  const std::string one_more = std::string(4095, 'c') + "d";
  EXPECT_EQ(captured([&] { console::print(0, "%s", one_more.c_str()); }), std::string(4095, 'c') + "\n");
}
