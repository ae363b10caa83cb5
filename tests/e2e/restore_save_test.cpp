/*
 * Checks what CMD_RESTORE_SAVE takes from a save handed in by the client, and what it leaves
 * alone. State is prepared with ordinary commands or written to the database, the restore is sent,
 * and the outcome is read through CMD_MISSION_PROGRESS_LOAD or from the tables. Parts that do not
 * read are skipped while the reply stays NOERR, so the stored data and not the reply shows what
 * happened. The last test turns the setting off on a server of its own.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/mission_gimmick.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/cryptography.hpp"

// The save restore against the built-in data: unique crew type 3400001, base defense missions 50500 to 51010,
// missions 30010 to 30030, quests 10010 to 10030.
namespace
{
  using nlohmann::json;
  using test_e2e::without_msgid;

  const json ok = {{"result", "NOERR"}};

  class restore_save : public test_e2e::server_suite<restore_save>
  {
  protected:
    // Lists only teams with info_status 1. The count helper below looks at all rows, so using both
    // also finds leftover teams of another status.
    std::vector<std::string> teams(const test_game::client& player)
    {
      return server().column("SELECT team_index FROM deployment_teams WHERE f_player_id = ? AND info_status = 1 "
                             "ORDER BY team_index",
                             player.player_id());
    }

    std::string count(const char* table, const test_game::client& player)
    {
      // A table name cannot be bound as a parameter, so it is joined into the statement; the
      // callers pass literals.
      return server().column(std::string("SELECT COUNT(*) FROM ") + table + " WHERE f_player_id = ?",
                             player.player_id()).at(0);
    }

    static json restore(test_game::client& player, json fields)
    {
      return without_msgid(player.send("CMD_RESTORE_SAVE", std::move(fields)));
    }

    static json progress(test_game::client& player)
    {
      return without_msgid(player.send("CMD_MISSION_PROGRESS_LOAD"));
    }
  };
}

TEST_P(restore_save, the_teams_are_made_anew_within_one_to_five)
{
  // The account's team_count is held between one and five: 0 gives one team, 3 gives three and 7
  // gives five.
  const struct
  {
    int team_count;
    std::vector<std::string> teams;
  } cases[] = {{0, {"0"}}, {3, {"0", "1", "2"}}, {7, {"0", "1", "2", "3", "4"}}};
  for (const auto& c : cases)
  {
    auto player = server().player_client();
    server().exec("UPDATE users SET team_count = ? WHERE user_id = ?", c.team_count, player.user_id());
    // The teams are made even though the request carries no part of a save.
    EXPECT_EQ(restore(player, json::object()), ok);
    EXPECT_EQ(teams(player), c.teams) << c.team_count;
    // The list above could match while old rows remained beside the new ones; the total rules that
    // out.
    EXPECT_EQ(count("deployment_teams", player), std::to_string(c.teams.size()));
  }
}

TEST_P(restore_save, the_crew_takes_at_most_thirty_members_and_teams_go_before_it)
{
  auto player = server().player_client();
  json members = json::array();
  // Five more than the limit, so the entries at positions 30 to 34 are never taken.
  for (int i = 0; i < 35; ++i)
  {
    members.push_back({{"nickname", ""}, {"life", 100 + i}});
  }
  // This and the entries at 4 and 5 are dropped but still count towards the thirty: 30 - 3 = 27.
  // No member from beyond position 29 moves up to fill the gap.
  members[2] = {{"unique_index", 12345}}; // not a unique crew member
  // The one unique index here that the built-in data knows; it is stored as the member_type
  // queried below.
  members[3] = {{"unique_index", 3400001}};
  members[4] = {{"life", -1}};            // does not read
  members[5] = "x";
  EXPECT_EQ(restore(player, {{"crew", {{"crew_list", members}, {"group_level", {{"develop", 4}}}}}}), ok);
  EXPECT_EQ(count("crew_members", player), "27"); // the first 30, less three
  EXPECT_EQ(server().column("SELECT COUNT(*) FROM crew_members WHERE f_player_id = ? AND member_type = 3400001",
                            player.player_id()).at(0),
            "1");

  // A member placed in a team: the restore empties the teams before it removes the crew.
  const auto member = server().column("SELECT MIN(member_id) FROM crew_members WHERE f_player_id = ?",
                                      player.player_id()).at(0);
  server().exec("UPDATE crew_members SET current_group = 7 WHERE member_id = ?", std::stoull(member));
  // The player has a single team row, as the team count was not raised, so this statement and the
  // checks on crew_id_01 concern one row.
  server().exec("UPDATE deployment_teams SET crew_id_01 = ? WHERE f_player_id = ?", std::stoull(member),
                player.player_id());
  // Confirms that the team really refers to the member; otherwise the restore below would have
  // nothing to empty and the test would prove nothing.
  ASSERT_EQ(server().column("SELECT crew_id_01 FROM deployment_teams WHERE f_player_id = ?", player.player_id()),
            (std::vector<std::string>{member}));
  // An empty list is a valid crew and removes every member, unlike an object in its place, which
  // the next test shows to be skipped.
  EXPECT_EQ(restore(player, {{"crew", {{"crew_list", json::array()}}}}), ok);
  EXPECT_EQ(count("crew_members", player), "0");
  EXPECT_EQ(server().column("SELECT crew_id_01 FROM deployment_teams WHERE f_player_id = ?", player.player_id()),
            (std::vector<std::string>{""}));
}

TEST_P(restore_save, parts_of_the_wrong_kind_are_skipped)
{
  auto player = server().player_client();
  EXPECT_EQ(restore(player, {{"player_list", {{"player_list", {{{"name_plate", 70000}}}}}}}), ok);
  // The value is kept in sixteen bits: 70000 - 65536 = 4464. It also gives the later checks a
  // nameplate that differs from the initial 0.
  EXPECT_EQ(server().player_column("nameplate", player), "4464");
  // Building and avatar are noted before the bad requests, since their initial content is not
  // spelled out here.
  const auto building = server().player_column("building_info_afghan", player);
  const auto avatar = server().player_column("avatar", player);
  // A negative or fractional nameplate is skipped, not wrapped or rounded, and an empty player
  // list changes nothing. The other entries put a container or element of the wrong kind where a
  // part is expected.
  const json skipped[] = {
    {{"player_list", {{"player_list", {{{"name_plate", -1}}}}}}},
    {{"player_list", {{"player_list", {{{"name_plate", 3.5}}}}}}},
    {{"player_list", {{"player_list", json::array()}}}},
    {{"building", {"x"}}},
    {{"building", json::object()}},
    {{"avatar", {{"avatar", json::array()}}}},
    {{"crew", {{"crew_list", json::object()}}}},
    {{"mission_progress", json::array()}},
  };
  for (const auto& fields : skipped)
  {
    EXPECT_EQ(restore(player, fields), ok) << fields;
  }
  EXPECT_EQ(server().player_column("nameplate", player), "4464");
  EXPECT_EQ(server().player_column("building_info_afghan", player), building);
  EXPECT_EQ(server().player_column("avatar", player), avatar);
}

TEST_P(restore_save, the_progress_takes_back_what_the_progress_load_shows)
{
  // A played character: records, statuses and lists written by the commands.
  auto source = server().player_client();
  // Every list has its own fill value, so a mix-up between two of them would show in the
  // comparison at the end.
  const json status = {{"life", 77},          {"oxygen", 5},           {"injury_part", json(8, 1)},
                       {"injury_recovery_time", json(32, 2)}, {"vars", "AQID"}};
  ASSERT_EQ(without_msgid(source.send(
              "CMD_MISSION_END",
              {{"story_unlock_info", {{"demo_open_flag", 3}, {"story_sequence_number", 6}}},
               {"mission_record_info", {{"clear_flag", 1}, {"mission_code", 30020}}},
               {"open_list", {{"mission_code_list", {30030}},
                              {"quest_mission_code_list", {{{"mission_code", 10010}, {"flagset", 5}}}}}}}))["result"],
            "NOERR");
  ASSERT_EQ(without_msgid(source.send("CMD_FLAG_MISSION_START", {{"current_mission_info", status}})), ok);
  ASSERT_EQ(without_msgid(source.send("CMD_MISSION_DEFENSE_MISSION_START",
                                      {{"defense_mission_parameter", {{"threat", 9}, {"attack_time", 2}}}})),
            ok);
  ASSERT_EQ(without_msgid(source.send("CMD_COMMUNICATION_GESTURE_SLOT_SAVE",
                                      {{"communication_gesture_slot",
                                        {{"communication_slot", json(16, 3)},
                                         {"communication_type", json(16, 4)},
                                         {"gesture_slot", json(16, 5)}}}})),
            ok);
  // Set directly in the database. The target below gets the loadout count in the same way but not
  // the user_flag, so its flag can only come from the restore.
  server().exec("UPDATE users SET user_flag = 12, loadout_count = 3 WHERE user_id = ?", source.user_id());
  auto shown = progress(source);
  ASSERT_EQ(shown["result"], "NOERR");
  // From here the loaded progress is edited before it is handed back, adding values that the
  // commands above did not produce.
  shown["story_unlock_info"]["map_unlock_list"][1]["map_unlock"] = {5, 21903};
  // The text keeps its full length of 2 + 169 + 1 = 172 characters, the same as the 171 + 1
  // expected for cleared tips in the next test.
  shown["tips_open_info"]["data"] = "/w" + std::string(169, 'A') + "="; // the first tip opened
  shown["play_record_player"][4] = 40;
  // The two records differ in the mission code alone: 50510 lies within the base defense missions
  // 50500 to 51010, and 12345 does not.
  shown["defense_mission_record_info_list"] = {
    {{"clear_rank", 1}, {"cleared", 1}, {"iris_score", 700}, {"mission_code", 50510}, {"waves", 3}},
    {{"clear_rank", 1}, {"cleared", 1}, {"iris_score", 700}, {"mission_code", 12345}, {"waves", 3}}};

  const json coop = {{"clear_rank", 2}, {"iris_score", 800}, {"mission_code", 20010}, {"personal_score", 90},
                     {"rescue", 1}, {"waves", 4}};
  json no_coop_mission = coop;
  no_coop_mission["mission_code"] = 12345;
  shown["coop_embedded_mission_record_info_list"] = {coop, no_coop_mission};
  json event_coop = coop;
  event_coop["mission_code"] = 20020;
  shown["coop_event_mission_record_info_list"] = {event_coop};

  auto target = server().player_client();
  // Both accounts need the same number of loadouts, or the load_out_list of the two loads could
  // not be compared.
  server().exec("UPDATE users SET loadout_count = 3 WHERE user_id = ?", target.user_id());
  EXPECT_EQ(restore(target, {{"mission_progress", shown}}), ok);
  const auto restored = progress(target);
  // Compared key by key with the edited progress, because some keys are expected to differ:
  // records with an unknown mission code are dropped on the way.
  for (const char* key :
       {"bgm_my_list", "battle_pack_list", "communication_gesture_slot", "current_mission_info",
        "defense_mission_parameter", "defense_mission_record_info_list", "gimmick_save_info_afghan",
        "gimmick_save_info_africa", "gimmick_timer_info", "inventory_player_info", "inventory_user_info",
        "load_out_list",
        "mission_record_info_list", "nonstackable_list", "play_record_player", "play_record_player_additional_130",
        "quest_record_info_list", "resource_list", "stackable_list", "story_unlock_info", "tips_open_info",
        "user_flag"})
  {
    if (std::string(key) == "defense_mission_record_info_list")
    {
      EXPECT_EQ(restored[key], json::array({shown[key][0]})) << key; // a code of no base defense is left out
      continue;
    }
    EXPECT_EQ(restored[key], shown[key]) << key;
  }
  EXPECT_EQ(restored["coop_embedded_mission_record_info_list"], json::array({coop})); // no co-op mission 12345
  EXPECT_EQ(restored["coop_event_mission_record_info_list"], shown["coop_event_mission_record_info_list"]);
  EXPECT_EQ(restored["defense_mission_status"]["mining_machine_life"], 9360);
  // Fixed numbers in addition to the comparison above, which would also pass if both characters
  // had only default values. The 6 and the 77 are what the source sent at the start.
  EXPECT_EQ(restored["story_unlock_info"]["story_sequence_number"], 6);
  EXPECT_EQ(restored["current_mission_info"]["life"], 77);
}

TEST_P(restore_save, an_empty_progress_clears_the_gimmicks_and_the_defense_state_only)
{
  auto player = server().player_client();
  ASSERT_EQ(without_msgid(player.send("CMD_MISSION_DEFENSE_MISSION_START",
                                      {{"defense_mission_parameter", {{"threat", 9}}}})),
            ok);
  ASSERT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_START", {{"story_sequence_number", 4}})), ok);
  // Starts with all fields zero and sets one timer, so the later check for zero has something to
  // clear. The structure is stored as base64 of its bytes.
  database::players::gimmick_info_t gimmicks{};
  gimmicks.timers.resource_timer_stock_africa = 7;
  server().exec("UPDATE players SET gimmick_info = ? WHERE player_id = ?",
                utils::cryptography::base64::encode(&gimmicks, sizeof(gimmicks)), player.player_id());
  const auto before = progress(player);
  // Without these values in place beforehand, finding zeros after the restore would say nothing.
  ASSERT_EQ(before["defense_mission_parameter"]["threat"], 9);
  ASSERT_EQ(before["gimmick_timer_info"]["resource_timer_stock_africa"], 7);

  // A mission status without a story record is not restored; a map list of location 2 is skipped; a loadout of
  // index 9 is skipped and the others become zero; 190 play record values store nothing.
  json status = before["current_mission_info"];
  status["life"] = 55;
  // The reply is still NOERR although the mission status is ignored and the play records, 190 and
  // 46 values long, leave what the load shows unchanged.
  EXPECT_EQ(restore(player, {{"mission_progress",
                              {{"current_mission_info", status},
                               {"load_out_list", {{{"index", 9}}}},
                               {"play_record_player", json(190, 1)},
                               {"play_record_player_additional_130", json(46, 1)}}}}),
            ok);
  const auto after = progress(player);
  EXPECT_EQ(after["current_mission_info"], before["current_mission_info"]);
  // The request holds no defense parameter, and a missing one is reset to zero: the threat of 9 is
  // gone. The story and the play record, by contrast, keep their old values.
  EXPECT_EQ(after["defense_mission_parameter"],
            (json{{"attack_time", 0}, {"flag", 0}, {"threat", 0}, {"threat_threshold", 0}}));
  EXPECT_EQ(after["gimmick_timer_info"], (json{{"resource_timer_global_afghan", 0},
                                               {"resource_timer_global_africa", 0},
                                               {"resource_timer_stock_afghan", 0},
                                               {"resource_timer_stock_africa", 0}}));
  EXPECT_EQ(after["story_unlock_info"], before["story_unlock_info"]);
  EXPECT_EQ(after["play_record_player"], before["play_record_player"]);
  // The column must hold exactly 9 * 522 = 4698 zero bytes. Building the string from a count keeps
  // them, where a literal would end at its first zero.
  EXPECT_EQ(server().player_column("loadout_list", player), std::string(9 * 522, '\0'));

  // The same mission status as before, now accompanied by a story record, which is what lets it be
  // restored.
  EXPECT_EQ(restore(player, {{"mission_progress",
                              {{"story_unlock_info",
                                {{"story_sequence_number", 1},
                                 {"map_unlock_list", {{{"location_index", 2}, {"map_unlock", {1}}},
                                                      {{"location_index", 0}, {"map_unlock", {7}}}}}}},
                               {"current_mission_info", status}}}}),
            ok);
  const auto story = progress(player);
  EXPECT_EQ(story["current_mission_info"]["life"], 55);
  EXPECT_EQ(story["story_unlock_info"]["story_sequence_number"], 1);
  // Location 0 gets its list, location 2 does not appear, and location 1 is shown empty although
  // the request did not name it.
  EXPECT_EQ(story["story_unlock_info"]["map_unlock_list"],
            (json{{{"location_index", 0}, {"map_unlock", {7}}},
                  {{"location_index", 1}, {"map_unlock", json::array()}}}));
  EXPECT_EQ(story["tips_open_info"]["data"], std::string(171, 'A') + "=");
}

TEST_P(restore_save, without_the_setting_nothing_is_restored)
{
  // The setting applies to a whole server, so the test starts its own and the shared one keeps
  // allowing restores.
  auto own = start_own({.config = {{"vars", {{"allow_save_restore", false}}}}});
  auto player = own->player_client();
  // A restore that got through would leave three teams, so the single team counted below shows
  // that it stopped before touching them.
  own->exec("UPDATE users SET team_count = 3 WHERE user_id = ?", player.user_id());
  EXPECT_EQ(without_msgid(player.send("CMD_RESTORE_SAVE", {{"player_list", {{"player_list", {{{"name_plate", 9}}}}}}})),
            (json{{"result", "ERR_PERMISSION_DENIED"}}));
  EXPECT_EQ(own->column("SELECT COUNT(*) FROM deployment_teams WHERE f_player_id = ?", player.player_id()).at(0),
            "1");
  // The request asked for 9; the initial 0 shows that the refusal came before any field was
  // stored.
  EXPECT_EQ(own->column("SELECT nameplate FROM players WHERE player_id = ?", player.player_id()).at(0), "0");
}

QBX_SERVER_TEST_SUITE(restore_save);
