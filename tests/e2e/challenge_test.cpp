/*
 * Drives the challenge task commands end to end, through a client connected to a running server,
 * and checks both the JSON replies and the rows left in the database. The suite passes one fixed
 * reference time into the server's configuration, and the expected dates are computed from that
 * same value, so the two sides must stay in step. A task is taken with DECIDE, then reported on
 * with PROGRESS, and ends with COMPLETE or CANCEL; the tests depend on that order within one
 * player's session.
 */
#include <gtest/gtest.h>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using nlohmann::json;

  using test_e2e::now_seconds;

  constexpr std::int64_t day_s = 86400;
  constexpr std::uint64_t reward_text_id = 2895204229; // 0xac914f85

  // Day 0 began an hour before the server started: with the built-in settings it offers the daily tasks 9001 and
  // 9002 and the weekly task 9015.
  const std::int64_t reference_time = now_seconds() - 3600;

  class challenge_tasks : public test_e2e::server_suite<challenge_tasks>
  {
  public:
    // Overrides only vars.reference_time. The expiry checks use the same constant, so changing it
    // here alone would break them.
    static test_e2e::server_setup setup()
    {
      return {.config = {{"vars", {{"reference_time", reference_time}}}}};
    }

  protected:
    // A missing or non-object reply becomes the text "(no reply)", so the comparison fails with a
    // readable value instead of a JSON exception.
    static std::string result(test_game::client& c, const std::string& msgid, json fields = json::object())
    {
      const auto reply = c.send(msgid, std::move(fields));
      return reply.is_object() && reply.contains("result") ? reply["result"].get<std::string>() : "(no reply)";
    }

    // "task:is_complete:progress" of each order of the player.
    std::vector<std::string> orders_of(const std::uint64_t player_id)
    {
      // Sorting by task_order_id gives a stable sequence, which callers need because they compare
      // the whole vector.
      auto rows = server().query("SELECT task_id, is_complete, progress FROM challenge_task_orders WHERE "
                                 "f_player_id = ? ORDER BY task_order_id",
                                 player_id);
      std::vector<std::string> orders;
      while (rows.next())
      {
        orders.push_back(std::to_string(rows.get<std::uint64_t>(0)) + ":" + std::to_string(rows.get<std::uint64_t>(1)) +
                         ":" + std::to_string(rows.get<std::uint64_t>(2)));
      }
      return orders;
    }
  };
}

TEST_P(challenge_tasks, the_list_shows_the_tasks_of_the_day_and_week)
{
  EXPECT_TRUE(server().process().wait_for_output("[*] [challenge tasks] prepared 3 tasks")) << server().output();
  auto c = server().player_client();
  const auto reply = c.send("CMD_CHALLENGE_TASK_GET_LIST");
  EXPECT_EQ(reply["result"], "NOERR");
  // The day started 3600 s before the reference was taken, so the next one begins 86400 - 3600 =
  // 82800 s, or 23 hours, after that moment.
  EXPECT_EQ(reply["next_date"], reference_time + day_s);
  EXPECT_EQ(reply["expired_list"], json::parse("[0,0,0,0,0]"));
  const auto& list = reply["task_list"];
  // Fatal on a mismatch, because the loop below indexes three entries.
  ASSERT_EQ(list.size(), 3u);
  const std::tuple<std::uint32_t, std::uint32_t, std::int64_t> expected[] = {
    {9001, 0, reference_time + day_s}, {9002, 0, reference_time + day_s}, {9015, 1, reference_time + 7 * day_s}};
  for (std::size_t i = 0; i < 3; ++i)
  {
    const auto& [id, term, expiry] = expected[i];
    EXPECT_EQ(list[i]["id"], id);
    EXPECT_EQ(list[i]["term"], term);
    EXPECT_EQ(list[i]["expire_date"], expiry);
    for (const auto* key : {"is_complete", "is_progress", "is_new", "progress"})
    {
      // A task without an order carries the number 0 here, not false; nlohmann::json treats a
      // boolean and a number as unequal.
      EXPECT_EQ(list[i][key], 0) << key;
    }
  }
  EXPECT_EQ(list[0]["condition_list"].size(), 1u);
  EXPECT_EQ(list[0]["reward_list"][0]["num"], 50);
}

