/*
 * Sends commands to a test server as a client would, then checks both the JSON replies and the
 * rows left in the database. The fixture's setup gives the server its configuration. The tests
 * plant marker values through SQL helpers, send a command, and read the same columns back to see
 * what was reset and what was kept. A client from client() has no session, while one from
 * player_client() acts for an account with a current player.
 */
#include <gtest/gtest.h>

#include <regex>

#include "database/statement.hpp"
#include "game/parameters/parameters.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/clock.hpp"
#include "utils/resources.hpp"

namespace
{
  using nlohmann::json;
  using test_e2e::without_msgid;

  class server_data : public test_e2e::server_suite<server_data>
  {
  public:
    // A base URL with a trailing slash, which the file URLs keep; a parameter key, so the files have digests.
    static test_e2e::server_setup setup()
    {
      return {.config = {{"base_url", "http://files.example/"}, {"parameter_key", "AAECAwQFBgcICQoLDA0ODw=="}}};
    }

  protected:
    // The column name is joined into the SQL because a placeholder can stand only for a value, so
    // pass literal names. A player without a row makes at(0) throw, which fails the test instead
    // of comparing nothing.
    std::string blob(const std::string& column, const std::uint64_t player_id)
    {
      return server().column("SELECT " + column + " FROM players WHERE player_id = ?", player_id).at(0);
    }

    // This is an UPDATE, so the player must already exist; an unknown id matches no row and plants
    // no marker.
    void set_blob(const std::string& column, const std::uint64_t player_id, const std::string& value)
    {
      server().exec("UPDATE players SET " + column + " = ? WHERE player_id = ?", database::blob_view(value),
                    player_id);
    }

    // COUNT yields a row even when nothing matches, so a player without entries gives 0 and at(0)
    // still holds.
    std::uint64_t count(const std::string& table, const std::uint64_t player_id)
    {
      return std::stoull(
        server().column("SELECT COUNT(1) FROM " + table + " WHERE f_player_id = ?", player_id).at(0));
    }

    // Adds one row per call, and the tests count on exactly one per player.
    void seed_member(const std::uint64_t player_id)
    {
      server().exec("INSERT INTO crew_members (f_player_id, current_group, creation_date) VALUES (?, 1, ?)",
                    player_id, utils::clock::now());
    }
  };
}

TEST_P(server_data, the_file_list_and_the_parameter_table_are_answered_without_a_session)
{
  auto anonymous = server().client();
  const auto list = without_msgid(anonymous.send("CMD_SERVER_PARAMETER_GET_URL_LIST"));
  // Stops here on an error reply, because indexing a const json by a key it lacks is undefined
  // behaviour.
  ASSERT_EQ(list["result"], "NOERR") << list;
  const auto& files = list["server_parameter_file_info_list"];
  const auto& names = game::parameters::parameter_names();
  // Both sizes are asserted before the loop, which indexes the two lists with the same i and so
  // also fixes their order.
  ASSERT_EQ(files.size(), 30u);
  ASSERT_EQ(names.size(), 30u);
  // regex_match has to cover the whole string, so exactly 32 lowercase hex digits pass. Only the
  // form is checked, not the digest's value.
  const std::regex md5("[0-9a-f]{32}");
  for (std::size_t i = 0; i < names.size(); ++i)
  {
    // The base URL ends in a slash and the path starts with one, hence the two in a row.
    EXPECT_EQ(files[i]["url"], "http://files.example//kwtstmweb/parameter/" + std::string(names[i]) + ".param");
    EXPECT_TRUE(std::regex_match(files[i]["md5"].get<std::string>(), md5)) << files[i];
  }
  // The same list again.
  EXPECT_EQ(without_msgid(anonymous.send("CMD_SERVER_PARAMETER_GET_URL_LIST")), list);

  const auto table = without_msgid(anonymous.send("CMD_SERVER_PARAMETER_LOAD"));
  EXPECT_EQ(table, (json{{"result", "NOERR"}, {"server_parameter_list", utils::resources::load_json_resource(203)}}));
  ASSERT_EQ(table["server_parameter_list"].size(), 30u);
  // The comparison above reads the same resource the reply is expected to come from, so the fixed
  // first and last entries catch a change in the resource itself.
  EXPECT_EQ(table["server_parameter_list"][0], (json{{"key", 554518978}, {"value", 3}}));
  EXPECT_EQ(table["server_parameter_list"][29], (json{{"key", 4067774259u}, {"value", 15}}));
}

