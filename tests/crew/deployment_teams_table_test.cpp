/*
 * Checks the table of deployment teams through its own functions: numbering, crew slots, supply
 * slots, the stored deployment state and the JSON made from it. Many tests write through one
 * function and read the row again with `team_of`, so they judge what was stored and not what was
 * passed. The database itself refuses a wrong crew by raising an error, which `refusal` turns into
 * text for the checks. Members have to be in group 7 before they can enter a slot, and out of the
 * slots before they can be deleted where the database enforces it.
 */
#include <gtest/gtest.h>

#include "crew_fixture.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"

namespace
{
  namespace crew = database::crew_members;
  using namespace database::deployments;

  class deployment_teams_table : public crew_test::table_test
  {
  protected:
    // A member of the player in the given group.
    static std::uint64_t add_member(const std::uint64_t player_id, const std::uint16_t group = 7)
    {
      // The default group is 7 because a crew slot takes no member of another group; tests pass 1
      // to get a member that must be refused.
      crew::member_params_t p{};
      p.current_group = group;
      return crew::insert_member(player_id, p);
    }

    // Reads the row afresh on each call. A missing team fails the test but still gives an empty
    // `team_t`, so the caller can go on without touching an empty optional.
    static team_t team_of(const std::uint64_t player_id, const std::uint64_t index = 0)
    {
      const auto team = get_team(player_id, index);
      EXPECT_TRUE(team.has_value());
      return team.value_or(team_t{});
    }

    // Runs the statement and answers the refusal text, or "" when it passed.
    template <typename F>
    static std::string refusal(F&& f)
    {
      // A refused statement arrives as an exception; its text is kept so that the caller can tell
      // which rule refused it.
      try
      {
        f();
        return "";
      }
      catch (const std::exception& e)
      {
        return e.what();
      }
    }

    static bool is_crew_refusal(const std::string& text)
    {
      // Searches within the message, as the text of the crew check may be surrounded by more.
      // Other errors, such as a violated unique key, do not count as a crew refusal.
      return text.find(crew_check_failure) != std::string::npos;
    }
  };
}

TEST_P(deployment_teams_table, teams_are_numbered_per_player_and_a_new_team_is_at_home)
{
  const auto a = add_player(1);
  const auto b = add_player(2);
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 2} + std::chrono::hours(3);
  // `insert_team` takes its dates from this clock, so a fixed time lets the test compare them
  // exactly.
  utils::clock::set_now(now);
  insert_team(a);
  insert_team(b);
  insert_team(a);
  insert_team(a);

  // The inserts alternate between the players, so numbers 0, 1, 2 for one and 0 for the other show
  // that each player has a count of its own.
  EXPECT_EQ(count_teams(a), 3u);
  EXPECT_EQ(count_teams(b), 1u);
  EXPECT_EQ(count_teams(424242), 0u);
  const auto teams = get_player_teams(a);
  ASSERT_EQ(teams.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(teams[i].team_index, i);
    EXPECT_EQ(teams[i].f_player_id, a);
  }
  EXPECT_EQ(team_of(b).team_index, 0u);
  EXPECT_FALSE(get_team(a, 3).has_value());

  const auto team = team_of(a, 1);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  EXPECT_EQ(team.complete_date, seconds);
  EXPECT_EQ(team.creation_date, seconds);
  // The completion time itself already counts as complete; one second earlier, checked below, does
  // not.
  EXPECT_TRUE(is_team_complete(team));
  utils::clock::set_now(now - std::chrono::seconds(1));
  EXPECT_FALSE(is_team_complete(team));
  // Gives the real clock back, as the fixed time would otherwise stay in force for later tests.
  utils::clock::set_now(std::nullopt);

  nlohmann::json form;
  team_to_json(team, form);
  EXPECT_EQ(form["team_info"], nlohmann::json::parse(
                                 R"({"combat": 0, "crew_id_list": [0, 0, 0, 0], "index": 1, "name": "", "status": 1,
                                     "survive": 0})"));
  for (const auto* key : {"injure_rate", "required_combat", "required_survive", "required_time", "success_rate",
                          "use_fast_travel", "difficulty", "limit_index", "limit_max", "mission_name_id_01",
                          "mission_name_id_02", "mission_id"})
  {
    EXPECT_EQ(form[key], 0) << key;
  }
  ASSERT_EQ(form["item_list"].size(), 5u);
  EXPECT_EQ(form["item_list"][0], nlohmann::json::parse(R"({"id": 0, "param1": 0, "param2": 0, "type": 0})"));
  EXPECT_EQ(form["complete_date"], seconds);
  // 17 keys: the twelve zeros of the loop, `team_info`, `item_list` and `complete_date`, plus two
  // that are not compared here.
  EXPECT_EQ(form.size(), 17u);
}