// Each step's answer, in order, for one player; then what the table holds.
TEST_P(challenge_tasks, the_commands_answer_their_errors)
{
  auto c = server().player_client();
  // The steps build on each other. PROGRESS for an untaken task answers NOERR but creates no
  // order, so the later DECIDE succeeds; 9001.9 is taken as 9001, as the ERR_ALREADY_EXISTS after
  // it shows. CANCEL frees the task to be taken again, whereas after COMPLETE it can be neither
  // cancelled nor retaken.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } steps[] = {
    {"CMD_CHALLENGE_TASK_DECIDE", json::object(), "ERR_INVALIDARG"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", "9001"}}, "ERR_INVALIDARG"},
    {"CMD_CHALLENGE_TASK_COMPLETE", {{"id", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_CHALLENGE_TASK_CANCEL", {{"id", true}}, "ERR_INVALIDARG"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9003}}, "ERR_NOT_FOUND"}, // tomorrow's task
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9031}}, "ERR_NOT_FOUND"}, // never offered
    {"CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9001}}, "ERR_NOT_FOUND"},
    {"CMD_CHALLENGE_TASK_CANCEL", {{"id", 9001}}, "ERR_NOT_FOUND"},
    {"CMD_CHALLENGE_TASK_PROGRESS", {{"order_progress_list", {{{"id", 9001}, {"progress", 3}}}}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9001.9}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9001}}, "ERR_ALREADY_EXISTS"},
    {"CMD_CHALLENGE_TASK_CANCEL", {{"id", 9001}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_CANCEL", {{"id", 9001}}, "ERR_NOT_FOUND"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9001}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_PROGRESS",
     {{"order_progress_list", {{{"id", 9001}, {"progress", 3}}, {{"id", 9002}, {"progress", 5}}, {{"id", -1}}}}},
     "NOERR"},
    {"CMD_CHALLENGE_TASK_PROGRESS", {{"order_progress_list", 5}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_PROGRESS", json::object(), "NOERR"},
    {"CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9001}}, "NOERR"},
    {"CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9001}}, "ERR_DATABASE"},
    {"CMD_CHALLENGE_TASK_CANCEL", {{"id", 9001}}, "ERR_DATABASE"},
    {"CMD_CHALLENGE_TASK_DECIDE", {{"id", 9001}}, "ERR_ALREADY_EXISTS"},
  };
  for (const auto& s : steps)
  {
    // All steps share one EXPECT, so the trace is what tells which command and fields failed.
    SCOPED_TRACE(std::string(s.msgid) + " " + s.fields.dump());
    EXPECT_EQ(result(c, s.msgid, s.fields), s.result);
  }
  // One order, complete, with its progress; the cancelled one is gone; one present-box entry (the energy).
  EXPECT_EQ(orders_of(c.player_id()), (std::vector<std::string>{"9001:1:3"}));
  // Still one entry after the second COMPLETE, so the refused call granted nothing more.
  EXPECT_EQ(server().column("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ? AND text_id = ?",
                            c.user_id(), reward_text_id),
            (std::vector<std::string>{"1"}));

  const auto list = c.send("CMD_CHALLENGE_TASK_GET_LIST")["task_list"];
  // Once an order exists the flags are booleans, while the untouched second task below still has
  // the number 0.
  EXPECT_EQ(list[0]["is_complete"], true);
  EXPECT_EQ(list[0]["is_progress"], false);
  EXPECT_EQ(list[0]["progress"], 3);
  EXPECT_EQ(list[1]["is_progress"], 0);

  // Every command needs a selected player.
  auto anonymous = server().client();
  for (const auto* msgid : {"CMD_CHALLENGE_TASK_GET_LIST", "CMD_CHALLENGE_TASK_DECIDE", "CMD_CHALLENGE_TASK_PROGRESS",
                            "CMD_CHALLENGE_TASK_COMPLETE", "CMD_CHALLENGE_TASK_CANCEL"})
  {
    // The id is one a player could take, so the session is the only reason left for the refusal.
    EXPECT_EQ(result(anonymous, msgid, {{"id", 9001}}), "ERR_INVALID_SESSION") << msgid;
  }
}

TEST_P(challenge_tasks, complete_puts_battle_packs_into_the_list_and_the_rest_into_the_present_box)
{
  auto c = server().player_client();
  // Read before the task is completed, to be compared with the column afterwards.
  const auto packs_before = server().column("SELECT battle_pack_list FROM players WHERE player_id = ?", c.player_id());
  ASSERT_EQ(result(c, "CMD_CHALLENGE_TASK_DECIDE", {{"id", 9015}}), "NOERR");
  // Taken before the request, so the lower bound of 14 days (1209600 s) holds however long the
  // call lasts.
  const auto before = now_seconds();
  const auto reply = c.send("CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9015}});
  ASSERT_EQ(reply["result"], "NOERR");
  const auto& info = reply["reward_info"];
  EXPECT_EQ(info["text_id"], reward_text_id);
  EXPECT_EQ(info["present_box_num"], 0);
  EXPECT_GE(info["expire_date"].get<std::int64_t>(), before + 14 * day_s);
  ASSERT_EQ(info["battle_pack_list"].size(), 1u);
  ASSERT_EQ(info["present_list"].size(), 1u);
  EXPECT_EQ(info["present_list"][0]["category"], 9);
  EXPECT_EQ(info["present_list"][0]["num"], 190);

  // The reward splits in two: the pack changes this column, and the 190 items of category 9 become
  // the single present-box entry counted next.
  EXPECT_NE(server().column("SELECT battle_pack_list FROM players WHERE player_id = ?", c.player_id()), packs_before);
  EXPECT_EQ(server().column("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ? AND text_id = ?",
                            c.user_id(), reward_text_id),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(result(c, "CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9015}}), "ERR_DATABASE");
  // Counts without the text_id filter, so an extra entry of any kind from the repeated COMPLETE
  // would show.
  EXPECT_EQ(server().column("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", c.user_id()),
            (std::vector<std::string>{"1"}));
}

// TEST_P only defines parameterised bodies; gtest runs none of them for a suite that is never
// instantiated.
QBX_SERVER_TEST_SUITE(challenge_tasks);
