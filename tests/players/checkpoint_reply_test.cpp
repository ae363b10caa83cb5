/*
 * Compares the text that the checkpoint load command produces with the same rows rendered through
 * a JSON tree, and checks what a checkpoint save stores. The fixture creates a player for the
 * account; the tests then change stored rows or the loaded account, call run() and hold its text
 * against tree_reply. A reply also carries a source, and handing that source to a later run() lets
 * it report that the earlier text still holds. Both sides work from one account, so a change to
 * either must be in place before they are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "database/tables.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/checkpoint.hpp"
#include "load_tree.hpp"
#include "reply_fixture.hpp"
#include "support/database_fixture.hpp"
#include "support/record_samples.hpp"
#include "test_catalogue.hpp"

namespace
{
  using namespace database::players;
  using json = nlohmann::json;
  using test_records::randomize;
  using test_records::tree_text;

  // The checkpoint load as the tree forms of the records that the column reads give.
  std::string tree_reply(const database::users::user& user)
  {
    // These four members do not depend on the account; add_load_blocks supplies the rest. A json
    // object keeps its keys sorted, so the order of adding them does not reach the text.
    json reply{{"craft_board", json::array()}, {"recipe_list", json::array()}, {"msgid", "CMD_CHECKPOINT_LOAD"},
               {"result", "NOERR"}};
    test_records::add_load_blocks(user, reply);
    return tree_text(reply);
  }
}

class checkpoint_reply : public test_records::reply_test<emulator::kwt::cmd_checkpoint_load>
{
protected:
  checkpoint_reply() : reply_test(76561198000000778ull, "CMD_CHECKPOINT_LOAD") {}

  void SetUp() override
  {
    reply_test::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so this one has
    // to stop by itself.
    if (IsSkipped() || HasFailure())
    {
      return;
    }
    account.current_player = create(account.user_id);
    // The tests dereference current_player unchecked, so a failed create must end the test here.
    ASSERT_TRUE(account.current_player);
    account.loadout_count = 4;
  }

  players_test::scoped_catalogue catalogue;
};

TEST_P(checkpoint_reply, the_reply_is_the_tree_rendering_of_the_same_rows)
{
  // A new player, then one whose every record holds random bytes and whose lists are long.
  EXPECT_EQ(run().text, tree_reply(account));

  // The fixed seed makes the random records the same on each run, so a mismatch can be reproduced.
  std::mt19937 engine(11);
  auto& player = *account.current_player;
  const auto big = std::make_unique<checkpoint_t>();
  randomize(big->mission_info, engine);
  randomize(big->gimmick_data, engine);
  randomize(big->player_inventory, engine);
  randomize(big->story_unlock_info, engine);
  randomize(big->map_unlock_lists, engine);
  randomize(big->user_inventory, engine);
  big->loadout_list = default_loadout_list();
  // The seven bytes hold a valid two-byte UTF-8 character and then 0xFF, which UTF-8 never allows,
  // so both renderings must treat a malformed name alike. The terminator is not copied.
  std::memcpy(big->loadout_list.loadouts[2].name, "caf\xc3\xa9 \xff", 7);
  for (std::uint32_t i = 0; i < 300; ++i)
  {
    nonstackable_item_t item{};
    randomize(item, engine);
    item.production_id = i % 2 ? 500 : 12345; // one of the catalogue and one that is not
    big->nonstackable_items.push_back(item);
    stackable_item_t stack{};
    stack.set_inventory_index(i);
    stack.set_index(i % 3 ? 3 : 99);
    stack.set_count(i + 1);
    big->stackable_items.push_back(stack);
    inventory_resource_t resource{};
    resource.set_index(i % 2 ? 5 : 7);
    // The mask keeps 17 bits, so a count stays within 131071, the largest that the packed field
    // holds.
    resource.set_count(engine() & 0x1FFFF);
    big->inventory_resources.push_back(resource);
  }
  ASSERT_TRUE(set_mission_info(player, big->mission_info));
  ASSERT_TRUE(set_gimmick_data(player, big->gimmick_data[0], 0));
  ASSERT_TRUE(set_gimmick_data(player, big->gimmick_data[1], 1));
  ASSERT_TRUE(set_player_inventory(player, big->player_inventory));
  ASSERT_TRUE(set_loadout_list(player, big->loadout_list));
  ASSERT_TRUE(set_nonstackable_item_list(player, big->nonstackable_items));
  ASSERT_TRUE(set_stackable_item_list(player, big->stackable_items));
  ASSERT_TRUE(set_inventory_resource_list(player, big->inventory_resources));
  ASSERT_TRUE(set_story_unlock_info(player, big->story_unlock_info));
  ASSERT_TRUE(set_map_unlock_list_afghan(player, big->map_unlock_lists[0]));
  ASSERT_TRUE(set_map_unlock_list_africa(player, big->map_unlock_lists[1]));
  ASSERT_TRUE(database::users::set_inventory(account.user_id, big->user_inventory));
  // These two changes are made in the loaded row and not stored, so the reply has to take them
  // from the account's current player.
  randomize(player.gimmick_info, engine);
  player.nameplate = 0x12345;
  for (const std::uint32_t count : {4u, 0u, 12u})
  {
    SCOPED_TRACE(count);
    account.loadout_count = count;
    const auto reply = run();
    EXPECT_FALSE(reply.reuse);
    EXPECT_EQ(reply.text, tree_reply(account));
  }
}

TEST_P(checkpoint_reply, a_reply_is_reused_only_while_the_rows_read_are_unchanged)
{
  auto& player = *account.current_player;
  // Storing an empty list first gives the later restoring write exactly the value that the first
  // reply read.
  ASSERT_TRUE(set_map_unlock_list_africa(player, map_unlock_list_t{}));
  const auto first = run();
  ASSERT_FALSE(first.text.empty());
  EXPECT_TRUE(run(&first.source).reuse);

  // Each call compares with the first source, not the latest one. A change must therefore be
  // undone before the next, or the earlier change alone would explain the refusal to reuse.
  const auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    const auto reply = run(&first.source);
    EXPECT_FALSE(reply.reuse);
    EXPECT_EQ(reply.text, tree_reply(account));
  };
  map_unlock_list_t unlocks{};
  unlocks.bits[100] = 1;
  ASSERT_TRUE(set_map_unlock_list_africa(player, unlocks));
  changed("map unlocks");
  ASSERT_TRUE(set_map_unlock_list_africa(player, map_unlock_list_t{}));
  // Two writes have happened since the first reply, yet it is reusable again: equal values decide,
  // not the absence of writes.
  EXPECT_TRUE(run(&first.source).reuse);
  database::users::user_inventory_t inventory{};
  inventory.recipe_used[3] = 8;
  ASSERT_TRUE(database::users::set_inventory(account.user_id, inventory));
  changed("user inventory");
  ASSERT_TRUE(database::users::set_inventory(account.user_id, database::users::user_inventory_t{}));
  player.gimmick_info.timers.resource_timer_stock_afghan = 3;
  changed("timers of the loaded row");
  player.gimmick_info.timers.resource_timer_stock_afghan = 0;
  account.loadout_count = 2;
  changed("loadout slots");
}

// A save of the parts that read the player's row (the player inventory, the base resources, the story and both
// maps' unlocks, the mission, the play records) and of the crew's status reads the row once and writes it once,
// and the crew's rows at once: BEGIN, the session user's loadout header, the savepoint and its release, the row's
// SELECT and UPDATE, the crew's UPDATE, COMMIT.
TEST_P(checkpoint_reply, a_save_reads_the_players_row_once_and_writes_it_once)
{
  const auto player_id = account.current_player->player_id;
  json crew = json::array();
  for (int i = 0; i < 3; ++i)
  {
    const auto id = database::crew_members::insert_member(player_id, database::crew_members::member_params_t{});
    crew.push_back({{"unique_id", id}, {"life", 40 + i}});
  }
  // Starting from a loaded mission block gives the save a complete one in which just the life
  // differs.
  auto mission = json::parse(run().text)["current_mission_info"];
  mission["life"] = 77;
  json save = {
    {"crew_update_list", crew},
    {"inventory_player_info_save", {{"energy", 500}, {"name_plate", 7}}},
    {"current_mission_info", mission},
    {"base_resource", {{{"food", 12}}}},
    {"story_unlock_info",
     {{"story_sequence_number", 4},
      {"map_unlock_list",
       {{{"location_index", 0}, {"map_unlock", {3, 100}}}, {{"location_index", 1}, {"map_unlock", {21903}}}}}}},
    {"group_level", {{"food", 3}}},
    {"play_record_save_checkpoint", std::vector<int>(92, 1)},
    {"play_record_additional_130_checkpoint", std::vector<int>(23, 2)}};
  save = json::parse(save.dump()); // numbers as a request holds them (unsigned)
  emulator::kwt::cmd_checkpoint_save command;
  // The count is taken right around execute, so the inserts and the load above do not enter the
  // difference.
  const auto before = database::statements_on_this_thread();
  const auto reply = command.execute(save, account);
  const auto sent = database::statements_on_this_thread() - before;
  EXPECT_FALSE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(sent, 8u);
  // Distinct lives of 40, 41 and 42 show that the single crew UPDATE gives each row its own value.
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(database::crew_members::get_member(player_id, crew[i]["unique_id"].get<std::uint64_t>())->life, 40u + i);
  }

  const auto loaded = json::parse(run().text);
  EXPECT_EQ(loaded["inventory_player_info"]["energy"], 500);
  EXPECT_EQ(loaded["current_mission_info"]["life"], 77);
  EXPECT_EQ(loaded["story_unlock_info"]["story_sequence_number"], 4);
  EXPECT_EQ(loaded["story_unlock_info"]["map_unlock_list"][0]["map_unlock"], json::array({3, 100}));
  EXPECT_EQ(loaded["story_unlock_info"]["map_unlock_list"][1]["map_unlock"], json::array({21903}));
}

// A TEST_P body runs only through an instantiation, which this line supplies.
QBX_DATABASE_TEST_SUITE(checkpoint_reply);