TEST_P(deployment_teams_table, a_slot_takes_only_an_own_member_of_group_7_once)
{
  const auto player = add_player(1);
  const auto other = add_player(2);
  insert_team(player);
  insert_team(player);
  const auto team = team_of(player);
  const auto m1 = add_member(player);
  const auto m2 = add_member(player);
  const auto idle = add_member(player, 1);
  const auto foreign = add_member(other);

  // The rows run in order on one team, so each starts from the crew the last accepted row left.
  // The first row puts m1 in slot 1 and m2 in slot 3, and the refused rows repeat both.
  const struct
  {
    const char* name;
    std::array<std::uint64_t, 4> crew;
    bool refused;
  } cases[] = {
    {"own members of group 7", {m1, 0, m2, 0}, false},
    {"another player's member", {m1, foreign, m2, 0}, true},
    {"a member outside group 7", {m1, 0, m2, idle}, true},
    {"one member in two slots", {m1, m1, m2, 0}, true},
    {"a member that does not exist", {m1, 0, m2, 999999}, true},
    {"emptied slots", {0, 0, m2, 0}, false},
  };
  for (const auto& c : cases)
  {
    const auto before = team_of(player);
    const auto text = refusal([&] { set_team_crew(team.team_id, c.crew[0], c.crew[1], c.crew[2], c.crew[3]); });
    EXPECT_EQ(is_crew_refusal(text), c.refused) << c.name << ": " << text;
    const auto after = team_of(player);
    if (c.refused)
    {
      // In the refused rows the offending member sits in slot 2 or 4, so a partly applied change
      // would show in these two columns.
      EXPECT_EQ(after.crew_id_02, before.crew_id_02) << c.name;
      EXPECT_EQ(after.crew_id_04, before.crew_id_04) << c.name;
    }
    else
    {
      EXPECT_EQ(after.crew_id_01, c.crew[0]) << c.name;
      EXPECT_EQ(after.crew_id_03, c.crew[2]) << c.name;
    }
  }
  // An empty slot is stored as NULL although it reads as 0. That way many teams can leave the same
  // slot empty.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM deployment_teams WHERE crew_id_01 IS NULL AND team_id = ?", team.team_id),
            1u);

  // A member stands in a slot column of one team only.
  const auto second = team_of(player, 1);
  // m2 still stands in slot 3 of the first team and is offered to slot 3 of the second. Only some
  // refusal is required, not the text of the crew check.
  EXPECT_NE(refusal([&] { set_team_crew(second.team_id, 0, 0, m2, 0); }), "");
}

TEST_P(deployment_teams_table, a_member_that_left_group_7_can_still_be_taken_out_and_other_columns_change)
{
  const auto player = add_player(1);
  insert_team(player);
  const auto team = team_of(player);
  const auto m1 = add_member(player);
  const auto m2 = add_member(player);
  set_team_crew(team.team_id, m1, m2, 0, 0);

  // m2 leaves group 7: the team's other columns still change, and m1 can still leave the team.
  crew::update_current_group(*crew::get_member(player, m2), 1);
  // The slot number counts from 0 and the columns from 1, so slot 2 is `item_03`.
  EXPECT_EQ(refusal([&] { update_team_items(team, 2, 0x0001000200030004ull); }), "");
  EXPECT_EQ(refusal([&] { save_team_info(team.team_id, 5, "QUJD", 6); }), "");
  // This rewrites a row whose second slot holds a member that no longer meets the rule. It passes
  // only if the check leaves untouched slots alone.
  EXPECT_EQ(refusal([&] { remove_crew_member(player, m1); }), "");

  auto after = team_of(player);
  EXPECT_EQ(after.crew_id_01, 0u);
  EXPECT_EQ(after.crew_id_02, m2);
  EXPECT_EQ(after.item_03, 0x0001000200030004ull);
  EXPECT_EQ(after.info_combat, 5u);
  EXPECT_EQ(after.info_name, "QUJD");
  EXPECT_EQ(after.info_survive, 6u);

  // Putting m2 back into a slot is refused.
  EXPECT_TRUE(is_crew_refusal(refusal([&] { set_team_crew(team.team_id, 0, 0, m2, 0); })));
}

