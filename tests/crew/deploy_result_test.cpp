/*
 * Checks how a deployed team is settled when its mission ends, first on plain values and then
 * against a database. The supply cases feed five slots to `use_supplies` and compare the units
 * left; the crew cases roll injuries and sicknesses under fixed seeds. The database tests share
 * one pattern: make a player the user's current one, put its team out on a mission, load that team
 * again and hand the loaded copy to `resolve_deploy_result`. They then read the tables back,
 * because a result has to be applied whole and once, or be left for a later try.
 */
#include <gtest/gtest.h>

#include <set>

#include "crew_fixture.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/deploy_result.hpp"

namespace
{
  namespace deploy = emulator::kwt::deploy;
  using emulator::error_code;
  using database::deployments::supply_item_t;

  // The argument order is not the field order: survival comes before combat here, while the braces
  // below fill combat, survival, life. The units end up in the slot's `param1`.
  deploy::supply_work_t work(const std::uint8_t type, const std::uint16_t units, const std::uint32_t survival,
                             const std::uint32_t combat = 0, const std::uint32_t life = 0)
  {
    return {{1, units, 0, type}, combat, survival, life};
  }

  // Takes the slots by value, so `use_supplies` can count `param1` down in the copy while the case
  // table stays as written. The result holds the units left in each slot, by position.
  std::array<std::uint16_t, 5> units_after(std::array<deploy::supply_work_t, 5> slots, const std::uint32_t time,
                                           const std::uint32_t survival_penalty, const std::uint32_t combat_penalty)
  {
    deploy::use_supplies(slots, time, survival_penalty, combat_penalty);
    std::array<std::uint16_t, 5> units{};
    for (std::size_t i = 0; i < 5; ++i)
    {
      units[i] = slots[i].slot.param1;
    }
    return units;
  }
}