TEST_P(server_data, bad_requests_answer_their_error_and_change_nothing)
{
  auto player = server().player_client();
  // A marker that any reset of the items would wipe out.
  set_blob("stackable_item_list", player.player_id(), "kept");
  // Absent fields and the whole-valued 4.0 pass the lottery's argument check and end in
  // ERR_UNKNOWN, while true, 256, -1 and 1.5 are refused as arguments. For player_index, -1 and 1
  // are acceptable numbers that name no slot of this account, so they give ERR_NOT_FOUND; a string
  // or null is refused earlier.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } cases[] = {
    {"CMD_SURVIVE_SUPPLY_LOTTERY", json::object(), "ERR_UNKNOWN"},
    {"CMD_SURVIVE_SUPPLY_LOTTERY", {{"is_wormhole_portal_obtained", 1}, {"base_exp_level", 4.0}}, "ERR_UNKNOWN"},
    {"CMD_SURVIVE_SUPPLY_LOTTERY", {{"is_wormhole_portal_obtained", true}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVE_SUPPLY_LOTTERY", {{"is_wormhole_portal_obtained", 256}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVE_SUPPLY_LOTTERY", {{"base_exp_level", -1}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVE_SUPPLY_LOTTERY", {{"base_exp_level", 1.5}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVOR_INITIALIZE", json::object(), "ERR_INVALIDARG"},
    {"CMD_SURVIVOR_INITIALIZE", {{"player_index", "0"}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVOR_INITIALIZE", {{"player_index", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_SURVIVOR_INITIALIZE", {{"player_index", -1}}, "ERR_NOT_FOUND"},
    {"CMD_SURVIVOR_INITIALIZE", {{"player_index", 1}}, "ERR_NOT_FOUND"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)),
              (json{{"result", c.result}})) << c.msgid << " " << c.fields;
  }
  // Checked once after the loop, since a reset by any of the cases would still show here.
  EXPECT_EQ(blob("stackable_item_list", player.player_id()), "kept");

  auto anonymous = server().client();
  // Index 0 would name a real slot for a logged-in player, so the missing session is what decides
  // the answer.
  for (const auto* msgid : {"CMD_SERVER_DATA_INITIALIZE", "CMD_SURVIVE_SUPPLY_LOTTERY", "CMD_SURVIVOR_INITIALIZE"})
  {
    EXPECT_EQ(without_msgid(anonymous.send(msgid, {{"player_index", 0}})),
              (json{{"result", "ERR_INVALID_SESSION"}})) << msgid;
  }
}

