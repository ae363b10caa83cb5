/*
 * Writes small settings documents into a scoped working directory, loads them and checks either
 * the exact error text or the structures that result. The helpers event, catalog and file join
 * JSON fragments, settings_dir puts the text on disk, and load_error turns a thrown exception into
 * a string to compare. A load also adds entries to a process-wide information list, so that list
 * is cleared around loads. The later tests work out rotation slots and date text from the loaded
 * or hand-made values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/tables/events.hpp"
#include "game/information.hpp"
#include "support/scoped_work_dir.hpp"

namespace
{
  namespace events = database::events;
  using namespace std::chrono;

  // Loads a settings file written into a fresh working directory, with an empty information list.
  struct settings_dir
  {
    // Built before the constructor's body runs and destroyed after the destructor's, so the
    // relative paths below lie inside this directory.
    scoped_work_dir dir;

    explicit settings_dir(const std::string& text)
    {
      // Entries left by an earlier load would make this one stop with a duplicate info_id.
      game::information::clear_for_tests();
      std::filesystem::create_directories("resources/data");
      // The temporary stream closes at the end of this statement, so the text is on disk before a
      // load reads it.
      std::ofstream("resources/data/event_settings.json") << text;
    }

    ~settings_dir()
    {
      // Runs also when a failed ASSERT leaves the test early, so the next test starts with an
      // empty list.
      game::information::clear_for_tests();
    }
  };

  std::string load_error(const std::string& text)
  {
    settings_dir d(text);
    try
    {
      events::load_event_settings();
    }
    catch (const std::exception& e)
    {
      return e.what();
    }
    // An empty result means the load succeeded; a bad file that loads therefore shows up as a
    // mismatch with its expected message.
    return "";
  }

  constexpr auto item = R"({"category": 1, "code": 5, "num": 1})";

  std::string event(const std::string& name, const std::string& lists = "")
  {
    // The comma is written only when there are lists: event("a") gives {"name": "a",
    // "enable_catalog": 1}.
    return R"({"name": ")" + name + R"(", "enable_catalog": 1)" + (lists.empty() ? "" : ", " + lists) + "}";
  }

  std::string file(const std::string& event_list, const std::string& rotation, const std::string& duration = "14")
  {
    // The arguments are pasted in as raw JSON, so rotation names must arrive with their quotes and
    // the duration as bare digits.
    return R"({"event_duration": )" + duration + R"(, "event_list": [)" + event_list + R"(], "event_rotation": [)" +
           rotation + "]}";
  }

  std::string catalog(const std::string& ids)
  {
    return R"("reward_catalog_list": [)" + ids + "]";
  }
}

TEST(event_settings, bad_files_stop_with_their_message)
{
  // Left without its closing brace, so a case can either close it or first append a reward_id.
  const std::string c = std::string(R"({"price_point": 1, "item_info": )") + item;
  // An entry without a reward_id takes its position, counted from 1. With an explicit 2 in first
  // place, the second entry is also numbered 2 and clashes; with an explicit 3 in first place, the
  // clash comes at the third entry.
  const struct
  {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
    {"not json", "{", "failed to load resource 216"},
    {"not an object", "[]", "[events] failed to parse settings"},
    {"negative number", file(R"({"name": "a", "enable_border": -1})", R"("a")"), "[events] failed to parse settings"},
    {"u8 out of range", file(R"({"name": "a", "enable_ranking": 256})", R"("a")"),
     "[events] failed to parse settings"},
    {"fraction", file(R"({"name": "a", "bp_mission_list": [1.5]})", R"("a")"), "[events] failed to parse settings"},
    {"boolean switch", file(R"({"name": "a", "enable_border": true})", R"("a")"),
     "[events] failed to parse settings"},
    {"null event", file("null", ""), "[events] failed to parse settings"},
    {"zero duration", file(event("a"), R"("a")", "0"), "[events] failed to parse settings"},
    {"bad item", file(event("a", catalog(R"({"item_info": {"category": 300}})")), R"("a")"),
     "[events] failed to parse settings"},
    {"duplicate name", file(event("a") + "," + event("a"), ""), "[events] duplicate event type name \"a\""},
    {"explicit id then a numbered one", file(event("a", catalog(c + R"(, "reward_id": 2}, )" + c + "}")), ""),
     "[events] duplicate reward id 2"},
    {"numbered one then an explicit id", file(event("a", catalog(c + "}, " + c + R"(, "reward_id": 1})")), ""),
     "[events] duplicate reward id 1"},
    {"clash found at the later position",
     file(event("a", catalog(c + R"(, "reward_id": 3}, )" + c + "}, " + c + "}")), ""),
     "[events] duplicate reward id 3"},
    {"unknown rotation name", file(event("a"), R"("a", "b")"), "[events] unknown event \"b\" in rotation"},
    {"rotation names are case-sensitive", file(event("a"), R"("A")"), "[events] unknown event \"A\" in rotation"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_error(c.text), c.error);
  }
}

TEST(event_settings, an_information_id_already_listed_stops_the_load)
{
  // The events get 700 and 701 in list order, so the entry added below collides with the second
  // event, after the first has had its number.
  settings_dir d(file(event("a") + "," + event("b"), R"("a")"));
  game::information::information_t taken;
  taken.info_id = 701;
  game::information::add_information(taken);
  try
  {
    events::load_event_settings();
    // By default FAIL records the failure and returns from the test without throwing, so the
    // handler below does not swallow it.
    FAIL();
  }
  catch (const std::exception& e)
  {
    EXPECT_STREQ(e.what(), "[information list] duplicate info_id 701");
  }
}

TEST(event_settings, rewards_are_numbered_per_list_and_events_get_their_information_entries)
{
  const std::string c = std::string(R"({"price_point": 1, "purchased_num": 4, "catalog_id": 9, "item_info": )") + item;
  // The second entry's reward_id of 0 counts as not given and becomes 2, its position. Event b
  // brings an info_id of 5, which the load replaces with 701, and an unknown key, which does not
  // stop it.
  settings_dir d(file(event("a", catalog(c + "}, " + c + R"(, "reward_id": 0}, )" + c + R"(, "reward_id": 7})") +
                                         R"(, "reward_border_list": [{"border_point": 5, "reward_id": 7}])") +
                        "," + R"({"name": "b", "info_id": 5, "unknown": [1, 2]})",
                      R"("b", "a", "b")"));
  const auto s = events::load_event_settings();
  ASSERT_EQ(s.event_list.size(), 2u);
  const auto& a = *s.event_list[0];
  ASSERT_EQ(a.reward_catalog_list.size(), 3u);
  EXPECT_EQ(a.reward_catalog_list[0].reward_id, 1u);
  EXPECT_EQ(a.reward_catalog_list[1].reward_id, 2u);
  EXPECT_EQ(a.reward_catalog_list[2].reward_id, 7u);
  EXPECT_EQ(a.reward_catalog_list[0].item_info.code, 5u);
  EXPECT_EQ(a.reward_border_list[0].reward_id, 7u);
  EXPECT_EQ(a.enable_border, 0u);
  EXPECT_EQ(a.info_id, 700u);
  EXPECT_EQ(s.event_list[1]->info_id, 701u);

  ASSERT_EQ(s.event_rotation_linked.size(), 3u);
  // Rotation entries point to the same objects as event_list, and a name may occur more than once.
  EXPECT_EQ(s.event_rotation_linked[0], s.event_list[1]);
  EXPECT_EQ(s.event_rotation_linked[1], s.event_list[0]);
  EXPECT_EQ(s.find("a"), s.event_list[0]);
  EXPECT_EQ(s.find("c"), nullptr);

  const auto& info = game::information::get_information_list();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].info_id, 700u);
  EXPECT_EQ(info[0].type, 2u);
  EXPECT_FALSE(info[0].visible(info[0])); // no event is cached
  EXPECT_EQ(info[0].get_release_date(info[0]), 0);
  EXPECT_NE(game::information::find_message_var("event_start"), nullptr);
  EXPECT_NE(game::information::find_message_var("event_end"), nullptr);
}

TEST(event_settings, an_empty_rotation_loads_and_has_no_rotation_event)
{
  settings_dir d(file(event("a"), ""));
  const auto s = events::load_event_settings();
  EXPECT_EQ(s.event_list.size(), 1u);
  EXPECT_FALSE(events::get_rotation_event(s, 0, system_clock::now()).has_value());
}

TEST(event_settings, the_built_in_file_loads)
{
  // No settings_dir here: without a file written by the test, the load falls back on the built-in
  // settings.
  game::information::clear_for_tests();
  const auto s = events::load_event_settings();
  EXPECT_EQ(s.event_duration, 14u);
  EXPECT_EQ(s.event_list.size(), 5u);
  EXPECT_EQ(s.event_rotation_linked.size(), 5u);
  EXPECT_EQ(game::information::get_information_list().back().info_id, 704u);
  game::information::clear_for_tests();
}

TEST(event_settings, rotation_slots_follow_the_reference_time)
{
  settings_dir d(file(event("a") + "," + event("b") + "," + event("c"), R"("a", "b", "c")"));
  const auto s = events::load_event_settings();
  constexpr std::int64_t ref = 1519113600;
  // Must match the 14 days that file() writes by default.
  constexpr std::int64_t slot = 14 * 86400;
  const auto at = [&](const std::int64_t t) {
    return *events::get_rotation_event(s, ref, system_clock::time_point(seconds(t)));
  };
  // A slot includes its start and excludes its end. The slot index is rounded down, not towards
  // zero: one second before ref lies in slot -1, which wraps to the third name, "c", and starts at
  // ref - slot.
  const struct
  {
    std::int64_t now;
    std::int64_t start;
    const char* name;
  } cases[] = {
    {ref, ref, "a"},
    {ref + slot - 1, ref, "a"},
    {ref + slot, ref + slot, "b"},
    {ref + 3 * slot, ref + 3 * slot, "a"},
    // Before the reference time the slots count backwards.
    {ref - 1, ref - slot, "c"},
    {ref - slot, ref - slot, "c"},
    {ref - slot - 1, ref - 2 * slot, "b"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.now - ref);
    const auto r = at(c.now);
    EXPECT_EQ(r.start_date, c.start);
    EXPECT_EQ(r.end_date, c.start + slot);
    EXPECT_EQ(r.params->name, c.name);
  }
}

TEST(event_settings, has_bp_mission_and_the_event_date_text)
{
  events::event_params_t p;
  EXPECT_FALSE(p.has_bp_mission(1));
  p.bp_mission_list = {3, 20010};
  EXPECT_TRUE(p.has_bp_mission(20010));
  EXPECT_FALSE(p.has_bp_mission(20011));
  EXPECT_EQ(events::format_event_date(0), "1970/01/01 00:00");
  // Seconds are cut off, not rounded: 59 seconds past 08:00 still reads 08:00.
  EXPECT_EQ(events::format_event_date(1519113600 + 59), "2018/02/20 08:00");
  EXPECT_EQ(events::format_event_date(1767225599), "2025/12/31 23:59");
}
