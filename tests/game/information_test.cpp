#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game/information.hpp"
#include "support/capture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/clock.hpp"

namespace
{
  namespace info = game::information;
  using namespace std::chrono_literals;

  constexpr std::int64_t now_seconds = 1'800'000'000;

  // An empty list and variable map, the wall clock pinned to now_seconds.
  class information : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      info::clear_for_tests();
      utils::clock::set_now(utils::clock::system_time{} + std::chrono::seconds(now_seconds));
    }
    void TearDown() override
    {
      utils::clock::set_now(std::nullopt);
      info::clear_for_tests();
    }

    static std::vector<std::uint32_t> listed_ids()
    {
      std::vector<std::uint32_t> ids;
      for (const auto& e : info::get_information_list())
      {
        ids.push_back(e.info_id);
      }
      return ids;
    }

    static std::string load_error(const std::string& text)
    {
      try
      {
        info::load_information_list(nlohmann::json::parse(text));
      }
      catch (const std::runtime_error& e)
      {
        return e.what();
      }
      return {};
    }
  };
}

TEST_F(information, placeholders_expand_by_the_brace_rules)
{
  info::register_message_var("x", [](std::uint8_t) { return std::string("X"); });
  info::register_message_var("n", [](std::uint8_t) { return std::string("42"); });
  info::register_message_var("lang", [](const std::uint8_t language) { return std::to_string(language); });
  const struct
  {
    const char* text;
    const char* expanded;
  } cases[] = {
    {"", ""},
    {"no placeholder", "no placeholder"},
    {"a{x}b", "aXb"},
    {"{n} / {n} online", "42 / 42 online"},
    {"language {lang}", "language 8"},
    {"a{unknown}b", "ab"},
    {"a{}b", "ab"},
    {"{{x}}", "{x}"},
    {"{{x}} then {x}", "{x} then X"},
    {"a}b", "a}b"},
    {"open {abc", "open abc"},
    {"{x", "x"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(info::expand_text(c.text, 8), c.expanded) << c.text;
  }
}

TEST_F(information, messages_are_the_localised_texts_expanded)
{
  scoped_work_dir dir; // the built-in texts
  info::register_message_var("online_player_list", [](std::uint8_t) { return std::string("- a\n"); });
  info::register_message_var("x", [](std::uint8_t) { return std::string("X"); });
  // A second registration of a name keeps the first.
  info::register_message_var("x", [](std::uint8_t) { return std::string("Y"); });
  const struct
  {
    const char* key;
    std::uint8_t language;
    const char* expanded;
  } cases[] = {
    {"info_list_sample1_text", 0, "Welcome to the server. Players online now:\n- a\n"},
    {"info_list_sample1_text", 1, "Bienvenue sur le serveur. Joueurs en ligne :\n- a\n"},
    {"info_list_sample1_text", 8, "Players online now:\n- a\n"},   // empty in JP: the ANY text
    {"info_list_sample1_text", 200, "Players online now:\n- a\n"}, // beyond the languages: ANY
    {"no such key {x}", 0, "no such key X"},                       // the key itself
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(info::expand_message(c.key, c.language), c.expanded) << c.key << " " << int(c.language);
  }
}

TEST_F(information, the_list_is_kept_by_priority_then_newest_update_first)
{
  const struct
  {
    std::uint32_t info_id;
    std::int32_t priority;
    std::int64_t update_date;
  } added[] = {
    {1, 5, 100}, {2, -1, 100}, {3, 0, 100}, {4, 0, 300}, {5, 0, 0 /* now */}, {6, 0, 200}, {7, -1, 100},
  };
  for (const auto& a : added)
  {
    info::information_t e;
    e.info_id = a.info_id;
    e.priority = a.priority;
    e.update_date = a.update_date;
    info::add_information(e);
  }
  // Ties (2 and 7) keep the order in which they were added.
  EXPECT_EQ(listed_ids(), (std::vector<std::uint32_t>{2, 7, 5, 4, 6, 3, 1}));
  EXPECT_EQ(info::find_information(6)->update_date, 200);
  EXPECT_EQ(info::find_information(8), nullptr);
}

TEST_F(information, a_date_of_0_is_the_time_of_each_request_and_callbacks_of_the_adder_stay)
{
  info::information_t dated;
  dated.info_id = 1;
  dated.release_date = 500;
  info::add_information(dated);
  info::information_t undated;
  undated.info_id = 2;
  info::add_information(undated);
  info::information_t own;
  own.info_id = 3;
  own.get_release_date = [](const info::information_t&) { return std::int64_t{9}; };
  info::add_information(own);

  const auto& e1 = *info::find_information(1);
  const auto& e2 = *info::find_information(2);
  const auto& e3 = *info::find_information(3);
  EXPECT_EQ(e1.get_release_date(e1), 500);
  EXPECT_EQ(e2.get_release_date(e2), now_seconds);
  EXPECT_EQ(e2.get_update_date(e2), now_seconds);
  EXPECT_EQ(e3.get_release_date(e3), 9);
  EXPECT_EQ(e3.get_update_date(e3), now_seconds);
  utils::clock::advance(60s);
  EXPECT_EQ(e2.get_release_date(e2), now_seconds + 60);
  EXPECT_EQ(e1.get_release_date(e1), 500);
}

TEST_F(information, a_list_file_loads_every_key_and_skips_unknown_ones)
{
  info::load_information_list(nlohmann::json::parse(R"([
    {"title": "t", "text": "b", "url": "https://example.invalid/", "important": true, "is_note": true, "type": 255,
     "update_date": 9223372036854775807, "release_date": 1.0e3, "info_id": 4294967295, "priority": -2147483648,
     "colour": "red"},
    {"info_id": 0}
  ])"));
  ASSERT_EQ(listed_ids(), (std::vector<std::uint32_t>{4294967295u, 0}));
  const auto& e = info::get_information_list()[0];
  EXPECT_EQ(e.title, "t");
  EXPECT_EQ(e.text, "b");
  EXPECT_EQ(e.url, "https://example.invalid/");
  EXPECT_TRUE(e.important);
  EXPECT_TRUE(e.is_note);
  EXPECT_EQ(e.type, 255);
  EXPECT_EQ(e.update_date, 9223372036854775807);
  EXPECT_EQ(e.release_date, 1000);
  EXPECT_EQ(e.priority, -2147483648);
  const auto& zero = info::get_information_list()[1];
  EXPECT_EQ(zero.title, "");
  EXPECT_FALSE(zero.important);
  EXPECT_EQ(zero.release_date, 0);
}

TEST_F(information, an_element_that_does_not_read_is_skipped_with_a_warning_naming_it_and_its_key)
{
  const struct
  {
    const char* element;
    const char* warning;
  } cases[] = {
    {"1", "element 1 is not an object"},
    {"null", "element 1 is not an object"},
    {R"({"priority": 1.5})", "element 1: bad value of \"priority\""},
    {R"({"priority": 2147483648})", "element 1: bad value of \"priority\""},
    {R"({"type": 300})", "element 1: bad value of \"type\""},
    {R"({"type": "0"})", "element 1: bad value of \"type\""},
    {R"({"important": 1})", "element 1: bad value of \"important\""},
    {R"({"is_note": null})", "element 1: bad value of \"is_note\""},
    {R"({"info_id": 4294967296})", "element 1: bad value of \"info_id\""},
    {R"({"info_id": -1})", "element 1: bad value of \"info_id\""},
    {R"({"release_date": -1})", "element 1: bad value of \"release_date\""},
    {R"({"update_date": 9223372036854775808})", "element 1: bad value of \"update_date\""},
    {R"({"title": 5})", "element 1: bad value of \"title\""},
    {R"({"url": ["x"]})", "element 1: bad value of \"url\""},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.element);
    info::clear_for_tests();
    std::string error;
    const auto output = test::captured(
      [&] { error = load_error(std::string(R"([{"info_id": 2}, )") + c.element + R"(, {"info_id": 3}])"); });
    EXPECT_EQ(error, "");
    EXPECT_EQ(output, std::string("[!] [information list] ") + c.warning + "\n");
    EXPECT_EQ(listed_ids(), (std::vector<std::uint32_t>{2, 3}));
  }
  info::clear_for_tests();
  EXPECT_EQ(load_error(R"([{"info_id": 1}, {"info_id": 1}])"), "[information list] duplicate info_id 1");
}

TEST_F(information, an_id_of_another_source_is_a_duplicate_and_the_built_in_file_loads)
{
  scoped_work_dir dir; // the built-in copy
  info::information_t event;
  event.info_id = 1;
  info::add_information(event);
  EXPECT_EQ(load_error(R"([{"info_id": 1}])"), "[information list] duplicate info_id 1");

  info::clear_for_tests();
  info::load_information_file();
  ASSERT_EQ(listed_ids(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(info::get_information_list()[0].title, "info_list_sample1_title");
  EXPECT_EQ(info::get_information_list()[0].text, "info_list_sample1_text");
}
