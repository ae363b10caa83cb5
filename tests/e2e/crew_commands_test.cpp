/*
 * Sends crew commands to a running game server through a player's client and compares the replies
 * with the rows left in the database. Tests usually seed members, inventories and teams straight
 * into the tables, send one or more commands, and then read the reply and the stored values,
 * including those that must not have moved. The server runs on an item catalogue extended with
 * growth items, because the item test needs them at known indexes. A second player often owns some
 * rows, which shows that a command reaches no further than the sender's own data.
 */
#include <gtest/gtest.h>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "support/source_files.hpp"

namespace
{
  using test_e2e::stack;
  using test_e2e::without_msgid;

  constexpr std::uint32_t farmer_type = 3300001;
  // The first id of the growth list below, so it gets resource index 5. The inventory stacks of
  // the item test name it by that index, while the commands name it by this id, and it raises
  // item1_count.
  constexpr std::uint32_t develop_growth = 0xb046a179;

  // The built-in item catalogue with the six crew growth items as resources 5 to 10.
  std::string catalogue_with_growth_items()
  {
    // The shipped catalogue is extended rather than replaced, so existing ids such as 1000001 and
    // 2000003 keep working in the same tests.
    auto catalogue = nlohmann::json::parse(test::source_file("resources/data/parameter/KwtSbmParameters.json"));
    const std::uint32_t growth[] = {develop_growth, 0x1089fb99, 0xb2d82397, 0x03caa3fa, 0x6283e344, 0x80604989};
    // The index ties a catalogue entry to a stored inventory stack. Counting up from 5 gives the
    // six ids 5, 6, 7, 8, 9 and 10 in list order, so reordering the list would break the stacks
    // seeded with index 5.
    std::uint32_t index = 5;
    for (const auto id : growth)
    {
      catalogue["resource"].push_back({{"id", id},
                                       {"index", index++},
                                       {"id_str", "RES_Crew_Growth"},
                                       {"sup_combat", 0},
                                       {"sup_survival", 0}});
    }
    return catalogue.dump();
  }

  // The helpers write and read the server's database directly, so a test can build a state that
  // the command under test would refuse or take many steps to reach.
  class crew_commands : public test_e2e::server_suite<crew_commands>
  {
  public:
    static test_e2e::server_setup setup()
    {
      return {.files = {{"resources/data/parameter/KwtSbmParameters.json", catalogue_with_growth_items()}}};
    }

  protected:
    std::uint64_t count(const std::string& sql, const std::uint64_t id)
    {
      const auto values = server().column(sql, id);
      // No row counts as 0, so a result of 0 does not tell a missing row from a stored zero. An
      // empty text would make std::stoull throw, so the query has to select a number.
      return values.empty() ? 0 : std::stoull(values.front());
    }

    std::uint64_t crew_count(const test_game::client& player)
    {
      return count("SELECT COUNT(1) FROM crew_members WHERE f_player_id = ?", player.player_id());
    }

    // A member of the player in the group, stored directly.
    std::uint64_t seed_member(const test_game::client& player, const std::uint32_t group = 1)
    {
      // The columns not named take their database defaults, and no command checks apply, neither
      // the limit of 30 nor the type code. The returned insert id is the member_id that the
      // commands call unique_id.
      return server()
        .exec("INSERT INTO crew_members (f_player_id, current_group, creation_date) VALUES (?, ?, ?)",
              player.player_id(), group, utils::clock::now())
        .last_insert_id;
    }
  };
}

