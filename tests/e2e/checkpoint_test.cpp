/*
 * Drives the server binary through client commands and checks the outcome twice: in the reply of
 * the following load, and in database columns decoded from binary or base64 at fixed byte offsets.
 * Tests make their own players and use SQL where a state cannot conveniently be reached by
 * commands, such as a crew of 29. The failure cases rely on order: the inventory part is stored
 * first and survives an error in a later part, while a refused inventory part stops the whole
 * save. Snapshots of the other parts must therefore be taken before the failing save is sent.
 */
#include <gtest/gtest.h>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/clock.hpp"
#include "utils/cryptography.hpp"

// The checkpoint save and load through the binary: what a save stores is what the next load and the stored rows
// show, an error keeps the inventory save and nothing after it, and the crew steps.
namespace
{
  using json = nlohmann::json;
  using test_e2e::loadout;
  using test_e2e::value_at;
  using test_e2e::without_msgid;
  namespace base64 = utils::cryptography::base64;

  constexpr std::uint32_t farmer_type = 3300001;

  // Compared as one whole value once msgid is removed, so a key that goes missing from the reply
  // or is added to it fails the test. A save without any parts still answers with this full set of
  // empty lists and zeros.
  const json empty_save_reply = {{"added_crew", json::array()},
                                 {"boost_flag", 0},
                                 {"capture_list", json::array()},
                                 {"defense_mission_reward", json::array()},
                                 {"defense_reward_limit_result", {{"limit_result", json::array()}, {"mission_code", 0}}},
                                 {"left_resources", json::array()},
                                 {"result", "NOERR"},
                                 {"reward_event_point", 0},
                                 {"stackable_list", json::array()}};

  // Adds direct access to the crew rows and to the account's loadout header, which the tests set
  // up or inspect behind the commands.
  class checkpoint : public test_e2e::server_suite<checkpoint>
  {
  protected:
    // Inserts the row by SQL, so the limit of thirty that applies to reward_crew does not apply
    // here. Life starts at 100, the value a later check relies on to show that a row was left
    // alone.
    std::uint64_t seed_member(const test_game::client& player)
    {
      return server()
        .exec("INSERT INTO crew_members (f_player_id, current_group, life, creation_date) VALUES (?, 1, 100, ?)",
              player.player_id(), utils::clock::now())
        .last_insert_id;
    }

    // Ids come back as text, so callers compare them with std::to_string or a JSON dump. The
    // ordering makes front() the lowest id and keeps whole-list comparisons stable.
    std::vector<std::string> members(const test_game::client& player)
    {
      return server().column("SELECT member_id FROM crew_members WHERE f_player_id = ? ORDER BY member_id",
                             player.player_id());
    }

    // The name plate of an inventory save also lands in the account's row, keyed by user id and
    // not player id. The column is base64 text; after decoding, the plate is the 16-bit value that
    // starts at byte 1. The query must find the user, since front() needs a row.
    std::uint16_t header_name_plate(const test_game::client& player)
    {
      const auto text =
        server().column("SELECT user_loadout_header FROM users WHERE user_id = ?", player.user_id()).front();
      return value_at<std::uint16_t>(base64::decode(text), 1);
    }
  };
}

