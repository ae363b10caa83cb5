#include <gtest/gtest.h>

#include <algorithm>

#include "database/tables/coop_missions.hpp"
#include "database/tables/matching.hpp"
#include "database/tables/users.hpp"
#include "matching/matching_fixture.hpp"

namespace
{
  namespace coop_missions = database::coop_missions;

  class coop_tables : public matching_test
  {
  protected:
    static coop_missions::best_result_t result_of(const std::uint32_t code, const std::uint8_t rank,
                                                  const std::uint32_t score, const std::uint32_t rescue = 0,
                                                  const std::uint32_t waves = 0)
    {
      coop_missions::best_result_t r;
      r.mission_code = code;
      r.clear_rank = rank;
      r.iris_score = score;
      r.personal_score = score / 10;
      r.rescue = rescue;
      r.waves = waves;
      return r;
    }
  };
}

TEST_P(coop_tables, a_started_mission_is_stored_and_read_back)
{
  const auto owner = make_account();
  const auto first = coop_missions::add_mission(owner.player_id, 20010, 1);
  const auto second = coop_missions::add_mission(owner.player_id, 20020, 255);
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  const auto m = coop_missions::get_mission(second);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->owner_player_id, owner.player_id);
  EXPECT_EQ(m->mission_code, 20020u);
  EXPECT_EQ(m->flag, 255u);
  EXPECT_FALSE(coop_missions::get_mission(second + 1).has_value());
}

TEST_P(coop_tables, a_result_of_a_started_mission_counts_once_per_player)
{
  const auto owner = make_account();
  const auto guest = make_account();
  const auto mission = coop_missions::add_mission(owner.player_id, 20010, 0);
  const auto other = coop_missions::add_mission(owner.player_id, 20010, 0);

  EXPECT_TRUE(coop_missions::add_result(owner.player_id, 1, result_of(20010, 1, 100), mission));
  EXPECT_TRUE(coop_missions::has_result(owner.player_id, mission));
  EXPECT_FALSE(coop_missions::has_result(guest.player_id, mission));
  EXPECT_FALSE(coop_missions::add_result(owner.player_id, 1, result_of(20010, 0, 900), mission));
  EXPECT_TRUE(coop_missions::add_result(guest.player_id, 1, result_of(20010, 1, 100), mission));
  EXPECT_TRUE(coop_missions::add_result(owner.player_id, 1, result_of(20010, 1, 100), other));
  // Results without a started mission (restored ones) are not limited.
  EXPECT_TRUE(coop_missions::add_result(owner.player_id, 1, result_of(20010, 1, 100)));
  EXPECT_TRUE(coop_missions::add_result(owner.player_id, 1, result_of(20010, 1, 100)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results WHERE f_player_id = ?", owner.player_id), 4u);

  // The unique key holds even for a write that skips the check.
  EXPECT_ANY_THROW(database::access([&](database::database_container& db) {
    db.exec("INSERT INTO coop_mission_results (f_player_id, f_coop_mission_id, mission_type, mission_code, "
            "clear_rank, waves, rescue, score, personal_score, create_date) VALUES (?, ?, 1, 20010, 0, 0, 0, 0, 0, ?)",
            guest.player_id, mission, utils::clock::now());
  }));
}

TEST_P(coop_tables, best_results_take_the_lowest_rank_and_each_other_maximum_per_mission_and_type)
{
  const auto a = make_account();
  EXPECT_TRUE(coop_missions::get_best_results(a.player_id, 1).empty());

  coop_missions::add_result(a.player_id, 1, result_of(20010, 2, 10, 3, 5));
  coop_missions::add_result(a.player_id, 1, result_of(20010, 0, 30, 1, 2));
  coop_missions::add_result(a.player_id, 1, result_of(20010, 1, 20, 300, 9));
  coop_missions::add_result(a.player_id, 2, result_of(20020, 4, 70));
  coop_missions::add_result(a.player_id, 1, result_of(20020, 6, 1));

  auto best = coop_missions::get_best_results(a.player_id, 1);
  std::ranges::sort(best, {}, &coop_missions::best_result_t::mission_code);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].mission_code, 20010u);
  EXPECT_EQ(best[0].clear_rank, 0);
  EXPECT_EQ(best[0].iris_score, 30u);
  EXPECT_EQ(best[0].personal_score, 3u);
  EXPECT_EQ(best[0].rescue, 300u & 0xffu);
  EXPECT_EQ(best[0].waves, 9u);
  EXPECT_EQ(best[1].mission_code, 20020u);
  EXPECT_EQ(best[1].clear_rank, 6);

  const auto type_2 = coop_missions::get_best_results(a.player_id, 2);
  ASSERT_EQ(type_2.size(), 1u);
  EXPECT_EQ(type_2[0].iris_score, 70u);
  EXPECT_EQ(type_2[0].clear_rank, 4);

  nlohmann::json out = {{"rescue", "x"}, {"other", true}};
  best[0].to_json(out);
  EXPECT_EQ(out, (nlohmann::json{{"clear_rank", 0u}, {"iris_score", 30u}, {"mission_code", 20010u},
                                 {"personal_score", 3u}, {"rescue", 44u}, {"waves", 9u}, {"other", true}}));
}