TEST_P(crew_commands, add_makes_a_member_up_to_30_and_load_shows_it_with_every_key)
{
  auto player = server().player_client();
  // 29 seeded members leave room for exactly one more, so the first add below reaches the limit of
  // 30 and the second one meets a full crew.
  for (int i = 0; i < 29; ++i)
  {
    seed_member(player);
  }

  const auto added = player.send("CMD_CREW_ADD", {{"add_crew_param", {{"crew_type_code", farmer_type}, {"face_id", 3}}}});
  // The checks below read added_crew from this reply, so the test stops here when the add was
  // refused.
  ASSERT_EQ(added["result"], "NOERR") << added;
  const auto& member = added["added_crew"];
  EXPECT_EQ(member.size(), 53u) << member;
  EXPECT_EQ(member["sanity"], 1000);
  EXPECT_EQ(member["current_group"], 1);
  EXPECT_EQ(member["previous_group"], 0);
  EXPECT_EQ(member["face_id"], 3);
  // The skill set's pick itself, stored whole in its 32-bit column.
  EXPECT_TRUE(member["skill"] == 7710001 || member["skill"] == 7710002) << member["skill"];
  EXPECT_EQ(crew_count(player), 30u);
  // The highest member_id of the player belongs to the row inserted last, so this ties the
  // unique_id in the reply to the stored row.
  EXPECT_EQ(server().column("SELECT MAX(member_id) FROM crew_members WHERE f_player_id = ?", player.player_id()),
            std::vector<std::string>{std::to_string(member["unique_id"].get<std::uint64_t>())});

  // The 31st member. The request leaves out face_id and is still answered with the error of the
  // full crew, not with ERR_INVALIDARG.
  const auto full = player.send("CMD_CREW_ADD", {{"add_crew_param", {{"crew_type_code", farmer_type}}}});
  EXPECT_EQ(without_msgid(full), nlohmann::json({{"result", "ERR_DATABASE"}}));
  EXPECT_EQ(crew_count(player), 30u);

  const auto loaded = player.send("CMD_CREW_LOAD");
  ASSERT_EQ(loaded["crew_list"].size(), 30u) << loaded;
  // The member added last is listed last. Comparing the whole object means that add and load must
  // give the same keys and values for one member, not just the same id.
  EXPECT_EQ(loaded["crew_list"].back(), member);
  EXPECT_EQ(loaded["group_level"],
            nlohmann::json::parse(
              R"({"base_defense": 0, "combat_deploy": 0, "develop": 0, "food": 0, "medic": 0, "plant": 0})"));
}

TEST_P(crew_commands, bad_requests_answer_their_error_and_change_nothing)
{
  auto player = server().player_client();
  auto other = server().player_client();
  const auto member = seed_member(player);
  const auto theirs = seed_member(other);

  // The rows run in order against the same two members. Three kinds end in NOERR although nothing
  // may happen: naming another player's member, a group_id of 70000, and a nickname of 65
  // characters. A bare number as unique_id_list is refused, while the same kind of id inside a
  // list is accepted and then skipped.
  const struct
  {
    const char* msgid;
    nlohmann::json fields;
    const char* result;
  } cases[] = {
    {"CMD_CREW_ADD", {{"add_crew_param", nlohmann::json::array()}}, "ERR_INVALIDARG"},
    {"CMD_CREW_ADD", nlohmann::json::object(), "ERR_INVALIDARG"},
    {"CMD_CREW_ADD", {{"add_crew_param", {{"crew_type_code", 1}}}}, "ERR_INVALIDARG"},
    {"CMD_CREW_ADD", {{"add_crew_param", {{"crew_type_code", farmer_type}, {"face_id", -1}}}}, "ERR_INVALIDARG"},
    {"CMD_CREW_BANISH", {{"unique_id_list", member}}, "ERR_INVALIDARG"},
    {"CMD_CREW_BANISH", {{"unique_id_list", {theirs}}}, "NOERR"},
    {"CMD_CREW_GROUP_TRANSFER", {{"group_transfer_list", nlohmann::json::object()}}, "ERR_INVALIDARG"},
    {"CMD_CREW_GROUP_TRANSFER", {{"group_transfer_list", {{{"unique_id", member}, {"group_id", 70000}}}}}, "NOERR"},
    {"CMD_CREW_GROUP_TRANSFER", {{"group_transfer_list", {{{"unique_id", theirs}, {"group_id", 5}}}}}, "NOERR"},
    {"CMD_CREW_TREAT", {{"option", "a"}, {"treat_list", nlohmann::json::array()}}, "ERR_INVALIDARG"},
    {"CMD_CREW_TREAT", {{"option", 0}}, "ERR_INVALIDARG"},
    {"CMD_CREW_USE_ITEM", {{"unique_id", std::to_string(member)}, {"item_list", nlohmann::json::array()}},
     "ERR_INVALIDARG"},
    {"CMD_CREW_USE_ITEM", {{"unique_id", member}}, "ERR_INVALIDARG"},
    {"CMD_CREW_USE_ITEM", {{"unique_id", theirs}, {"item_list", nlohmann::json::array()}}, "ERR_NOT_FOUND"},
    {"CMD_CREW_USE_ITEM", {{"unique_id", member}, {"item_list", {{{"item_resource_id", develop_growth}, {"num", 1}}}}},
     "ERR_RESOURCE_SHORTAGE"},
    {"CMD_CREW_USE_PARTY_ITEM", {{"item_id", 1}}, "ERR_NOTIMPLEMENTED"},
    {"CMD_CREW_USE_PARTY_ITEM", {{"item_id", "1"}}, "ERR_INVALIDARG"},
    {"CMD_CREW_UPDATE", {{"update_nickname_list", {{{"unique_id", member}, {"nickname", std::string(65, 'Q')}}}}},
     "NOERR"},
  };
  for (const auto& c : cases)
  {
    const auto reply = player.send(c.msgid, c.fields);
    // The whole reply apart from its msgid is compared, so an extra key beside the result fails
    // the case too.
    EXPECT_EQ(without_msgid(reply), nlohmann::json({{"result", c.result}})) << c.msgid << " " << c.fields;
  }
  EXPECT_EQ(crew_count(player), 1u);
  EXPECT_EQ(crew_count(other), 1u);
  // Two rows of group 1 show at once that both members still exist and that neither transfer, to
  // 70000 or to 5, was stored.
  EXPECT_EQ(server().column("SELECT current_group FROM crew_members WHERE member_id IN (?, ?) ORDER BY member_id",
                            member, theirs),
            (std::vector<std::string>{"1", "1"}));
  // The update with 65 characters was answered NOERR, so this column is what shows that the
  // nickname was dropped.
  EXPECT_EQ(server().column("SELECT nickname FROM crew_members WHERE member_id = ?", member),
            std::vector<std::string>{""});
}

