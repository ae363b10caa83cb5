#include <gtest/gtest.h>

#include "game/lang_strings.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/io.hpp"

namespace
{
  std::string error_of(const std::string& text)
  {
    try
    {
      game::parse_lang_strings(text);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return {};
  }
}

TEST(lang_strings, language_codes_are_exact)
{
  EXPECT_EQ(game::language_ids.size(), 12u);
  EXPECT_EQ(game::language_ids.at("EN"), 0);
  EXPECT_EQ(game::language_ids.at("SP"), 2);
  EXPECT_EQ(game::language_ids.at("KR"), 10);
  EXPECT_EQ(game::language_ids.at("ANY"), 11);
  EXPECT_FALSE(game::language_ids.contains("en"));
  EXPECT_FALSE(game::language_ids.contains(""));
}

TEST(lang_strings, texts_fall_back_to_any_and_an_unknown_key_to_itself)
{
  scoped_work_dir dir; // the built-in copy
  const std::string any = "Players online now:\n{online_player_list}";
  const struct
  {
    const char* key;
    std::uint8_t language;
    std::string text;
  } cases[] = {
    {"info_list_sample1_text", 0, "Welcome to the server. Players online now:\n{online_player_list}"},
    {"info_list_sample1_text", 1, "Bienvenue sur le serveur. Joueurs en ligne :\n{online_player_list}"},
    {"info_list_sample1_text", 2, any},   // empty Spanish text
    {"info_list_sample1_text", 11, any},
    {"info_list_sample1_text", 12, any},  // 12 and up read as ANY
    {"info_list_sample1_text", 255, any},
    {"info_product_name_zqcoin", 0, "ZQ Coins : {}"},
    {"wicked_report3_text", 7, "Inappropriate naming / remark"},
    {"info_list_sample1_title", 4,
     "QBX Server Emulator {version} [{online_players} / {total_players} online players]"},
    {"no_such_key", 0, "no_such_key"},
    {"", 3, ""},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(game::get_lang_string(c.key, c.language), c.text) << c.key << " " << int(c.language);
  }
}

TEST(lang_strings, a_language_an_entry_lacks_is_empty_and_an_empty_any_stays_empty)
{
  const auto strings = game::parse_lang_strings(R"({"k": {"FR": "bonjour", "ANY": "hello"}, "e": {"EN": ""}})");
  EXPECT_EQ(strings.at("k")[0], "");
  EXPECT_EQ(strings.at("k")[1], "bonjour");
  EXPECT_EQ(strings.at("k")[11], "hello");
  EXPECT_EQ(strings.at("e")[11], "");
}

// The texts load once per process: the case runs in a fresh one, where no other case loaded them first.
TEST(lang_strings, a_file_on_disk_replaces_the_built_in_texts)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      scoped_work_dir dir;
      const bool written =
        utils::io::write_file("resources/data/lang_strings.json", R"({"k": {"JP": "", "ANY": "any"}})");
      std::exit(written && game::get_lang_string("k", 8) == "any" &&
                    game::get_lang_string("info_product_name_zqcoin", 0) == "info_product_name_zqcoin"
                  ? 0
                  : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST(lang_strings, repeats_and_bad_entries_are_refused_with_the_component_tag)
{
  const std::pair<const char*, const char*> cases[] = {
    {R"({"a": {"EN": "x"}, "a": {"EN": "y"}})", "duplicate key \"a\""},
    {R"({"a": {"EN": "x", "EN": "y"}})", "duplicate key \"EN\""},
    {R"({"a": {"en": "x"}})", "\"a\": unknown language \"en\""},
    {R"({"a": {"EN": 1}})", "\"a\": the EN text is not a string"},
    {R"({"a": {"EN": null}})", "\"a\": the EN text is not a string"},
    {R"({"a": "x"})", "\"a\" is not an object of texts"},
    {R"(["a"])", "the file is not an object"},
  };
  for (const auto& [text, message] : cases)
  {
    const auto error = error_of(text);
    EXPECT_EQ(error.rfind("[lang strings] ", 0), 0u) << text << ": " << error;
    EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
  }

  // The same key in two different objects is no repeat.
  EXPECT_NO_THROW(game::parse_lang_strings(R"({"a": {"EN": "x"}, "b": {"EN": "x"}})"));
  EXPECT_EQ(error_of(R"({"a": )"), "failed to load resource 206");
}
