#include <gtest/gtest.h>

#include "core/config.hpp"
#include "database/tables/player_records/progress.hpp"
#include "game/mission_list.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/io.hpp"

namespace
{
  using json = nlohmann::json;

  std::string error_of(const std::string& text)
  {
    try
    {
      game::parse_mission_list(json::parse(text));
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return {};
  }
}

TEST(mission_list, the_built_in_list_answers_lookups_and_unknown_ids_are_minus_one)
{
  scoped_work_dir dir; // no file on disk: the built-in copy
  EXPECT_EQ(game::get_mission_index(30010), 0);
  EXPECT_EQ(game::get_mission_index(30030), 2);
  EXPECT_EQ(game::get_mission_index(12345), -1);
  EXPECT_EQ(game::get_mission_index(10010), -1); // a quest id, not a mission
  EXPECT_EQ(game::get_quest_index(10010), 0);
  EXPECT_EQ(game::get_quest_index(10030), 2);
  EXPECT_EQ(game::get_quest_index(30010), -1);

  const auto& list = game::get_mission_list();
  EXPECT_EQ(list.missions.ids, (std::vector<std::uint32_t>{30010, 30020, 30030}));
  EXPECT_EQ(list.quest_names.at(0), "q10010_clear");
  EXPECT_EQ(list.quest_ids_by_name.at("q10010_clear"), 10010u);
  EXPECT_FALSE(list.quest_ids_by_name.contains("q99990_unlisted"));
  EXPECT_EQ(list.defense_missions.index_of(50500), 0);
  EXPECT_EQ(list.defense_missions.index_of(50510), 1);
  EXPECT_EQ(list.replay_missions.index_of(40020), 1);
  EXPECT_EQ(list.replay_missions.index_of(30010), -1);
}

TEST(mission_list, ids_by_index_are_as_long_as_the_largest_index_with_zero_in_the_gaps)
{
  const auto list = game::parse_mission_list(json::parse(R"({
    "mission_id_list": [{"id": 7, "index": 3}, {"id": 9, "index": 0}],
    "quest_id_list": [{"id": 5, "index": 2, "name": "q5"}]
  })"));
  EXPECT_EQ(list.missions.ids, (std::vector<std::uint32_t>{9, 0, 0, 7}));
  EXPECT_EQ(list.missions.index_of(7), 3);
  EXPECT_EQ(list.quests.ids, (std::vector<std::uint32_t>{0, 0, 5}));
  EXPECT_EQ(list.quest_names, (std::vector<std::string>{"", "", "q5"}));
  EXPECT_TRUE(list.replay_missions.ids.empty()); // an absent list is empty
}

TEST(mission_list, bad_entries_and_repeats_are_refused_with_the_component_tag)
{
  const std::pair<const char*, const char*> cases[] = {
    {R"({"mission_id_list": [{"id": 1, "index": 0}, {"id": 1, "index": 1}]})", "duplicate id 1 in mission_id_list"},
    {R"({"replay_mission_id_list": [{"id": 1, "index": 4}, {"id": 2, "index": 4}]})",
     "duplicate index 4 in replay_mission_id_list"},
    {R"({"quest_id_list": [{"id": 1, "index": 0, "name": "q"}, {"id": 2, "index": 1, "name": "q"}]})",
     "duplicate name \"q\" in quest_id_list"},
    {R"({"quest_id_list": [{"id": 1, "index": 0}]})", "\"name\" must be a non-empty string"},
    {R"({"mission_id_list": [{"id": 1, "index": 128}]})", "index 128 is not below 128"},
    {R"({"quest_id_list": [{"id": 1, "index": 180, "name": "q"}]})", "index 180 is not below 180"},
    {R"({"replay_mission_id_list": [{"id": 1, "index": 26}]})", "index 26 is not below 26"},
    {R"({"mission_id_list": [{"id": -1, "index": 0}]})", "\"id\" must be an unsigned 32-bit integer"},
    {R"({"mission_id_list": [{"id": 1.5, "index": 0}]})", "\"id\" must be an unsigned 32-bit integer"},
    {R"({"mission_id_list": [{"index": 0}]})", "\"id\" must be an unsigned 32-bit integer"},
    {R"({"mission_id_list": [{"id": 1, "index": "0"}]})", "\"index\" must be an unsigned 32-bit integer"},
    {R"({"mission_id_list": [7]})", "mission_id_list entry 0 is not an object"},
    {R"({"defense_mission_id_list": {}})", "defense_mission_id_list is not an array"},
    {R"([])", "the file is not an object"},
  };
  for (const auto& [text, message] : cases)
  {
    const auto error = error_of(text);
    EXPECT_EQ(error.rfind("[mission list] ", 0), 0u) << text << ": " << error;
    EXPECT_NE(error.find(message), std::string::npos) << text << ": " << error;
  }
}

// The list loads once per process: the case runs in a fresh one, where no other case loaded it first.
TEST(mission_list, a_file_on_disk_replaces_the_built_in_list)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
    {
      scoped_work_dir dir;
      const bool written = utils::io::write_file("resources/data/mission_list.json",
                                                 R"({"mission_id_list": [{"id": 44, "index": 5}]})");
      std::exit(written && game::get_mission_index(44) == 5 && game::get_mission_index(30010) == -1 ? 0 : 1);
    },
    testing::ExitedWithCode(0), "");
}

TEST(mission_list, crew_quests_are_filed_under_the_quests_they_name_and_the_player_records_get_the_positions)
{
  scoped_work_dir dir;
  config::set_for_tests(config::settings{});
  game::parameters::load_all();
  game::link_mission_list();

  const auto& crew = game::parameters::get<game::parameters::kwt_crew_generator_table>();
  // "q10010_clear" names quest 10010 at index 0; "q99990_unlisted" names none and is dropped.
  ASSERT_EQ(crew.quests.size(), 1u);
  EXPECT_EQ(crew.quests.at(10010)->id_str, "q10010_clear");
  EXPECT_EQ(crew.quest_flags, (std::vector<bool>{true, false, false}));

  const auto& positions = database::players::get_mission_positions();
  EXPECT_EQ(positions.mission_index(30020), 1u);
  EXPECT_EQ(positions.mission_index(12345), std::nullopt);
  EXPECT_EQ(positions.quest_index(10030), 2u);
  EXPECT_EQ(positions.replay_index(40020), 1u);
  EXPECT_EQ(positions.mission_ids, (std::vector<std::uint32_t>{30010, 30020, 30030}));
  EXPECT_EQ(positions.crew_quest_flags, crew.quest_flags);
}
