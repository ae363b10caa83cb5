/*
 * Compares the text of the mission progress load reply with a second rendering, built as a JSON
 * tree from the same database rows, and checks when an earlier reply may be reused. A test creates
 * players, stores records, selects one player into the fixture's account and calls run();
 * tree_reply() then reads the same account and tables to give the expected text. Both sides also
 * depend on the current event and the tutorial tips switch, which are process-wide and are reset
 * after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "database/tables.hpp"
#include "database/tables/boosts.hpp"
#include "database/tables/challenge_tasks.hpp"
#include "database/tables/coop_missions.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/events.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/mission.hpp"
#include "emulator/emulator.hpp"
#include "load_tree.hpp"
#include "reply_fixture.hpp"
#include "support/database_fixture.hpp"
#include "support/record_samples.hpp"
#include "utils/clock.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using nlohmann::json;
  using test_records::random_record;

  // The progress load as the tree forms of its records render it, from the same rows.
  std::string tree_reply(const database::users::user& user)
  {
    // The account needs a selected player: the row is dereferenced here without a check, and
    // several blocks below come straight from its columns.
    const auto& row = *user.current_player;
    json reply = json::object();
    // These lists are expected to be empty whatever the rows hold.
    for (const char* key : {"cage_list", "craft_board", "recipe_list", "recommend_bp_mission_list",
                            "coop_reward_limit_list", "defense_reward_limit_list"})
    {
      reply[key] = json::array();
    }
    reply["msgid"] = "CMD_MISSION_PROGRESS_LOAD";
    reply["result"] = "NOERR";
    reply["user_flag"] = user.user_flag;
    const char* coop_lists[] = {"coop_embedded_mission_record_info_list", "coop_event_mission_record_info_list"};
    // Type 1 is the embedded list and type 2 the event list, hence the index type - 1. Starting
    // from an array makes a player without results show [] rather than null.
    for (std::uint8_t type = 1; type <= 2; ++type)
    {
      auto& list = reply[coop_lists[type - 1]] = json::array();
      for (const auto& result : database::coop_missions::get_best_results(row.player_id, type))
      {
        result.to_json(list.emplace_back());
      }
    }
    database::challenge_tasks::get_task_list(row.player_id, reply["order_expired_list"], reply["order_task_list"]);
    reply["additional_storage_info"] = {{"count", {user.additional_storage_01, user.additional_storage_02}}};
    communication_gesture_info_to_json(row.communication_gesture_info, reply["communication_gesture_slot"]);

    auto& boosts = reply["boost_list"] = json::array();
    for (const auto& boost : database::boosts::get_active_boosts(user.user_id))
    {
      if (boost.active)
      {
        boosts.push_back({{"expire_date", boost.expire_date}, {"mag1", boost.mag1}, {"mag2", boost.mag2},
                          {"time", boost.duration}, {"type", boost.boost_type}});
      }
    }
    const auto event = database::events::get_current_event();
    // Without a current event, or with one that has no params, the list is empty rather than null.
    reply["bp_mission_list"] = event && event->params ? json(event->params->bp_mission_list) : json::array();

    // Has to come before add_load_blocks, which only appends: with no loadouts the member would
    // otherwise stay null.
    reply["load_out_list"] = json::array();
    test_records::add_load_blocks(user, reply);
    // Read again because add_load_blocks keeps its copy to itself, and the replay part is a block
    // of its own.
    mission_info_t mission{};
    get_mission_info(row, mission);
    replay_mission_info_to_json(mission.replay, reply["replay_mission_info"]);
    mission_record_list_to_json(row.mission_record_list, reply["mission_record_info_list"]);
    // The last argument decides whether the crew quest is shown, which takes at least 30 members.
    quest_record_list_to_json(row.quest_record_list, reply["quest_record_info_list"],
                              database::crew_members::count_members(row.player_id) >= 30);
    replay_info_list_to_json(row.replay_info_list, reply["replay_info_list"]);

    // This reference stays valid while further keys are added to reply, since the default
    // nlohmann::json object is a std::map, whose nodes do not move.
    auto& status = reply["defense_mission_status"];
    if (const auto current = database::defense_missions::get_current_mission(row.player_id))
    {
      status = {{"mission_code", current->mission_code}, {"wave", current->current_wave},
                {"mission_start_date", current->start_date}, {"next_wave_start_date", current->next_wave_date},
                {"total_score", current->total_score}};
    }
    else
    {
      status = {{"mission_code", 0}, {"wave", 0}, {"mission_start_date", 0}, {"next_wave_start_date", 0},
                {"total_score", 0}};
    }
    status["disconnect_flag"] = 0;
    // Comes after the status is filled in, because the status is one of its inputs.
    defense_mission_info_to_json(row.defense_mission_info, status, reply["defense_mission_parameter"]);
    auto& records = reply["defense_mission_record_info_list"] = json::array();
    for (const auto& record : database::defense_missions::get_mission_records(row.player_id))
    {
      if (record.cleared)
      {
        records.push_back({{"clear_rank", record.clear_rank}, {"waves", record.waves}, {"cleared", 1},
                           {"iris_score", record.iris_score}, {"mission_code", record.mission_code}});
      }
    }

    database::users::user_inventory_t user_inventory{};
    database::users::get_inventory(user.user_id, user_inventory);
    database::users::write_bgm_my_list(user_inventory, reply["bgm_my_list"]);

    battle_pack_list_t packs;
    get_battle_pack_list(row, packs, 0);
    packs.to_json(reply["battle_pack_list"]);

    player_play_record_t play{};
    get_player_play_record(row, play);
    player_play_record_to_json(play, reply);
    // Sums the records of all the user's players, the selected one included, index by index.
    player_play_record_t total{};
    for (const auto& each : get_players_by_user(user.user_id))
    {
      player_play_record_t record{};
      get_player_play_record(each, record);
      for (std::size_t i = 0; i < std::size(total.values); ++i)
      {
        total.values[i] += record.values[i];
      }
    }
    // The totals go to a tree of their own because the function writes under the player's key
    // names; writing to reply would overwrite the selected player's figures set above.
    json totals;
    player_play_record_to_json(total, totals);
    reply["play_record_user_total"] = totals["play_record_player"];
    reply["play_record_user_total_additional_130"] = totals["play_record_player_additional_130"];

    story_unlock_info_t story{};
    get_story_unlock_info(row, story);
    std::uint8_t tips[128];
    // Works on a copy, so the switch can set all 1024 bits for the output while the record that
    // was read stays as it is.
    std::memcpy(tips, story.tips_open, sizeof(tips));
    if (emulator::disable_tutorial_tips)
    {
      std::memset(tips, 0xFF, sizeof(tips));
    }
    reply["tips_open_info"] = {{"data", utils::cryptography::base64::encode(tips, sizeof(tips))}};
    return test_records::tree_text(reply);
  }

  // Fills a list with random items. The engine is passed by reference and moves on with each item,
  // so adding or reordering stores changes the data of all later ones.
  template <typename List>
  void store_random_list(std::mt19937& engine, List& list, const std::size_t size)
  {
    list.resize(size);
    for (std::size_t i = 0; i < size; ++i)
    {
      list[i] = random_record<typename List::item_type>(engine);
    }
  }
}

// Fixture for the progress load command; the base class supplies the account, create() and run()
// that the tests use.
class mission_progress_reply : public test_records::reply_test<emulator::kwt::cmd_mission_progress_load>
{
protected:
  mission_progress_reply() : reply_test(76561198000000888ull, "CMD_MISSION_PROGRESS_LOAD") {}

  // Runs even when an ASSERT has ended the test early, so an event or a switched-on tips flag does
  // not leak into the next test.
  void TearDown() override
  {
    database::events::clear_current_event();
    emulator::disable_tutorial_tips = false;
    reply_test::TearDown();
  }

  // Sets the id and the row together so that they agree. The row is fetched by id rather than
  // copied from the argument, which may be older than the latest stores.
  void select(const player& row)
  {
    account.current_player_id = row.player_id;
    account.current_player = get_player(row.player_id);
  }

  test_records::bound_mission_positions positions;
};

TEST_P(mission_progress_reply, the_reply_is_the_tree_rendering_of_the_same_rows)
{
  const auto first = create(account.user_id);
  ASSERT_TRUE(first);
  select(*first);
  account.loadout_count = 0;
  EXPECT_EQ(run().text, tree_reply(account)); // a new player: zero records, no loadouts

  // Every record stored with random bytes, three players whose play records add up with wrap-around, a full
  // crew, active boosts in two slots, an open and a cleared defense mission, a current event.
  const auto second = create(account.user_id);
  const auto third = create(account.user_id);
  ASSERT_TRUE(second && third);
  std::mt19937 engine(21);
  for (const auto& p : {*first, *second, *third})
  {
    ASSERT_TRUE(set_player_play_record(p, random_record<player_play_record_t>(engine)));
  }
  // The records below go to the second player; the first and third then matter only through the
  // user's play record total.
  const auto& p = *second;
  ASSERT_TRUE(set_mission_info(p, random_record<mission_info_t>(engine)));
  ASSERT_TRUE(set_story_unlock_info(p, random_record<story_unlock_info_t>(engine)));
  ASSERT_TRUE(set_map_unlock_list_afghan(p, random_record<map_unlock_list_t>(engine)));
  // Map 1 is the one shown as gimmick_save_info_africa. Map 0 gets no save data here, so a filled
  // and an unfilled map are both rendered.
  auto gimmicks = std::make_unique<gimmick_data_t>(random_record<gimmick_data_t>(engine));
  ASSERT_TRUE(set_gimmick_data(p, *gimmicks, 1));
  ASSERT_TRUE(set_player_inventory(p, random_record<player_inventory_t>(engine)));
  ASSERT_TRUE(set_loadout_list(p, random_record<loadout_list_t>(engine)));
  ASSERT_TRUE(set_gimmick_info(p, random_record<gimmick_info_t>(engine)));
  ASSERT_TRUE(set_defense_mission_info(p, random_record<defense_mission_info_t>(engine)));
  ASSERT_TRUE(set_communication_gesture_info(p, random_record<communication_gesture_info_t>(engine)));
  ASSERT_TRUE(set_mission_record_list(p, random_record<mission_record_list_t>(engine)));
  // Left at zero, unlike the other records, so that the crew quest is the only entry and can be
  // compared exactly below.
  ASSERT_TRUE(set_quest_record_list(p, quest_record_list_t{}));
  ASSERT_TRUE(set_replay_info_list(p, random_record<replay_info_list_t>(engine)));
  nonstackable_item_list_t gear;
  store_random_list(engine, gear, 2);
  ASSERT_TRUE(set_nonstackable_item_list(p, gear));
  stackable_item_list_t stackables;
  store_random_list(engine, stackables, 3);
  ASSERT_TRUE(set_stackable_item_list(p, stackables));
  ASSERT_TRUE(database::users::set_inventory(account.user_id,
                                             random_record<database::users::user_inventory_t>(engine)));
  // Exactly the number at which the crew quest appears, so removing one member later crosses the
  // limit.
  for (int i = 0; i < 30; ++i)
  {
    ASSERT_NE(database::crew_members::insert_member(p.player_id, {}), 0u);
  }
  // Expiry lies one and two days ahead, so both boosts are still active when the replies are
  // rendered.
  const auto later = utils::clock::now() + std::chrono::hours(24);
  database::boosts::add_boost(account.user_id, 1, 24, 150, 0, later);
  database::boosts::add_boost(account.user_id, 3, 48, 200, 300, later + std::chrono::hours(24));
  database::defense_missions::insert_mission(p.player_id, 50510);
  database::coop_missions::add_result(p.player_id, 1, {.clear_rank = 1, .iris_score = 500, .mission_code = 60010,
                                                       .personal_score = 40, .rescue = 2, .waves = 5});
  database::coop_missions::add_result(p.player_id, 2, {.clear_rank = 0, .iris_score = 700, .mission_code = 60020,
                                                       .personal_score = 70, .rescue = 1, .waves = 3});
  // Has to be cleared to be listed. The open mission 50510 above shows up in the status, not among
  // these records.
  database::defense_missions::insert_mission_record(p.player_id, {.clear_rank = 2, .waves = 4, .cleared = true,
                                                                  .iris_score = 900, .mission_code = 50500});
  database::events::running_event_t event;
  event.event_id = 1;
  event.event_type = "test";
  event.params = std::make_shared<database::events::event_params_t>();
  event.params->bp_mission_list = {30010, 4000000000u};
  database::events::set_current_event(event);

  // Selected only after the stores: tree_reply takes columns such as mission_record_list from the
  // account's row, which therefore has to be fetched anew.
  select(p);
  // More than the loadout list holds; the reply is capped at the list's size, hence the 9 entries
  // expected below.
  account.loadout_count = 12;
  // Above the signed 32-bit range, as is the 4000000000 below: treated as signed, this flag would
  // print as -19088744.
  account.user_flag = 0xFEDCBA98;
  account.additional_storage_01 = 3;
  account.additional_storage_02 = 4000000000u;
  const auto reply = run();
  EXPECT_FALSE(reply.reuse);
  EXPECT_EQ(reply.text, tree_reply(account));
  // Equal texts would not reveal something that both renderings leave out, so a few values are
  // also checked against what was stored.
  const auto tree = json::parse(reply.text);
  EXPECT_EQ(tree["load_out_list"].size(), 9u);
  EXPECT_EQ(tree["boost_list"].size(), 2u);
  EXPECT_EQ(tree["boost_list"][0]["type"], 1);
  EXPECT_EQ(tree["defense_mission_status"]["mission_code"], 50510);
  EXPECT_EQ(tree["defense_mission_record_info_list"].size(), 1u);
  EXPECT_EQ(tree["coop_embedded_mission_record_info_list"].size(), 1u);
  EXPECT_EQ(tree["coop_event_mission_record_info_list"][0]["mission_code"], 60020);
  EXPECT_EQ(tree["quest_record_info_list"], (json{{{"flagset", 1}, {"mission_code", 10020}, {"repop_count", 0}}}));

  // With 29 members the crew quest is not shown; with the tips switch every tip is opened.
  const auto members = database::crew_members::get_members(p.player_id);
  ASSERT_TRUE(database::crew_members::delete_member(p.player_id, members.front().member_id));
  emulator::disable_tutorial_tips = true;
  // Passes the source of the earlier reply, so this also shows that the two changes rule out its
  // reuse.
  const auto fewer = run(&reply.source);
  EXPECT_FALSE(fewer.reuse);
  EXPECT_EQ(fewer.text, tree_reply(account));
  EXPECT_EQ(json::parse(fewer.text)["quest_record_info_list"], json::array());
}

TEST_P(mission_progress_reply, a_reply_is_reused_only_while_what_it_shows_is_unchanged)
{
  const auto player = create(account.user_id);
  ASSERT_TRUE(player);
  select(*player);
  account.loadout_count = 3;
  const auto first = run();
  ASSERT_FALSE(first.text.empty());

  // A reusable reply comes back without text; the caller is expected to still have the earlier
  // one.
  const auto same = run(&first.source);
  EXPECT_TRUE(same.reuse);
  EXPECT_TRUE(same.text.empty());

  // Compares against the first reply each time, not the latest one. Each change is therefore
  // undone before the next, or a leftover difference would hide one that goes unnoticed.
  const auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    const auto reply = run(&first.source);
    EXPECT_FALSE(reply.reuse);
    EXPECT_EQ(reply.text, tree_reply(account));
  };
  nonstackable_item_list_t gear;
  gear.resize(1);
  gear[0].production_id = 7;
  ASSERT_TRUE(set_nonstackable_item_list(*player, gear));
  changed("an item list");
  // Putting the empty list back makes the first reply reusable again: what counts is the content
  // shown, not whether a write took place.
  ASSERT_TRUE(set_nonstackable_item_list(*player, nonstackable_item_list_t{}));
  EXPECT_TRUE(run(&first.source).reuse);
  account.loadout_count = 4;
  changed("the account's loadout count");
  account.loadout_count = 3;
  database::events::running_event_t event;
  event.params = std::make_shared<database::events::event_params_t>();
  event.params->bp_mission_list = {30020};
  database::events::set_current_event(event);
  changed("the current event");
  // Without this the event alone would prevent reuse, and the defense mission would prove nothing.
  database::events::clear_current_event();
  database::defense_missions::insert_mission(player->player_id, 50500);
  changed("an open defense mission");
}

// TEST_P only defines the tests; googletest runs them once the suite is instantiated with
// parameters.
QBX_DATABASE_TEST_SUITE(mission_progress_reply);
