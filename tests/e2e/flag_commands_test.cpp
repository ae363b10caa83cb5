/*
 * Sends flag, privacy notice and friend lookup commands through a test client and compares the
 * replies with expected JSON. Each test prepares its accounts by writing rows straight into the
 * database, sends commands as a player, then checks the reply and, for flags, the stored columns
 * as well. Replies pass through without_msgid first, so that whole objects can be compared. Most
 * tests end with a client that has no session, which is refused everywhere except for the privacy
 * notice.
 */
#include <gtest/gtest.h>

#include "database/statement.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/player_records/avatar_loadout.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/users.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using nlohmann::json;
  using test_e2e::without_msgid;
  namespace players = database::players;

  players::nonstackable_item_t gear(const std::uint16_t inventory_index, const std::uint32_t production_id)
  {
    // The braces zero every field not set below. That matters because arrays of these structs are
    // stored as raw bytes.
    players::nonstackable_item_t item{};
    item.inventory_index = inventory_index;
    item.production_id = production_id;
    item.life = 50;
    return item;
  }

  // Wraps the converter's output parameter in a return value, so that an item can stand inside an
  // expected JSON list. The item's fields are therefore not spelled out in this test, only which
  // items appear and in what order.
  json gear_json(const players::nonstackable_item_t& item)
  {
    json j;
    players::nonstackable_item_to_json(item, j);
    return j;
  }

  // The helpers are protected because TEST_P turns each test into a subclass of this fixture.
  class flag_commands : public test_e2e::server_suite<flag_commands>
  {
  protected:
    // Friend commands name accounts by account_id while the client knows its user_id, so the id is
    // looked up in the users row and parsed from the column's text.
    std::uint64_t account_id(const test_game::client& client)
    {
      return std::stoull(server().column("SELECT account_id FROM users WHERE user_id = ?", client.user_id()).at(0));
    }

    // Gives both columns as "dlc user", for example "17 22". It reads the table instead of asking
    // a command, so it shows what was really stored.
    std::string flags(const test_game::client& client)
    {
      const auto id = client.user_id();
      return server().column("SELECT dlc_flag FROM users WHERE user_id = ?", id).at(0) + " " +
             server().column("SELECT user_flag FROM users WHERE user_id = ?", id).at(0);
    }
  };
}

TEST_P(flag_commands, set_flags_add_the_low_32_bits_and_bad_flags_store_nothing)
{
  auto player = server().player_client();
  // Starting from 16 tells adding from overwriting: setting 6 must give 22, not 6.
  server().exec("UPDATE users SET dlc_flag = 16, user_flag = 16 WHERE user_id = ?", player.user_id());

  // Missing, negative, text, fractional, null and boolean flags are refused. Zero is accepted but
  // adds no bit, so one check after the loop covers every row.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } cases[] = {
    {"CMD_DLC_SET_FLAG", json::object(), "ERR_INVALIDARG"},
    {"CMD_DLC_SET_FLAG", {{"flag", -1}}, "ERR_INVALIDARG"},
    {"CMD_DLC_SET_FLAG", {{"flag", "1"}}, "ERR_INVALIDARG"},
    {"CMD_DLC_SET_FLAG", {{"flag", 1.0}}, "ERR_INVALIDARG"},
    {"CMD_DLC_SET_FLAG", {{"flag", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_USER_FLAG_SET", {{"flag", -1}}, "ERR_INVALIDARG"},
    {"CMD_USER_FLAG_SET", {{"flag", "1"}}, "ERR_INVALIDARG"},
    {"CMD_USER_FLAG_SET", {{"flag", true}}, "ERR_INVALIDARG"},
    {"CMD_DLC_SET_FLAG", {{"flag", 0}}, "NOERR"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)),
              (json{{"result", c.result}})) << c.msgid << " " << c.fields;
  }
  EXPECT_EQ(flags(player), "16 16");

  // 4294967297 is 2^32 + 1, whose low 32 bits are 1, so 16 becomes 17.
  EXPECT_EQ(without_msgid(player.send("CMD_DLC_SET_FLAG", {{"flag", 4294967297u}})), (json{{"result", "NOERR"}}));
  EXPECT_EQ(without_msgid(player.send("CMD_USER_FLAG_SET", {{"flag", 6}})), (json{{"result", "NOERR"}}));
  EXPECT_EQ(flags(player), "17 22");
  // A bit set meanwhile by someone else stays.
  server().exec("UPDATE users SET dlc_flag = dlc_flag | 256 WHERE user_id = ?", player.user_id());
  EXPECT_EQ(without_msgid(player.send("CMD_DLC_SET_FLAG", {{"flag", 2}})), (json{{"result", "NOERR"}}));
  // 17 | 256 | 2 = 275: the bit written directly to the table and the one sent by the command are
  // both kept.
  EXPECT_EQ(without_msgid(player.send("CMD_DLC_GET_FLAG")),
            (json{{"consumable_count", {0, 0, 0, 0, 0, 0, 0, 0}}, {"flag", 275}, {"result", "NOERR"}}));

  auto anonymous = server().client();
  // The flag 1 is valid, so only the missing session can cause the refusal.
  for (const auto* msgid : {"CMD_DLC_GET_FLAG", "CMD_DLC_SET_FLAG", "CMD_USER_FLAG_SET"})
  {
    EXPECT_EQ(without_msgid(anonymous.send(msgid, {{"flag", 1}})), (json{{"result", "ERR_INVALID_SESSION"}})) << msgid;
  }
}