TEST_P(deployment_teams_table, remove_crew_member_empties_every_slot_of_that_member_of_that_player_only)
{
  const auto player = add_player(1);
  const auto other = add_player(2);
  insert_team(player);
  insert_team(player);
  insert_team(other);
  const auto m1 = add_member(player);
  const auto m2 = add_member(player);
  const auto theirs = add_member(other);
  set_team_crew(team_of(player, 0).team_id, 0, 0, m1, m2);
  set_team_crew(team_of(other, 0).team_id, theirs, 0, 0, 0);

  remove_crew_member(player, 424242); // in no team
  remove_crew_member(other, m1);      // not the other player's member
  // Both calls before this must have changed nothing: a member in no team is no error, and the
  // player has to match the member's team.
  EXPECT_EQ(team_of(player, 0).crew_id_03, m1);
  remove_crew_member(player, m1);
  EXPECT_EQ(team_of(player, 0).crew_id_03, 0u);
  EXPECT_EQ(team_of(player, 0).crew_id_04, m2);
  EXPECT_EQ(team_of(other, 0).crew_id_01, theirs);

  // With the member out of every team it can be deleted, on MariaDB too.
  EXPECT_TRUE(crew::delete_member(player, m1));
  // m2 still stands in slot 4, so on this database its deletion has to fail.
  if (is_mysql())
  {
    EXPECT_THROW(crew::delete_member(player, m2), std::exception);
  }
}

TEST_P(deployment_teams_table, supply_slots_and_the_deployment_state_are_written)
{
  const auto player = add_player(1);
  insert_team(player);
  auto team = team_of(player);
  // Only slots 0 to 4 exist. A call with another number must return without an error.
  for (const auto slot : {-1, 5, 100})
  {
    update_team_items(team, slot, 77);
  }
  for (std::int32_t slot = 0; slot < 5; ++slot)
  {
    // Slot 0 gets 100 and slot 4 gets 104, which must come back from `item_01` and `item_05`.
    update_team_items(team, slot, 100 + static_cast<std::uint64_t>(slot));
  }
  team = team_of(player);
  EXPECT_EQ(team.item_01, 100u);
  EXPECT_EQ(team.item_05, 104u);

  const auto m1 = add_member(player);
  team_update_t update{};
  update.info_combat = 1;
  update.info_survive = 2;
  update.info_status = 3;
  update.info_name = "QUJD";
  update.mission_id = 146;
  update.mission_type = 4;
  update.mission_info = 5;
  update.complete_date = std::chrono::sys_days{std::chrono::year{2027} / 1 / 1};
  update.params.required_time = 2400;
  update.params.reward_valid = 3;
  update.crew_id_02 = m1;
  EXPECT_TRUE(update_team(team, update));
  team = team_of(player);
  EXPECT_EQ(team.info_status, 3u);
  EXPECT_EQ(team.mission_id, 146u);
  EXPECT_EQ(team.crew_id_02, m1);
  EXPECT_EQ(team.params.required_time, 2400u);
  EXPECT_EQ(team.params.reward_valid, 3u);
  // The update carries a time point while the loaded team holds whole seconds since the epoch, so
  // the two are brought to one unit.
  EXPECT_EQ(team.complete_date,
            std::chrono::duration_cast<std::chrono::seconds>(update.complete_date.time_since_epoch()).count());

  nlohmann::json form;
  team_to_json(team, form);
  // The team stores only the mission's id; names, limits and difficulty are looked up in the
  // mission map when the JSON is built. `required_time` comes from the team's own parameters.
  const auto& mission = get_mission_map().at(146);
  EXPECT_EQ(form["mission_name_id_01"], mission.name_id_01);
  EXPECT_EQ(form["limit_max"], mission.limit_max);
  EXPECT_EQ(form["difficulty"], mission.difficulty);
  EXPECT_EQ(form["required_time"], 2400);
  EXPECT_EQ(form["team_info"]["crew_id_list"], nlohmann::json::parse(fmt::format("[0, {}, 0, 0]", m1)));
  EXPECT_EQ(form["team_info"]["name"], "QUJD");

  team_t unknown = team;
  unknown.mission_id = 4242;
  // Writes into the form filled above, so an unknown mission must overwrite the earlier values
  // with 0 and not merely skip them.
  team_to_json(unknown, form);
  EXPECT_EQ(form["mission_name_id_01"], 0);
  EXPECT_EQ(form["difficulty"], 0);

  team_t missing{};
  missing.team_id = 424242;
  // With no row of that id nothing is updated, and the answer says so.
  EXPECT_FALSE(update_team(missing, update));
}

