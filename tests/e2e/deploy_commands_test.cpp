/*
 * Follows deployment teams on a running server through saving a crew, taking supplies, going out
 * on a mission and coming home with rewards or injuries. The server reads a mission list and an
 * item catalogue built here, so that difficulties, rewards and supply values are known numbers. A
 * team's state is one row in the database: status 1 is home, 2 is out, and 3 is out with a failed
 * roll, and completion brings it back to 1. Tests send a command, then read that row, the crew
 * slots and the inventory. After a refusal they usually check that none of these has moved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "support/source_files.hpp"

namespace
{
  using test_e2e::stack;
  using test_e2e::without_msgid;


  // One entry of a mission's reward list. A rate of 100 takes chance out of the reward, and the
  // combat and survival rates of 0 keep it from depending on the team's strength.
  nlohmann::json reward(const std::uint32_t category, const std::uint32_t code, const std::uint32_t num,
                        const std::uint32_t rate)
  {
    return {{"combat_rate", 0},
            {"survival_rate", 0},
            {"rate", rate},
            {"item_info",
             {{"category", category},
              {"code", code},
              {"num", num},
              {"param1", 0},
              {"param2", 0},
              {"param3", 0},
              {"param4", 0},
              {"param5", 0}}}};
  }

  constexpr std::uint32_t rewarding_mission = 200; // difficulty 0, three rewards at rate 100, no supply use
  constexpr std::uint32_t supply_mission = 201;    // difficulty 1, 4800 s, survival penalty 30
  constexpr std::uint32_t far_mission = 205;       // difficulty 5
  constexpr std::uint32_t reward_resource = 1000002;
  constexpr std::uint32_t reward_gear = 2000001;

  // Missions of difficulty 0, 1, 2, 3 and 5, built from the shipped list's second mission.
  std::string mission_list()
  {
    // A shipped mission serves as the template, so the fields that a test does not set keep
    // realistic values and the full set of keys.
    const auto shipped = nlohmann::json::parse(test::source_file("resources/data/deployments_mission_list.json"));
    nlohmann::json list = nlohmann::json::array();
    // Clears penalties and rewards, so a mission has just those effects that are set on it
    // afterwards. The returned reference points into the list's array and may dangle as soon as
    // another mission is added.
    const auto add = [&](const std::uint32_t id, const std::uint32_t difficulty) -> nlohmann::json& {
      auto mission = shipped.at(1);
      mission["id"] = id;
      mission["difficulty"] = difficulty;
      mission["combat_penalty"] = 0;
      mission["survival_penalty"] = 0;
      mission["reward_list"] = nlohmann::json::array();
      return list.emplace_back(std::move(mission));
    };
    // This mission is filled in completely before the next add call, because growing the array can
    // move its elements and leave this reference pointing at freed memory.
    auto& rewarding = add(rewarding_mission, 0);
    // The order matters: the reward_valid flags of a deploy request match these entries by
    // position, so 1, 0, 1 picks the first and the third.
    rewarding["reward_list"] = {reward(0, reward_resource, 3, 100), reward(1, 2000003, 1, 100),
                                reward(1, reward_gear, 1, 100)};
    // Finished before mission 202 is added, for the same reason.
    auto& supplied = add(supply_mission, 1);
    supplied["required_time"] = 4800;
    supplied["survival_penalty"] = 30;
    add(202, 2);
    add(203, 3);
    add(far_mission, 5);
    return list.dump();
  }

  // The built-in catalogue with supply values for the worked example: resource index 2 gives 25 survival,
  // stackable production index 3 gives 10.
  std::string catalogue()
  {
    auto catalogue = nlohmann::json::parse(test::source_file("resources/data/parameter/KwtSbmParameters.json"));
    // Only the supply values of the two matching entries change. Combat is set to 0 in both, so
    // the units used follow from survival alone.
    for (auto& resource : catalogue["resource"])
    {
      if (resource["index"] == 2)
      {
        resource["sup_survival"] = 25;
        resource["sup_combat"] = 0;
      }
    }
    for (auto& production : catalogue["production"])
    {
      if (production["index"] == 3)
      {
        production["sup_survival"] = 10;
        production["sup_combat"] = 0;
      }
    }
    return catalogue.dump();
  }

  // A gear item of 88 bytes.
  std::string gear(const std::uint16_t position, const std::uint16_t life, const std::uint16_t life_max,
                   const std::uint32_t production_id)
  {
    // Bytes that are not set stay 0. The position lies at bytes 5 and 6, the life at 7 and 8, its
    // maximum at 9 and 10, and the production id at 19 to 22. Copying with memcpy avoids a
    // misaligned write, since these offsets are odd.
    std::string item(88, '\0');
    std::memcpy(item.data() + 5, &position, 2);
    std::memcpy(item.data() + 7, &life, 2);
    std::memcpy(item.data() + 9, &life_max, 2);
    std::memcpy(item.data() + 19, &production_id, 4);
    return item;
  }

  // A supply slot value: bits 0-15 index, 16-31 param1, 32-47 param2, 48-55 type.
  std::uint64_t slot(const std::uint64_t type, const std::uint64_t index, const std::uint64_t param1,
                     const std::uint64_t param2 = 0)
  {
    // The shifts bind tighter than the ors. slot(0, 2, 3) is 2 + 3 * 65536 = 196610. A value wider
    // than its field would spill into the next one, because nothing is masked here.
    return index | param1 << 16 | param2 << 32 | type << 48;
  }

  // The helpers mostly look at team 0, the one a new player starts with. Further teams come from
  // add_team and are seen through crews().
  class deploy_commands : public test_e2e::server_suite<deploy_commands>
  {
  public:
    static test_e2e::server_setup setup()
    {
      return {.files = {{"resources/data/deployments_mission_list.json", mission_list()},
                        {"resources/data/parameter/KwtSbmParameters.json", catalogue()}}};
    }

  protected:
    std::string team_value(const test_game::client& player, const std::string& column)
    {
      const auto values = server().column(
        "SELECT " + column + " FROM deployment_teams WHERE f_player_id = ? AND team_index = 0", player.player_id());
      return values.empty() ? "<none>" : values.front();
    }

    std::uint64_t count(const std::string& sql, const std::uint64_t id)
    {
      const auto values = server().column(sql, id);
      return values.empty() ? 0 : std::stoull(values.front());
    }

    // Group 7 is the default because a team accepts members of that group. Tests pass 1 to get a
    // member whom a team must refuse.
    std::uint64_t seed_member(const test_game::client& player, const std::uint32_t group = 7)
    {
      return server()
        .exec("INSERT INTO crew_members (f_player_id, current_group, creation_date) VALUES (?, ?, ?)",
              player.player_id(), group, utils::clock::now())
        .last_insert_id;
    }

    // A further team of the player, at home; the insert trigger gives it the next index.
    void add_team(const test_game::client& player)
    {
      const auto now = utils::clock::now();
      server().exec("INSERT INTO deployment_teams (f_player_id, complete_date, creation_date, info_status) VALUES "
                    "(?, ?, ?, 1)",
                    player.player_id(), now, now);
    }

    // The four crew slots of each team by index, "" for an empty one.
    std::vector<std::vector<std::string>> crews(const test_game::client& player)
    {
      std::vector<std::vector<std::string>> teams;
      auto rows = server().query("SELECT crew_id_01, crew_id_02, crew_id_03, crew_id_04 FROM deployment_teams "
                                 "WHERE f_player_id = ? ORDER BY team_index",
                                 player.player_id());
      while (rows.next())
      {
        auto& team = teams.emplace_back();
        for (int c = 0; c < 4; ++c)
        {
          // An empty slot is NULL in the table, so it is read as an optional. Reading it as a
          // plain number could not keep an empty slot apart from an id.
          const auto id = rows.get<std::optional<std::uint64_t>>(c);
          team.push_back(id ? std::to_string(*id) : "");
        }
      }
      return teams;
    }

    // The defaults describe a mission that surely succeeds, injures nobody and is complete at
    // once. A test that needs the team to stay out passes 3600 as the required time.
    static nlohmann::json deploy_request(const std::uint32_t mission, nlohmann::json reward_valid,
                                         const std::uint32_t success_rate = 100,
                                         const std::uint32_t required_time = 0,
                                         nlohmann::json crew = nlohmann::json::array())
    {
      nlohmann::json r = {{"mission_id", mission},
                          {"success_rate", success_rate},
                          {"injure_rate", 0},
                          {"required_time", required_time},
                          {"team_info", {{"index", 0}, {"name", "QUJD"}, {"combat", 7}, {"survive", 8}}}};
      // A null stands for leaving the key out, so that a request without reward flags can be
      // built. An empty array is still sent, which is what a mission without rewards needs.
      if (!reward_valid.is_null())
      {
        r["reward_valid"] = std::move(reward_valid);
      }
      // An empty crew is likewise left out instead of being sent as an empty list.
      if (!crew.empty())
      {
        r["team_info"]["crew_id_list"] = std::move(crew);
      }
      return r;
    }

    static std::string result(const nlohmann::json& reply)
    {
      return reply.value("result", "<none>");
    }
  };
}

TEST_P(deploy_commands, load_team_answers_the_slot_prices_and_the_new_player_team)
{
  auto player = server().player_client();
  const auto reply = player.send("CMD_DEPLOY_LOAD_TEAM");
  // One price for each of the five item slots: the first is free and the other four cost 1000.
  EXPECT_EQ(reply["price_list"], nlohmann::json::parse("[0, 1000, 1000, 1000, 1000]"));
  ASSERT_EQ(reply["team_list"].size(), 1u);
  const auto& team = reply["team_list"][0];
  EXPECT_EQ(team["team_info"]["index"], 0);
  EXPECT_EQ(team["team_info"]["status"], 1);
  EXPECT_EQ(team["item_list"].size(), 5u);

  // Without teams there is no list; without the slot product every price is 0.
  server().exec("DELETE FROM deployment_teams WHERE f_player_id = ?", player.player_id());
  EXPECT_FALSE(player.send("CMD_DEPLOY_LOAD_TEAM").contains("team_list"));

  auto products = nlohmann::json::parse(test::source_file("resources/data/shop_product_list.json"));
  // remove_if moves the kept products to the front and erase cuts off the rest. Without product
  // 20070 the slots have no price to take.
  products.erase(std::remove_if(products.begin(), products.end(),
                                [](const nlohmann::json& p) { return p["product_id"] == 20070; }),
                 products.end());
  // The product list differs from the suite's, so this part needs a server of its own and a new
  // player on it.
  auto own = start_own({.files = {{"resources/data/shop_product_list.json", products.dump()}}});
  auto other = own->player_client();
  EXPECT_EQ(other.send("CMD_DEPLOY_LOAD_TEAM")["price_list"], nlohmann::json::parse("[0, 0, 0, 0, 0]"));
}

TEST_P(deploy_commands, get_list_shows_missions_up_to_the_level_and_those_a_team_is_on)
{
  auto player = server().player_client();
  // Reduces a reply to its mission ids, in the order in which the server lists them.
  const auto ids = [&](const nlohmann::json& request) {
    std::vector<std::uint32_t> listed;
    const auto reply = player.send("CMD_DEPLOY_GET_LIST", request);
    for (const auto& mission : reply["mission_list"])
    {
      listed.push_back(mission["id"]);
    }
    return listed;
  };
  // The difficulty has to lie below the level: level 3 shows the missions of difficulty 0, 1 and
  // 2, but not mission 203, whose difficulty is 3.
  EXPECT_EQ(ids({{"level", 3}}), (std::vector<std::uint32_t>{200, 201, 202}));
  EXPECT_EQ(without_msgid(player.send("CMD_DEPLOY_GET_LIST", {{"level", 0}})),
            nlohmann::json::parse(R"({"mission_list": [], "result": "NOERR"})"));
  EXPECT_EQ(result(player.send("CMD_DEPLOY_GET_LIST", {{"level", -1}})), "ERR_INVALIDARG");

  // The required time of 3600 seconds keeps the team out while the list is read.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", deploy_request(far_mission, nlohmann::json::array(), 100, 3600))),
            "NOERR");
  const auto listed = player.send("CMD_DEPLOY_GET_LIST", {{"level", 0}})["mission_list"];
  // Level 0 admits no mission by difficulty, so this one is listed solely because a team is on it,
  // and it is marked inactive.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], far_mission);
  EXPECT_EQ(listed[0]["inactive"], 1);
  EXPECT_EQ(listed[0]["is_new"], 0);
  EXPECT_EQ(listed[0].size(), 27u);
}

TEST_P(deploy_commands, deploy_stores_the_params_and_refuses_bad_requests_unchanged)
{
  auto player = server().player_client();
  const auto before = team_value(player, "params");
  // Most rows spoil one part of a request that would otherwise be accepted, so the answer can be
  // laid to that part. A flag list must have as many entries as the mission has rewards, a crew
  // has four positions, and a name has at most 64 characters.
  const struct
  {
    const char* name;
    nlohmann::json request;
    const char* answer;
  } refused[] = {
    {"two flags for three rewards", deploy_request(rewarding_mission, {1, 0}), "ERR_INVALIDARG"},
    {"no reward flags", deploy_request(rewarding_mission, nullptr), "ERR_INVALIDARG"},
    {"a negative rate", [] {
       auto r = deploy_request(rewarding_mission, {1, 0, 1});
       r["success_rate"] = -1;
       return r;
     }(), "ERR_INVALIDARG"},
    {"five crew positions", deploy_request(rewarding_mission, {1, 0, 1}, 100, 0, {0, 0, 0, 0, 0}), "ERR_INVALIDARG"},
    {"a name of 65 characters", [] {
       auto r = deploy_request(rewarding_mission, {1, 0, 1});
       r["team_info"]["name"] = std::string(65, 'A');
       return r;
     }(), "ERR_INVALIDARG"},
    {"a mission not in the list", deploy_request(4242, nlohmann::json::array()), "ERR_NOT_FOUND"},
    {"a team the player does not have", [] {
       auto r = deploy_request(rewarding_mission, {1, 0, 1});
       r["team_info"]["index"] = 3;
       return r;
     }(), "ERR_NOT_FOUND"},
    {"a crew member outside the deployment group", deploy_request(rewarding_mission, {1, 0, 1}, 100, 0,
                                                                  {seed_member(player, 1)}), "ERR_DATABASE"},
  };
  for (const auto& c : refused)
  {
    EXPECT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", c.request)), c.answer) << c.name;
    // Checked after each refusal, not once at the end, because a team that had gone out would make
    // the following cases fail for another reason.
    EXPECT_EQ(team_value(player, "info_status"), "1") << c.name;
    EXPECT_EQ(team_value(player, "params"), before) << c.name;
  }

  // Taken before the request, so it is a lower bound for the complete time. With a required time
  // of 0 that time is the moment of the deploy, and 5 seconds are allowed for a slow run.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  auto request = deploy_request(rewarding_mission, {1, 0, 1});
  // 64 characters is the longest name accepted, one less than in the refused case above.
  request["team_info"]["name"] = std::string(64, 'A');
  const auto reply = player.send("CMD_DEPLOY_DEPLOY", request);
  EXPECT_EQ(result(reply), "NOERR");
  EXPECT_EQ(reply["team_status"], 2);
  EXPECT_EQ(reply["team_index"], 0);
  EXPECT_GE(reply["complete_time"].get<std::int64_t>(), now);
  EXPECT_LE(reply["complete_time"].get<std::int64_t>(), now + 5);
  // The complete stored text is compared, so a change in how the success rate, the injury rate or
  // the reward flags are laid out shows up here.
  EXPECT_EQ(team_value(player, "params"), "AAAAAAAAAAAAAAAAAAAAAGQAAAAAAAAABQAAAA==");
  EXPECT_EQ(team_value(player, "info_status"), "2");
  EXPECT_EQ(team_value(player, "info_name"), std::string(64, 'A'));
  EXPECT_EQ(team_value(player, "info_combat"), "7");

  // The complete time has already come, yet the team counts as out until CMD_DEPLOY_COMPLETE has
  // been answered, so it cannot leave again.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", deploy_request(rewarding_mission, {1, 0, 1}))),
            "ERR_ALREADY_DEPLOY");

  // A failed success roll is told at once.
  auto other = server().player_client();
  // A success rate of 0 cannot succeed, so the status is 3 instead of 2 without relying on chance.
  const auto failed = other.send("CMD_DEPLOY_DEPLOY", deploy_request(supply_mission, nlohmann::json::array(), 0));
  EXPECT_EQ(failed["team_status"], 3);
}

TEST_P(deploy_commands, save_team_stores_names_and_crew_and_keeps_the_elements_before_a_failure)
{
  auto player = server().player_client();
  const auto member = seed_member(player);
  const auto outsider = seed_member(player, 1);

  // The list is a single object here, not an array of objects, which is refused before a team is
  // touched.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM", {{"team_list", {{"index", 0}}}})), "ERR_INVALIDARG");
  // The first element is good apart from its name. The second names team 1, which this player does
  // not have. The request fails, but what the first element stored remains.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM",
                               {{"team_list",
                                 {{{"index", 0}, {"name", "!!!"}, {"combat", 3}, {"crew_id_list", {member}}},
                                  {{"index", 1}, {"name", "QUJD"}}}}})),
            "ERR_DATABASE");
  // The name "!!!" is not stored, while the combat value and the crew of the same element are, so
  // a bad name does not stop the rest.
  EXPECT_EQ(team_value(player, "info_name"), "");
  EXPECT_EQ(team_value(player, "info_combat"), "3");
  EXPECT_EQ(team_value(player, "crew_id_01"), std::to_string(member));

  // A crew that the team may not hold is refused with nothing of that element stored.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM",
                               {{"team_list", {{{"index", 0}, {"name", "QUJD"}, {"crew_id_list", {outsider}}}}}})),
            "ERR_DATABASE");
  // The refused element had a valid name as well, and that was not stored either: crew and name of
  // one element stand or fall together.
  EXPECT_EQ(team_value(player, "crew_id_01"), std::to_string(member));
  EXPECT_EQ(team_value(player, "info_name"), "");

  EXPECT_EQ(without_msgid(player.send("CMD_DEPLOY_SAVE_TEAM",
                                      {{"team_list", {{{"index", 0}, {"name", std::string(64, 'B')}}}}})),
            nlohmann::json({{"result", "NOERR"}}));
  EXPECT_EQ(team_value(player, "info_name"), std::string(64, 'B'));
  // The request left out crew_id_list, and that empties the slots. To keep its crew, a team has to
  // send it again with each save.
  EXPECT_EQ(team_value(player, "crew_id_01"), "");
  EXPECT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM", {{"team_list", {{{"index", 0}, {"name", std::string(65, 'B')}}}}})),
            "ERR_INVALIDARG");
}

TEST_P(deploy_commands, save_team_moves_members_between_teams_in_either_order_and_refuses_a_shared_slot_whole)
{
  auto player = server().player_client();
  // The new team gets index 1, so the two teams can trade members.
  add_team(player);
  const auto a = seed_member(player);
  const auto b = seed_member(player);
  const auto as = std::to_string(a);
  const auto bs = std::to_string(b);
  const auto team = [](const std::uint32_t index, std::vector<std::uint64_t> crew) {
    return nlohmann::json{{"index", index}, {"name", "QUJD"}, {"crew_id_list", std::move(crew)}};
  };
  using crews_t = std::vector<std::vector<std::string>>;
  // The steps build on each other: each starts from the crews that the one before left, so they
  // cannot be reordered. A member may stand in different slot numbers of two teams, but not in the
  // same number of both. That is why a may be in slot 2 of team 0 and slot 4 of team 1, while a in
  // slot 1 of both is refused. An id of 0 leaves a slot empty.
  const struct
  {
    const char* name;
    nlohmann::json team_list;
    const char* answer;
    crews_t after;
  } steps[] = {
    {"a into team 0", {team(0, {a})}, "NOERR", {{as, "", "", ""}, {"", "", "", ""}}},
    {"a to team 1, team 1 first", {team(1, {a}), team(0, {})}, "NOERR", {{"", "", "", ""}, {as, "", "", ""}}},
    {"a back to team 0, team 0 first", {team(0, {a}), team(1, {})}, "NOERR", {{as, "", "", ""}, {"", "", "", ""}}},
    {"b beside a", {team(1, {b})}, "NOERR", {{as, "", "", ""}, {bs, "", "", ""}}},
    {"a and b swap teams", {team(1, {a}), team(0, {b})}, "NOERR", {{bs, "", "", ""}, {as, "", "", ""}}},
    {"one member in two slots of two teams", {team(0, {b, a}), team(1, {0, 0, 0, a})}, "NOERR",
     {{bs, as, "", ""}, {"", "", "", as}}},
    // A slot that another team keeps: refused, and nothing of the request is stored.
    {"a slot of a team not in the request", {team(1, {b})}, "ERR_DATABASE", {{bs, as, "", ""}, {"", "", "", as}}},
    {"one slot in two teams", {team(0, {a}), team(1, {a})}, "ERR_DATABASE", {{bs, as, "", ""}, {"", "", "", as}}},
    {"a refused crew after a move", {team(1, {b}), team(0, {0, 0, 0, seed_member(player, 1)})}, "ERR_DATABASE",
     {{bs, as, "", ""}, {"", "", "", as}}},
  };
  for (const auto& step : steps)
  {
    // In the swap team 1 asks for a while team 0 still holds it in the same slot. The request has
    // to be judged by its final state, not element by element, or the order of the list would
    // decide the answer.
    EXPECT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM", {{"team_list", step.team_list}})), step.answer)
      << step.name;
    // Both teams are compared in full after each step, so a move stored halfway by a refused
    // request would be seen.
    EXPECT_EQ(crews(player), step.after) << step.name;
  }
}

TEST_P(deploy_commands, deploy_refuses_a_member_who_is_out_with_another_team_and_changes_nothing)
{
  auto player = server().player_client();
  add_team(player);
  add_team(player);
  const auto member = seed_member(player);
  const auto other = seed_member(player);
  // The member stands in slot 1 of team 0 and slot 2 of team 1, which is allowed while both are at
  // home. The third team holds the other member in slot 1, for the last refused case.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM",
                               {{"team_list",
                                 {{{"index", 0}, {"crew_id_list", {member}}},
                                  {{"index", 1}, {"crew_id_list", {0, member}}},
                                  {{"index", 2}, {"crew_id_list", {other}}}}}})),
            "NOERR");
  // Team 0 leaves with the member for an hour, so the member is out for the rest of the test
  // although team 1 still lists it.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY",
                               deploy_request(rewarding_mission, {1, 0, 1}, 100, 3600, {member}))),
            "NOERR");
  const auto before = crews(player);

  const auto team_1 = [&](nlohmann::json crew) {
    auto r = deploy_request(rewarding_mission, {1, 0, 1}, 100, 3600, std::move(crew));
    r["team_info"]["index"] = 1;
    return r;
  };
  // The first case uses the slot that team 1 already gives the member, the second a new one: being
  // out counts, not the slot. In the third the member is at home, but team 2 holds it in slot 1,
  // the same slot as requested.
  const std::pair<nlohmann::json, const char*> refused[] = {
    {team_1({0, member}), "ERR_ALREADY_DEPLOY"},
    {team_1({0, 0, member}), "ERR_ALREADY_DEPLOY"},
    // The slot that a team at home holds the member in: refused with its error name.
    {team_1({other}), "ERR_DATABASE"},
  };
  for (const auto& [request, answer] : refused)
  {
    EXPECT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", request)), answer) << request;
    // The status is read for team 1 because team_value looks at team 0, which is out on purpose.
    EXPECT_EQ(server().column("SELECT info_status FROM deployment_teams WHERE f_player_id = ? AND team_index = 1",
                              player.player_id()),
              std::vector<std::string>{"1"})
      << request;
    // A deploy request also carries a crew, so a refusal must leave the crew slots of all three
    // teams as they were.
    EXPECT_EQ(crews(player), before) << request;
  }
}

// A member is out from its team's deployment until that result is resolved, whatever that team's crew becomes.
TEST_P(deploy_commands, a_member_stays_out_while_its_team_crew_is_changed_and_the_result_falls_on_it)
{
  auto player = server().player_client();
  add_team(player);
  const auto sent = seed_member(player);
  const auto joined = seed_member(player);
  auto out = deploy_request(rewarding_mission, {1, 0, 1}, 100, 3600, {sent});
  // With an injury rate of 100 the member sent out is sure to get a bad status, which reveals at
  // completion whom the result was applied to.
  out["injure_rate"] = 100;
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", out)), "NOERR");
  // Saving without a crew list empties the team while it is out. From here on no team slot names
  // the member, so its absence has to be remembered elsewhere.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM", {{"team_list", {{{"index", 0}}}}})), "NOERR");
  const auto before = crews(player);
  EXPECT_EQ(before[0], (std::vector<std::string>{"", "", "", ""}));

  auto again = deploy_request(rewarding_mission, {1, 0, 1}, 100, 0, {sent});
  again["team_info"]["index"] = 1;
  // No crew contains the member any more, yet it cannot leave with team 1 before the first
  // deployment is resolved.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", again)), "ERR_ALREADY_DEPLOY");
  EXPECT_EQ(server().column("SELECT info_status FROM deployment_teams WHERE f_player_id = ? AND team_index = 1",
                            player.player_id()),
            std::vector<std::string>{"1"});
  EXPECT_EQ(crews(player), before);

  // The result falls on the member sent out, not on one that joined meanwhile; the team keeps that one.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_SAVE_TEAM", {{"team_list", {{{"index", 0}, {"crew_id_list", {joined}}}}}})),
            "NOERR");
  // Moves the end of the mission into the past, so the test need not wait the 3600 seconds.
  server().exec("UPDATE deployment_teams SET complete_date = ? WHERE f_player_id = ? AND team_index = 0",
                utils::clock::now() - std::chrono::hours(1), player.player_id());
  const auto reply = player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}});
  ASSERT_EQ(result(reply), "NOERR");
  const auto& statuses = reply["deploy_result"]["bad_status_list"];
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["unique_id"], sent);
  // The member who joined meanwhile stays in slot 1, and completion does not put the old crew
  // back.
  EXPECT_EQ(crews(player)[0], (std::vector<std::string>{std::to_string(joined), "", "", ""}));

  // Back home, the member can go out with another team.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", again)), "NOERR");
}

TEST_P(deploy_commands, an_empty_object_as_the_mission_list_lists_no_missions)
{
  // The file holds an object where a list is expected. The server must still start and serve
  // commands with it.
  auto own = start_own({.files = {{"resources/data/deployments_mission_list.json", "{}"}}});
  auto player = own->player_client();
  EXPECT_EQ(without_msgid(player.send("CMD_DEPLOY_GET_LIST", {{"level", 100}})),
            nlohmann::json::parse(R"({"mission_list": [], "result": "NOERR"})"));
}

TEST_P(deploy_commands, complete_grants_the_chosen_rewards_once_and_sends_the_team_home)
{
  auto player = server().player_client();
  const auto member = seed_member(player);
  // Never sent out, but expected in the motivation list below, which covers the player's members
  // and not just the team's.
  const auto outsider = seed_member(player, 1);
  // A team at home and a team that does not exist have different errors: ERR_NOT_DEPLOY here,
  // ERR_NOT_FOUND for team 1 below.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}})), "ERR_NOT_DEPLOY");
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", deploy_request(rewarding_mission, {1, 0, 1}, 100, 0, {member}))),
            "NOERR");
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", "0"}})), "ERR_INVALIDARG");
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 1}})), "ERR_NOT_FOUND");

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // A floating-point 0.0 is accepted as the index, while the text "0" was refused above. The
  // refused tries must not have used up the deployment, since this one still succeeds.
  const auto reply = player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0.0}});
  ASSERT_EQ(result(reply), "NOERR");
  const auto& outcome = reply["deploy_result"];
  EXPECT_EQ(outcome["item_list"].size(), 5u);
  EXPECT_EQ(outcome["bad_status_list"], nlohmann::json::array());
  ASSERT_EQ(outcome["motivation_list"].size(), 2u);
  EXPECT_EQ(outcome["motivation_list"][0]["unique_id"], member);
  EXPECT_EQ(outcome["motivation_list"][1]["unique_id"], outsider);

  const auto& info = outcome["reward_info"];
  EXPECT_EQ(info["text_id"], 891818793);
  // The rewards expire 1209600 seconds after completion, which is 14 days, with 5 seconds allowed
  // for the run.
  EXPECT_GE(info["expire_date"].get<std::int64_t>(), now + 1209600);
  EXPECT_LE(info["expire_date"].get<std::int64_t>(), now + 1209605);
  // Entry 0 fits the resource list; entry 2, a gear, always goes to the box; entry 1 was not chosen.
  ASSERT_EQ(info["resources_list"].size(), 1u);
  // Entry 1 would be the stackable item, and its flag was 0.
  EXPECT_TRUE(info["stackable_list"].empty());
  ASSERT_EQ(info["present_list"].size(), 1u);
  EXPECT_EQ(info["present_list"][0]["code"], reward_gear);
  EXPECT_EQ(info["present_box_num"], 1);
  EXPECT_EQ(server().column("SELECT flags FROM present_box_entries WHERE f_user_id = ?", player.user_id()),
            std::vector<std::string>{"3"});
  EXPECT_FALSE(server().column("SELECT inventory_resource_list FROM players WHERE player_id = ?", player.player_id())
                 .front()
                 .empty());

  EXPECT_EQ(team_value(player, "info_status"), "1");
  EXPECT_EQ(team_value(player, "mission_id"), "0");
  // The stored parameters are cleared on the way home, so flags and rates of this mission cannot
  // reach the next one.
  EXPECT_EQ(team_value(player, "params"), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==");
  // Completion clears the mission but keeps the crew, so the team can go out again as it is.
  EXPECT_EQ(team_value(player, "crew_id_01"), std::to_string(member));

  // The team is home: a second completion grants nothing.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}})), "ERR_NOT_DEPLOY");
  // Still one entry after the second try, so repeating the command does not grant the gear twice.
  EXPECT_EQ(count("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", player.user_id()), 1u);
}

TEST_P(deploy_commands, complete_waits_for_the_complete_time)
{
  auto player = server().player_client();
  ASSERT_EQ(
    result(player.send("CMD_DEPLOY_DEPLOY", deploy_request(supply_mission, nlohmann::json::array(), 100, 3600))),
    "NOERR");
  // Asking too early changes nothing: the team is still out afterwards and can be completed later.
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}})), "ERR_NOT_COMPLETE");
  EXPECT_EQ(team_value(player, "info_status"), "2");

  // Ends the hour at once by moving the stored date, after which the same request is accepted.
  server().exec("UPDATE deployment_teams SET complete_date = ? WHERE f_player_id = ?",
                utils::clock::now() - std::chrono::hours(1), player.player_id());
  EXPECT_EQ(result(player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}})), "NOERR");
  EXPECT_EQ(team_value(player, "info_status"), "1");
}

TEST_P(deploy_commands, complete_uses_supplies_by_the_mission_length_without_rewards_for_a_failed_team)
{
  auto player = server().player_client();
  // Slot 1 holds 3 units of the resource worth 25 survival each, and slot 3 holds 2 units of the
  // stackable item worth 10 each. Slot 2 stays empty between them, so the use has to step over it.
  server().exec("UPDATE deployment_teams SET item_01 = ?, item_03 = ? WHERE f_player_id = ?", slot(0, 2, 3),
                slot(1, 3, 2), player.player_id());
  // The request gives a required time of 0, so the team can be completed at once, while the
  // mission's own 4800 seconds decide how much is used. The failed roll does not spare the
  // supplies.
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", deploy_request(supply_mission, nlohmann::json::array(), 0))),
            "NOERR");
  const auto reply = player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}});
  ASSERT_EQ(result(reply), "NOERR");
  const auto& items = reply["deploy_result"]["item_list"];
  // Two resource units and one stackable unit are gone: 2 * 25 + 1 * 10 = 60 survival, twice the
  // mission's penalty of 30. One unit is left in each slot.
  EXPECT_EQ(items[0]["param1"], 1);
  EXPECT_EQ(items[2]["param1"], 1);
  EXPECT_EQ(items[1], nlohmann::json::parse(R"({"id": 0, "param1": 0, "param2": 0, "type": 0})"));
  // The remaining count is stored as well as answered: slot(0, 2, 1) is 2 + 65536 = 65538.
  EXPECT_EQ(team_value(player, "item_01"), std::to_string(slot(0, 2, 1)));
  EXPECT_EQ(team_value(player, "item_03"), std::to_string(slot(1, 3, 1)));
  const auto& info = reply["deploy_result"]["reward_info"];
  EXPECT_TRUE(info["present_list"].empty());
  EXPECT_TRUE(info["resources_list"].empty());
  EXPECT_EQ(info["present_box_num"], 0);
}

TEST_P(deploy_commands, complete_injures_or_loses_team_members)
{
  auto player = server().player_client();
  // Starts without injury or sickness, so just one of its two first slots is filled later. The
  // other stays 0, and the sum of both, read below, is the id of the new status.
  const auto hurt = seed_member(player);
  const auto worn = seed_member(player);
  // Both injury and both sickness slots taken: the member is lost.
  server().exec("UPDATE crew_members SET injury_id_1 = 1, injury_id_2 = 2, injury_time_1 = 9, injury_time_2 = 9, "
                "sickness_id_1 = 3, sickness_id_2 = 4, sickness_time_1 = 9, sickness_time_2 = 9 WHERE member_id = ?",
                worn);
  // Slots 1 and 3 are filled with a gap between them. The result has to skip the empty slot and
  // still clear the right one when a member is lost.
  auto request = deploy_request(supply_mission, nlohmann::json::array(), 100, 0, {hurt, 0, worn});
  // At 100 both members are sure to be hit, so the test does not depend on chance.
  request["injure_rate"] = 100;
  ASSERT_EQ(result(player.send("CMD_DEPLOY_DEPLOY", request)), "NOERR");
  const auto reply = player.send("CMD_DEPLOY_COMPLETE", {{"team_index", 0}});
  ASSERT_EQ(result(reply), "NOERR");

  const auto& statuses = reply["deploy_result"]["bad_status_list"];
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0]["unique_id"], hurt);
  // 99 stands for a lost member. Which injury or sickness the other one gets is random, so its
  // type is only told apart from 99 and its recovery time checked as a range.
  EXPECT_NE(statuses[0]["bad_status_type"], 99);
  EXPECT_GE(statuses[0]["recovery_time"], 1000);
  EXPECT_LE(statuses[0]["recovery_time"], 5000);
  EXPECT_EQ(statuses[1]["unique_id"], worn);
  EXPECT_EQ(statuses[1]["bad_status_type"], 99);

  // The injured member carries the status in its first free slot; the lost one is gone from crew and team.
  EXPECT_EQ(count("SELECT injury_id_1 + sickness_id_1 FROM crew_members WHERE member_id = ?", hurt),
            statuses[0]["bad_status_type"].get<std::uint64_t>());
  EXPECT_EQ(count("SELECT COUNT(1) FROM crew_members WHERE member_id = ?", worn), 0u);
  EXPECT_EQ(team_value(player, "crew_id_01"), std::to_string(hurt));
  // The lost member's slot is emptied in place, and the first member keeps slot 1.
  EXPECT_EQ(team_value(player, "crew_id_03"), "");
}

TEST_P(deploy_commands, supply_moves_units_into_a_slot_up_to_40_and_changes_nothing_on_an_error)
{
  auto player = server().player_client();
  // Position 4 holds 100 units of resource index 2. The position differs from the index on
  // purpose, because a supply request names the position.
  const auto stacks = stack(4, 2, 100);
  // The gear lies at position 3 with 30 of 300 life, values that must reappear in the slot when
  // the piece is moved.
  server().exec("UPDATE players SET inventory_resource_list = ?, nonstackable_item_list = ? WHERE player_id = ?",
                database::blob_view(stacks), database::blob_view(gear(3, 30, 300, 2000006)), player.player_id());
  const auto supply = [&](const nlohmann::json& list) {
    return player.send("CMD_DEPLOY_SUPPLY_ITEM", {{"team_index", 0}, {"supply_list", list}});
  };
  const auto resources = [&] {
    return server().column("SELECT inventory_resource_list FROM players WHERE player_id = ?", player.player_id());
  };
  // Moves 20 units from position 4 into slot 1, the second one, which is the column item_02.
  const nlohmann::json twenty = {{"index", 1}, {"storage", {{"type", 0}, {"index", 4}, {"count", 20}}}};

  EXPECT_EQ(supply(nlohmann::json::array({twenty}))["item_list"][1]["param1"], 20);
  EXPECT_EQ(resources(), std::vector<std::string>{stack(4, 2, 80)});

  // After the first supply the slot holds 20 units and the stack 80. So 30 more would make 50,
  // above the limit of 40, and 81 is one more than the stack has. The row for slot 5 puts a valid
  // element first, which shows that a later error undoes it. Gear moves as single pieces, so a
  // count of 2 is a shortage.
  const struct
  {
    const char* name;
    nlohmann::json list;
    const char* answer;
  } refused[] = {
    {"more than 40 units", {{{"index", 1}, {"storage", {{"type", 0}, {"index", 4}, {"count", 30}}}}}, "ERR_OVER_CAPACITY"},
    {"slot 5", {twenty, {{"index", 5}}}, "ERR_INVALIDARG"},
    {"slot 256", {{{"index", 256}}}, "ERR_INVALIDARG"},
    {"slot 1.5", {{{"index", 1.5}}}, "ERR_INVALIDARG"},
    {"more units than the stack", {{{"index", 0}, {"storage", {{"type", 0}, {"index", 4}, {"count", 81}}}}}, "ERR_SHORTAGE"},
    {"an empty position", {{{"index", 0}, {"storage", {{"type", 0}, {"index", 5}, {"count", 1}}}}}, "ERR_SHORTAGE"},
    {"two pieces of gear", {{{"index", 0}, {"storage", {{"type", 2}, {"index", 3}, {"count", 2}}}}}, "ERR_SHORTAGE"},
    {"a count past 16 bits", {{{"index", 0}, {"storage", {{"type", 0}, {"index", 4}, {"count", 65536}}}}}, "ERR_INVALIDARG"},
  };
  // Read after the first supply, so the cases are compared with a filled slot and not with an
  // empty one.
  const auto slots = team_value(player, "item_02");
  for (const auto& c : refused)
  {
    EXPECT_EQ(without_msgid(supply(c.list)), nlohmann::json({{"result", c.answer}})) << c.name;
    EXPECT_EQ(resources(), std::vector<std::string>{stack(4, 2, 80)}) << c.name;
    EXPECT_EQ(team_value(player, "item_02"), slots) << c.name;
  }
  EXPECT_EQ(player.send("CMD_DEPLOY_SUPPLY_ITEM", {{"team_index", "0"}, {"supply_list", nlohmann::json::array()}})["result"],
            "ERR_INVALIDARG");

  // An empty list answers the stored slots; 20 more units make 40.
  const auto stored = supply(nlohmann::json::array());
  EXPECT_EQ(stored["item_list"][1]["param1"], 20);
  // 20 + 20 = 40 fills the slot exactly and is still allowed. The stack drops from 80 to 60.
  EXPECT_EQ(supply(nlohmann::json::array({twenty}))["item_list"][1]["param1"], 40);
  EXPECT_EQ(resources(), std::vector<std::string>{stack(4, 2, 60)});

  // Gear moves whole with its life; the first element for a slot wins, also an emptying one; count 0 and type 3
  // leave their slots.
  const auto reply = supply({{{"index", 1}, {"is_delete", 1}},
                             twenty,
                             {{"index", 0}, {"storage", {{"type", 2}, {"index", 3}, {"count", 1}}}},
                             {{"index", 2}, {"storage", {{"type", 0}, {"index", 4}, {"count", 0}}}},
                             {{"index", 3}, {"storage", {{"type", 3}, {"index", 4}, {"count", 1}}}}});
  ASSERT_EQ(result(reply), "NOERR");
  // The slot takes the item id with the life as param1 and its maximum as param2, where a resource
  // has its count in param1.
  EXPECT_EQ(reply["item_list"][0], nlohmann::json::parse(R"({"id": 2000006, "param1": 30, "param2": 300, "type": 2})"));
  EXPECT_EQ(reply["item_list"][1]["param1"], 0);
  EXPECT_EQ(team_value(player, "item_02"), "0");
  // The stored slot keeps the production index 6 and not the id 2000006 that the reply shows,
  // since the field has just 16 bits.
  EXPECT_EQ(team_value(player, "item_01"), std::to_string(slot(2, 6, 30, 300)));
  // Still 60: emptying the slot does not give its 40 units back, and the element that followed for
  // the same slot took nothing.
  EXPECT_EQ(resources(), std::vector<std::string>{stack(4, 2, 60)});
  // The piece has left the inventory, and it was the only one, so the stored list is empty.
  EXPECT_EQ(server().column("SELECT nonstackable_item_list FROM players WHERE player_id = ?", player.player_id()),
            std::vector<std::string>{""});
}

QBX_SERVER_TEST_SUITE(deploy_commands);
