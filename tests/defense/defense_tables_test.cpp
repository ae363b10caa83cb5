/*
 * Checks the stored life of a defense mission: starting, advancing, ending, and reading back
 * history, waves and best results. Missions belong to a player and waves to a mission, and the
 * last test follows that chain when an account is deleted. The tests often pass an earlier read of
 * a mission to an update, because the update rules depend on how the stored row has moved on
 * since.
 */
#include <gtest/gtest.h>

#include "database/tables/defense_missions.hpp"
#include "defense/defense_fixture.hpp"

namespace
{
  namespace missions = database::defense_missions;

  class defense_tables : public defense_test::defense_fixture
  {
  };
}

TEST_P(defense_tables, a_started_mission_is_current_until_it_ends_and_the_guard_keeps_its_wave_count)
{
  const auto first = missions::insert_mission(player_id(), 50500);
  const auto second = missions::insert_mission(player_id(), 50510);
  auto current = missions::get_current_mission(player_id());
  ASSERT_TRUE(current);
  // Both missions are still in progress and started at the same pinned second, so the one inserted
  // later must win.
  EXPECT_EQ(current->defense_mission_id, second);
  EXPECT_EQ(current->mission_code, 50510);
  EXPECT_EQ(current->result, 0);
  EXPECT_EQ(current->current_wave, 0);
  EXPECT_EQ(current->total_score, 0u);
  EXPECT_EQ(current->next_wave_date, 0);
  EXPECT_EQ(current->start_date, now_s());
  EXPECT_EQ(current->end_date, now_s());
  EXPECT_FALSE(missions::get_current_mission(other.current_player->player_id));

  // A lower wave count never takes a mission back; an equal one applies, also to an ended mission.
  EXPECT_TRUE(missions::update_mission(*current, 0, 4, 3, 100, now_s(), now_s() + 60));
  // The snapshot still says wave 0, yet wave 3 is refused: the guard compares with the stored wave
  // count, which is 4 by now.
  EXPECT_FALSE(missions::update_mission(*current, 2, 3, 3, 100, now_s(), now_s()));
  EXPECT_TRUE(missions::update_mission(*current, 2, 4, 1, 200, now_s(), now_s()));
  // An identical update changes no column but must still report success. MySQL by default counts
  // only changed rows as affected, so that count alone would not do.
  EXPECT_TRUE(missions::update_mission(*current, 2, 4, 1, 200, now_s(), now_s()));
  const auto ended = missions::get_mission(second);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->result, 2);
  EXPECT_EQ(ended->current_wave, 4);
  EXPECT_EQ(ended->clear_rank, 1);
  EXPECT_EQ(ended->total_score, 200u);
  // A result other than 0 ends the second mission, and the older one still in progress becomes
  // current again.
  EXPECT_EQ(missions::get_current_mission(player_id())->defense_mission_id, first);

  // The claim applies once to the state it was computed from.
  current = missions::get_current_mission(player_id());
  EXPECT_TRUE(missions::advance_mission(*current, 0, 1, 2, 50, now_s(), now_s() + 10));
  // The snapshot was taken at wave 0 and the stored mission is now at wave 1, so the same claim
  // fails. Unlike update_mission, a repeat with an equal wave count is refused, which keeps two
  // requests from both advancing one mission.
  EXPECT_FALSE(missions::advance_mission(*current, 0, 1, 2, 50, now_s(), now_s() + 10));
}

