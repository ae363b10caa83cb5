/*
 * Races pairs of requests against the running server and counts the rounds in which one of the two
 * writes is gone afterwards. Each case supplies two request builders, an optional reset of the
 * stored record and a check; a shared loop sends both requests from two threads, waits for both
 * replies and then runs the check. The checks read the result back from the players table or
 * through a load command. Values either change with the round or are reset before it, so that a
 * write left from an earlier round cannot pass for a new one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/cryptography.hpp"

// One account, one order: two requests of one account sent at once both keep their writes, whatever parts of the
// player's row each writes back (on MariaDB the server runs them on different workers).
namespace
{
  using json = nlohmann::json;
  using test_e2e::value_at;
  namespace base64 = utils::cryptography::base64;

  class account_order : public test_e2e::server_suite<account_order>
  {
  protected:
    // Reads the stored column directly, past the server's commands. The name is joined into the
    // SQL because a placeholder can bind only values; an empty string means that no row was found.
    std::string player_column(const std::string& column, const test_game::client& player)
    {
      const auto values =
        server().column("SELECT " + column + " FROM players WHERE player_id = ?", player.player_id());
      return values.empty() ? "" : values.front();
    }

    // A stored record of base64 text with a little-endian u32 written at an offset.
    void set_record_u32(const std::string& column, const test_game::client& player, const std::size_t offset,
                        const std::uint32_t value)
    {
      auto bytes = base64::decode(player_column(column, player));
      // Keeps the copy below inside the record. A fatal assertion leaves only this helper, so the
      // calling round still goes on, though marked as failed.
      ASSERT_GE(bytes.size(), offset + 4);
      std::memcpy(bytes.data() + offset, &value, 4);
      server().exec("UPDATE players SET " + column + " = ? WHERE player_id = ?", base64::encode(bytes),
                    player.player_id());
    }
  };

  // A command and a builder for its fields; the builder takes the round number so that the values
  // sent can differ from round to round.
  struct request_t
  {
    std::string msgid;
    std::function<json(int round)> fields;
  };

  // Quest entries are stored as (repop count << 8) | (flag set << 1) | 1 at twice their index.
  std::uint16_t quest_entry(const std::string& quests, const std::size_t index)
  {
    return value_at<std::uint16_t>(quests, index * 2);
  }
}

TEST_P(account_order, two_requests_of_one_account_at_once_keep_both_writes)
{
  auto player = server().player_client();
  ASSERT_EQ(player.send("CMD_CHECKPOINT_SAVE")["result"], "NOERR");
  // Snapshots taken after the first save; the cases whose values would otherwise carry over put
  // them back before a round.
  const auto missions_before = player_column("mission_record_list", player);
  const auto quests_before = player_column("quest_record_list", player);

  const auto quest = [](int code, int flagset, int repop) {
    return json{{"mission_code", code}, {"flagset", flagset}, {"repop_count", repop}};
  };
  const auto tail_save = [](int map, int tail) {
    return json{{"gimmick_save_info", {{"map_location", map}}}, {"gimmick_timer_info", {{"resource_event_tail", tail}}}};
  };
  const auto quests_of = [&] { return base64::decode(player_column("quest_record_list", player)); };
  // The first byte of the mission list. The cases below show its bits: 30010 sets 1, 30020 sets 2
  // and 30030 sets 4.
  const auto mission_bits = [&] {
    return value_at<std::uint8_t>(base64::decode(player_column("mission_record_list", player)), 0);
  };

  struct case_t
  {
    const char* name;
    request_t first;
    request_t second;
    std::function<void(int round)> prepare;
    std::function<bool(int round)> both_kept;
  };
  const case_t cases[] = {
    {"the tails of both maps",
     {"CMD_CHECKPOINT_SAVE", [&](int k) { return tail_save(0, 100 + k); }},
     {"CMD_CHECKPOINT_SAVE", [&](int k) { return tail_save(1, 200 + k); }},
     nullptr,
     [&](int k) {
       // Round 0 expects tails 100 and 200, round 1 expects 101 and 201, so no reset is needed.
       const auto loaded = player.send("CMD_CHECKPOINT_LOAD");
       return loaded["gimmick_save_info_afghan"]["resource_event_tail"] == 100 + k &&
              loaded["gimmick_save_info_africa"]["resource_event_tail"] == 200 + k;
     }},
    {"two quest records",
     {"CMD_CHECKPOINT_SAVE", [&](int k) { return json{{"quest_record_info", {quest(10010, 1, k + 1)}}}; }},
     {"CMD_CHECKPOINT_SAVE", [&](int k) { return json{{"quest_record_info", {quest(10030, 1, k + 2)}}}; }},
     nullptr,
     [&](int k) {
       // In round 0 the entries are (1 << 8) | 3 = 259 and (2 << 8) | 3 = 515; the rising repop
       // count tells the rounds apart.
       const auto quests = quests_of();
       return quest_entry(quests, 0) == (((k + 1) << 8) | 3) && quest_entry(quests, 2) == (((k + 2) << 8) | 3);
     }},
    {"two opened missions",
     {"CMD_CHECKPOINT_SAVE", [](int) { return json{{"open_list", {{"mission_code_list", {30010}}}}}; }},
     {"CMD_CHECKPOINT_SAVE", [](int) { return json{{"open_list", {{"mission_code_list", {30020}}}}}; }},
     [&](int) {
       // These requests are the same in every round. Without the reset the bits of round 0 would
       // hide a write lost later.
       server().exec("UPDATE players SET mission_record_list = ? WHERE player_id = ?", missions_before,
                     player.player_id());
     },
     [&](int) { return mission_bits() == 3; }},
    {"a quest end beside a save",
     {"CMD_QUEST_END", [&](int k) { return json{{"quest_record_info", {quest(10020, 2, k + 1)}}}; }},
     {"CMD_CHECKPOINT_SAVE", [&](int k) { return json{{"quest_record_info", {quest(10030, 1, k + 2)}}}; }},
     [&](int) {
       server().exec("UPDATE players SET quest_record_list = ? WHERE player_id = ?", quests_before,
                     player.player_id());
     },
     [&](int k) {
       // Flag set 2 gives the low byte (2 << 1) | 1 = 5, so round 0 expects 261 for the quest end
       // and 515 for the save.
       const auto quests = quests_of();
       return quest_entry(quests, 1) == (((k + 1) << 8) | 5) && quest_entry(quests, 2) == (((k + 2) << 8) | 3);
     }},
    {"a mission opening beside a save",
     {"CMD_MISSION_OPEN", [](int) { return json{{"open_list", {{"mission_code_list", {30030}}}}}; }},
     {"CMD_CHECKPOINT_SAVE", [](int) { return json{{"open_list", {{"mission_code_list", {30010}}}}}; }},
     [&](int) {
       server().exec("UPDATE players SET mission_record_list = ? WHERE player_id = ?", missions_before,
                     player.player_id());
     },
     [&](int) { return mission_bits() == 5; }},
    {"a mining machine repair beside a save",
     {"CMD_BUILDING_MINING_MACHINE_REPAIR", [](int) { return json{{"option", 0}, {"damage_rate", 0}}; }},
     {"CMD_CHECKPOINT_SAVE", [](int k) { return json{{"defense_mission_parameter", {{"threat", 7 + k}}}}; }},
     [&](int) { set_record_u32("defense_mission_info", player, 0, 100); },
     [&](int k) {
       // The machine's life was set to 100 before the round, so 9360 proves the repair, and the
       // threat at byte 8 proves the save.
       const auto defense = base64::decode(player_column("defense_mission_info", player));
       return value_at<std::uint32_t>(defense, 0) == 9360u && value_at<std::uint32_t>(defense, 8) == 7u + k;
     }},
  };

  // Whether the requests really overlap is up to timing, so each pair is tried several times.
  constexpr int rounds = 10;
  for (const auto& c : cases)
  {
    int lost = 0;
    for (int k = 0; k < rounds; ++k)
    {
      // Calling an empty std::function throws, and some cases have no reset.
      if (c.prepare)
      {
        c.prepare(k);
      }
      json first_reply;
      json second_reply;
      // Each thread gets its own copy of the logged-in client: same account, but no client object
      // shared between threads.
      auto first_client = player;
      auto second_client = player;
      std::thread first([&] { first_reply = first_client.send(c.first.msgid, c.first.fields(k)); });
      std::thread second([&] { second_reply = second_client.send(c.second.msgid, c.second.fields(k)); });
      // Both joins come before the assertions: a fatal assertion returns from the test, and
      // destroying a thread that is still joinable ends the process.
      first.join();
      second.join();
      ASSERT_EQ(first_reply["result"], "NOERR") << c.name << ": " << first_reply.dump();
      ASSERT_EQ(second_reply["result"], "NOERR") << c.name << ": " << second_reply.dump();
      // Counted rather than asserted, so that the message can tell how often a write was lost.
      lost += c.both_kept(k) ? 0 : 1;
    }
    EXPECT_EQ(lost, 0) << c.name << ": one of the two writes was lost in " << lost << " of " << rounds << " rounds";
  }
}

QBX_SERVER_TEST_SUITE(account_order);