TEST_P(checkpoint, a_save_of_every_part_is_what_the_next_load_and_the_stored_rows_show)
{
  auto player = server().player_client();
  EXPECT_EQ(without_msgid(player.send("CMD_CHECKPOINT_SAVE")), empty_save_reply);

  const auto first = player.send("CMD_CHECKPOINT_LOAD");
  ASSERT_EQ(first["result"], "NOERR") << first.dump();
  EXPECT_EQ(first["craft_board"], json::array());
  EXPECT_EQ(first["recipe_list"], json::array());
  EXPECT_EQ(first["load_out_list"].size(), 4u);
  // Starts from the block the server itself sent, because a block with only a few fields, such as
  // life alone, is refused. The changed values differ from the loaded ones, and -5 also checks
  // that the position keeps its sign.
  auto mission = first["current_mission_info"];
  mission["life"] = 77;
  mission["pos_x"] = -5;

  std::string archive(32, '\0');
  archive[0] = 1;
  json play_record = json::array();
  // Fills the entries with 1 to 92, so a stored number tells which entry it came from: entry i
  // holds i + 1.
  for (int i = 0; i < 92; ++i)
  {
    play_record.push_back(i + 1);
  }
  // Brace depth decides the JSON shape: {{"food", 3}} is an object, while {{{"food", 12}}} is an
  // array holding one object. Dropping or adding a pair of braces changes what the server is asked
  // to read.
  const json save = {
    {"inventory_player_info_save", {{"energy", 500}, {"name_plate", 7}}},
    {"inventory_user_info_save", {{"archive_obtained", {{{"archive_obtained", base64::encode(archive)}}}}}},
    {"load_out_list", {loadout(0, 3)}},
    {"nonstackable_add_list", {{{"production_id", 2000001}, {"inventory_index", 4}, {"life", 10}}}},
    {"stackable_list", {{{"production_id", 2000003}, {"inventory_index", 1}, {"count", 5}}}},
    {"resource_list", {{{"resource_id", 1000001}, {"inventory_index", 2}, {"count", 9}}}},
    {"gimmick_save_info", {{"map_location", 1}, {"instant", {{{"instant", base64::encode("gim")}}}}}},
    {"gimmick_timer_info", {{"resource_event_tail", 5}, {"resource_timer_stock_africa", 9}}},
    {"current_mission_info", mission},
    {"replay_mission_info", {{{"replay_mission_id", 40010}, {"is_replay_mission", 1}}}},
    {"base_resource", {{{"food", 12}}}},
    {"story_unlock_info",
     {{"story_sequence_number", 4},
      {"map_unlock_list",
       {{{"location_index", 0}, {"map_unlock", {3, 100}}}, {{"location_index", 1}, {"map_unlock", {21903}}}}}}},
    {"tips_open_info", {{{"data", base64::encode("\x01\x02")}}}},
    {"open_list",
     {{"mission_code_list", {30020}},
      {"quest_mission_code_list", {{{"mission_code", 10020}, {"flagset", 2}, {"repop_count", 5}}}}}},
    {"quest_repop_count_decrement", 1},
    {"quest_record_info", {{{"mission_code", 10030}, {"flagset", 1}, {"repop_count", 9}}}},
    {"reward_crew", {{{"crew_type_code", farmer_type}}}},
    {"group_level", {{"food", 3}}},
    {"defense_mission_parameter", {{"threat", 8}}},
    {"play_record_save_checkpoint", play_record},
    {"play_record_additional_130_checkpoint", json(std::vector<int>(23, 2))},
    {"order_progress_list", json::array()}};
  const auto saved = player.send("CMD_CHECKPOINT_SAVE", save);
  ASSERT_EQ(saved["result"], "NOERR") << saved.dump();
  // A size is asserted before an element is read, because indexing a const JSON array past its end
  // is undefined behaviour.
  ASSERT_EQ(saved["added_crew"].size(), 1u);
  // dump() turns the numeric id into the same digits the SQL column returns; an id sent as a JSON
  // string would keep its quotes and not match.
  EXPECT_EQ(saved["added_crew"][0]["unique_id"].dump(), members(player).front());

  const auto loaded = player.send("CMD_CHECKPOINT_LOAD");
  ASSERT_EQ(loaded["result"], "NOERR");
  EXPECT_EQ(loaded["inventory_player_info"]["energy"], 500);
  EXPECT_EQ(loaded["inventory_player_info"]["name_plate"], 7);
  EXPECT_EQ(base64::decode(loaded["inventory_user_info"]["archive_obtained"].get<std::string>()), archive);
  EXPECT_EQ(loaded["load_out_list"][0]["class_info"], 3);
  ASSERT_EQ(loaded["nonstackable_list"].size(), 1u);
  EXPECT_EQ(loaded["nonstackable_list"][0]["inventory_index"], 4);
  EXPECT_EQ(loaded["nonstackable_list"][0]["life"], 10);
  ASSERT_EQ(loaded["stackable_list"].size(), 1u);
  EXPECT_EQ(loaded["stackable_list"][0]["production_id"], 2000003);
  EXPECT_EQ(loaded["stackable_list"][0]["count"], 5);
  ASSERT_EQ(loaded["resource_list"].size(), 1u);
  EXPECT_EQ(loaded["resource_list"][0]["resource_id"], 1000001);
  // Map location 1 is the africa block and 0 the afghan one.
  const auto& africa = loaded["gimmick_save_info_africa"];
  EXPECT_EQ(africa["map_location"], 1);
  // The three bytes sent come back followed by a zero byte. The explicit length of 4 is needed,
  // since a plain literal would end the expected string at that zero.
  EXPECT_EQ(base64::decode(africa["instant"][0]["instant"].get<std::string>()).substr(0, 4), std::string("gim\0", 4));
  // The tail was sent inside gimmick_timer_info but is shown with the map named in the same save,
  // so the other map's tail stays 0.
  EXPECT_EQ(africa["resource_event_tail"], 5);
  EXPECT_EQ(loaded["gimmick_save_info_afghan"]["resource_event_tail"], 0);
  EXPECT_EQ(loaded["gimmick_timer_info"]["resource_timer_stock_africa"], 9);
  // The whole block must return unchanged, which also covers the fields the test did not touch.
  EXPECT_EQ(loaded["current_mission_info"], mission);
  const auto& story = loaded["story_unlock_info"];
  EXPECT_EQ(story["story_sequence_number"], 4);
  EXPECT_EQ(story["map_unlock_list"],
            json::parse(R"([{"location_index": 0, "map_unlock": [3, 100]}, {"location_index": 1, "map_unlock": [21903]}])"));

  // What the load does not show, in the rows.
  const auto story_record = server().player_column("story_unlock_info", player);
  // The two bytes 01 02 read as one little-endian number give 0x0201.
  EXPECT_EQ(value_at<std::uint16_t>(story_record, 1072), 0x0201); // the tips
  const auto mission_record = server().player_column("mission_info", player);
  EXPECT_EQ(value_at<std::uint8_t>(mission_record, 1062), 1);       // is_replay_mission
  EXPECT_EQ(value_at<std::uint32_t>(mission_record, 1064), 40010u); // replay_mission_id
  EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"]["food"], 12);
  // Mission 30020 has index 1; quest 10020 (index 1) opened and then lowered by one; quest 10030 (index 2)
  // recorded after the decrement.
  EXPECT_EQ(value_at<std::uint8_t>(base64::decode(server().player_column("mission_record_list", player)), 0), 2);
  const auto quests = base64::decode(server().player_column("quest_record_list", player));
  // Two bytes per quest, at index * 2: the high byte is the repop count, the low byte the flagset
  // shifted left by one with bit 0 set for an open quest. Quest 10020 was sent with count 5 and
  // flagset 2, so after the decrement it reads 0x0405.
  EXPECT_EQ(value_at<std::uint16_t>(quests, 2), (4 << 8) | ((2 << 1) | 1));
  // Reads 0x0903. Were the decrement applied after this record, the count would be 8.
  EXPECT_EQ(value_at<std::uint16_t>(quests, 4), (9 << 8) | ((1 << 1) | 1));
  // The length is given because the expected value contains zero bytes; the food level is the
  // fourth of the six.
  EXPECT_EQ(base64::decode(server().player_column("crew_levels", player)), std::string("\0\0\0\3\0\0", 6));
  const auto defense = base64::decode(server().player_column("defense_mission_info", player));
  EXPECT_EQ(value_at<std::uint32_t>(defense, 0), 9360u); // the mining machine's life, kept
  EXPECT_EQ(value_at<std::uint32_t>(defense, 8), 8u);    // threat
  const auto play = server().player_column("player_play_record", player);
  // Entry 0 of the list, sent as 1, is not stored. Entry 1, sent as 2, is in counter 1 at byte 4,
  // and entry 91, sent as 92, in counter 91.
  EXPECT_EQ(value_at<std::uint32_t>(play, 0), 0u); // the checkpoint's values start at counter 1
  EXPECT_EQ(value_at<std::uint32_t>(play, 4), 2u);
  EXPECT_EQ(value_at<std::uint32_t>(play, 91 * 4), 92u);
  EXPECT_EQ(value_at<std::uint32_t>(play, 194 * 4), 2u);
}

