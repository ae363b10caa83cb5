/*
 * Checks that the player list command's reply, written straight to text, is byte for byte what a
 * nlohmann::json tree of the same rows gives. The first test compares the record writers alone
 * with their tree forms, in one array and in the same order. The fixture tests then store players
 * in the database, run the command and compare its text with tree_reply over the rows from
 * get_listed_players. The last of them hands the source of a first reply back to run() and checks
 * when that reply may be reused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "database/tables.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/login.hpp"
#include "reply_fixture.hpp"
#include "support/database_fixture.hpp"
#include "support/record_samples.hpp"
#include "utils/json_writer.hpp"

namespace
{
  using namespace database::players;
  using test_records::random_record;
  using test_records::tree_text;

  // A loadout name with a byte that is no UTF-8, cut at a multi-byte sequence.
  void set_bad_name(loadout_t& loadout)
  {
    // Clears whatever the name held before, random bytes included. The copy below brings no
    // terminator of its own, so the zeros left here end the name.
    std::memset(loadout.name, 0, sizeof(loadout.name));
    // 21 counts the literal's bytes without its NUL. The quotes and the newline need JSON escapes,
    // 0xFF can never occur in UTF-8, and E2 82 is a three-byte sequence without its last byte.
    std::memcpy(loadout.name, "caf\xc3\xa9 \xff load \"out\"\n\xe2\x82", 21);
  }

  // The player list as the tree forms of its records render it.
  std::string tree_reply(const std::vector<listed_player>& players, const std::int64_t current_index)
  {
    auto list = nlohmann::json::array();
    for (const auto& listed : players)
    {
      nlohmann::json entry{{"player_index", listed.row.player_index},
                           {"player_id", listed.row.player_id},
                           {"name_plate", listed.row.nameplate}};
      // operator[] adds the missing member as null and returns a reference, which the record's
      // tree form then fills in place.
      avatar_to_json(listed.row.avatar, entry["avatar"]);
      auto& loadouts = entry["load_out_list"];
      loadouts = nlohmann::json::array();
      for (std::uint32_t i = 0; i < loadout_count; ++i)
      {
        // emplace_back() appends a null element and returns it to be filled, so the array order is
        // the slot order and i is the number passed for the slot.
        loadout_to_json(listed.loadout_list.loadouts[i], loadouts.emplace_back(), i);
      }
      // The name plate is a column of the row and not part of the inventory record, so it is
      // passed beside it.
      player_inventory_to_json(listed.player_inventory, entry["inventory_player_info"], listed.row.nameplate);
      mission_info_to_json(listed.mission_info, entry["current_mission_info"]);
      // Three stored records, the story and the two map unlock lists, make up this one member.
      story_unlock_info_to_json(listed.story_unlock_info, listed.map_unlock_list_afghan, listed.map_unlock_list_africa,
                                entry["story_unlock_info"]);
      listed.nonstackable_list.to_json(entry["nonstackable_list"]);
      list.push_back(std::move(entry));
    }
    // nlohmann::json objects keep their keys sorted, so the order of insertion here does not shape
    // the text. The straight writer has to produce its keys in that sorted order to match.
    return tree_text({{"current_player_index", current_index},
                      {"msgid", "CMD_GET_PLAYER_LIST"},
                      {"player_list", std::move(list)},
                      {"result", "NOERR"}});
  }
}

// Each record's straight form is its tree form's text, over random records (every byte value in every field).
TEST(record_writer, records_write_the_text_of_their_tree_forms)
{
  // A fixed seed makes each run use the same records, so a failing round can be repeated.
  std::mt19937 engine(4);
  for (int round = 0; round < 50; ++round)
  {
    const auto avatar = random_record<avatar_t>(engine);
    auto loadout = random_record<loadout_t>(engine);
    const auto inventory = random_record<player_inventory_t>(engine);
    // Even rounds take the crafted name, odd rounds keep the random bytes.
    if (round % 2 == 0)
    {
      set_bad_name(loadout);
    }
    std::string text;
    utils::json::writer out(text);
    out.begin_array();
    write_avatar(out, avatar);
    write_loadout(out, loadout, static_cast<std::uint32_t>(round));
    // The remainder keeps the slot within the default list, while the random loadout above is
    // written with the plain round number, up to 49.
    write_loadout(out, default_loadout_list().loadouts[round % loadout_count], round % loadout_count);
    write_player_inventory(out, inventory, static_cast<std::uint32_t>(round) * 1000);
    out.end_array();
    out.finish();

    nlohmann::json tree = nlohmann::json::array();
    avatar_to_json(avatar, tree.emplace_back());
    loadout_to_json(loadout, tree.emplace_back(), static_cast<std::uint32_t>(round));
    loadout_to_json(default_loadout_list().loadouts[round % loadout_count], tree.emplace_back(),
                    round % loadout_count);
    player_inventory_to_json(inventory, tree.emplace_back(), static_cast<std::uint32_t>(round) * 1000);
    // Stops at the first round that differs, as the engine's state makes later rounds depend on
    // the earlier ones.
    ASSERT_EQ(text, tree_text(tree)) << "round " << round;
  }
}

class player_list_reply : public test_records::reply_test<emulator::kwt::cmd_get_player_list>
{
protected:
  player_list_reply() : reply_test(76561198000000777ull, "CMD_GET_PLAYER_LIST") {}
};

TEST_P(player_list_reply, the_reply_is_the_tree_rendering_of_the_same_rows)
{
  // No players yet.
  EXPECT_EQ(run().text, tree_reply({}, -1));

  // Creation numbers an account's players from 0, so first gets index 0 and second index 1.
  const auto first = create(account.user_id);
  const auto second = create(account.user_id);
  ASSERT_TRUE(first && second);
  std::mt19937 engine(7);
  ASSERT_TRUE(set_avatar(*first, random_record<avatar_t>(engine)));
  auto loadouts = default_loadout_list();
  set_bad_name(loadouts.loadouts[3]);
  // All 32 bits set, the value where a signed and an unsigned rendering part: -1 against
  // 4294967295.
  loadouts.loadouts[5].porch_list[19].count = 0xFFFFFFFF;
  ASSERT_TRUE(set_loadout_list(*second, loadouts));
  ASSERT_TRUE(set_player_inventory(*second, random_record<player_inventory_t>(engine)));
  set_nameplate(*second, 9);
  ASSERT_TRUE(set_mission_info(*first, random_record<mission_info_t>(engine)));
  ASSERT_TRUE(set_story_unlock_info(*second, random_record<story_unlock_info_t>(engine)));
  ASSERT_TRUE(set_map_unlock_list_africa(*second, random_record<map_unlock_list_t>(engine)));
  nonstackable_item_list_t gear;
  gear.resize(3);
  for (std::uint16_t i = 0; i < 3; ++i)
  {
    gear[i] = random_record<nonstackable_item_t>(engine);
    // Replaces the random index with the item's position, giving 0, 1 and 2.
    gear[i].inventory_index = i;
  }
  ASSERT_TRUE(set_nonstackable_item_list(*second, gear));
  // Selects the second player on the account object the test holds, without touching the users
  // row. The reply must therefore show index 1.
  account.current_player_id = second->player_id;

  const auto players = get_listed_players(account.user_id);
  ASSERT_EQ(players.size(), 2u);
  const auto reply = run();
  EXPECT_FALSE(reply.reuse);
  EXPECT_EQ(reply.text, tree_reply(players, 1));
  // The valid two-byte character passes through unchanged, while the lone 0xFF comes out as EF BF
  // BD, the UTF-8 form of U+FFFD.
  EXPECT_NE(reply.text.find("caf\xc3\xa9 \xef\xbf\xbd load"), std::string::npos);
  // Equal texts alone would also hold if both sides had lost the items, so the count is checked in
  // the rows and in the parsed reply.
  EXPECT_EQ(players[1].nonstackable_list.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(reply.text)["player_list"][1]["nonstackable_list"].size(), 3u);
}

TEST_P(player_list_reply, a_reply_is_reused_only_while_the_rows_read_are_unchanged)
{
  const auto player = create(account.user_id);
  ASSERT_TRUE(player);
  account.current_player_id = player->player_id;
  const auto first = run();
  ASSERT_FALSE(first.text.empty());
  ASSERT_FALSE(first.source.empty());

  // The same rows: nothing is written, the stored reply goes out.
  const auto same = run(&first.source);
  EXPECT_TRUE(same.reuse);
  EXPECT_TRUE(same.text.empty());

  // Any change of what the reply shows is read and written anew: a record, the name plate, the selection.
  const auto changed = [&](const char* what) {
    SCOPED_TRACE(what);
    // Each call compares against the source of the very first reply, not that of the previous
    // call.
    const auto reply = run(&first.source);
    EXPECT_FALSE(reply.reuse);
    // The account has a single player, so the index is 0 while it is selected and -1 once the id
    // is 0.
    EXPECT_EQ(reply.text, tree_reply(get_listed_players(account.user_id), account.current_player_id ? 0 : -1));
  };
  auto loadouts = default_loadout_list();
  loadouts.loadouts[8].class_info = 2;
  ASSERT_TRUE(set_loadout_list(*player, loadouts));
  changed("loadout");
  // Putting the defaults back shows that reuse follows the content of the rows: two writes have
  // happened since the first reply, yet it is valid again.
  ASSERT_TRUE(set_loadout_list(*player, default_loadout_list()));
  EXPECT_TRUE(run(&first.source).reuse); // back to the stored bytes
  set_nameplate(*player, 4);
  changed("name plate");
  story_unlock_info_t story{};
  story.story_sequence_number = 3;
  ASSERT_TRUE(set_story_unlock_info(*player, story));
  changed("story");
  set_nameplate(*player, 0);
  account.current_player_id = 0;
  changed("selection");
}

QBX_DATABASE_TEST_SUITE(player_list_reply);