TEST(deploy_supplies, use_follows_the_slots_in_turn_for_each_need)
{
  using units = std::array<std::uint16_t, 5>;
  // A need is time times penalty divided by 2400, so a time of 2400 s makes the need equal to the
  // penalty. In the 99-step case the need is 1000 at 1 per unit, and 500 units less 99 steps
  // leaves 401. In the combat case the survival need of 10 takes one of the two units; the combat
  // need of 20 then finds one unit worth 10 and empties the slot.
  const struct
  {
    const char* name;
    std::array<deploy::supply_work_t, 5> slots;
    // The time is in seconds. Survival is served before combat from the same units, so the two
    // penalties of one case are not independent.
    std::uint32_t time, survival_penalty, combat_penalty;
    // Units left in each slot. For gear the units are life: a need of 16 at supply 50 and life 100
    // asks for 32 life, so the 30 at hand all go and the slot ends at 0.
    units expected;
  } cases[] = {
    // 4800 s at penalty 30 needs 60: slot 0 (35 left), slot 2 (25 left), slot 0 again (0 left).
    {"the worked example", {work(0, 3, 25), {}, work(1, 2, 10), {}, {}}, 4800, 30, 0, {1, 0, 1, 0, 0}},
    {"penalties of 0 use nothing", {work(0, 3, 25), {}, work(1, 2, 10), {}, {}}, 4800, 0, 0, {3, 0, 2, 0, 0}},
    // 20 of 30 life of a gear of life 100 and supply 50 covers 10, the last 10 life covers 5.
    {"gear covering 10", {work(2, 30, 50, 0, 100), {}, {}, {}, {}}, 2400, 10, 0, {10, 0, 0, 0, 0}},
    {"gear covering 15", {work(2, 30, 50, 0, 100), {}, {}, {}, {}}, 2400, 15, 0, {0, 0, 0, 0, 0}},
    {"gear without enough life", {work(2, 30, 50, 0, 100), {}, {}, {}, {}}, 2400, 16, 0, {0, 0, 0, 0, 0}},
    {"gear whose production has no life covers nothing", {work(2, 30, 50, 0, 0), work(0, 5, 10), {}, {}, {}},
     2400, 10, 0, {10, 4, 0, 0, 0}},
    {"a pass stops after 99 steps", {work(0, 500, 1), {}, {}, {}, {}}, 2400, 1000, 0, {401, 0, 0, 0, 0}},
    {"the combat pass gets what survival left", {work(0, 2, 10, 10), {}, {}, {}, {}}, 2400, 10, 20, {0, 0, 0, 0, 0}},
    {"a slot without the pass's supply is passed over", {work(0, 2, 0, 10), work(0, 2, 10)}, 2400, 10, 0,
     {2, 1, 0, 0, 0}},
    // 2^32 - 1 times 1789569.6 does not fit 32 bits: the need stays at 2^31 - 1, and a unit of supply 2^32 - 1
    // covers it.
    {"a need past 32 bits", {work(0, 3, 4294967295u), {}, {}, {}, {}}, 4294967295u, 4294967295u, 0,
     {2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(units_after(c.slots, c.time, c.survival_penalty, c.combat_penalty), c.expected) << c.name;
  }
}

TEST(deploy_crew_rolls, a_member_takes_the_first_free_slot_and_is_lost_without_one)
{
  using database::crew_members::bad_status_t;
  // The ids of the two lists do not overlap: 6 to 9 are injuries, 1 to 5 sicknesses. The checks
  // below can therefore tell from an id alone which list it was drawn from.
  const std::vector<bad_status_t> injuries = {{6, nullptr}, {7, nullptr}, {8, nullptr}, {9, nullptr}};
  const std::vector<bad_status_t> sicknesses = {{1, nullptr}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, nullptr}};
  using kind = deploy::crew_roll_t::kind;

  database::crew_members::member_t fresh{};
  // A chance of 0 must give no roll and leave the member as it was. The chance of 100 used below
  // must give one on each call.
  EXPECT_FALSE(deploy::roll_member(fresh, 0, injuries, sicknesses));
  EXPECT_EQ(fresh.injury_id_1 + fresh.sickness_id_1, 0u);

  std::set<kind> seen;
  // Fixed seeds make the run repeatable, and forty of them give both kinds room to turn up, which
  // the check after the loop requires.
  for (std::uint32_t seed = 1; seed <= 40; ++seed)
  {
    // `roll_member` takes no generator as an argument, so the seed has to be in place before the
    // call.
    crew_test::seeded_engine engine(seed);
    // Free slots: an injury or a sickness in the first slot.
    auto m = fresh;
    // The roll is written into `m` as well as returned, so the checks compare the two. `fresh`
    // itself stays empty for the copies made further down.
    const auto roll = deploy::roll_member(m, 100, injuries, sicknesses);
    ASSERT_TRUE(roll);
    seen.insert(roll->what);
    EXPECT_GE(roll->recovery, 1000u);
    EXPECT_LE(roll->recovery, 5000u);
    if (roll->what == kind::injury)
    {
      EXPECT_GE(roll->id, 6u);
      EXPECT_EQ(m.injury_id_1, roll->id);
      EXPECT_EQ(m.injury_time_1, roll->recovery);
    }
    else
    {
      ASSERT_EQ(roll->what, kind::sickness);
      EXPECT_LE(roll->id, 5u);
      EXPECT_EQ(m.sickness_id_1, roll->id);
    }

    // The same seed draws the same roll.
    crew_test::seeded_engine again(seed);
    auto twin = fresh;
    const auto repeated = deploy::roll_member(twin, 100, injuries, sicknesses);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->id, roll->id);
    EXPECT_EQ(repeated->recovery, roll->recovery);

    // Both injury slots taken: always the sickness branch, into the second slot when the first is taken.
    auto injured = fresh;
    injured.injury_id_1 = 6;
    injured.injury_id_2 = 7;
    injured.sickness_id_1 = 1;
    // `sickness_id_1` is taken, so the drawn id must land in `sickness_id_2` and its recovery in
    // the time field of the same number.
    const auto sick = deploy::roll_member(injured, 100, injuries, sicknesses);
    ASSERT_TRUE(sick);
    EXPECT_EQ(sick->what, kind::sickness);
    EXPECT_EQ(injured.sickness_id_2, sick->id);
    EXPECT_EQ(injured.sickness_time_2, sick->recovery);

    // Every slot taken: lost, nothing changed on the member.
    auto worn = injured;
    // `worn` is copied after the previous roll filled the last free slot, so all four are taken.
    // The roll then carries `lost_member` in place of an id from either list.
    const auto lost = deploy::roll_member(worn, 100, injuries, sicknesses);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->what, kind::lost);
    EXPECT_EQ(lost->id, deploy::lost_member);
    EXPECT_EQ(worn.sickness_id_2, injured.sickness_id_2);
  }
  // Only the rolls on a member with free slots were recorded, so `lost` must not appear in the
  // set.
  EXPECT_EQ(seen, (std::set<kind>{kind::injury, kind::sickness}));
}