TEST_P(crew_commands, use_item_raises_a_counter_by_at_most_255_and_takes_the_first_stacks_first)
{
  auto player = server().player_client();
  const auto member = seed_member(player);
  // The arguments are position, resource index and count. The player holds 200 + 100 = 300 of the
  // growth item in two stacks, more than a counter can take, so the limit of 255 is met before a
  // shortage is.
  const auto stacks = stack(0, 5, 200) + stack(1, 5, 100) + stack(2, 2, 7);
  server().exec("UPDATE players SET inventory_resource_list = ? WHERE player_id = ?", database::blob_view(stacks),
                player.player_id());
  // Both elements name the same item, so their counts have to be added up before the limit is
  // checked. The member id goes out as a floating-point number, which the command accepts.
  const auto use = [&](const int first, const int second) {
    return player.send("CMD_CREW_USE_ITEM", {{"unique_id", static_cast<double>(member)},
                                             {"item_list",
                                              {{{"item_resource_id", develop_growth}, {"num", first}},
                                               {{"item_resource_id", develop_growth}, {"num", second}}}}});
  };
  const auto stored = [&] {
    return server().column("SELECT inventory_resource_list FROM players WHERE player_id = ?", player.player_id());
  };

  // 200 + 56 = 256 is one above the limit, although each element alone would fit and the inventory
  // covers both.
  EXPECT_EQ(without_msgid(use(200, 56)), nlohmann::json({{"result", "ERR_RESULT_OUTOFRANGE"}}));
  // The first element must not be applied before the second one is refused: the 200 units are
  // still there and the counter is still 0.
  EXPECT_EQ(stored(), std::vector<std::string>{stacks});
  EXPECT_EQ(count("SELECT item1_count FROM crew_members WHERE member_id = ?", member), 0u);

  // 200 + 55 = 255 is the highest value accepted. The first stack gives its 200 units and the
  // second gives 55 of its 100.
  EXPECT_EQ(without_msgid(use(200, 55)), nlohmann::json({{"result", "NOERR"}}));
  EXPECT_EQ(count("SELECT item1_count FROM crew_members WHERE member_id = ?", member), 255u);
  // The first stack is used up (and no longer stored), the second keeps 45, the other resource is untouched.
  EXPECT_EQ(stored(), std::vector<std::string>{stack(1, 5, 45) + stack(2, 2, 7)});

  // Not a growth item: refused after the inventory check.
  const auto other_item = player.send("CMD_CREW_USE_ITEM", {{"unique_id", member},
                                                            {"item_list", {{{"item_resource_id", 1000001},
                                                                            {"num", 1}}}}});
  // The player still holds 7 units of this resource, so asking for 1 passes the shortage check and
  // reaches the refusal of the item itself.
  EXPECT_EQ(without_msgid(other_item), nlohmann::json({{"result", "ERR_INVALIDARG"}}));
  // The shortage is checked first: more of it than the player holds answers that instead.
  const auto short_item = player.send("CMD_CREW_USE_ITEM", {{"unique_id", member},
                                                            {"item_list", {{{"item_resource_id", 1000001},
                                                                            {"num", 8}}}}});
  // 8 units against the 7 held, so the shortage answers before the kind of item is looked at.
  EXPECT_EQ(without_msgid(short_item), nlohmann::json({{"result", "ERR_RESOURCE_SHORTAGE"}}));
}

