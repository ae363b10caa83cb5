#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "database/tables/player_items.hpp"
#include "support/at_once.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"

// Every command that pays a reward or sells an item into the present box, against a full box: the answer is
// "ERR_OVER_CAPACITY", the box and the claim (the day's gift, a reward row, a task, battle packs, coins) stay as
// they were, and the same request pays once the box has room.
namespace
{
  using nlohmann::json;
  namespace players = database::players;

  using test_e2e::now_seconds;

  // The rotation's first event (border, catalog and ranking rewards) began a day before the server started; the
  // weekly challenge task 9015 (a battle pack and 190 energy) is offered.
  const std::int64_t reference_time = now_seconds() - 86400;

  constexpr std::uint32_t goggles = 2000002;

  class full_present_box : public test_e2e::server_suite<full_present_box>
  {
  public:
    static test_e2e::server_setup setup()
    {
      // The load case below connects 32 clients from one address at once.
      return {.config = {{"vars", {{"reference_time", reference_time}}}, {"http_connections_per_address", 0}}};
    }

    // For the families' steps below.
    using server_suite::server;

    // Waits until the database thread's passes have started the event.
    void wait_for_event(test_game::client& c)
    {
      for (int attempt = 0; attempt < 100; ++attempt)
      {
        if (!c.send("CMD_EVENT_GET_INFO")["event_list"].empty() &&
            server().column("SELECT event_state FROM running_events WHERE event_state = 1").size() == 1)
        {
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ADD_FAILURE() << "no running event";
    }

    // Once the event runs (its start resets everybody's points): the account's spendable and collected points.
    void set_event_points(test_game::client& c, const std::uint32_t point, const std::uint32_t total)
    {
      wait_for_event(c);
      server().exec("UPDATE users SET event_point = ?, event_point_total = ? WHERE user_id = ?", point, total,
                    c.user_id());
    }

    // 250 presents expiring a month after every reward that the commands give.
    void fill_box(const test_game::client& c)
    {
      const auto expire = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                          std::chrono::hours(24 * 30);
      for (int i = 0; i < 250; ++i)
      {
        server().exec("INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_category, item_code, "
                      "item_num) VALUES (?, 3, ?, 4, ?, 1)",
                      c.user_id(), expire, i);
      }
    }

    std::string box_size(const test_game::client& c)
    {
      return server().column("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", c.user_id()).at(0);
    }

    template <typename T>
    void put_elements(const test_game::client& c, const std::string& column, const std::vector<T>& values)
    {
      std::string bytes(values.size() * sizeof(T), '\0');
      std::memcpy(bytes.data(), values.data(), bytes.size());
      server().exec("UPDATE players SET " + column + " = ? WHERE player_id = ?", database::blob_view(bytes),
                    c.player_id());
    }

    // The player's energy store, full: every energy reward goes to the box.
    static void fill_energy(test_game::client& c)
    {
      EXPECT_EQ(c.send("CMD_INVENTORY_SAVE", {{"inventory_player_info_save", {{"energy", 4294967295u}}}})["result"],
                "NOERR");
    }

    // One text of the values a query gives, for comparing a claim before and after.
    template <typename... Args>
    std::string values(const std::string& sql, const Args&... args)
    {
      std::string out;
      for (const auto& v : server().column(sql, args...))
      {
        out += v + "|";
      }
      return out;
    }
  };

  using self = full_present_box;

  struct family
  {
    const char* name;
    std::function<void(self&, test_game::client&)> prepare;
    const char* msgid;
    json fields;
    // What the request claims or pays with.
    std::function<std::string(self&, const test_game::client&)> claim;
    // When set, checks what the refused request still stores.
    std::function<void(test_game::client&)> kept = nullptr;
  };

  // The co-op mission 20010, which the running event counts: a cleared result of rank 0.
  constexpr std::uint32_t coop_mission = 20010;

  // A cleared wave of the defense mission 50500 that reaches rank 0, so that every tier is rewarded.
  json clearing_wave()
  {
    const auto t = now_seconds();
    return {{"result", 1}, {"total_score", 36000000}, {"start_date", t - 50}, {"end_date", t},
            {"wave", 1},   {"mining_machine_life_after", 8000}};
  }
}

TEST_P(full_present_box, every_reward_and_purchase_is_refused_whole_and_keeps_its_claim)
{
  const family families[] = {
    {"the daily gift", [](self&, test_game::client&) {}, "CMD_GET_DAILY_REWARD", json::object(),
     [](self& t, const test_game::client& c) {
       return t.values("SELECT last_daily_reward FROM users WHERE user_id = ?", c.user_id());
     }},
    {"a border reward (200 energy at 100 points)", [](self& t, test_game::client& c) { t.set_event_points(c, 0, 150); },
     "CMD_EVENT_REWARD_RECEIVE", {{"type", 0}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT reward_id FROM event_rewards WHERE f_user_id = ?", c.user_id());
     }},
    {"a ranking reward of an earlier event (50 coins)",
     [](self& t, test_game::client& c) {
       t.wait_for_event(c);
       const auto now = std::chrono::system_clock::now();
       const auto event_id = t.server()
                               .exec("INSERT INTO running_events (event_type, event_state, start_date, end_date) "
                                     "VALUES ('ferrymen_captive', 3, ?, ?)",
                                     now, now)
                               .last_insert_id;
       t.server().exec("INSERT INTO event_rewards (f_event_id, f_user_id, reward_type, reward_id, acquired, "
                       "create_date) VALUES (?, ?, 3, 2, 0, ?)",
                       event_id, c.user_id(), now);
     },
     "CMD_EVENT_REWARD_RECEIVE", {{"type", 1}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT acquired FROM event_rewards WHERE f_user_id = ?", c.user_id()) +
              t.values("SELECT zq_coin FROM users WHERE user_id = ?", c.user_id());
     }},
    {"a catalog purchase (50 points)", [](self& t, test_game::client& c) { t.set_event_points(c, 200, 200); },
     "CMD_EVENT_CATALOG_REWARD_PURCHASE", {{"catalog_id", 1}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT event_point FROM users WHERE user_id = ?", c.user_id()) +
              t.values("SELECT reward_id FROM event_rewards WHERE f_user_id = ?", c.user_id());
     }},
    {"a challenge task (its energy goes to the box)",
     [](self&, test_game::client& c) {
       EXPECT_EQ(c.send("CMD_CHALLENGE_TASK_DECIDE", {{"id", 9015}})["result"], "NOERR");
     },
     "CMD_CHALLENGE_TASK_COMPLETE", {{"id", 9015}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT is_complete FROM challenge_task_orders WHERE f_player_id = ?", c.player_id()) +
              t.values("SELECT battle_pack_list FROM players WHERE player_id = ?", c.player_id());
     }},
    {"60 battle packs drawn into a full nonstackable list",
     [](self& t, test_game::client& c) {
       std::vector<players::nonstackable_item_t> full(1024);
       for (std::uint16_t i = 0; i < full.size(); ++i)
       {
         full[i].inventory_index = i;
         full[i].production_id = goggles;
         full[i].flag = 1;
       }
       t.put_elements(c, "nonstackable_item_list", full);
       // Kind 2 (pack 4000002): two of its seven draws are recipes that need the full list.
       std::vector<players::battle_pack_t> packs(1);
       packs[0].set_inventory_index(0);
       packs[0].set_index(2);
       packs[0].set_count(60);
       t.put_elements(c, "battle_pack_list", packs);
     },
     "CMD_CRAFT_BP_LOTTERY", {{"battle_pack_list", {{{"inventory_index", 0}, {"num", 60}}}}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT battle_pack_list FROM players WHERE player_id = ?", c.player_id()) +
              t.values("SELECT player_inventory FROM players WHERE player_id = ?", c.player_id()) +
              t.values("SELECT zq_coin FROM users WHERE user_id = ?", c.user_id());
     }},
    {"a co-op result (its energy goes to the box)",
     [](self& t, test_game::client& c) {
       t.wait_for_event(c);
       fill_energy(c);
       const auto room = c.send("CMD_MATCHING_CREATEJOIN_ROOM", {{"createjoin_param", {{"max_slot", 4}}}});
       EXPECT_EQ(room["result"], "NOERR") << room.dump();
       EXPECT_EQ(c.send("CMD_COOP_MISSION_START", {{"mission_code", coop_mission}})["result"], "NOERR");
     },
     "CMD_COOP_MISSION_RESULT",
     {{"mission_id", coop_mission}, {"clear_type", 1}, {"personal_score", 1000}, {"score", 40000}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT COUNT(1) FROM coop_mission_results WHERE f_player_id = ?", c.player_id()) +
              t.values("SELECT event_point FROM users WHERE user_id = ?", c.user_id()) +
              t.values("SELECT points FROM rankings WHERE f_user_id = ?", c.user_id()) +
              t.values("SELECT zq_coin FROM users WHERE user_id = ?", c.user_id()) +
              t.values("SELECT battle_pack_list FROM players WHERE player_id = ?", c.player_id()) +
              t.values("SELECT stackable_item_list FROM players WHERE player_id = ?", c.player_id());
     }},
    {"the rewards of a defense mission's clearing wave (their energy goes to the box)",
     [](self&, test_game::client& c) {
       EXPECT_EQ(c.send("CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}})["result"], "NOERR");
     },
     // The save's inventory part fills the energy store.
     "CMD_CHECKPOINT_SAVE",
     {{"inventory_player_info_save", {{"energy", 4294967295u}}},
      {"defense_mission_wave_result", json::array({clearing_wave()})}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT result FROM defense_missions WHERE f_player_id = ?", c.player_id()) +
              t.values("SELECT total_score FROM defense_missions WHERE f_player_id = ?", c.player_id()) +
              t.values("SELECT COUNT(1) FROM defense_mission_waves JOIN defense_missions ON "
                       "defense_mission_waves.f_defense_mission_id = defense_missions.defense_mission_id WHERE "
                       "defense_missions.f_player_id = ?",
                       c.player_id()) +
              t.values("SELECT nonstackable_item_list FROM players WHERE player_id = ?", c.player_id()) +
              t.values("SELECT stackable_item_list FROM players WHERE player_id = ?", c.player_id()) +
              t.values("SELECT event_point FROM users WHERE user_id = ?", c.user_id());
     },
     // As for every error after its first step, the save keeps its inventory part.
     [](test_game::client& c) {
       EXPECT_EQ(c.send("CMD_CHECKPOINT_LOAD")["inventory_player_info"]["energy"], 4294967295u);
     }},
    {"an item of the shop",
     [](self& t, test_game::client& c) {
       t.server().exec("UPDATE users SET zq_coin = 1000 WHERE user_id = ?", c.user_id());
     },
     "CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 10090}},
     [](self& t, const test_game::client& c) {
       return t.values("SELECT zq_coin FROM users WHERE user_id = ?", c.user_id()) +
              t.values("SELECT purchase_id FROM shop_purchases WHERE f_user_id = ?", c.user_id());
     }},
  };

  for (const auto& f : families)
  {
    SCOPED_TRACE(f.name);
    auto c = server().player_client();
    f.prepare(*this, c);
    fill_box(c);
    const auto claim = f.claim(*this, c);

    auto reply = c.send(f.msgid, f.fields);
    if (reply.is_object())
    {
      reply.erase("msgid");
    }
    EXPECT_EQ(reply, (json{{"result", "ERR_OVER_CAPACITY"}}));
    EXPECT_EQ(box_size(c), "250");
    EXPECT_EQ(f.claim(*this, c), claim);
    if (f.kept)
    {
      f.kept(c);
    }

    // With room the same request pays.
    server().exec("DELETE FROM present_box_entries WHERE f_user_id = ?", c.user_id());
    reply = c.send(f.msgid, f.fields);
    EXPECT_EQ(reply["result"], "NOERR") << reply.dump();
    EXPECT_NE(f.claim(*this, c), claim);
    EXPECT_NE(box_size(c), "0");
  }
}

// Purchases into nearly full boxes beside checkpoint saves, 32 accounts at once: every statement of a command
// reaches only its own account's rows, so no account waits on another's and every request is answered.
TEST_P(full_present_box, purchases_and_saves_of_32_accounts_at_once_are_all_answered)
{
  if (GetParam() != database::database_type::mysql)
  {
    GTEST_SKIP() << "SQLite runs one command at a time";
  }
  constexpr int accounts = 32;
  constexpr int requests = 20;
  std::vector<test_game::client> clients;
  for (int i = 0; i < accounts; ++i)
  {
    clients.push_back(server().player_client());
    auto& c = clients.back();
    server().exec("UPDATE users SET zq_coin = 1000000 WHERE user_id = ?", c.user_id());
    fill_box(c);
    server().exec("DELETE FROM present_box_entries WHERE f_user_id = ? AND item_code < 5", c.user_id());
  }

  std::vector<std::vector<std::string>> unanswered(accounts);
  const auto failures = test::run_at_once(accounts, [&](const int i) {
    auto& c = clients[i];
    auto& missed = unanswered[i];
    const auto ask = [&](const char* msgid, const json& fields, std::initializer_list<const char*> answers) {
      const auto reply = c.call("main", msgid, fields);
      const auto result = test_game::result_of(reply);
      if (std::find(answers.begin(), answers.end(), result) == answers.end())
      {
        missed.push_back(std::string(msgid) + ": status " + std::to_string(reply.status) + ", " +
                         (reply.envelope ? reply.envelope->message.dump() : "no reply"));
      }
      return result;
    };
    for (int r = 0; r < requests; ++r)
    {
      if (r % 5 < 3)
      {
        ask("CMD_CHECKPOINT_SAVE", json::object(), {"NOERR"});
      }
      else if (ask("CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 10090}}, {"NOERR", "ERR_OVER_CAPACITY"}) ==
               "ERR_OVER_CAPACITY")
      {
        ask("CMD_PRESENT_BOX_GET_ALL", json::object(), {"NOERR"});
      }
    }
  });
  for (int i = 0; i < accounts; ++i)
  {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_TRUE(unanswered[i].empty()) << i << ": " << unanswered[i].front();
  }
}

QBX_SERVER_TEST_SUITE(full_present_box);
