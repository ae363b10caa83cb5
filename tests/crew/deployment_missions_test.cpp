/*
 * Checks the mission list: that the built-in one agrees with the item catalogue, that a mission
 * survives the way from JSON and back, and that bad entries are dropped without losing the good
 * ones. `load_mission_list` turns an array into missions and keeps repeated ids;
 * `build_mission_map` then keeps one mission per id. The last test covers the supply slot, which
 * is packed into one 64-bit number and becomes JSON with an item id from the catalogue. Tests that
 * look into the catalogue call `load_game_data` first.
 */
#include <gtest/gtest.h>

#include <set>

#include "crew_fixture.hpp"
#include "database/tables/deployment_teams.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "support/capture.hpp"
#include "utils/resources.hpp"

namespace
{
  using namespace database::deployments;
  using nlohmann::json;

  // One mission with every key, as the data file holds it.
  const char* const full_mission = R"({
    "combat": 1, "combat_penalty": 2, "combat_revise": 3, "destination_id": 4, "difficulty": 5, "id": 5,
    "inactive": 6, "info": 7, "injure_base": 8, "injure_max": 9, "injure_min": 10, "is_new": 1, "limit_index": 11,
    "limit_max": 12, "location": 13, "name_id_01": 269748428762225, "name_id_02": 14, "pos_x": -656, "pos_z": 15,
    "required_time": 2400, "reward_id": 16,
    "reward_list": [{"combat_rate": 17, "item_info": {"category": 1, "code": 2000003, "num": 2, "param1": 0,
                     "param2": 0, "param3": 0, "param4": 0, "param5": 0}, "rate": 100, "survival_rate": 18}],
    "survival": 19, "survival_penalty": 20, "survival_revise": 21, "time_revise": 22, "type": 23})";
}

TEST(deployment_missions, the_built_in_list_has_unique_ids_and_rewards_of_the_built_in_catalogue)
{
  crew_test::load_game_data();
  const auto& missions = get_mission_list();
  const auto& map = get_mission_map();
  ASSERT_FALSE(missions.empty());
  EXPECT_EQ(missions.front().id, 146u);
  // Two missions with one id would share a map entry, so equal sizes prove the ids unique.
  EXPECT_EQ(map.size(), missions.size());

  // Every reward names a resource, production or recipe that the item catalogue holds.
  const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
  for (const auto& mission : missions)
  {
    EXPECT_FALSE(mission.reward_list.empty()) << mission.id;
    EXPECT_GT(mission.required_time, 0u) << mission.id;
    for (const auto& reward : mission.reward_list)
    {
      const auto& item = reward.item_info;
      const auto category = item.category;
      // The code must exist in the table of its own category: a production code listed as a
      // resource fails.
      const bool known = (category == game::item_category_resource && catalogue.resources.contains(item.code)) ||
                         (category == game::item_category_production && catalogue.productions.contains(item.code)) ||
                         (category == game::item_category_recipe && catalogue.recipes.contains(item.code));
      EXPECT_TRUE(known) << mission.id << ": " << static_cast<int>(item.category) << "/" << item.code;
    }
  }
}

TEST(deployment_missions, a_mission_reads_every_key_and_writes_them_back)
{
  const auto element = json::parse(full_mission);
  const auto missions = load_mission_list(json::array({element}));
  ASSERT_EQ(missions.size(), 1u);
  const auto& m = missions.front();
  EXPECT_EQ(m.pos_x, -656);
  // This id needs a 64-bit field, as it lies far above 4294967295.
  EXPECT_EQ(m.name_id_01, 269748428762225u);
  ASSERT_EQ(m.reward_list.size(), 1u);
  EXPECT_EQ(m.reward_list[0].item_info.code, 2000003u);

  // The target starts with an old `reward_list` and a key that missions do not have. Writing must
  // replace the first, not append to it, and leave the second alone.
  json written = json::parse(R"({"reward_list": [1, 2, 3], "kept": true})");
  mission_to_json(m, written);
  EXPECT_TRUE(written["kept"]);
  written.erase("kept");
  EXPECT_EQ(written, element);
  // Both searches stop at the same position only if the key is followed by -656. Written as an
  // unsigned 32-bit number the value would be 4294966640, and the first search would find nothing.
  EXPECT_EQ(written.dump().find("\"pos_x\":-656"), written.dump().find("\"pos_x\""));
}