TEST_P(crew_commands, banish_takes_the_member_out_of_its_team_first_and_group_changes_leave_teams)
{
  auto player = server().player_client();
  auto other = server().player_client();
  const auto member = seed_member(player, 7);
  const auto mover = seed_member(player, 7);
  const auto kept = seed_member(other);
  // A new player already owns one team, and its slots are filled directly here because the crew
  // commands only take members out of teams.
  const auto team = server().column("SELECT team_id FROM deployment_teams WHERE f_player_id = ?", player.player_id());
  ASSERT_EQ(team.size(), 1u);
  server().exec("UPDATE deployment_teams SET crew_id_01 = ?, crew_id_02 = ? WHERE team_id = ?", member, mover,
                std::stoull(team.front()));

  // The list repeats the member as integer, floating-point number and text, and adds a null and
  // another player's member. The command has to answer NOERR all the same, remove the sender's
  // member and leave the other player's in place.
  const auto banished = player.send("CMD_CREW_BANISH",
                                    {{"unique_id_list", {member, static_cast<double>(member), std::to_string(member),
                                                         nullptr, kept}}});
  EXPECT_EQ(without_msgid(banished), nlohmann::json({{"result", "NOERR"}}));
  EXPECT_EQ(count("SELECT COUNT(1) FROM crew_members WHERE member_id = ?", member), 0u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM crew_members WHERE member_id = ?", kept), 1u);
  // The team row survives with an empty slot. A slot that still named the deleted member would
  // point at a row that no longer exists.
  EXPECT_EQ(server().column("SELECT crew_id_01 FROM deployment_teams WHERE f_player_id = ?", player.player_id()),
            std::vector<std::string>{""});

  // Leaving group 7 leaves the team; the group levels are set whole, those not named to 0.
  player.send("CMD_CREW_UPDATE", {{"group_level", {{"base_defense", 1}, {"combat_deploy", 2}, {"develop", 4},
                                                   {"food", 5}, {"medic", 6}, {"plant", 7}}}});
  // The request before this one gave all six levels a value other than 0, so the zeros expected at
  // the end can come only from this request, which names food alone. It also carries a transfer, a
  // flag and a nickname, which must all be applied together.
  const auto moved =
    player.send("CMD_CREW_UPDATE", {{"group_level", {{"food", 3}}},
                                    {"group_transfer_list", {{{"unique_id", mover}, {"group_id", 2}}}},
                                    {"update_flag_list", {{{"unique_id", mover}, {"flag", 9}}}},
                                    {"update_nickname_list", {{{"unique_id", mover}, {"nickname", "QUJD"}}}}});
  EXPECT_EQ(without_msgid(moved), nlohmann::json({{"result", "NOERR"}}));
  EXPECT_EQ(server().column("SELECT crew_id_02 FROM deployment_teams WHERE f_player_id = ?", player.player_id()),
            std::vector<std::string>{""});
  // Three columns are selected but the helper gives the first column of the rows, here
  // current_group. The nickname and the flag are therefore read by queries of their own.
  EXPECT_EQ(server().column("SELECT current_group, health_flag, nickname FROM crew_members WHERE member_id = ?",
                            mover),
            std::vector<std::string>{"2"});
  EXPECT_EQ(server().column("SELECT nickname FROM crew_members WHERE member_id = ?", mover),
            std::vector<std::string>{"QUJD"});
  EXPECT_EQ(server().column("SELECT health_flag FROM crew_members WHERE member_id = ?", mover),
            std::vector<std::string>{"9"});
  EXPECT_EQ(player.send("CMD_CREW_LOAD")["group_level"],
            nlohmann::json({{"base_defense", 0}, {"combat_deploy", 0}, {"develop", 0}, {"food", 3}, {"medic", 0},
                            {"plant", 0}}));
}

TEST_P(crew_commands, treat_heals_one_slot_of_each_kind_per_item_from_the_first_stack)
{
  auto player = server().player_client();
  auto other = server().player_client();
  constexpr std::uint32_t ration = 2000003; // production index 3
  constexpr std::uint32_t gear = 2000008;   // production index 8
  // Three rations at position 0, then two stacks of the gear parts, the first with count 0 and the
  // second with 5. The empty stack stands first because the command looks at the first stack of an
  // item and does not go on to the next.
  const auto stacks = stack(0, 3, 3) + stack(1, 8, 0) + stack(2, 8, 5);
  server().exec("UPDATE players SET stackable_item_list = ? WHERE player_id = ?", database::blob_view(stacks),
                player.player_id());
  const auto member = seed_member(player);
  const auto theirs = seed_member(other);
  // Both members get the same wounds, so any difference afterwards comes from whose member it is.
  for (const auto id : {member, theirs})
  {
    server().exec("UPDATE crew_members SET life = 10, life_max = 90, injury_id_1 = 2, injury_time_1 = 5, "
                  "injury_id_2 = 7, injury_time_2 = 6, sickness_id_1 = 1, sickness_time_1 = 3, sickness_id_2 = 3, "
                  "sickness_time_2 = 4 WHERE member_id = ?",
                  id);
  }

  // The injury item is at hand; the first stack of the gear parts is empty, so the second sickness item is used.
  const auto reply = player.send("CMD_CREW_TREAT", {{"option", 1.5},
                                                    {"treat_list",
                                                     {{{"unique_id", member},
                                                       {"treat_item_injury_1", ration},
                                                       {"treat_item_sickness_1", gear},
                                                       {"treat_item_sickness_2", ration}},
                                                      {{"unique_id", theirs}, {"treat_item_injury_1", ration}}}}});
  EXPECT_EQ(without_msgid(reply), nlohmann::json({{"result", "NOERR"}}));
  // A member without a row gives an empty list, which fails the comparison instead of passing as
  // zeros.
  const auto row = [&](const std::uint64_t id) {
    auto q = server().query("SELECT life, injury_id_1, injury_id_2, sickness_id_1, sickness_id_2 FROM crew_members "
                            "WHERE member_id = ?",
                            id);
    std::vector<std::uint64_t> values;
    if (q.next())
    {
      for (int i = 0; i < 5; ++i)
      {
        values.push_back(q.get<std::uint64_t>(i));
      }
    }
    return values;
  };
  // Life rises from 10 to life_max 90. Injury slot 1 and sickness slot 2 are cleared, one ration
  // each, while injury 7 and sickness 1 stay because one slot of each kind is healed per
  // treatment.
  EXPECT_EQ(row(member), (std::vector<std::uint64_t>{90, 0, 7, 1, 0}));
  EXPECT_EQ(row(theirs), (std::vector<std::uint64_t>{10, 2, 7, 1, 3}));
  // 3 - 2 = 1 ration is left, so the element for the other player's member cost nothing. The stack
  // with count 0 is no longer stored, and the 5 gear parts behind it are untouched.
  EXPECT_EQ(server().column("SELECT stackable_item_list FROM players WHERE player_id = ?", player.player_id()),
            std::vector<std::string>{stack(0, 3, 1) + stack(2, 8, 5)});
}

// GoogleTest runs TEST_P cases only for a suite that has been instantiated, and no other line here
// registers this one.
QBX_SERVER_TEST_SUITE(crew_commands);
