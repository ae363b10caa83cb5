/*
 * Drives the mission commands through a game client against a running server and checks both the
 * reply and what got stored. The usual pattern is a pair: a command is sent and its answer
 * compared whole, then a progress load shows the effect. A NOERR alone proves little, because
 * several commands give it while they ignore part of what was sent. The refusal test compares the
 * raw database columns instead, so that nothing the load leaves out can hide a write. Within a
 * test the commands build on the state left by the earlier ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "database/statement.hpp"
#include "database/tables/player_records/mission_gimmick.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"

// The mission commands and the progress load against the built-in mission list: missions 30010, 30020, 30030
// (indexes 0 to 2), quests 10010, 10020, 10030, replay missions 40010 and 40020.
namespace
{
  using nlohmann::json;
  using test_e2e::without_msgid;
  namespace players = database::players;

  // Compared with the whole reply once the msgid is off, so an extra key in the answer fails a
  // test just as a wrong result does.
  const json ok = {{"result", "NOERR"}};
  const json invalid = {{"result", "ERR_INVALIDARG"}};

  // The reward summary of a mission end with an empty present box.
  const json empty_reward = {{"battle_pack_list", json::array()}, {"energy", 0},
                             {"expire_date", 0},                  {"kub_boost_flag", 0},
                             {"nonstackable_list", json::array()}, {"present_box_num", 0},
                             {"present_list", json::array()},     {"recipe_list", json::array()},
                             {"resources_list", json::array()},   {"stackable_list", json::array()},
                             {"text_id", 891818793}};

  // Gives the tests the shared server through server(), and helpers that bring replies and rows
  // into a form that compares with one EXPECT_EQ.
  class mission_commands : public test_e2e::server_suite<mission_commands>
  {
  protected:
    // The progress columns the commands write, as stored.
    std::string progress_columns(const test_game::client& player)
    {
      // Joins the columns into one string so that a change in any of them shows in a single
      // comparison. The bar keeps neighbours apart: without it "ab" then "c" would look the same
      // as "a" then "bc".
      std::string all;
      for (const char* column : {"mission_info", "story_unlock_info", "mission_record_list", "quest_record_list",
                                 "replay_info_list", "defense_mission_info"})
      {
        all += server().player_column(column, player);
        all += '|';
      }
      return all;
    }

    // The msgid is taken off here so that two loads can be compared as whole objects.
    static json progress(test_game::client& player)
    {
      return without_msgid(player.send("CMD_MISSION_PROGRESS_LOAD"));
    }

    // A whole "current_mission_info": the merge refuses one without its injury tables and variables.
    static json status(const int life)
    {
      // json(8, 0) with parentheses is the count-and-value constructor: an array of eight zeros.
      // Braces would give the two-element array [8, 0], which is too short for the injury table.
      return {{"life", life}, {"injury_part", json(8, 0)}, {"injury_recovery_time", json(32, 0)}, {"vars", ""}};
    }

    static json mission_record(const std::uint32_t code, const int cleared)
    {
      // The fields other than the code and the clear flag are 0 because no test here sends a rank,
      // time or score. The order of the keys does not matter, since JSON objects compare by key.
      return {{"clear_flag", cleared}, {"clear_rank", 0}, {"clear_time", 0}, {"mission_code", code},
              {"new_flag", 0},         {"score", 0}};
    }
  };
}

TEST_P(mission_commands, bad_requests_answer_invalidarg_and_write_nothing)
{
  auto player = server().player_client();
  // Stores a 3 first. The number only rises, so a refused case below that stored its 5 or 9 all
  // the same would change the columns.
  EXPECT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_START", {{"story_sequence_number", 3}})), ok);
  const auto before = progress_columns(player);

  // A status whose injury table is not 8 entries does not read: the merge refuses it.
  const json bad_status = {{"life", 5}, {"injury_part", {1, 2}}};
  // Covers missing fields, wrong JSON types and values just outside a range: difficulty at -1 and
  // 256, and flag at 4294967296, which is 2^32 and one more than 32 unsigned bits hold. 30010 is a
  // known mission but no replay mission, so the replay end refuses it like the unknown 99999.
  const struct
  {
    const char* msgid;
    json fields;
  } cases[] = {
    {"CMD_MISSION_START", json::object()},
    {"CMD_MISSION_START", {{"current_mission_info", json::object()}}},
    {"CMD_MISSION_START", {{"story_sequence_number", 5}}},
    {"CMD_MISSION_START", {{"current_mission_info", json::object()}, {"story_sequence_number", 5.0}}},
    {"CMD_MISSION_START", {{"current_mission_info", json::object()}, {"story_sequence_number", -1}}},
    {"CMD_MISSION_START", {{"current_mission_info", json::object()}, {"story_sequence_number", "5"}}},
    {"CMD_MISSION_START", {{"current_mission_info", json::array()}, {"story_sequence_number", 5}}},
    {"CMD_MISSION_OPEN", json::object()},
    {"CMD_MISSION_OPEN", {{"open_list", json::array()}}},
    {"CMD_FLAG_MISSION_START", {{"current_mission_info", bad_status}, {"story_sequence_number", 9}}},
    {"CMD_FLAG_MISSION_END", {{"current_mission_info", bad_status}, {"story_sequence_number", 9},
                              {"mission_record_info", {{"clear_flag", 1}, {"mission_code", 30010}}}}},
    {"CMD_QUEST_END", {{"current_mission_info", bad_status}, {"story_sequence_number", 9},
                       {"quest_record_info", {{{"mission_code", 10010}}}}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 99999}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 30010}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 40010}, {"difficulty", -1}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 40010}, {"difficulty", 256}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 40010}, {"is_clear", true}}},
    {"CMD_MISSION_REPLAY_END", {{"mission_code", 40010.5}}},
    {"CMD_MISSION_DEFENSE_MISSION_START", json::object()},
    {"CMD_MISSION_DEFENSE_MISSION_START", {{"defense_mission_parameter", json::array()}}},
    {"CMD_MISSION_DEFENSE_MISSION_START", {{"defense_mission_parameter", {{"threat", -1}}}}},
    {"CMD_MISSION_DEFENSE_MISSION_START", {{"defense_mission_parameter", {{"flag", 4294967296}}}}},
  };
  // The cases run one after the other on the same player, and several share a message id, so the
  // fields are printed too to tell which one failed.
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)), invalid) << c.msgid << " " << c.fields;
  }
  // Compared once after all the cases: a difference here means that one of them wrote, not which
  // one.
  EXPECT_EQ(progress_columns(player), before);

  auto anonymous = server().client();
  // Without a login the answer is about the session, not the arguments. The parentheses around the
  // json are needed because the preprocessor would split the macro's arguments at the comma inside
  // the braces.
  EXPECT_EQ(without_msgid(anonymous.send("CMD_MISSION_PROGRESS_LOAD")), (json{{"result", "ERR_INVALID_SESSION"}}));
}

TEST_P(mission_commands, story_sequence_numbers_only_rise_and_status_replace_clears_the_replay_part)
{
  auto player = server().player_client();
  // A stored status with a replay part.
  players::mission_info_t stored{};
  stored.life = 40;
  stored.replay.is_replay_mission = 1;
  stored.replay.replay_mission_id = 40020;
  // Writes the struct's bytes straight into the row, so the test has a replay part to lose without
  // playing a replay first.
  server().exec("UPDATE players SET mission_info = ? WHERE player_id = ?",
                database::blob_view(&stored, sizeof(stored)), player.player_id());

  // A real is taken by the flag mission commands (truncated), refused by the story mission start.
  EXPECT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_START",
                                      {{"story_sequence_number", 5.0}, {"current_mission_info", status(7)}})),
            ok);
  auto state = progress(player);
  EXPECT_EQ(state["story_unlock_info"]["story_sequence_number"], 5);
  EXPECT_EQ(state["current_mission_info"]["life"], 7);
  // The replay part survives although the life changed from 40 to 7: the flag mission start merges
  // the status into the stored one.
  EXPECT_EQ(state["replay_mission_info"]["is_replay_mission"], 1);
  EXPECT_EQ(state["replay_mission_info"]["replay_mission_id"], 40020);

  // A lower number leaves the stored one; a string is ignored.
  EXPECT_EQ(without_msgid(player.send("CMD_QUEST_END", {{"story_sequence_number", 4}})), ok);
  EXPECT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_END", {{"story_sequence_number", "9"}})), ok);
  // One load settles both requests: 4 is below the stored 5, and "9" would have raised it had the
  // string been read as a number.
  EXPECT_EQ(progress(player)["story_unlock_info"]["story_sequence_number"], 5);

  // The story mission start replaces the status from zero, also when a part of it does not read.
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_START",
                                      {{"current_mission_info", {{"life", 9}, {"injury_part", {1}}}},
                                       {"story_sequence_number", 8}})),
            ok);
  state = progress(player);
  EXPECT_EQ(state["story_unlock_info"]["story_sequence_number"], 8);
  // The life is taken although the one-entry injury table beside it does not read. The flag
  // mission start refuses a status with such a table as a whole.
  EXPECT_EQ(state["current_mission_info"]["life"], 9);
  // The 1 and the 40020 written at the start are gone, which tells a replace from the merge seen
  // above.
  EXPECT_EQ(state["replay_mission_info"]["is_replay_mission"], 0);
  EXPECT_EQ(state["replay_mission_info"]["replay_mission_id"], 0);

  // The mission end replaces it too and takes the story record's fields.
  const auto end = without_msgid(player.send(
    "CMD_MISSION_END", {{"current_mission_info", {{"life", 3}}},
                        {"story_unlock_info", {{"demo_open_flag", 2}, {"story_sequence_number", 12}}}}));
  EXPECT_EQ(end, (json{{"result", "NOERR"}, {"reward", empty_reward}}));
  state = progress(player);
  EXPECT_EQ(state["current_mission_info"]["life"], 3);
  EXPECT_EQ(state["story_unlock_info"]["demo_open_flag"], 2);
  // Here the number comes inside story_unlock_info, not beside the status. 12 is above the stored
  // 8, so this does not show what a lower number would do.
  EXPECT_EQ(state["story_unlock_info"]["story_sequence_number"], 12);
}

TEST_P(mission_commands, mission_and_quest_records_take_the_listed_and_cleared_missions)
{
  auto player = server().player_client();
  // A record entry that does not read ("clear_flag" is a number) or names no mission sets nothing.
  for (const json& entry : {json{{"clear_flag", true}, {"mission_code", 30010}}, json{{"mission_code", 70000}},
                            json{{"mission_code", 12345}}})
  {
    // The answer is NOERR even when the entry sets nothing, so only the empty record list below
    // shows that it was ignored. 70000 is above 65535, the most that 16 bits hold; 12345 fits but
    // is not in the mission list.
    EXPECT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_END", {{"mission_record_info", entry}})), ok) << entry;
  }
  // An empty object is a valid open list that opens nothing, while an empty array in its place is
  // refused.
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_OPEN", {{"open_list", json::object()}})), ok);
  EXPECT_EQ(progress(player)["mission_record_info_list"], json::array());

  // Both steps of a mission end are stored together; the open list skips what is not a non-negative integer and
  // takes the low 16 bits (95546 is 30010).
  const auto end = without_msgid(player.send(
    "CMD_MISSION_END",
    {{"mission_record_info", {{"clear_flag", 1}, {"mission_code", 30020}}},
     {"open_list",
      {{"mission_code_list", {-5, 3.5, "30030", 95546, nullptr}},
       {"quest_mission_code_list",
        {{{"mission_code", 10020}, {"flagset", 2}, {"repop_count", 3}}, {{"mission_code", 1}}, "x"}}}}}));
  EXPECT_EQ(end, (json{{"result", "NOERR"}, {"reward", empty_reward}}));
  auto state = progress(player);
  // The records come in the order of the mission list, so 30010 stands first although it is later
  // in the request. It was only opened, hence clear flag 0. 30030 is missing because it was sent
  // as a string.
  EXPECT_EQ(state["mission_record_info_list"], (json{mission_record(30010, 0), mission_record(30020, 1)}));
  // Only 10020 remains: code 1 names no quest and "x" is no object, and neither of them makes the
  // command fail.
  EXPECT_EQ(state["quest_record_info_list"],
            (json{{{"flagset", 2}, {"mission_code", 10020}, {"repop_count", 3}}}));

  // A listed mission cleared later; an opened one; the quest end with an empty list writes none.
  EXPECT_EQ(without_msgid(player.send("CMD_FLAG_MISSION_END",
                                      {{"mission_record_info", {{"clear_flag", 1}, {"mission_code", 30010}}}})),
            ok);
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_OPEN", {{"open_list", {{"mission_code_list", {30030}}}}})), ok);
  EXPECT_EQ(without_msgid(player.send("CMD_QUEST_END", {{"quest_record_info", json::array()}})), ok);
  EXPECT_EQ(without_msgid(player.send("CMD_QUEST_END",
                                      {{"quest_record_info", {{{"mission_code", 10030}, {"flagset", 65}}}}})),
            ok);
  state = progress(player);
  // 30010 goes from opened to cleared in its existing record, 30020 keeps its clear flag through
  // the later commands, and 30030 is opened with clear flag 0.
  EXPECT_EQ(state["mission_record_info_list"],
            (json{mission_record(30010, 1), mission_record(30020, 1), mission_record(30030, 0)}));
  // The flagset sent as 65 (64 + 1) comes back as 1, so the bit worth 64 is not kept. The
  // repop_count that was not sent shows as 0.
  EXPECT_EQ(state["quest_record_info_list"],
            (json{{{"flagset", 2}, {"mission_code", 10020}, {"repop_count", 3}},
                  {{"flagset", 1}, {"mission_code", 10030}, {"repop_count", 0}}}));
}

TEST_P(mission_commands, a_replay_end_keeps_the_highest_difficulty_and_answers_a_fixed_info)
{
  auto player = server().player_client();
  // The info does not echo the request: mission code and difficulty are 0 whatever was sent. The
  // same reply therefore fits all three replay ends, and the stored result has to be read from the
  // load.
  const json reply = {{"info", {{"difficulty", 0}, {"is_clear", 0}, {"is_reward", 1}, {"mission_code", 0}}},
                      {"result", "NOERR"},
                      {"reward", empty_reward}};
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_REPLAY_END",
                                      {{"mission_code", 40010}, {"difficulty", 2}, {"is_clear", 0}})),
            reply);
  EXPECT_EQ(progress(player)["replay_info_list"], json::array()); // not cleared yet
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_REPLAY_END",
                                      {{"mission_code", 40010}, {"difficulty", 1}, {"is_clear", 1}})),
            reply);
  // An is_clear of 2 sets nothing.
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_REPLAY_END",
                                      {{"mission_code", 40020}, {"difficulty", 4}, {"is_clear", 2}})),
            reply);
  // The difficulty 2 comes from the first replay end, which was not cleared, and the clear flag
  // from the second, whose lower difficulty 1 did not replace it. An uncleared replay is thus
  // stored but stays out of the list until it is cleared. 40020 never got a clear flag and is
  // absent.
  EXPECT_EQ(progress(player)["replay_info_list"],
            (json{{{"difficulty", 2}, {"is_clear", 1}, {"is_reward", 1}, {"mission_code", 40010}}}));
}

TEST_P(mission_commands, a_defense_start_changes_only_the_parameters_sent)
{
  auto player = server().player_client();
  // An empty object is accepted and changes no parameter; a missing one or an array is refused.
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_DEFENSE_MISSION_START",
                                      {{"defense_mission_parameter", json::object()}})),
            ok);
  auto state = progress(player);
  EXPECT_EQ(state["defense_mission_parameter"],
            (json{{"attack_time", 0}, {"flag", 0}, {"threat", 0}, {"threat_threshold", 0}}));
  EXPECT_EQ(state["defense_mission_status"]["mining_machine_life"], 9360);

  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_DEFENSE_MISSION_START",
                                      {{"defense_mission_parameter", {{"threat", 7}, {"flag", 1}}}})),
            ok);
  EXPECT_EQ(without_msgid(player.send("CMD_MISSION_DEFENSE_MISSION_START",
                                      {{"defense_mission_parameter", {{"attack_time", 30}}}})),
            ok);
  state = progress(player);
  // The starts add up: threat 7 and flag 1 are from the second, attack_time 30 from the third, and
  // threat_threshold was never sent. A start that reset the parameters would show threat and flag
  // as 0 here.
  EXPECT_EQ(state["defense_mission_parameter"],
            (json{{"attack_time", 30}, {"flag", 1}, {"threat", 7}, {"threat_threshold", 0}}));
  EXPECT_EQ(state["defense_mission_status"],
            (json{{"disconnect_flag", 0}, {"mining_machine_life", 9360}, {"mission_code", 0},
                  {"mission_start_date", 0}, {"next_wave_start_date", 0}, {"total_score", 0}, {"wave", 0}}));
}

TEST_P(mission_commands, the_progress_load_of_a_new_player_holds_every_key)
{
  auto player = server().player_client();
  const auto state = progress(player);
  std::vector<std::string> keys;
  // The JSON object keeps its keys sorted, so the expected list has to be alphabetical as well. A
  // key added to the load belongs at its sorted place.
  for (const auto& [key, value] : state.items())
  {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{
                    "additional_storage_info", "battle_pack_list", "bgm_my_list", "boost_list", "bp_mission_list",
                    "cage_list", "communication_gesture_slot", "coop_embedded_mission_record_info_list",
                    "coop_event_mission_record_info_list", "coop_reward_limit_list", "craft_board",
                    "current_mission_info", "defense_mission_parameter", "defense_mission_record_info_list",
                    "defense_mission_status", "defense_reward_limit_list", "gimmick_save_info_afghan",
                    "gimmick_save_info_africa", "gimmick_timer_info", "inventory_player_info", "inventory_user_info",
                    "load_out_list", "mission_record_info_list", "nonstackable_list", "order_expired_list",
                    "order_task_list", "play_record_player", "play_record_player_additional_130",
                    "play_record_user_total", "play_record_user_total_additional_130", "quest_record_info_list",
                    "recipe_list", "recommend_bp_mission_list", "replay_info_list", "replay_mission_info",
                    "resource_list", "result", "stackable_list", "story_unlock_info", "tips_open_info",
                    "user_flag"}));
  EXPECT_EQ(state["result"], "NOERR");
  EXPECT_EQ(state["play_record_player"].size(), 191u);
  EXPECT_EQ(state["play_record_user_total_additional_130"].size(), 46u);
  EXPECT_EQ(state["gimmick_save_info_africa"]["map_location"], 1);
  // Both locations are listed even with nothing unlocked in them, each with an empty array.
  EXPECT_EQ(state["story_unlock_info"]["map_unlock_list"],
            (json{{{"location_index", 0}, {"map_unlock", json::array()}},
                  {{"location_index", 1}, {"map_unlock", json::array()}}}));
  // Base64 of 128 zero bytes: 172 characters are 43 groups of 3 bytes, less one byte for the
  // single "=", and "A" stands for six zero bits.
  EXPECT_EQ(state["tips_open_info"]["data"], std::string(171, 'A') + "=");
  // The same rows give the same reply (sent again as it was encoded).
  EXPECT_EQ(progress(player), state);
}

TEST_P(mission_commands, with_tutorial_tips_disabled_every_tip_shows_as_opened)
{
  // The option is part of the server's configuration, so this test starts a server of its own and
  // leaves the shared one unchanged.
  auto own = start_own({.config = {{"vars", {{"disable_tutorial_tips", true}}}}});
  auto player = own->player_client();
  const auto state = without_msgid(player.send("CMD_MISSION_PROGRESS_LOAD"));
  // The same 128 bytes with every bit set. 170 slashes hold 1020 one bits; the last 4 of the 1024
  // are followed by two zero bits of padding, giving 111100, which is 60 or "8".
  EXPECT_EQ(state["tips_open_info"]["data"], std::string(170, '/') + "8=");
}

// TEST_P only defines a pattern: without an instantiation for this fixture none of the tests above
// would run.
QBX_SERVER_TEST_SUITE(mission_commands);
