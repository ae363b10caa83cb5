#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using nlohmann::json;

  // The built-in mission 20010: enemy level 5, thresholds 40000, 30000, 20000, 10000, 5000.
  constexpr std::uint64_t mission = 20010;

  class coop : public test_e2e::server_suite<coop>
  {
  protected:
    static std::string result(test_game::client& c, const std::string& msgid, json fields = json::object())
    {
      return c.send(msgid, std::move(fields)).value("result", "");
    }

    // A room of the owner that the guest joined; its id.
    static std::uint64_t shared_room(test_game::client& owner, test_game::client& guest)
    {
      const auto created = owner.send("CMD_MATCHING_CREATEJOIN_ROOM", {{"createjoin_param", {{"max_slot", 4}}}});
      EXPECT_EQ(created["result"], "NOERR") << created.dump();
      const auto room = created.value("room_id", std::uint64_t{0});
      EXPECT_EQ(result(guest, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");
      return room;
    }

    std::string results_of(const test_game::client& c)
    {
      return server().value("select count(*) from coop_mission_results where f_player_id = ?", c.player_id());
    }

    // What a grant changes: the player's lists and the account's present box.
    std::string holdings_of(const test_game::client& c)
    {
      return server().value("select battle_pack_list from players where player_id = ?", c.player_id()) + "|" +
             server().value("select stackable_item_list from players where player_id = ?", c.player_id()) + "|" +
             server().value("select count(*) from present_box_entries where f_user_id = ?", c.user_id());
    }
  };
}

TEST_P(coop, the_owner_starts_a_mission_of_the_room_and_every_member_gets_its_thresholds)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  auto loner = server().player_client();
  const auto room = shared_room(owner, guest);

  const auto started = owner.send("CMD_COOP_MISSION_START", {{"mission_code", mission}, {"flag", 1}});
  ASSERT_EQ(started["result"], "NOERR") << started.dump();
  const json expected = {
    {"mission_id", mission},
    {"score_threshold",
     json::array({{{"lottery", 1}, {"rank", 0}, {"threshold", 40000}},
                  {{"lottery", 1}, {"rank", 1}, {"threshold", 30000}},
                  {{"lottery", 1}, {"rank", 2}, {"threshold", 20000}},
                  {{"lottery", 1}, {"rank", 3}, {"threshold", 10000}},
                  {{"lottery", 1}, {"rank", 4}, {"threshold", 5000}},
                  {{"lottery", 0}, {"rank", 5}, {"threshold", 0}}})}};
  EXPECT_EQ(started["score_threshold"], expected);
  const auto id = server().value("select coop_mission_id from coop_missions where owner_player_id = ?",
                                 owner.player_id());
  EXPECT_EQ(server().value("select mission_code from coop_missions where coop_mission_id = ?", id), "20010");
  EXPECT_EQ(server().value("select flag from coop_missions where coop_mission_id = ?", id), "1");
  EXPECT_EQ(server().value("select f_coop_mission_id from matching_rooms where room_id = ?", room), id);
  EXPECT_EQ(server().value("select status from matching_rooms where room_id = ?", room), "1");

  // A member who is not the owner: the same answer, nothing recorded.
  EXPECT_EQ(guest.send("CMD_COOP_MISSION_START", {{"mission_code", mission}})["score_threshold"], expected);
  EXPECT_EQ(server().value("select count(*) from coop_missions where owner_player_id = ?", guest.player_id()), "0");
  EXPECT_EQ(server().value("select f_coop_mission_id from matching_rooms where room_id = ?", room), id);

  EXPECT_EQ(result(loner, "CMD_COOP_MISSION_START", {{"mission_code", mission}}), "ERR_NOT_IN_ROOM");
  for (const json& code : {json(1.5), json(-1), json(4294967296u), json("20010")})
  {
    EXPECT_EQ(result(owner, "CMD_COOP_MISSION_START", {{"mission_code", code}}), "ERR_INVALIDARG") << code.dump();
  }
  // 1e3 reads as 1000, which names no mission; an unknown code is told before the room is looked at.
  EXPECT_EQ(result(owner, "CMD_COOP_MISSION_START", {{"mission_code", 1e3}}), "ERR_NOT_FOUND");
  EXPECT_EQ(result(loner, "CMD_COOP_MISSION_START", {{"mission_code", 99}}), "ERR_NOT_FOUND");
  EXPECT_EQ(server().value("select count(*) from coop_missions where owner_player_id = ?", owner.player_id()), "1");
}

