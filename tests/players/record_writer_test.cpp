/*
 * Writes one set of random records twice, once through the streaming JSON writer and once as an
 * nlohmann tree, and requires both texts to be equal. The two halves share nothing but the
 * records, and their outputs are matched by position in one outer array, so a call added to one
 * half needs its partner at the same place in the other. The round number picks flags, list sizes
 * and special values, so that the variants meet in different mixes over the 40 rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "database/tables/player_items.hpp"
#include "database/tables/player_records.hpp"
#include "database/tables/user_inventory.hpp"
#include "support/record_samples.hpp"
#include "utils/json_writer.hpp"

// The straight forms of the records that the loads show, each against its tree form over random records (every
// byte value in every field).
namespace
{
  using namespace database::players;
  using test_records::random_record;
  using test_records::tree_text;

  template <typename List>
  List random_list(std::mt19937& engine, const std::size_t size)
  {
    List list;
    list.resize(size);
    for (auto& element : list)
    {
      element = random_record<typename List::item_type>(engine);
    }
    if (size > 1)
    {
      list[1] = {}; // an empty slot, which neither form shows
    }
    return list;
  }
}

TEST(record_writer, load_records_write_the_text_of_their_tree_forms)
{
  const test_records::bound_mission_positions positions;
  // The seed is fixed, and mt19937 gives the same sequence everywhere, so a failing round fails
  // again on rerun. Adding or moving a draw changes the records drawn after it.
  std::mt19937 engine(11);
  for (int round = 0; round < 40; ++round)
  {
    SCOPED_TRACE(round);
    const auto mission = random_record<mission_info_t>(engine);
    const auto gimmicks = random_record<gimmick_data_t>(engine);
    const auto info = random_record<gimmick_info_t>(engine);
    const auto story = random_record<story_unlock_info_t>(engine);
    auto afghan = random_record<map_unlock_list_t>(engine);
    const map_unlock_list_t africa{};
    if (round % 2 == 0)
    {
      std::memset(afghan.bits, 0, sizeof(afghan.bits));
      afghan.bits[sizeof(afghan.bits) - 1] = 0x80; // the last number, 21903
    }
    const auto missions = random_record<mission_record_list_t>(engine);
    const auto quests = random_record<quest_record_list_t>(engine);
    const auto replays = random_record<replay_info_list_t>(engine);
    const auto gestures = random_record<communication_gesture_info_t>(engine);
    auto inventory = random_record<database::users::user_inventory_t>(engine);
    if (round % 2 == 0)
    {
      // The count of 15 is the 14 visible bytes plus the terminating zero. They mix a valid
      // two-byte character, a lone 0xFF, quotes and a newline that need escaping, and a three-byte
      // sequence cut short at the end.
      std::memcpy(inventory.bgm_my_list[2].name, "caf\xc3\xa9 \xff \"x\"\n\xe2\x82", 15); // not UTF-8
    }
    // The sizes cycle at different lengths: round 0 has four empty lists, round 5 has sizes 0, 1,
    // 2 and 5. The empty slot at index 1 appears only from size 2 up.
    const auto resources = random_list<inventory_resource_list_t>(engine, round % 5);
    const auto stackables = random_list<stackable_item_list_t>(engine, round % 4);
    const auto packs = random_list<battle_pack_list_t>(engine, round % 3);
    const auto gear = random_list<nonstackable_item_list_t>(engine, round % 6);
    const bool crew_quests = round % 3 == 0;

    std::string text;
    utils::json::writer out(text);
    out.begin_array();
    write_mission_info(out, mission);
    write_replay_mission_info(out, mission.replay);
    write_gimmick_save_info(out, gimmicks, info.tails[round % 2], round % 2);
    write_gimmick_timers(out, info.timers);
    write_story_unlock_info(out, story, &afghan, &africa);
    write_mission_record_list(out, missions);
    write_quest_record_list(out, quests, crew_quests);
    write_replay_info_list(out, replays);
    write_communication_gesture_info(out, gestures);
    database::users::write_user_inventory(out, inventory);
    database::users::write_bgm_my_list(out, inventory);
    write_items(out, resources);
    write_items(out, stackables);
    write_items(out, packs);
    write_items(out, gear);
    out.end_array();
    out.finish();

    nlohmann::json tree = nlohmann::json::array();
    mission_info_to_json(mission, tree.emplace_back());
    replay_mission_info_to_json(mission.replay, tree.emplace_back());
    // Two tree calls fill this one object, where the writer needs a single call. The reference
    // points into the array's storage, so both must run before the next emplace_back, which may
    // move the elements.
    auto& save_info = tree.emplace_back();
    gimmick_data_to_json(gimmicks, save_info, round % 2);
    gimmick_tails_to_json(info.tails[round % 2], save_info);
    gimmick_timers_to_json(info.timers, tree.emplace_back());
    story_unlock_info_to_json(story, afghan, africa, tree.emplace_back());
    mission_record_list_to_json(missions, tree.emplace_back());
    quest_record_list_to_json(quests, tree.emplace_back(), crew_quests);
    replay_info_list_to_json(replays, tree.emplace_back());
    communication_gesture_info_to_json(gestures, tree.emplace_back());
    database::users::write_user_inventory(inventory, tree.emplace_back());
    database::users::write_bgm_my_list(inventory, tree.emplace_back());
    resources.to_json(tree.emplace_back());
    stackables.to_json(tree.emplace_back());
    packs.to_json(tree.emplace_back());
    gear.to_json(tree.emplace_back());
    ASSERT_EQ(text, tree_text(tree));
  }
}