TEST_P(coop_tables, deleting_an_owner_keeps_the_rooms_and_results_of_others_without_the_reference)
{
  const auto owner = make_account();
  const auto guest = make_account();
  const auto room = open_room(guest);
  const auto mission = coop_missions::add_mission(owner.player_id, 20010, 0);
  database::matching::set_coop_mission_id(room, mission);
  coop_missions::add_result(owner.player_id, 1, result_of(20010, 1, 100), mission);
  coop_missions::add_result(guest.player_id, 1, result_of(20010, 1, 100), mission);

  // Nothing of a player without rows.
  const auto bystander = make_account();
  coop_missions::delete_player_data(bystander.player_id);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results"), 2u);

  // The whole account goes, though a room and a result of another player refer to its mission.
  const auto owner_account = owner.account_id;
  EXPECT_TRUE(database::users::delete_user(owner_account));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_missions"), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results WHERE f_player_id = ?", owner.player_id), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results WHERE f_player_id = ? AND f_coop_mission_id IS NULL",
                   guest.player_id),
            1u);
  EXPECT_EQ(scalar("SELECT f_coop_mission_id FROM matching_rooms WHERE room_id = ?", room), std::nullopt);
  EXPECT_EQ(room_of(guest), room);
}

// The members of a room at a mission's start stay its members, whoever joins later; the records go with the
// mission and with the player, so neither holds up the deletion of an account. A database from before these
// records gains their table at the next start.
TEST_P(coop_tables, the_members_at_a_start_are_the_missions_until_it_or_the_player_goes)
{
  exec("DROP TABLE coop_mission_members");
  database::create_tables();

  const auto owner = make_account();
  const auto guest = make_account();
  const auto late = make_account();
  const auto room = open_room(owner);
  ASSERT_NE(database::matching::add_member(room, guest.player_id, ""), 0u);
  const auto mission = coop_missions::add_mission(owner.player_id, 20010, 0);
  coop_missions::add_room_members(mission, room);
  ASSERT_NE(database::matching::add_member(room, late.player_id, ""), 0u);
  const auto other = coop_missions::add_mission(owner.player_id, 20010, 0);

  for (const auto* a : {&owner, &guest})
  {
    const auto m = coop_missions::get_mission_of_member(mission, a->player_id);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->coop_mission_id, mission);
    EXPECT_EQ(m->mission_code, 20010u);
    EXPECT_FALSE(coop_missions::get_mission_of_member(other, a->player_id).has_value());
  }
  EXPECT_FALSE(coop_missions::get_mission_of_member(mission, late.player_id).has_value());

  EXPECT_TRUE(database::users::delete_user(guest.account_id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_members WHERE f_player_id = ?", guest.player_id), 0u);
  EXPECT_TRUE(database::users::delete_user(owner.account_id));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_members"), 0u);
}

QBX_DATABASE_TEST_SUITE(coop_tables);