TEST_P(coop, a_result_counts_past_the_gate_once_with_its_rank)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  shared_room(owner, guest);
  ASSERT_EQ(result(owner, "CMD_COOP_MISSION_START", {{"mission_code", mission}}), "NOERR");

  // An inventory save that does not read answers its error, and nothing of the result is kept.
  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_RESULT",
                   {{"mission_id", mission}, {"score", 40000}, {"cell_info", json::array({5})}}),
            "ERR_INVALIDARG");
  EXPECT_EQ(results_of(guest), "0");

  // A cleared mission below the least personal score: answered, not counted; the client's state is stored.
  const json resources = {{{"resource_id", 1000001}, {"inventory_index", 2}, {"count", 9}}};
  auto gated = guest.send("CMD_COOP_MISSION_RESULT", {{"mission_id", mission},
                                                      {"clear_type", 1},
                                                      {"personal_score", 149},
                                                      {"score", 35000},
                                                      {"resource_list", resources}});
  gated.erase("msgid");
  EXPECT_EQ(gated, (json{{"boost_flag", 0},
                         {"limit_result", {{"limit_result", json::array()}, {"mission_code", mission}}},
                         {"personal_reward", nullptr},
                         {"rank", 1},
                         {"result", "NOERR"},
                         {"reward", json::array()},
                         {"reward_event_point", 0}}));
  EXPECT_EQ(results_of(guest), "0");
  EXPECT_EQ(server().value("select inventory_resource_list from players where player_id = ?", guest.player_id()),
            test_e2e::stack(2, 2, 9));

  // clear_type 0 always counts; a score below every threshold of five has rank index 6, answered 6.
  const auto counted =
    guest.send("CMD_COOP_MISSION_RESULT", {{"mission_id", mission}, {"clear_type", 0}, {"score", 500}, {"rescue", 3}});
  EXPECT_EQ(counted["result"], "NOERR") << counted.dump();
  EXPECT_EQ(counted["rank"], 6);
  // No rank reward below every threshold, so no personal reward either.
  EXPECT_EQ(counted["reward"], json::array());
  EXPECT_EQ(counted["personal_reward"]["present_list"], json::array());
  EXPECT_EQ(server().value("select clear_rank from coop_mission_results where f_player_id = ?",
                           guest.player_id()), "6");
  EXPECT_EQ(server().value("select mission_type from coop_mission_results where f_player_id = ?",
                           guest.player_id()), "1");
  EXPECT_EQ(server().value("select rescue from coop_mission_results where f_player_id = ?", guest.player_id()), "3");

  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_RESULT", {{"mission_id", mission}, {"score", 40000}}),
            "ERR_ALREADY_COMPLETED");
  EXPECT_EQ(results_of(guest), "1");
  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_RESULT", {{"mission_id", 99}}), "ERR_NOT_FOUND");
  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_RESULT", {{"mission_id", mission}, {"score", -5}}), "ERR_INVALIDARG");
}