TEST_P(defense_tables, history_waves_and_records_read_back)
{
  for (int i = 0; i < 31; ++i)
  {
    // One second between starts gives the history a definite order.
    utils::clock::set_now(start() + std::chrono::seconds(i));
    missions::insert_mission(player_id(), i % 2 == 0 ? 50500 : 50510);
  }
  const auto history = missions::get_mission_history(player_id(), 30);
  ASSERT_EQ(history.size(), 30u);
  EXPECT_EQ(history.front().start_date, seconds_of(start()) + 30);
  // Of the starts at seconds 0 to 30 the limit of 30 drops the oldest, leaving 30 down to 1.
  EXPECT_EQ(history.back().start_date, seconds_of(start()) + 1);

  // Waves: latest-started first, the records as stored; a params blob of another length reads as zero.
  const auto mission = history.front().defense_mission_id;
  missions::wave_params_t params{};
  params.water_after = 77;
  missions::injury_crew_list_t injured;
  missions::injury_crew_t crew{};
  crew.server_unique_id = 7;
  crew.group_id = 2;
  injured.append_item(crew);
  missions::broken_facility_list_t broken;
  broken.append_item(missions::broken_facility_t{3, 12});
  missions::reward_list_t rewards;
  rewards.append_item(game::item_t{.category = 0, .code = 1000001, .num = 5});
  missions::wave_result_t early{.start_date = 100, .end_date = 200, .result = 0, .wave = 0, .total_score = 10};
  missions::wave_result_t late{.start_date = 300, .end_date = 400, .result = 1, .wave = 1, .total_score = 20};
  missions::insert_wave(mission, early, params, broken, injured, rewards);
  const auto late_id = missions::insert_wave(mission, late, params, {}, {}, {});
  // The blob is filled with 0x01 bytes, so water_after would not be 0 if any of it were taken over
  // as params.
  exec("UPDATE defense_mission_waves SET params = ? WHERE defense_mission_wave_id = ?",
       database::blob_view(std::string(115, '\x01')), late_id);
  EXPECT_TRUE(missions::has_wave(mission, early));
  // The same start with an end of 201 instead of 200 is not the recorded wave.
  EXPECT_FALSE(missions::has_wave(mission, missions::wave_result_t{.start_date = 100, .end_date = 201}));

  const auto waves = missions::get_mission_waves(mission);
  ASSERT_EQ(waves.size(), 2u);
  EXPECT_EQ(waves[0].start_date, 300);
  EXPECT_EQ(waves[0].params.water_after, 0u);
  EXPECT_EQ(waves[1].params.water_after, 77u);
  EXPECT_EQ(waves[1].injury_crew_list.size(), 1u);
  EXPECT_EQ(waves[1].broken_facility_list.size(), 1u);
  EXPECT_EQ(waves[1].reward_list.size(), 1u);
  nlohmann::json entry;
  missions::wave_to_json(waves[1], entry);
  // The stored wave number counts from 0, the JSON one from 1.
  EXPECT_EQ(entry["wave"], 1);
  EXPECT_EQ(entry["water_after"], 77);
  EXPECT_EQ(entry["reward_list"].size(), 1u);

  // Records: the best values per code over every row; a recorded summary is a finished row.
  const auto code_a = history.front().mission_code;
  missions::update_mission(history.front(), 1, 2, 1, 900, now_s(), now_s());
  // Although cleared is passed as false, the summary is stored as a finished row and reads back as
  // cleared below.
  missions::insert_mission_record(player_id(), {.clear_rank = 0, .waves = 3, .cleared = false, .iris_score = 5,
                                                .mission_code = 51010});
  // Keyed by code, so the checks do not depend on the order in which records are returned.
  std::map<std::uint32_t, missions::mission_record_t> records;
  for (const auto& r : missions::get_mission_records(player_id()))
  {
    records[r.mission_code] = r;
  }
  // One record each for 50500, 50510 and 51010, however many rows a code has.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[code_a].cleared);
  EXPECT_EQ(records[code_a].iris_score, 900u);
  EXPECT_EQ(records[code_a].waves, 2);
  // The lowest rank counts as the best, so a single unfinished row keeps the rank at 0 despite the
  // 1 stored above.
  EXPECT_EQ(records[code_a].clear_rank, 0); // rows still in progress have rank 0
  EXPECT_TRUE(records[51010].cleared);
  EXPECT_EQ(records[51010].waves, 3);
}

TEST_P(defense_tables, deleting_an_account_removes_its_missions_waves_and_boosts_only)
{
  const auto mine = missions::insert_mission(player_id(), 50500);
  // The second account's mission and wave show that the deletion is limited to one player.
  const auto theirs = missions::insert_mission(other.current_player->player_id, 50500);
  missions::insert_wave(mine, {}, {}, {}, {}, {});
  missions::insert_wave(theirs, {}, {}, {}, {}, {});
  exec("INSERT INTO boosts (f_user_id, boost_type, duration, mag1, mag2, expire_date) VALUES (?, 0, 1, 1, 1, ?)",
       account.user_id, utils::clock::now());

  // Deletion takes the account id, while the boosts hang on the user id and the missions on the
  // player id, so all three levels have to be followed.
  ASSERT_TRUE(database::users::delete_user(account.account_id));
  EXPECT_EQ(count("SELECT COUNT(1) FROM defense_missions"), 1u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM defense_mission_waves"), 1u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM boosts"), 0u);
  EXPECT_TRUE(missions::get_mission(theirs));

  // Creating the tables again keeps what they hold.
  database::create_tables();
  EXPECT_EQ(count("SELECT COUNT(1) FROM defense_missions"), 1u);
}

QBX_DATABASE_TEST_SUITE(defense_tables);