TEST_P(checkpoint, an_error_after_the_inventory_save_keeps_that_save_and_nothing_after_it)
{
  auto player = server().player_client();
  // Locations 0 and 1 are the accepted ones. These lie just outside on either side, and the last
  // has the right digit but the wrong JSON type.
  for (const json& location : {json(2), json(-1), json("0")})
  {
    SCOPED_TRACE(location.dump());
    EXPECT_EQ(without_msgid(player.send("CMD_CHECKPOINT_SAVE",
                                        {{"inventory_player_info_save", {{"energy", 500}, {"name_plate", 7}}},
                                         {"gimmick_save_info", {{"map_location", location}}}})),
              json({{"result", "ERR_INVALIDARG"}}));
    const auto loaded = player.send("CMD_CHECKPOINT_LOAD");
    EXPECT_EQ(loaded["inventory_player_info"]["energy"], 500);
    EXPECT_EQ(loaded["inventory_player_info"]["name_plate"], 7);
    EXPECT_EQ(header_name_plate(player), 7);
    // Clears the stored inventory, so the next location has to store it again and cannot pass on
    // what this round left behind.
    server().exec("UPDATE players SET player_inventory = NULL WHERE player_id = ?", player.player_id());
  }

  // A bad part in the middle: the inventory save stays, the steps before the bad part are undone with it.
  const auto base_before = player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"];
  // Compared as raw columns, so a change to any byte shows, including the tips, which share this
  // column with the story.
  const auto story_before = server().player_column("story_unlock_info", player);
  const auto levels_before = server().player_column("crew_levels", player);
  // Valid parts that would each change one of the three snapshots. If the server kept a step
  // before the bad part, a comparison below would fail.
  const json middle = {{"base_resource", {{{"food", 33}}}},
                       {"story_unlock_info", {{"story_sequence_number", 9}}},
                       {"group_level", {{"food", 4}}}};
  // The last two entries pair a readable part with a malformed one, so a partial write of the
  // readable half would be noticed as well.
  const json bad_parts[] = {
    {{"current_mission_info", {{"life", 1}}}},                                 // without its tables
    {{"replay_mission_info", {{{"replay_mission_id", -1}}}}},                  // a number that does not fit
    {{"tips_open_info", {{{"data", "AQ=="}}}}, {"story_unlock_info", json::array()}}, // a story that is no object
    {{"gimmick_timer_info", json::array({1})}, {"gimmick_save_info", {{"map_location", 0}}}},
  };
  // Goes up by one per round, so a load that still shows the previous round's inventory is caught.
  std::uint32_t energy = 600;
  for (const auto& bad : bad_parts)
  {
    SCOPED_TRACE(bad.dump());
    auto save = middle;
    // update() replaces whole top-level keys: a story_unlock_info in the bad part takes the place
    // of the valid one from middle, it is not merged into it.
    save.update(bad);
    save["inventory_player_info_save"] = {{"energy", energy}};
    EXPECT_EQ(without_msgid(player.send("CMD_CHECKPOINT_SAVE", save)), json({{"result", "ERR_INVALIDARG"}}));
    EXPECT_EQ(player.send("CMD_CHECKPOINT_LOAD")["inventory_player_info"]["energy"], energy);
    EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"], base_before);
    EXPECT_EQ(server().player_column("story_unlock_info", player), story_before);
    EXPECT_EQ(server().player_column("crew_levels", player), levels_before);
    ++energy;
  }

  // An inventory save that is refused stores nothing, later parts included.
  auto refused = middle;
  // The loadouts belong to the inventory save, so refusing this one also drops the energy sent
  // beside it.
  refused["load_out_list"] = {loadout(9, 1)};
  refused["inventory_player_info_save"] = {{"energy", 1}};
  EXPECT_EQ(without_msgid(player.send("CMD_CHECKPOINT_SAVE", refused)), json({{"result", "ERR_INVALIDARG"}}));
  // The loop left energy one above the last value stored: 600 to 603 were saved and energy is now
  // 604, so 603 is expected and not the refused 1.
  EXPECT_EQ(player.send("CMD_CHECKPOINT_LOAD")["inventory_player_info"]["energy"], energy - 1);
  EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"], base_before);
}

