/*
 * Exercises the defense mission and boost commands of a running server, following a mission from
 * its start through wave reports to its cancellation and its history. Missions are mostly created
 * by the start command, while waves, boosts and a broken mining machine are written straight into
 * the database. Most replies are compared whole, so an unexpected key fails a test as surely as a
 * wrong result. The wave report travels inside a checkpoint save, which is why one test checks the
 * mission tables and the saved player data together.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using test_e2e::ask;
  using nlohmann::json;

  class defense_commands : public test_e2e::server_suite<defense_commands>
  {
  protected:
    // Ordering by the mission id gives the codes in the order in which the missions were started,
    // which the expected lists rely on.
    std::vector<std::string> missions_of(const std::uint64_t player_id)
    {
      return server().column("select mission_code from defense_missions where f_player_id = ? order by "
                             "defense_mission_id",
                             player_id);
    }

    // The score follows from the wave, 100 for wave 0 and 200 for wave 1, so a reply shows which
    // row it came from. Start and end share one time, given in seconds since 1970.
    std::uint64_t seed_wave(const std::uint64_t mission_id, const std::uint32_t wave, const std::int64_t start)
    {
      const auto at = std::chrono::sys_seconds{std::chrono::seconds{start}};
      return server()
        .exec("insert into defense_mission_waves (f_defense_mission_id, wave, total_score, result, start_date, "
              "end_date) values (?, ?, ?, 0, ?, ?)",
              mission_id, wave, 100 * (wave + 1), at, at)
        .last_insert_id;
    }

    // The two commonest replies in full. Comparing with them also asserts that the reply carries
    // nothing but its result.
    static inline const json ok = {{"result", "NOERR"}};
    static inline const json invalid = {{"result", "ERR_INVALIDARG"}};
  };
}

TEST_P(defense_commands, start_makes_one_current_mission_per_code_and_cancel_ends_it)
{
  auto player = server().player_client();
  // Wave 3 cannot begin a mission: the request is answered without an error, but no mission is
  // stored.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}, {"wave", 3}}), ok);
  EXPECT_TRUE(missions_of(player.player_id()).empty());

  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}, {"wave", 0}}), ok);
  // Leaving out the wave works like wave 0. The mission of this code is already running, so no
  // second row appears.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}}), ok);
  EXPECT_EQ(missions_of(player.player_id()), (std::vector<std::string>{"50500"}));
  // Another code becomes the current mission; the first stays in progress in the history.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50510}}), ok);
  EXPECT_EQ(missions_of(player.player_id()), (std::vector<std::string>{"50500", "50510"}));

  const auto history = ask(player, "CMD_DEFENSE_MISSION_GET_HISTORY_LIST");
  ASSERT_EQ(history["defense_mission_history_list"].size(), 2u) << history;
  for (const auto& entry : history["defense_mission_history_list"])
  {
    EXPECT_EQ(entry["result"], 0);
    EXPECT_EQ(entry["current_wave"], 1);
    EXPECT_EQ(entry["clear_rank"], 0);
    EXPECT_TRUE(entry.contains("unique_id") && entry.contains("start_date") && entry.contains("end_date"));
  }

  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_CANCEL"), ok);
  // The cancel went to the mission started last, and its stored result changes from 0, in
  // progress, to 2.
  EXPECT_EQ(server().column("select result from defense_missions where f_player_id = ? and mission_code = 50510",
                            player.player_id()),
            (std::vector<std::string>{"2"}));
  // The older mission of the other code is current again.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_CANCEL"), ok);
  // Both missions have been ended by now, so the third cancel finds none in progress.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_CANCEL"), (json{{"result", "ERR_DEFENSE_MISSION_NOT_IN_MISSION"}}));
}

TEST_P(defense_commands, start_refuses_bad_requests_and_a_broken_mining_machine)
{
  auto player = server().player_client();
  // Each request has one bad value: a code that is too large, unknown, negative or a text, or a
  // wave that is a fraction or 256, one more than a byte can hold.
  for (const auto& bad : {json{{"mission_code", 70000}}, json{{"mission_code", 1}}, json{{"mission_code", -1}},
                          json{{"mission_code", "50500"}}, json{{"mission_code", 50500}, {"wave", 1.5}},
                          json{{"mission_code", 50500}, {"wave", 256}}})
  {
    EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", bad), invalid) << bad;
  }

  // 20 zero bytes: mining machine life 0.
  server().exec("update players set defense_mission_info = 'AAAAAAAAAAAAAAAAAAAAAAAAAAA=' where player_id = ?",
                player.player_id());
  // The request itself is the one that works in the other tests, so the refusal comes from the
  // stored machine life alone.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}}), (json{{"result", "ERR_DATABASE"}}));
  EXPECT_TRUE(missions_of(player.player_id()).empty());
  // Without missions the list is left out of the reply altogether instead of being sent empty.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_GET_HISTORY_LIST"), ok);
}

TEST_P(defense_commands, history_detail_lists_a_missions_waves_of_the_player_only)
{
  auto player = server().player_client();
  auto other = server().player_client();
  ASSERT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}}), ok);
  const auto id = std::stoull(
    server().column("select defense_mission_id from defense_missions where f_player_id = ?", player.player_id()).at(0));

  // The mission exists but has no waves yet, so the reply is a plain success. The waves are seeded
  // after this check for that reason.
  EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL", {{"history_unique_id", id}}), ok);
  seed_wave(id, 0, 1000);
  seed_wave(id, 1, 2000);
  // The fraction of the id is dropped: id + 0.9 still finds the mission and is not rounded up to
  // the next one.
  const auto detail =
    ask(player, "CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL", {{"history_unique_id", static_cast<double>(id) + 0.9}});
  const auto& waves = detail["defense_mission_wave_history"];
  ASSERT_EQ(waves.size(), 2u) << detail;
  // The newest wave comes first, and the reply counts waves from 1 while the table counts from 0.
  // The row seeded as wave 1 with start 2000 is therefore shown as wave 2, with its score of 100 *
  // 2 = 200.
  EXPECT_EQ(waves[0]["wave"], 2);
  EXPECT_EQ(waves[0]["start_date"], 2000);
  EXPECT_EQ(waves[0]["total_score"], 200);
  EXPECT_EQ(waves[0]["water_before"], 0);
  EXPECT_EQ(waves[0]["reward_list"], json::array());
  EXPECT_EQ(waves[1]["wave"], 1);

  // The mission is there but belongs to another player, and the answer is an error rather than an
  // empty history.
  EXPECT_EQ(ask(other, "CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL", {{"history_unique_id", id}}),
            (json{{"result", "ERR_DATABASE"}}));
  for (const auto& bad : {json::object(), json{{"history_unique_id", "1"}}, json{{"history_unique_id", nullptr}}})
  {
    EXPECT_EQ(ask(player, "CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL", bad), invalid) << bad;
  }
}

// A wave report that counts nothing (the same report again, a report before the next wave is due) leaves the
// checkpoint save that carries it answered, with its other parts stored.
TEST_P(defense_commands, a_save_whose_wave_report_counts_nothing_is_answered_and_stored)
{
  auto player = server().player_client();
  ASSERT_EQ(ask(player, "CMD_DEFENSE_MISSION_START", {{"mission_code", 50500}}), ok);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A wave of 50 seconds that ends at the given time, so two reports differ in their dates alone.
  const auto report = [](const std::int64_t end) {
    return json{{"result", 0}, {"total_score", 1000}, {"start_date", end - 50}, {"end_date", end}};
  };
  // The energy value marks the save. Reading it back later proves that this very save was stored,
  // whatever became of its wave report.
  const auto save = [&](const json& wave, const std::uint32_t energy) {
    return ask(player, "CMD_CHECKPOINT_SAVE",
               {{"inventory_player_info_save", {{"energy", energy}}},
                {"defense_mission_wave_result", json::array({wave})}})["result"];
  };
  const auto waves = [&] {
    return server()
      .column("select count(*) from defense_mission_waves join defense_missions on "
              "defense_mission_waves.f_defense_mission_id = defense_missions.defense_mission_id where "
              "defense_missions.f_player_id = ?",
              player.player_id())
      .at(0);
  };
  // The first report does count, which gives the later reports something to repeat or to follow
  // too soon.
  ASSERT_EQ(save(report(now), 1), "NOERR");
  ASSERT_EQ(waves(), "1");

  const json uncounted[] = {report(now), report(now + 1)};
  // Starts above the 1 stored by the first save and grows each round, so a value left from an
  // earlier save cannot pass the check.
  std::uint32_t energy = 2;
  for (const auto& wave : uncounted)
  {
    SCOPED_TRACE(wave.dump());
    EXPECT_EQ(save(wave, energy), "NOERR");
    // The save is loaded through the command, so the rest of the checkpoint must have been
    // committed even though the wave was not counted.
    EXPECT_EQ(ask(player, "CMD_CHECKPOINT_LOAD")["inventory_player_info"]["energy"], energy);
    EXPECT_EQ(waves(), "1");
    ++energy;
  }
}

TEST_P(defense_commands, boost_commands_answer_from_the_accounts_active_boosts)
{
  auto player = server().player_client();
  EXPECT_EQ(ask(player, "CMD_BOOST_CHECK_ACTIVE", {{"flag", 0}, {"rate", 16843009}}), ok);
  EXPECT_EQ(ask(player, "CMD_BOOST_CHECK_ACTIVE", {{"flag", 0}, {"rate", 0}}), (json{{"result", "ERR_INACTIVE"}}));
  // Without a boost enable is the number 1, while with one it is true or false. The JSON
  // comparison tells numbers from booleans, so the tests hold the server to both forms.
  EXPECT_EQ(ask(player, "CMD_BOOST_ADD_CONFIRM", {{"type", 0}, {"hour", 5000}}), (json{{"enable", 1}, {"result", "NOERR"}}));

  const auto in_ten_days = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                           std::chrono::hours(240);
  // The boost hangs on the user id, not the player id, so it belongs to the account. It has about
  // 240 of its hours left.
  server().exec("insert into boosts (f_user_id, boost_type, duration, mag1, mag2, expire_date) values (?, 0, 240, "
                "150, 250, ?)",
                player.user_id(), in_ten_days);
  EXPECT_EQ(ask(player, "CMD_BOOST_CHECK_ACTIVE", {{"flag", 1}, {"rate", 16843265}}), ok);
  EXPECT_EQ(ask(player, "CMD_BOOST_ADD_CONFIRM", {{"type", 0}, {"hour", 1000}}),
            (json{{"enable", true}, {"result", "NOERR"}}));
  // About 240 hours left plus 1921 come to roughly 2161, just over 90 days, and the extension is
  // refused. The 1000 hours above bring the sum to about 1240 and are allowed.
  EXPECT_EQ(ask(player, "CMD_BOOST_ADD_CONFIRM", {{"type", 0}, {"hour", 1921}}),
            (json{{"enable", false}, {"result", "NOERR"}}));
  EXPECT_EQ(ask(player, "CMD_BOOST_ADD_CONFIRM", {{"type", 300}}), invalid);
  EXPECT_EQ(ask(player, "CMD_BOOST_CHECK_ACTIVE", {{"rate", -1}}), invalid);
}

QBX_SERVER_TEST_SUITE(defense_commands);
