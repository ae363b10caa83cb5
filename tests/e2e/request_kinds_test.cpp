/*
 * Sends records with elements of the wrong JSON kind and then loads the player's data again to see
 * what was stored. A bad status buffer entry must refuse the whole status, whereas a bad animal or
 * weapon is skipped and its neighbours are kept. Each bad element travels with valid data, because
 * only that tells skipping from refusing.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

// Records whose elements are of the wrong JSON kind, through the binary: each command answers by its own rule (its
// error, or NOERR with the elements that do not read skipped and the rest stored), never with an empty body.
namespace
{
  using json = nlohmann::json;
  using test_e2e::without_msgid;

  class request_kinds : public test_e2e::server_suite<request_kinds>
  {
  };

  // An array, a number and a string: none of them is an object.
  const json wrong_kinds[] = {json::array(), 7, "x"};

  // The reply without its "msgid"; "empty body" when the server answered none.
  json answer(test_game::client& player, const char* msgid, const json& fields)
  {
    // A reply that is not a JSON object becomes the text "empty body", so a comparison fails with
    // a readable message instead of an exception.
    auto reply = player.send(msgid, fields);
    return reply.is_object() ? without_msgid(std::move(reply)) : json("empty body");
  }

  // Passes the "empty body" text through unchanged, and gives null for an object without a result;
  // neither equals "NOERR".
  json result_of(const json& answer)
  {
    return answer.is_object() ? answer.value("result", json()) : answer;
  }

  // A weapon the built-in catalogue knows, at the given inventory index.
  json weapon(const int inventory_index)
  {
    return {{"production_id", 2000001}, {"inventory_index", inventory_index}, {"life", 10}};
  }

  // The load is constant, so its operator[] cannot add a missing key: nonstackable_list must be
  // present, and each item needs its inventory_index.
  bool holds_item_at(const json& load, const int inventory_index)
  {
    for (const auto& item : load["nonstackable_list"])
    {
      if (item["inventory_index"] == inventory_index)
      {
        return true;
      }
    }
    return false;
  }
}

TEST_P(request_kinds, a_status_buffer_entry_of_the_wrong_kind_is_refused_and_nothing_of_the_status_is_stored)
{
  auto player = server().player_client();
  const auto stored = player.send("CMD_CHECKPOINT_LOAD")["current_mission_info"];
  // Makes sure that entry 0 exists, so the assignment below replaces an element and the buffer
  // keeps its 32 entries.
  ASSERT_EQ(stored["status_buffer"].size(), 32u) << stored.dump();
  for (const auto& kind : wrong_kinds)
  {
    for (const char* msgid : {"CMD_MISSION_START", "CMD_MISSION_END", "CMD_CHECKPOINT_SAVE"})
    {
      SCOPED_TRACE(std::string(msgid) + " " + kind.dump());
      auto status = stored;
      // A valid change beside the bad entry: if the server stored the fields it could read, the
      // load below would show a life of 5.
      status["life"] = 5;
      status["status_buffer"][0] = kind;
      EXPECT_EQ(answer(player, msgid, {{"current_mission_info", status}, {"story_sequence_number", 1}}),
                json({{"result", "ERR_INVALIDARG"}}));
      EXPECT_EQ(player.send("CMD_CHECKPOINT_LOAD")["current_mission_info"], stored);
    }
  }
}

TEST_P(request_kinds, animal_entries_of_the_wrong_kind_are_skipped_and_the_others_stored)
{
  auto player = server().player_client();
  // Grows with each round (1, 2, 3), so a number stored by an earlier round cannot pass for the
  // current one.
  int count = 1;
  for (const auto& kind : wrong_kinds)
  {
    SCOPED_TRACE(kind.dump());
    const auto animals = json::array({kind, {{"animal_kind", 3}, {"num", count}}});
    EXPECT_EQ(result_of(answer(player, "CMD_BASE_RESOURCE_UPDATE", {{"animal_list", json::array({animals})}})),
              "NOERR");
    const auto load = player.send("CMD_BASE_RESOURCE_LOAD");
    ASSERT_EQ(load["result"], "NOERR") << load.dump();
    // The entry sent with animal_kind 3 is found at position 3 of the loaded list.
    EXPECT_EQ(load["animal_list"][3]["num"], count);
    ++count;
  }
}

TEST_P(request_kinds, a_weapon_whose_option_or_perk_list_does_not_read_is_skipped_and_the_others_stored)
{
  auto player = server().player_client();
  const json bad_lists[] = {{{"option_list", json::array({5})}}, {{"perk_list", json::array({"x"})}}};
  // Every round uses two fresh indexes, 10 and 11, then 12 and 13, up to 20 and 21, because the
  // weapons of earlier rounds stay with the player.
  int index = 10;
  for (const char* msgid : {"CMD_INVENTORY_SAVE", "CMD_CHECKPOINT_SAVE", "CMD_COOP_LOBBY_END"})
  {
    for (const auto& bad : bad_lists)
    {
      SCOPED_TRACE(std::string(msgid) + " " + bad.dump());
      auto refused = weapon(index);
      // The weapon is complete apart from this list, so nothing else can be the reason for
      // skipping it.
      refused.update(bad);
      // The bad weapon comes first, which shows that the server goes on to the next one after
      // skipping it.
      EXPECT_EQ(result_of(answer(player, msgid, {{"nonstackable_add_list", {refused, weapon(index + 1)}}})), "NOERR");
      const auto load = player.send("CMD_CHECKPOINT_LOAD");
      EXPECT_FALSE(holds_item_at(load, index));
      EXPECT_TRUE(holds_item_at(load, index + 1));
      index += 2;
    }
  }
}

QBX_SERVER_TEST_SUITE(request_kinds);