TEST_P(server_data, data_initialize_empties_the_items_and_keeps_the_base_and_crew)
{
  auto player = server().player_client();
  // This second player is never changed and serves as the reference for the starting values.
  auto fresh = server().player_client();
  const auto id = player.player_id();
  // Of these eight columns, four are expected to end up empty, two to return to their starting
  // values and two to keep the marker.
  for (const auto* column : {"stackable_item_list", "nonstackable_item_list", "inventory_resource_list",
                             "battle_pack_list", "player_inventory", "loadout_list", "base_resources",
                             "building_info_afghan"})
  {
    set_blob(column, id, "changed");
  }
  // The column belongs to users, which set_blob cannot reach because it writes to players.
  server().exec("UPDATE users SET user_inventory = ? WHERE user_id = ?", database::blob_view(std::string("changed")),
                player.user_id());
  seed_member(id);

  // The unknown field is there to show that extra input does not stop the command.
  EXPECT_EQ(without_msgid(player.send("CMD_SERVER_DATA_INITIALIZE", {{"ignored", {1, 2}}})),
            (json{{"result", "NOERR"}}));
  for (const auto* column : {"stackable_item_list", "nonstackable_item_list", "inventory_resource_list",
                             "battle_pack_list"})
  {
    EXPECT_EQ(blob(column, id), "") << column;
  }
  // What a new character starts with.
  EXPECT_EQ(blob("player_inventory", id), blob("player_inventory", fresh.player_id()));
  EXPECT_EQ(blob("loadout_list", id), blob("loadout_list", fresh.player_id()));
  EXPECT_EQ(server().column("SELECT user_inventory FROM users WHERE user_id = ?", player.user_id()),
            server().column("SELECT user_inventory FROM users WHERE user_id = ?", fresh.user_id()));
  EXPECT_EQ(blob("base_resources", id), "changed");
  EXPECT_EQ(blob("building_info_afghan", id), "changed");
  EXPECT_EQ(count("crew_members", id), 1u);
}

TEST_P(server_data, survivor_initialize_restarts_one_slot_with_one_to_five_teams)
{
  auto player = server().player_client();
  // The capacity has to rise before CMD_CREATE_PLAYER can add slot 1. Nine teams is more than the
  // five a restart hands out, so the upper bound gets tested.
  server().exec("UPDATE users SET player_capacity = 2, team_count = 9 WHERE user_id = ?", player.user_id());
  const auto created = without_msgid(player.send("CMD_CREATE_PLAYER"));
  ASSERT_EQ(created["result"], "NOERR") << created;
  ASSERT_EQ(created["player_index"], 1);
  const auto second = created["player_id"].get<std::uint64_t>();
  const auto current = player.player_id();
  // Both slots get the same markers, so a restart that touched the wrong one would show.
  for (const auto id : {current, second})
  {
    set_blob("stackable_item_list", id, "changed");
    seed_member(id);
    const auto now = utils::clock::now();
    server().exec("INSERT INTO defense_missions (f_player_id, mission_code, start_date, next_wave_date, end_date) "
                  "VALUES (?, 50500, ?, ?, ?)",
                  id, now, now, now);
  }

  // 1.7 names slot 1, which is not the current player.
  EXPECT_EQ(without_msgid(player.send("CMD_SURVIVOR_INITIALIZE", {{"player_index", 1.7}})),
            (json{{"result", "NOERR"}}));
  EXPECT_EQ(blob("stackable_item_list", second), "");
  EXPECT_EQ(count("crew_members", second), 0u);
  EXPECT_EQ(count("defense_missions", second), 0u);
  // A team_count of 9 gives five rows, indexes 0 to 4.
  EXPECT_EQ(server().column("SELECT team_index FROM deployment_teams WHERE f_player_id = ? ORDER BY team_index",
                            second),
            (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(blob("stackable_item_list", current), "changed");
  EXPECT_EQ(count("crew_members", current), 1u);
  EXPECT_EQ(count("defense_missions", current), 1u);
  // The current player still has one team although the account says 9: the count is applied to the
  // slot being restarted, not to its neighbours.
  EXPECT_EQ(count("deployment_teams", current), 1u);

  // No teams on the account still gives one.
  server().exec("UPDATE users SET team_count = 0 WHERE user_id = ?", player.user_id());
  EXPECT_EQ(without_msgid(player.send("CMD_SURVIVOR_INITIALIZE", {{"player_index", 1}})), (json{{"result", "NOERR"}}));
  // The slot held five teams from the first restart, so a count of 1 also shows that the old rows
  // were removed.
  EXPECT_EQ(count("deployment_teams", second), 1u);
}

// GoogleTest runs TEST_P bodies only for suites that are instantiated with parameters.
QBX_SERVER_TEST_SUITE(server_data);