TEST_P(deployment_teams_table, malformed_stored_text_reads_as_empty)
{
  const auto player = add_player(1);
  insert_team(player);
  const struct
  {
    const char* params;
    const char* name;
    // The `required_time` expected after reading; parameters of any length but 28 bytes read as
    // all 0.
    std::uint32_t time;
    // The name is decoded and encoded again on reading: "QUI" comes back padded as "QUI=". A lone
    // "Q" holds just 6 bits, less than one byte, and gives an empty name.
    const char* read_name;
  } cases[] = {
    {"AAAAAAAAAAAAAAAAZAAAAAAAAAAAAAAAAAAAAA==", "QUJD", 100, "QUJD"}, // 28 bytes, required_time 100
    {"AAAAAAAAAAAAAAAAZAAAAAAAAAAAAAAAAAAA", "Q", 0, ""},          // 27 bytes; a name that does not decode
    {"AAAAAAAAAAAAAAAAZAAAAAAAAAAAAAAAAAAAAAA=", "QUI", 0, "QUI="}, // 29 bytes
  };
  for (const auto& c : cases)
  {
    // Both columns are set in each case, and the last one pairs bad parameters with a good name,
    // so one bad column must not empty the other.
    exec("UPDATE deployment_teams SET params = ?, info_name = ? WHERE f_player_id = ?", std::string_view(c.params),
         std::string_view(c.name), player);
    const auto team = team_of(player);
    EXPECT_EQ(team.params.required_time, c.time) << c.params;
    EXPECT_EQ(team.info_name, c.read_name) << c.name;
  }
}

// A file made before the columns of the crew a team was sent out with: a start adds them, and a team that is out
// was sent out with the crew it holds. A later start keeps what they hold.
TEST_P(deployment_teams_table, a_file_without_the_sent_crew_gets_it_at_start_for_the_teams_that_are_out)
{
  const auto player = add_player(1);
  insert_team(player);
  insert_team(player);
  const auto m1 = add_member(player);
  const auto m2 = add_member(player);
  // Both teams get a crew, but only the first is set to be out below; the second shows that a team
  // at home gets no sent crew.
  set_team_crew(team_of(player, 0).team_id, 0, m1, 0, 0);
  set_team_crew(team_of(player, 1).team_id, m2, 0, 0, 0);
  exec("UPDATE deployment_teams SET info_status = 3 WHERE f_player_id = ? AND team_index = 0", player);
  // Dropping the columns brings the table back to its older form, so that the next `create_tables`
  // has something to add.
  for (const auto* column : {"sent_crew_id_01", "sent_crew_id_02", "sent_crew_id_03", "sent_crew_id_04"})
  {
    exec(std::string("ALTER TABLE deployment_teams DROP COLUMN ") + column);
  }

  database::create_tables();
  EXPECT_EQ(team_of(player, 0).sent_crew, (std::array<std::uint64_t, 4>{0, m1, 0, 0}));
  EXPECT_EQ(team_of(player, 1).sent_crew, (std::array<std::uint64_t, 4>{}));

  // With the slots emptied, filling the sent crew a second time would give zeros. That m1 is still
  // there shows that a later start leaves the columns alone.
  set_team_crew(team_of(player, 0).team_id, 0, 0, 0, 0);
  database::create_tables();
  EXPECT_EQ(team_of(player, 0).sent_crew, (std::array<std::uint64_t, 4>{0, m1, 0, 0}));
}

TEST_P(deployment_teams_table, a_new_player_has_its_first_team_and_deletion_leaves_no_crew_or_team)
{
  const auto user = database::users::insert(77);
  const auto player = database::players::create(user.user_id);
  ASSERT_TRUE(player.has_value());
  EXPECT_EQ(count_teams(player->player_id), 1u);
  EXPECT_EQ(team_of(player->player_id).info_status, 1u);

  const auto member = add_member(player->player_id);
  // One member stands in a slot and this one does not, so the deletion has to deal with both.
  add_member(player->player_id, 1);
  set_team_crew(team_of(player->player_id).team_id, member, 0, 0, 0);

  EXPECT_TRUE(database::users::delete_user(77));
  // The counts cover whole tables without naming a player, so they rely on the test starting with
  // no other rows.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM crew_members"), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM deployment_teams"), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM players"), 0u);
}

QBX_DATABASE_TEST_SUITE(deployment_teams_table);