namespace
{
  class deploy_result : public crew_test::table_test
  {
  protected:
    // A team out on the shipped mission 147 with every reward chosen, due now.
    static database::deployments::team_update_t out_on_mission_147()
    {
      database::deployments::team_update_t out{};
      // Status 2 is a team that is out, 1 a team at home. The tests tell a settled team from a
      // pending one by this field.
      out.info_status = 2;
      out.mission_id = 147;
      out.params.reward_valid = 7;
      out.complete_date = utils::clock::now();
      return out;
    }
  };
}

// Two completions of one loaded team: the first resolves it, the second finds the team home and writes nothing.
TEST_P(deploy_result, a_team_is_resolved_once)
{
  const auto player_id = add_player(9100);
  const auto user_id = scalar("SELECT f_user_id FROM players WHERE player_id = ?", player_id).value();
  database::access([&](database::database_container& db) {
    // The column has to be written before the user is loaded, or `current_player` would not be
    // there for the check below.
    db.exec("UPDATE users SET current_player_id = ? WHERE user_id = ?", player_id, user_id);
  });
  database::deployments::insert_team(player_id);
  const auto user = database::users::get_user_by_player_id(player_id);
  ASSERT_TRUE(user && user->current_player);

  // Its gear reward goes to the present box.
  auto team = database::deployments::get_team(player_id, 0).value();
  auto out = out_on_mission_147();
  ASSERT_TRUE(database::deployments::update_team(team, out));
  // Loaded again after the update, because the earlier copy still describes a team at home.
  team = database::deployments::get_team(player_id, 0).value();

  // Fixes the random draws made while resolving, so each run sees the same outcome.
  crew_test::seeded_engine engine(5);
  nlohmann::json first;
  ASSERT_EQ(emulator::kwt::resolve_deploy_result(*user, team, first), error_code::NOERR);
  EXPECT_EQ(first["deploy_result"]["item_list"].size(), 5u);
  // The baseline is taken after the first completion. Neither the second completion nor the
  // unknown mission may change this count.
  const auto box = database::present_box::count_entries(user_id);
  const auto resources = scalar("SELECT LENGTH(inventory_resource_list) FROM players WHERE player_id = ?", player_id);

  nlohmann::json second;
  // The copy passed in was loaded while the team was out, so the refusal has to come from the
  // stored row.
  EXPECT_EQ(emulator::kwt::resolve_deploy_result(*user, team, second), error_code::ERR_DATABASE);
  EXPECT_EQ(database::present_box::count_entries(user_id), box);
  EXPECT_EQ(scalar("SELECT LENGTH(inventory_resource_list) FROM players WHERE player_id = ?", player_id), resources);
  const auto home = database::deployments::get_team(player_id, 0).value();
  EXPECT_EQ(home.info_status, 1u);
  EXPECT_EQ(home.mission_id, 0u);

  // A mission that is not in the list: the team is only sent home, and the answer is a failure.
  out.mission_id = 4242;
  // Only the mission id differs from the first update, so the team is out and due again.
  ASSERT_TRUE(database::deployments::update_team(home, out));
  team = database::deployments::get_team(player_id, 0).value();
  nlohmann::json unknown;
  EXPECT_EQ(emulator::kwt::resolve_deploy_result(*user, team, unknown), error_code::ERR_DATABASE);
  EXPECT_FALSE(unknown.contains("deploy_result"));
  EXPECT_EQ(database::deployments::get_team(player_id, 0).value().info_status, 1u);
  EXPECT_EQ(database::present_box::count_entries(user_id), box);
}