TEST(deployment_missions, missing_extra_duplicate_and_bad_entries)
{
  const auto file = json::parse(R"([
    {"id": 5, "comment": "skipped", "reward_list": []},
    {"id": 6, "pos_x": "far"},
    {"id": 5, "difficulty": 9},
    "not a mission",
    {"id": 7, "reward_list": [{"rate": -1}]},
    {"id": 8, "name_id_01": -1}
  ])");

  std::vector<mission_t> missions;
  const auto read_log = test::captured([&] { missions = load_mission_list(file); });
  // Positions count from 0 over the whole array, good entries included. The line end in the
  // searched text keeps 1 from matching 10.
  for (const auto position : {"1", "3", "4", "5"})
  {
    EXPECT_NE(read_log.find(fmt::format("[deployments] bad mission entry {}\n", position)), std::string::npos)
      << read_log;
  }
  // Entries 0 and 2 remain, both with id 5, since loading does not drop duplicates. A missing key
  // reads as 0 or as an empty list.
  ASSERT_EQ(missions.size(), 2u);
  EXPECT_EQ(missions[0].pos_x, 0);
  EXPECT_TRUE(missions[0].reward_list.empty());
  EXPECT_EQ(missions[1].difficulty, 9u);

  mission_map_t map;
  const auto map_log = test::captured([&] { map = build_mission_map(missions); });
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(5).difficulty, 0u); // the first of the id
  EXPECT_NE(map_log.find("[deployments] duplicate mission id 5\n"), std::string::npos) << map_log;

  json empty_rewards;
  mission_to_json(missions[0], empty_rewards);
  EXPECT_EQ(empty_rewards["reward_list"], json::array());
  // 27 is the number of keys in `full_mission`: a mission read from a few keys is still written
  // with all of them, and `comment` is not carried along.
  EXPECT_EQ(empty_rewards.size(), 27u);
}

TEST(deployment_missions, a_supply_slot_names_its_catalogue_entry)
{
  crew_test::load_game_data();
  const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
  const auto slot = [](const std::uint64_t column) {
    json target;
    supply_item_to_json(supply_item_t::from_column(column), target);
    return target;
  };

  // From the low end the column holds 16 bits of index, 16 of `param1`, 16 of `param2` and 8 of
  // type. Index 0 gives id 0.
  EXPECT_EQ(slot(0), json::parse(R"({"id": 0, "param1": 0, "param2": 0, "type": 0})"));
  // Resource index 2 and production index 3 of the built-in catalogue; bits 56 to 63 are ignored.
  EXPECT_EQ(slot(0xff00'0000'0005'0002ull), json::parse(R"({"id": 1000001, "param1": 5, "param2": 0, "type": 0})"));
  EXPECT_EQ(slot(0x0001'0007'0000'0003ull), json::parse(R"({"id": 2000003, "param1": 0, "param2": 7, "type": 1})"));
  // Type 2 finds its index among the productions, as type 1 does.
  EXPECT_EQ(slot(0x0002'0000'0000'0003ull)["id"], 2000003);
  // A type without a catalogue table gets no `id` key at all, rather than an id of 0.
  EXPECT_EQ(slot(0x0003'0000'0000'0002ull), json::parse(R"({"param1": 0, "param2": 0, "type": 3})"));
  // The table's size is the first index past its end, which must give id 0 instead of a read out
  // of range.
  EXPECT_EQ(slot(catalogue.resources_by_index.size())["id"], 0);
  EXPECT_EQ(slot(0x0001'0000'0000'0000ull | catalogue.productions_by_index.size())["id"], 0);

  supply_item_t item{};
  item.index = 2;
  item.param1 = 0xfffe;
  item.param2 = 3;
  item.type = 2;
  // 0xfffe has its top bit set, so a sign extension while packing would spill ones into `param2`
  // and the type.
  EXPECT_EQ(supply_item_t::from_column(item.to_column()).param1, 0xfffe);
  EXPECT_EQ(item.to_column(), 0x0002'0003'fffe'0002ull);
}