TEST_P(checkpoint, a_gimmick_save_without_timer_info_resets_that_maps_tails_and_keeps_the_timers)
{
  auto player = server().player_client();
  // Four different numbers, so swapped fields would show. The event tail is added to a copy,
  // because the load reports it with its map and not among the timers.
  const json timers = {{"resource_timer_global_afghan", 511},
                       {"resource_timer_global_africa", 512},
                       {"resource_timer_stock_afghan", 513},
                       {"resource_timer_stock_africa", 514}};
  auto timer_info = timers;
  timer_info["resource_event_tail"] = 61;
  // This save and the next give both maps the tail 61. Without that, the zero expected for one map
  // and the 61 kept for the other would prove nothing.
  ASSERT_EQ(player.send("CMD_CHECKPOINT_SAVE", {{"gimmick_save_info", {{"map_location", 1}}},
                                                {"gimmick_timer_info", timer_info}})["result"],
            "NOERR");
  ASSERT_EQ(player.send("CMD_CHECKPOINT_SAVE", {{"gimmick_save_info", {{"map_location", 0}}},
                                                {"gimmick_timer_info", timer_info}})["result"],
            "NOERR");

  // No timer info this time: africa's tail falls from 61 to 0, while afghan's tail and the four
  // timers stay.
  ASSERT_EQ(player.send("CMD_CHECKPOINT_SAVE", {{"gimmick_save_info", {{"map_location", 1}}}})["result"], "NOERR");
  const auto loaded = player.send("CMD_CHECKPOINT_LOAD");
  EXPECT_EQ(loaded["gimmick_timer_info"], timers);
  EXPECT_EQ(loaded["gimmick_save_info_africa"]["resource_event_tail"], 0);
  EXPECT_EQ(loaded["gimmick_save_info_afghan"]["resource_event_tail"], 61);
}