// Two clients share a room, play a mission through and report it: each is rewarded once.
TEST_P(coop, a_room_of_two_plays_a_mission_through_and_each_member_is_rewarded_once)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  const auto room = shared_room(owner, guest);
  ASSERT_EQ(result(owner, "CMD_COOP_MISSION_START", {{"mission_code", mission}, {"flag", 0}}), "NOERR");

  // The lobby ends: inventory, tips and status of each member.
  const json tips = json::array({{{"data", "MDEyMzQ1Njc4OQ=="}}}); // "0123456789"
  const json resources = {{{"resource_id", 1000001}, {"inventory_index", 2}, {"count", 9}}};
  EXPECT_EQ(result(owner, "CMD_COOP_LOBBY_END", {{"tips_open_info", tips}, {"resource_list", resources}}), "NOERR");
  EXPECT_EQ(server().value("select inventory_resource_list from players where player_id = ?", owner.player_id()),
            test_e2e::stack(2, 2, 9));
  EXPECT_EQ(server().value("select substr(story_unlock_info, 1073, 10) from players where player_id = ?",
                           owner.player_id()),
            "0123456789");
  EXPECT_EQ(result(guest, "CMD_COOP_LOBBY_END", {{"tips_open_info", json::array()}}), "NOERR");
  EXPECT_EQ(server().value("select count(*) from players where player_id = ? and story_unlock_info is null",
                           guest.player_id()),
            "1");
  EXPECT_EQ(result(guest, "CMD_COOP_LOBBY_END", {{"avatar_condition", json::array({7})}}), "ERR_INVALIDARG");
  EXPECT_EQ(result(guest, "CMD_COOP_LOBBY_END", {{"cell_info", json::array({5})}, {"tips_open_info", tips}}),
            "ERR_INVALIDARG");
  EXPECT_EQ(server().value("select count(*) from players where player_id = ? and story_unlock_info is null",
                           guest.player_id()),
            "1");

  const json report = {{"mission_id", mission}, {"clear_type", 1},  {"personal_score", 1000}, {"score", 40000},
                       {"event_flag", 1},       {"waves", 5},       {"story_sequence_number", 4}};
  for (auto* member : {&owner, &guest})
  {
    const auto before = holdings_of(*member);
    const auto reply = member->send("CMD_COOP_MISSION_RESULT", report);
    ASSERT_EQ(reply["result"], "NOERR") << reply.dump();
    EXPECT_EQ(reply["rank"], 0);
    ASSERT_FALSE(reply["reward"].empty()) << reply.dump();
    EXPECT_EQ(reply["reward"][0]["text_id"], 891818793);
    // Battle packs from the pools of 1000 and 500.
    const auto& personal = reply["personal_reward"];
    EXPECT_FALSE(personal["battle_pack_list"].empty() && personal["present_list"].empty()) << personal.dump();
    EXPECT_EQ(personal["present_box_num"], 0);
    EXPECT_NE(holdings_of(*member), before);
    EXPECT_EQ(server().value("select mission_type from coop_mission_results where f_player_id = ?",
                             member->player_id()), "2");
    EXPECT_EQ(server().value("select waves from coop_mission_results where f_player_id = ?", member->player_id()),
              "5");

    const auto granted = holdings_of(*member);
    EXPECT_EQ(result(*member, "CMD_COOP_MISSION_RESULT", report), "ERR_ALREADY_COMPLETED");
    EXPECT_EQ(holdings_of(*member), granted);
    EXPECT_EQ(results_of(*member), "1");
  }

  // Only the owner moves the room on: ended, then confirmed.
  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_END"), "NOERR");
  EXPECT_EQ(server().value("select status from matching_rooms where room_id = ?", room), "1");
  EXPECT_EQ(result(owner, "CMD_COOP_MISSION_END"), "NOERR");
  EXPECT_EQ(server().value("select status from matching_rooms where room_id = ?", room), "3");
  EXPECT_EQ(result(owner, "CMD_COOP_MISSION_END_CONFIRM"), "NOERR");
  EXPECT_EQ(server().value("select status from matching_rooms where room_id = ?", room), "2");
}