TEST_P(flag_commands, the_privacy_notice_is_the_document_unchanged_also_without_a_session)
{
  auto anonymous = server().client();
  const auto reply = without_msgid(anonymous.send("CMD_GDPR_CHECK", {{"ignored", 1}}));
  EXPECT_EQ(reply["gdpr_country_index"], 28);
  EXPECT_EQ(reply["geo_ip_country"], "WW");
  EXPECT_EQ(reply["geo_ip_state"], "");
  EXPECT_EQ(reply["ccpa_state_index"], 0);
  // ASSERT stops the test here if the list is empty, before element 0 is read below.
  ASSERT_EQ(reply["addendum_list"].size(), 1u);
  EXPECT_EQ(reply["addendum_list"][0]["index"], 4);
  EXPECT_EQ(reply["addendum_list"][0]["message_list"].size(), 11u);
  EXPECT_EQ(reply["result"], "NOERR");
}

TEST_P(flag_commands, friend_headers_list_the_accounts_found_in_request_order)
{
  auto viewer = server().player_client();
  auto friend_a = server().player_client();
  // In order: current_class, name_plate, energy_invested_base and energy_invested_class. The last
  // is above 2^31, so it would come back wrong if it passed through a signed 32-bit value.
  const database::users::loadout_header_t header{2, 700, 1000, 4000000000u};
  server().exec("UPDATE users SET user_loadout_header = ? WHERE user_id = ?",
                utils::cryptography::base64::encode(&header, sizeof(header)), friend_a.user_id());
  const auto a = account_id(friend_a);
  const auto v = account_id(viewer);
  const json expected_a{{"account_id", {{"id", a}, {"type", 3}}},
                        {"current_class", 2},
                        {"energy_invested_base", 1000},
                        {"energy_invested_class", 4000000000u},
                        {"name_plate", 700}};
  // No header is stored for the viewer, so its entry is all zeros; it is listed all the same.
  const json expected_v{{"account_id", {{"id", v}, {"type", 3}}},
                        {"current_class", 0},
                        {"energy_invested_base", 0},
                        {"energy_invested_class", 0},
                        {"name_plate", 0}};

  // Entries with type 1, an unknown id, a negative id or no object at all are dropped without
  // failing the request. 4294967299 is 2^32 + 3, and its low 32 bits make it count as type 3. The
  // account asked for twice is answered twice.
  const auto reply = without_msgid(viewer.send("CMD_GET_FRIEND_HEADERS",
                         {{"account_list",
                           {{{"id", a}, {"type", 1}},
                            {{"id", 1}, {"type", 3}},
                            "x",
                            {{"id", -1}, {"type", 3}},
                            {{"id", a}, {"type", 3}},
                            {{"id", v}, {"type", 4294967299u}},
                            {{"id", a}, {"type", 3}}}}}));
  EXPECT_EQ(reply, (json{{"header_list", {expected_a, expected_v, expected_a}}, {"result", "NOERR"}}));

  // An object in place of the array counts as an empty list, as does a missing field.
  EXPECT_EQ(without_msgid(viewer.send("CMD_GET_FRIEND_HEADERS", {{"account_list", {{"id", a}}}})),
            (json{{"header_list", json::array()}, {"result", "NOERR"}}));
  EXPECT_EQ(without_msgid(viewer.send("CMD_GET_FRIEND_HEADERS")),
            (json{{"header_list", json::array()}, {"result", "NOERR"}}));
  // A list longer than any friend list is refused unread.
  json many = json::array();
  // The bound is inclusive, so this builds 2001 entries. Each is valid by itself, leaving the
  // length as the only reason to refuse.
  for (int i = 0; i <= 2000; ++i)
  {
    many.push_back({{"id", a}, {"type", 3}});
  }
  EXPECT_EQ(without_msgid(viewer.send("CMD_GET_FRIEND_HEADERS", {{"account_list", many}})),
            (json{{"result", "ERR_INVALIDARG"}}));

  // Looking accounts up needs a session.
  auto anonymous = server().client();
  EXPECT_EQ(without_msgid(anonymous.send("CMD_GET_FRIEND_HEADERS", {{"account_list", {{{"id", a}, {"type", 3}}}}})),
            (json{{"result", "ERR_INVALID_SESSION"}}));
}