TEST_P(checkpoint, reward_crew_stops_at_thirty_members_and_deaths_and_updates_touch_only_the_players_crew)
{
  auto player = server().player_client();
  for (int i = 0; i < 29; ++i)
  {
    seed_member(player);
  }
  const json recruit = {{"crew_type_code", farmer_type}};
  // With 29 members there is room for one of the three recruits. The surplus is dropped without an
  // error, and the reply lists the one that was added.
  const auto added = player.send("CMD_CHECKPOINT_SAVE", {{"reward_crew", {recruit, recruit, recruit}}});
  EXPECT_EQ(added["result"], "NOERR");
  EXPECT_EQ(added["added_crew"].size(), 1u);
  EXPECT_EQ(members(player).size(), 30u);

  auto other = server().player_client();
  const auto a = seed_member(other);
  const auto b = seed_member(other);
  const auto c = seed_member(other);
  // Belongs to the first player, whose crew is already full; the direct insert makes it the 31st
  // row.
  const auto stranger = seed_member(player);
  // The died list holds the ids as an integer, as text and as a floating-point number with a whole
  // value. The first and last are removed, the text one is passed over without an error. The
  // update names another player's member, which also answers NOERR.
  EXPECT_EQ(without_msgid(other.send("CMD_CHECKPOINT_SAVE", {{"crew_died_list", {a, std::to_string(b), c * 1.0}},
                                                             {"crew_update_list", {{{"unique_id", stranger},
                                                                                    {"life", 5}}}}}))["result"],
            "NOERR");
  EXPECT_EQ(members(other), std::vector<std::string>{std::to_string(b)});
  // Still the seeded 100 and not the 5 that was sent, so the foreign row was not touched.
  EXPECT_EQ(server().column("SELECT life FROM crew_members WHERE member_id = ?", stranger),
            std::vector<std::string>{"100"});
}

TEST_P(checkpoint, the_load_shows_no_loadouts_for_an_account_without_slots_and_at_most_nine)
{
  auto player = server().player_client();
  // A count of 0 gives null, not an empty list; 12 is cut to nine loadouts with indexes 0 to 8.
  for (const auto& [count, shown] : {std::pair{0u, json(nullptr)}, std::pair{12u, json(9)}})
  {
    server().exec("UPDATE users SET loadout_count = ? WHERE user_id = ?", count, player.user_id());
    const auto loaded = player.send("CMD_CHECKPOINT_LOAD");
    ASSERT_EQ(loaded["result"], "NOERR");
    if (shown.is_null())
    {
      EXPECT_TRUE(loaded["load_out_list"].is_null());
    }
    else
    {
      ASSERT_EQ(loaded["load_out_list"].size(), 9u);
      EXPECT_EQ(loaded["load_out_list"][8]["index"], 8);
    }
  }
}

// TEST_P cases run only for a suite that has been instantiated, so the fixture has to be named
// here.
QBX_SERVER_TEST_SUITE(checkpoint);
