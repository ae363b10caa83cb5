/*
 * Plays the part of a game client against a running server and checks the event commands and the
 * daily gift, both through the JSON replies and through direct SQL on the server's database. A
 * case usually waits for the event to be running, writes the state it needs straight into the
 * tables, sends commands, then compares replies with the stored rows. The wait has to come before
 * any points are written, since the start of the event resets them. Most cases share the suite's
 * server and take a player of their own; the ranking case starts a separate server because it
 * depends on who is ranked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using json = nlohmann::json;

  using test_e2e::now_seconds;

  // The rotation's first event (border, catalog and ranking rewards) began a day before the server started.
  const std::int64_t reference_time = now_seconds() - 86400;
  // Added to reference_time this gives the expected end date. With the reference one day back, 13
  // of the 14 days remain, so the event cannot end during a run.
  constexpr std::int64_t slot_seconds = 14 * 86400;

  class events : public test_e2e::server_suite<events>
  {
  public:
    static test_e2e::server_setup setup()
    {
      // The same constant feeds the server's settings and the expected dates, so the date checks
      // can demand exact equality.
      return {.config = {{"vars", {{"reference_time", reference_time}}}}};
    }

  protected:
    // The event information once the database thread's passes have started the event.
    json running_event(test_game::client& c)
    {
      // At most 100 tries with 50 ms pauses, so about 5 seconds plus the time of the requests.
      for (int attempt = 0; attempt < 100; ++attempt)
      {
        // Kept non-const on purpose: indexing a non-const json with a missing key yields null,
        // which counts as empty, so a reply without the list simply means another try.
        auto reply = c.send("CMD_EVENT_GET_INFO");
        if (!reply["event_list"].empty() &&
            server().column("SELECT event_state FROM running_events WHERE event_state = 1").size() == 1)
        {
          // Asked again because the reply above was made before the row was seen in state 1 and
          // may hold values from before the start finished.
          return c.send("CMD_EVENT_GET_INFO")["event_list"][0];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // Records the failure without ending the case; the caller carries on with a null json.
      ADD_FAILURE() << "no running event";
      return {};
    }

    void set_points(const test_game::client& c, const std::uint32_t point, const std::uint32_t total)
    {
      // Bypasses the commands, so no purchase or reward row arises. The first number is what can
      // be spent, the second what was collected in total.
      server().exec("UPDATE users SET event_point = ?, event_point_total = ? WHERE user_id = ?", point, total,
                    c.user_id());
    }

    std::string scalar(const std::string& sql, const std::uint64_t id)
    {
      // First column of the first row as text. No row gives an empty string, which stays distinct
      // from the "0" of a COUNT query.
      const auto values = server().column(sql, id);
      return values.empty() ? "" : values[0];
    }
  };
}

TEST_P(events, the_running_event_shows_with_the_users_points)
{
  auto c = server().player_client();
  running_event(c); // the start resets everybody's points
  set_points(c, 12, 34);
  const auto e = running_event(c);
  EXPECT_EQ(e["info_id"], 700);
  EXPECT_EQ(e["start_date"], reference_time);
  EXPECT_EQ(e["reward_start_date"], reference_time);
  EXPECT_EQ(e["end_date"], reference_time + slot_seconds);
  // 12 and 34 differ so that a mix-up of the two columns would show.
  EXPECT_EQ(e["current_event_point"], 12);
  EXPECT_EQ(e["total_event_point"], 34);
  EXPECT_EQ(e["enable_ranking"], 1);
  EXPECT_EQ(e["reward_catalog_list"].size(), 2u);
  // The database helper returns text, hence the conversion before comparing with the numeric id in
  // the reply.
  EXPECT_EQ(e["event_id"].get<std::uint64_t>(),
            std::stoull(server().column("SELECT event_id FROM running_events WHERE event_state = 1").at(0)));
  const auto reply = c.send("CMD_EVENT_GET_INFO");
  EXPECT_TRUE(reply["season_flag"].is_number_unsigned());
  EXPECT_EQ(reply["result"], "NOERR");
}

TEST_P(events, catalog_purchases_spend_points_within_their_limits)
{
  auto c = server().player_client();
  running_event(c);
  // Entry 1: 50 points, at most 3 purchases.
  set_points(c, 49, 49);
  // 49 is one point below the price. The two queries that follow show that a refused purchase
  // leaves neither a reward row nor a deduction.
  EXPECT_EQ(c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 1}})["result"], "ERR_SHORTAGE");
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ?", c.user_id()), "0");
  EXPECT_EQ(scalar("SELECT event_point FROM users WHERE user_id = ?", c.user_id()), "49");

  set_points(c, 200, 200);
  for (const std::uint32_t remaining : {150u, 100u, 50u})
  {
    // A fractional id is accepted and cut to 1. Rounding to 2 would buy the 200 point entry and
    // leave 0 instead of 150.
    const auto reply = c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 1.9}});
    EXPECT_EQ(reply["result"], "NOERR");
    EXPECT_EQ(reply["remaining_point"], remaining);
    // The item waits in the present box under the purchase's text id.
    EXPECT_EQ(scalar("SELECT text_id FROM present_box_entries WHERE present_id = ?",
                     reply["present_id"].get<std::uint64_t>()),
              std::to_string(0x397deb18));
  }
  // 200 - 3 * 50 leaves 50 points, enough for a fourth purchase, so this refusal comes from the
  // limit and not from a shortage.
  EXPECT_EQ(c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 1}})["result"], "ERR_OVER_CAPACITY");
  EXPECT_EQ(scalar("SELECT event_point FROM users WHERE user_id = ?", c.user_id()), "50");
  EXPECT_EQ(running_event(c)["reward_catalog_list"][0]["purchased_num"], 3);

  // An id of the wrong type, a missing id and an id outside the catalog. Unlike the fraction
  // above, a numeric string is not converted.
  const struct
  {
    json request;
    const char* result;
  } refused[] = {
    {{{"catalog_id", "1"}}, "ERR_INVALIDARG"},
    {json::object(), "ERR_INVALIDARG"},
    {{{"catalog_id", 5}}, "ERR_NOT_FOUND"},
  };
  for (const auto& r : refused)
  {
    SCOPED_TRACE(r.request.dump());
    EXPECT_EQ(c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", r.request)["result"], r.result);
  }
  // One row for each of the three successful purchases, none for the refusals.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ?", c.user_id()), "3");
}

TEST_P(events, a_one_time_item_is_bought_once)
{
  auto c = server().player_client();
  running_event(c);
  // Entry 2: a recipe for 200 points, no limit of its own.
  set_points(c, 1000, 1000);
  EXPECT_EQ(c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 2}})["result"], "NOERR");
  // 800 points are left and the entry sets no limit, so the refusal comes from the item being
  // obtainable once.
  EXPECT_EQ(c.send("CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 2}})["result"], "ERR_OVER_CAPACITY");
  EXPECT_EQ(scalar("SELECT event_point FROM users WHERE user_id = ?", c.user_id()), "800");
  EXPECT_EQ(running_event(c)["reward_catalog_list"][1]["purchased_num"], 1);
}

TEST_P(events, border_and_ranking_rewards_are_paid_once)
{
  auto c = server().player_client();
  running_event(c);
  // The border of 100 points counts the points collected, not the points left.
  set_points(c, 0, 150);
  server().exec("INSERT INTO running_events (event_type, event_state, start_date, end_date) VALUES "
                "('ferrymen_captive', 3, ?, ?), ('gone', 3, ?, ?)",
                std::chrono::system_clock::now(), std::chrono::system_clock::now(), std::chrono::system_clock::now(),
                std::chrono::system_clock::now());
  // The shared server may already hold other rows in state 3. Ordered by id, the two just inserted
  // come last, the known event before the unknown one.
  const auto old_ids = server().column("SELECT event_id FROM running_events WHERE event_state = 3 ORDER BY event_id");
  ASSERT_GE(old_ids.size(), 2u);
  const auto old_event = std::stoull(old_ids[old_ids.size() - 2]);
  const auto gone_event = std::stoull(old_ids.back());
  // Reward 2 of the known event and of one the settings no longer know, and a reward id the known event lacks.
  for (const auto& [event_id, reward_id] :
       {std::pair{old_event, 2}, std::pair{gone_event, 2}, std::pair{old_event, 99}})
  {
    // Three unclaimed ranking rewards, of which just the first can be matched to a reward in the
    // settings.
    server().exec("INSERT INTO event_rewards (f_event_id, f_user_id, reward_type, reward_id, acquired, create_date) "
                  "VALUES (?, ?, 3, ?, 0, ?)",
                  event_id, c.user_id(), reward_id, std::chrono::system_clock::now());
  }

  // One request of type 0 claims both kinds: the border because 150 collected points reach 100
  // although none are left to spend, and the waiting ranking rows.
  auto reply = c.send("CMD_EVENT_REWARD_RECEIVE", {{"type", 0}});
  ASSERT_EQ(reply["result"], "NOERR") << reply.dump();
  // Refers into reply, so it must not be used once reply is assigned again in the loop below.
  const auto& info = reply["reward_info"];
  // The border reward (200 energy) and the ranking reward of ranks 2 to 10 (50 coins), into the present box.
  ASSERT_EQ(info["present_list"].size(), 2u);
  EXPECT_EQ(info["present_list"][0]["category"], 9);
  EXPECT_EQ(info["present_list"][0]["num"], 200);
  EXPECT_EQ(info["present_list"][1]["category"], 8);
  EXPECT_EQ(info["present_list"][1]["num"], 50);
  EXPECT_EQ(info["text_id"], 0x4ddd6d06);
  EXPECT_EQ(info["present_box_num"], 2);
  // The border had no row beforehand; claiming it writes one, which is what stops a second
  // payment.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ? AND reward_type = 1", c.user_id()), "1");

  for (const int type : {0, 1})
  {
    // With nothing left to claim the request still answers, with an empty list and text id 0,
    // while the box keeps its two presents.
    reply = c.send("CMD_EVENT_REWARD_RECEIVE", {{"type", type}});
    EXPECT_TRUE(reply["reward_info"]["present_list"].empty());
    EXPECT_EQ(reply["reward_info"]["text_id"], 0);
    EXPECT_EQ(reply["reward_info"]["present_box_num"], 2);
  }
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", c.user_id()), "2");
  // The rows of an event or a reward that the settings no longer know are marked without paying anything.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ? AND acquired = 0", c.user_id()), "0");
  // Claimed rows are kept and marked, not deleted.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ? AND reward_type = 3", c.user_id()), "3");
  EXPECT_EQ(c.send("CMD_EVENT_REWARD_RECEIVE", {{"type", "0"}})["result"], "ERR_INVALIDARG");
  EXPECT_EQ(c.send("CMD_EVENT_REWARD_RECEIVE", {{"type", 2}})["reward_info"]["text_id"], 0);
}

TEST_P(events, ranking_pages_are_capped_and_name_their_accounts)
{
  // A server of its own, so that no other case's accounts are ranked.
  auto own = start_own(setup());
  // Declared after the server, so the clients are destroyed before it.
  std::vector<test_game::client> clients;
  std::vector<std::uint64_t> accounts;
  for (int i = 0; i < 3; ++i)
  {
    clients.push_back(own->player_client());
    accounts.push_back(
      std::stoull(own->column("SELECT account_id FROM users WHERE user_id = ?", clients.back().user_id()).at(0)));
  }
  // The first pass of the running event ranks everybody; the next recomputation is 600 s away.
  for (int attempt = 0; attempt < 100 && own->column("SELECT ranking_id FROM rankings WHERE ranking_type = 0 AND "
                                                     "player_rank = 1").size() != 3;
       ++attempt)
  {
    // The rows must exist before the update below can change them, and a first pass arriving later
    // would overwrite the ranks. All three start level, hence three rows at rank 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ranks as a recomputation leaves them: 1, 1, 3.
  const std::uint64_t ranks[] = {1, 1, 3};
  for (std::size_t i = 0; i < clients.size(); ++i)
  {
    // The players get 100, 99 and 98 points, shown ranks 1, 1, 3 and running numbers 1, 2, 3. The
    // tie despite unequal points shows that replies use the stored ranks.
    own->exec("UPDATE rankings SET points = ?, player_rank = ?, player_rank_number = ? WHERE f_user_id = ? AND "
                  "ranking_type = 0",
                  100 - static_cast<int>(i), ranks[i], i + 1, clients[i].user_id());
  }

  // The largest 32-bit unsigned count: added to start_rank 1 in 32 bits it would wrap to 0, yet
  // all three rows must come back.
  auto reply = clients[1].send("CMD_EVENT_GET_RANKING", {{"event_id", 1}, {"start_rank", 1}, {"num", 4294967295u}});
  ASSERT_EQ(reply["result"], "NOERR");
  // my_rank is the running number, my_disp_rank the rank shared by tied players.
  EXPECT_EQ(reply["my_rank"], 2);
  EXPECT_EQ(reply["my_disp_rank"], 1);
  EXPECT_EQ(reply["total_number"], 3);
  ASSERT_EQ(reply["ranking"].size(), 3u);
  EXPECT_EQ(reply["ranking"][0]["loadout_header"]["account_id"]["id"], accounts[0]);
  EXPECT_EQ(reply["ranking"][0]["loadout_header"]["account_id"]["type"], 3);
  EXPECT_EQ(reply["ranking"][2]["disp_rank"], 3);
  EXPECT_EQ(reply["ranking"][2]["event_point"], 98);

  // start_rank is inclusive and counts running numbers, so 3 yields the last player alone.
  reply = clients[0].send("CMD_EVENT_GET_RANKING", {{"start_rank", 3}, {"num", 30}});
  ASSERT_EQ(reply["ranking"].size(), 1u);
  EXPECT_EQ(reply["ranking"][0]["rank"], 3);
  EXPECT_TRUE(clients[0].send("CMD_EVENT_GET_RANKING", {{"num", 0}})["ranking"].empty());

  // start_pos is an offset from the caller: number 1 plus 1 is the second player. The offset 3
  // further down points to number 4, past the end, and gives an empty list.
  reply = clients[0].send("CMD_EVENT_GET_AROUND_RANKING", {{"start_pos", 1}, {"num", 1}});
  ASSERT_EQ(reply["ranking"].size(), 1u);
  EXPECT_EQ(reply["ranking"][0]["loadout_header"]["account_id"]["id"], accounts[1]);
  EXPECT_TRUE(clients[0].send("CMD_EVENT_GET_AROUND_RANKING", {{"start_pos", 3}, {"num", 5}})["ranking"].empty());

  json list = json::array();
  for (int i = 0; i < 64; ++i)
  {
    // The same account fills the list up to the cap of 64; its single row in the reply shows that
    // duplicates are merged.
    list.push_back({{"id", accounts[2]}, {"type", 0}});
  }
  list.push_back({{"id", accounts[0]}, {"type", 0}}); // the 65th is not looked up
  list[0] = {{"id", accounts[1]}, {"type", 1}};      // type 1 is not looked up
  reply = clients[0].send("CMD_EVENT_GET_FRIEND_RANKING", {{"account_list", list}});
  ASSERT_EQ(reply["ranking"].size(), 1u);
  EXPECT_EQ(reply["ranking"][0]["loadout_header"]["account_id"]["id"], accounts[2]);
  EXPECT_EQ(reply["ranking"][0]["loadout_header"]["account_id"]["type"], 0);
  // The caller's own rank is reported even though the caller is not among the rows.
  EXPECT_EQ(reply["my_rank"], 1);
  EXPECT_TRUE(clients[0].send("CMD_EVENT_GET_FRIEND_RANKING")["ranking"].empty());

  // Counts and ranks are checked more strictly than catalog_id: a fraction is refused here, not
  // cut.
  for (const auto& bad : {json{{"num", -1}}, json{{"num", 1.5}}, json{{"start_rank", "10"}}})
  {
    SCOPED_TRACE(bad.dump());
    const auto refused = clients[0].send("CMD_EVENT_GET_RANKING", bad);
    EXPECT_EQ(refused["result"], "ERR_INVALIDARG");
    EXPECT_FALSE(refused.contains("ranking"));
  }
  EXPECT_EQ(clients[0].send("CMD_EVENT_GET_FRIEND_RANKING", {{"account_list", {{{"id", -1}}}}})["result"],
            "ERR_INVALIDARG");
}

TEST_P(events, the_log_and_the_shop_that_is_not_offered)
{
  auto c = server().player_client();
  EXPECT_EQ(c.send("CMD_EVENT_LOG_SEND", {{"data", "x"}, {"mission_id", 20010}, {"size", 1}})["result"], "NOERR");
  EXPECT_EQ(c.send("CMD_EVENT_LOG_SEND", {{"version", -1}})["result"], "ERR_INVALIDARG");
  // The argument is checked first: a well-formed id reaches the not-implemented answer, a string
  // id is refused before it.
  EXPECT_EQ(c.send("CMD_EVENT_SHOP_EXCHANGE", {{"id", 3}})["result"], "ERR_NOTIMPLEMENTED");
  EXPECT_EQ(c.send("CMD_EVENT_SHOP_EXCHANGE", {{"id", "3"}})["result"], "ERR_INVALIDARG");
  EXPECT_EQ(c.send("CMD_EVENT_SHOP_GET_LIST")["result"], "ERR_NOTIMPLEMENTED");
  EXPECT_EQ(c.send("CMD_EVENT_SHOP_GET_POINT")["result"], "ERR_NOTIMPLEMENTED");
}

TEST_P(events, the_daily_gift_comes_once_per_interval)
{
  auto c = server().player_client();
  // Taken before the request so that the server's own time lies between this and the later call;
  // next_date must fall between the two, each plus 86400.
  const auto before = now_seconds();
  auto reply = c.send("CMD_GET_DAILY_REWARD");
  ASSERT_EQ(reply["result"], "NOERR") << reply.dump();
  EXPECT_EQ(reply["is_reward"], 1);
  EXPECT_GE(reply["next_date"].get<std::int64_t>(), before + 86400);
  EXPECT_LE(reply["next_date"].get<std::int64_t>(), now_seconds() + 86400);
  EXPECT_EQ(reply["reward_info"]["text_id"], 0xa31d8452);
  const auto given = reply["reward_info"]["present_list"].size();
  EXPECT_GE(given, 2u);
  EXPECT_LE(given, 3u);
  // The box count equals the gift, so the player's box was empty before and every present went
  // into it.
  EXPECT_EQ(reply["reward_info"]["present_box_num"], given);

  reply = c.send("CMD_GET_DAILY_REWARD");
  EXPECT_EQ(reply["is_reward"], 0);
  EXPECT_EQ(reply["reward_info"]["text_id"], 0);

  // 23 hours later: not yet; a whole interval later: the next gift.
  server().exec("UPDATE users SET last_daily_reward = ? WHERE user_id = ?",
                std::chrono::system_clock::now() - std::chrono::hours(23), c.user_id());
  EXPECT_EQ(c.send("CMD_GET_DAILY_REWARD")["is_reward"], 0);
  server().exec("UPDATE users SET last_daily_reward = ? WHERE user_id = ?",
                std::chrono::system_clock::now() - std::chrono::hours(24), c.user_id());
  // The stored time was exactly 24 hours back when written, so the interval has passed by the time
  // the server looks.
  EXPECT_EQ(c.send("CMD_GET_DAILY_REWARD")["is_reward"], 1);

  // A stored time in the future gives nothing and dates the next gift from it.
  const auto later = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + std::chrono::hours(1));
  // Cut to whole seconds, so that the stored time and the exact comparison below cannot differ by
  // a fraction.
  server().exec("UPDATE users SET last_daily_reward = ? WHERE user_id = ?", later, c.user_id());
  reply = c.send("CMD_GET_DAILY_REWARD");
  EXPECT_EQ(reply["is_reward"], 0);
  // Counted from the stored time, about 25 hours from now, and not from the moment of the request.
  EXPECT_EQ(reply["next_date"], later.time_since_epoch().count() + 86400);
}

QBX_SERVER_TEST_SUITE(events);