// A result counts only for who sat in the room when its owner started the mission. A player who joins after the
// start, the end and its confirmation is refused, and nothing of its report is kept: no result, no reward, no
// event or ranking points, none of its client's state. A member who was there still reports after the
// confirmation, with the event points of its rank.
TEST_P(coop, only_a_member_of_the_room_at_the_start_collects_the_result)
{
  // The rotation's first event, which counts this mission, running from a day before.
  const auto day_ago = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() - std::chrono::hours(24)).time_since_epoch())
                         .count();
  const auto own = start_own({.config = {{"vars", {{"reference_time", day_ago}}}}});
  ASSERT_TRUE(own->serving());
  const auto running = [&] {
    return !own->column("select event_id from running_events where event_state = 1").empty();
  };
  for (int attempt = 0; attempt < 200 && !running(); ++attempt)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(running());
  const auto column = [&](const std::string& sql, const std::uint64_t id) {
    const auto values = own->column(sql, id);
    return values.empty() ? std::string("none") : values.front();
  };
  // Results, present box entries, event and ranking points.
  const auto counts_of = [&](const test_game::client& c) {
    return column("select count(*) from coop_mission_results where f_player_id = ?", c.player_id()) + "|" +
           column("select count(*) from present_box_entries where f_user_id = ?", c.user_id()) + "|" +
           column("select event_point from users where user_id = ?", c.user_id()) + "|" +
           column("select points from rankings where ranking_type = 0 and f_user_id = ?", c.user_id());
  };
  // The lists that rewards and the client's state go into.
  const auto records_of = [&](const test_game::client& c) {
    std::string records;
    for (const char* name : {"battle_pack_list", "stackable_item_list", "inventory_resource_list", "story_unlock_info"})
    {
      records += column(std::string("select ") + name + " from players where player_id = ?", c.player_id()) + "|";
    }
    return records;
  };

  auto a = own->player_client();
  auto b = own->player_client();
  auto c = own->player_client();
  const auto room = shared_room(a, b);
  ASSERT_EQ(result(a, "CMD_COOP_MISSION_START", {{"mission_code", mission}}), "NOERR");
  ASSERT_EQ(result(a, "CMD_COOP_MISSION_END"), "NOERR");
  ASSERT_EQ(result(a, "CMD_COOP_MISSION_END_CONFIRM"), "NOERR");
  ASSERT_EQ(result(c, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");

  json report = {{"mission_id", mission}, {"clear_type", 1}, {"personal_score", 1000}, {"score", 40000},
                 {"story_sequence_number", 9}};
  report["resource_list"] = {{{"resource_id", 1000001}, {"inventory_index", 2}, {"count", 9}}};
  const auto records = records_of(c);
  EXPECT_EQ(counts_of(c), "0|0|0|0");
  EXPECT_EQ(result(c, "CMD_COOP_MISSION_RESULT", report), "ERR_NOT_IN_ROOM");
  EXPECT_EQ(counts_of(c), "0|0|0|0");
  EXPECT_TRUE(records_of(c) == records) << "the late player's lists changed";

  const auto before = records_of(b);
  const auto counted = b.send("CMD_COOP_MISSION_RESULT", report);
  ASSERT_EQ(counted["result"], "NOERR") << counted.dump();
  // Rank 0 of enemy level 5 is worth 606 event points.
  EXPECT_EQ(counted["reward_event_point"], 606);
  EXPECT_FALSE(counted["reward"].empty()) << counted.dump();
  EXPECT_EQ(counts_of(b).substr(0, 2), "1|");
  EXPECT_TRUE(counts_of(b).ends_with("|606|606")) << counts_of(b);
  EXPECT_FALSE(records_of(b) == before) << "the member's lists did not change";
}

// A restore of the co-op results takes the player's part in its missions with them: a mission still running
// cannot be reported once more, and nothing more is given. The other members still report it.
TEST_P(coop, a_restored_player_cannot_report_a_running_mission_again)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  shared_room(owner, guest);
  ASSERT_EQ(result(owner, "CMD_COOP_MISSION_START", {{"mission_code", mission}}), "NOERR");
  const json report = {{"mission_id", mission}, {"clear_type", 1}, {"personal_score", 1000}, {"score", 40000}};
  ASSERT_EQ(result(guest, "CMD_COOP_MISSION_RESULT", report), "NOERR");

  ASSERT_EQ(result(guest, "CMD_RESTORE_SAVE",
                   {{"mission_progress", {{"coop_embedded_mission_record_info_list", json::array()}}}}),
            "NOERR");
  EXPECT_EQ(results_of(guest), "0");
  const auto restored = holdings_of(guest);
  EXPECT_EQ(result(guest, "CMD_COOP_MISSION_RESULT", report), "ERR_NOT_IN_ROOM");
  EXPECT_EQ(results_of(guest), "0");
  EXPECT_EQ(holdings_of(guest), restored);

  EXPECT_EQ(result(owner, "CMD_COOP_MISSION_RESULT", report), "NOERR");
  EXPECT_EQ(results_of(owner), "1");
}

TEST_P(coop, the_accepted_and_the_unbuilt_commands_answer_whatever_their_data)
{
  auto loner = server().player_client();
  for (const json& data : {json::object(), json{{"flag", "x"}}})
  {
    EXPECT_EQ(result(loner, "CMD_COOP_FLAG_SET", data), "NOERR");
    EXPECT_EQ(result(loner, "CMD_COOP_FLAG_RESET", data), "NOERR");
    EXPECT_EQ(result(loner, "CMD_COOP_ITEM_USE", data), "ERR_NOTIMPLEMENTED");
    EXPECT_EQ(result(loner, "CMD_COOP_MISSION_END", data), "NOERR");
    EXPECT_EQ(result(loner, "CMD_COOP_MISSION_END_CONFIRM", data), "NOERR");
  }
  // A player in no room reports no result.
  EXPECT_EQ(result(loner, "CMD_COOP_MISSION_RESULT", {{"mission_id", mission}, {"score", 40000}}), "ERR_NOT_IN_ROOM");
  EXPECT_EQ(results_of(loner), "0");
}

QBX_SERVER_TEST_SUITE(coop);