// A result whose present-box part the box cannot take is refused whole: the team stays out with it.
TEST_P(deploy_result, a_result_that_a_full_present_box_cannot_take_stays_to_be_resolved)
{
  const auto player_id = add_player(9200);
  const auto user_id = scalar("SELECT f_user_id FROM players WHERE player_id = ?", player_id).value();
  // A resource list of 512 full stacks of scrap: the mission's cloth goes to the present box.
  std::vector<database::players::inventory_resource_t> full(512);
  for (std::uint32_t i = 0; i < full.size(); ++i)
  {
    // Each stack gets its own position, 0 to 511, so none is left for a new stack, and cloth
    // cannot join a stack of another resource.
    full[i].set_inventory_index(i);
    full[i].set_index(2);
    full[i].set_count(99999);
  }
  database::access([&](database::database_container& db) {
    db.exec("UPDATE users SET current_player_id = ? WHERE user_id = ?", player_id, user_id);
    // The column holds the entries as raw bytes, so the size passed is 512 times the size of one
    // entry.
    db.exec("UPDATE players SET inventory_resource_list = ? WHERE player_id = ?",
            database::blob_view(full.data(), full.size() * sizeof(full[0])), player_id);
    // Fills the box to exactly `max_entries`. The expiry lies 30 days ahead, so no entry runs out
    // during the test.
    for (std::uint64_t i = 0; i < database::present_box::max_entries; ++i)
    {
      db.exec("INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_category) VALUES (?, 3, ?, 4)",
              user_id, utils::clock::now() + std::chrono::hours(24 * 30));
    }
  });
  database::deployments::insert_team(player_id);
  const auto user = database::users::get_user_by_player_id(player_id);
  ASSERT_TRUE(user && user->current_player);

  auto team = database::deployments::get_team(player_id, 0).value();
  ASSERT_TRUE(database::deployments::update_team(team, out_on_mission_147()));
  team = database::deployments::get_team(player_id, 0).value();
  // What the player's lists hold.
  const auto lists = [&] {
    // Both lists come back joined in one string, with NULL read as empty, so one comparison shows
    // a change in either.
    return database::access([&](database::database_container& db) {
      auto row = db.query("SELECT inventory_resource_list, stackable_item_list FROM players WHERE player_id = ?",
                          player_id);
      row.next();
      return row.get<std::optional<std::string>>(0).value_or("") + "|" +
             row.get<std::optional<std::string>>(1).value_or("");
    });
  };
  const auto before = lists();

  crew_test::seeded_engine engine(5);
  nlohmann::json refused;
  // Box, lists and status are each checked after the refusal, because a partly applied result
  // would be granted again on the next try.
  EXPECT_EQ(emulator::kwt::resolve_deploy_result(*user, team, refused), error_code::ERR_OVER_CAPACITY);
  EXPECT_EQ(database::present_box::count_entries(user_id), database::present_box::max_entries);
  EXPECT_EQ(lists(), before);
  EXPECT_EQ(database::deployments::get_team(player_id, 0).value().info_status, 2u);

  // Room for it: the same team is resolved.
  database::access([&](database::database_container& db) {
    db.exec("DELETE FROM present_box_entries WHERE f_user_id = ?", user_id);
  });
  nlohmann::json resolved;
  EXPECT_EQ(emulator::kwt::resolve_deploy_result(*user, team, resolved), error_code::NOERR);
  // The resource list is still full, so the cloth can only have gone to the box.
  EXPECT_GT(database::present_box::count_entries(user_id), 0u);
  EXPECT_EQ(database::deployments::get_team(player_id, 0).value().info_status, 1u);
}

// googletest runs TEST_P bodies only for a suite that is instantiated with parameters, so a
// fixture of such tests needs this line.
QBX_DATABASE_TEST_SUITE(deploy_result);