TEST_P(flag_commands, a_friends_loadout_shows_loadout_0_and_only_the_gear_it_equips)
{
  auto viewer = server().player_client();
  auto friend_a = server().player_client();

  auto loadouts = players::default_loadout_list();
  // A reference, so the changes below reach the list that is stored later.
  auto& first = loadouts.loadouts[0];
  first.arm_inventory_index = 3;
  first.body_inventory_index = 3; // one item in two slots
  first.main_weapon_list[1].inventory_index = 5;
  first.sub_weapon_list[2].inventory_index = 9;
  loadouts.loadouts[1].head_inventory_index = 7; // loadout 1 is not shown
  // Slots refer to inventory_index, not to a position in this array. The stored order 9, 3, 7, 5,
  // 4 differs from the order of the slots, and 4 is worn by no loadout set here. The reply must
  // hold 9, 3 and 5 in stored order, with 3 only once.
  const players::nonstackable_item_t items[] = {gear(9, 109), gear(3, 103), gear(7, 107), gear(5, 105),
                                                 gear(4, 104)};
  players::player_inventory_t inventory{};
  for (std::uint32_t i = 0; i < 5; ++i)
  {
    // Gives 100 to 500, all different, so that swapped entries would show.
    inventory.energy_invested[i] = 100 * (i + 1);
  }
  inventory.skill_status[0] = 1;
  // Index 254 is the last of the 255 bytes expected in the reply, so a shortened copy would be
  // noticed.
  inventory.skill_status[254] = 0xFF;
  server().exec("UPDATE players SET loadout_list = ?, nonstackable_item_list = ?, player_inventory = ? "
                "WHERE player_id = ?",
                database::blob_view(&loadouts, sizeof(loadouts)), database::blob_view(items, sizeof(items)),
                database::blob_view(&inventory, sizeof(inventory)), friend_a.player_id());

  json loadout;
  players::loadout_to_json(first, loadout, 0);
  const auto reply = without_msgid(viewer.send("CMD_GET_FRIEND_LOADOUT",
      {{"target", {{"id", account_id(friend_a)}, {"type", 3}}}}));
  EXPECT_EQ(reply, (json{{"equipment_info",
                          {{"loadout", loadout},
                           {"nonstackable_list", {gear_json(items[0]), gear_json(items[1]), gear_json(items[3])}},
                           {"energy_invested", {100, 200, 300, 400, 500}},
                           {"skill_status", utils::cryptography::base64::encode(inventory.skill_status, 255)}}},
                         {"player_type", 2},
                         {"result", "NOERR"}}));

  // An account without a current player, an unknown one, and requests that do not read.
  server().exec("UPDATE users SET current_player_id = NULL WHERE user_id = ?", friend_a.user_id());
  // The first row asks for the same account that was answered above, now without its current
  // player. A missing target counts as not found, while a target that is present but malformed is
  // an invalid argument. Type 256 is refused here, unlike the oversized type in the header list.
  const struct
  {
    json fields;
    const char* result;
  } cases[] = {
    {{{"target", {{"id", account_id(friend_a)}, {"type", 3}}}}, "ERR_NOT_FOUND"},
    {{{"target", {{"id", 1}, {"type", 3}}}}, "ERR_NOT_FOUND"},
    {json::object(), "ERR_NOT_FOUND"},
    {{{"target", {{"id", -1}, {"type", 3}}}}, "ERR_INVALIDARG"},
    {{{"target", {{"id", 1}, {"type", 256}}}}, "ERR_INVALIDARG"},
    {{{"target", "x"}}, "ERR_INVALIDARG"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(viewer.send("CMD_GET_FRIEND_LOADOUT", c.fields)), (json{{"result", c.result}})) << c.fields;
  }
  auto anonymous = server().client();
  // With a session, id 1 gives ERR_NOT_FOUND, so this reply shows that the session is checked
  // before the account.
  EXPECT_EQ(without_msgid(anonymous.send("CMD_GET_FRIEND_LOADOUT", {{"target", {{"id", 1}, {"type", 3}}}})),
            (json{{"result", "ERR_INVALID_SESSION"}}));
}

// TEST_P tests run only once their suite is instantiated with parameters, and nothing else here
// does that.
QBX_SERVER_TEST_SUITE(flag_commands);
