#include <gtest/gtest.h>

#include "database/tables/boosts.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/events.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/players.hpp"
#include "database/tables/rankings.hpp"
#include "defense/defense_fixture.hpp"
#include "emulator/commands/defense.hpp"
#include "utils/random.hpp"

namespace
{
  namespace missions = database::defense_missions;
  using nlohmann::json;

  class wave_result : public defense_test::defense_fixture
  {
  protected:
    void SetUp() override
    {
      defense_fixture::SetUp();
      utils::random::set_seed_for_tests(11);
    }

    void TearDown() override
    {
      utils::random::set_seed_for_tests(std::nullopt);
      defense_fixture::TearDown();
    }

    // The reply as the checkpoint save starts it, after the defense step.
    json save(const json& waves)
    {
      json reply = {{"defense_mission_reward", json::array()},
                    {"reward_event_point", 0},
                    {"boost_flag", 0},
                    {"defense_reward_limit_result", {{"limit_result", json::array()}, {"mission_code", 0}}}};
      emulator::kwt::apply_defense_mission_wave_result(reply, waves, reload(account));
      return reply;
    }

    missions::mission_t mission() const
    {
      const auto m = missions::get_mission(this->mission_id);
      EXPECT_TRUE(m);
      return m.value_or(missions::mission_t{});
    }

    std::uint32_t energy() const
    {
      database::players::player_inventory_t inventory{};
      database::players::get_player_inventory(*account.current_player, inventory);
      return inventory.energy;
    }

    std::uint64_t mission_id = 0;
  };

  json wave(const std::uint32_t result, const std::uint32_t score, const std::int64_t end, const std::int64_t begin)
  {
    return {{"result", result},
            {"total_score", score},
            {"start_date", begin},
            {"end_date", end},
            {"wave", 9},
            {"mining_machine_life_after", 8000}};
  }
}

// The worked mission of code 51010: a first wave, then the clearing wave 22 hours later.
TEST_P(wave_result, a_mission_is_ranked_scheduled_cleared_and_rewarded_once)
{
  mission_id = missions::insert_mission(player_id(), 51010);
  const auto t0 = now_s();

  const auto first = save(json::array({wave(0, 30000000, t0 - 5, t0 - 300)}));
  EXPECT_EQ(first["defense_reward_limit_result"], (json{{"limit_result", json::array()}, {"mission_code", 51010}}));
  EXPECT_EQ(first["defense_mission_reward"], json::array());
  auto m = mission();
  EXPECT_EQ(m.result, 0);
  EXPECT_EQ(m.current_wave, 1);
  EXPECT_EQ(m.total_score, 30000000u);
  EXPECT_EQ(m.clear_rank, 3);
  EXPECT_EQ(m.end_date, t0 - 5);
  EXPECT_EQ(m.next_wave_date, t0 + 79200);
  auto waves = missions::get_mission_waves(mission_id);
  ASSERT_EQ(waves.size(), 1u);
  EXPECT_EQ(waves[0].wave, 0); // the mission's count, not the client's
  EXPECT_EQ(count("SELECT COUNT(1) FROM players WHERE player_id = ? AND defense_mission_info IS NOT NULL",
                  player_id()),
            1u);
  const std::uint32_t life = reload(account).current_player->defense_mission_info.mining_machine_life;
  EXPECT_EQ(life, 8000u);

  // Before the next wave is due a report counts nothing.
  utils::clock::set_now(start() + std::chrono::hours(21));
  save(json::array({wave(1, 35000000, t0 + 75000, t0 + 74000)}));
  EXPECT_EQ(mission().result, 0);

  utils::clock::set_now(start() + std::chrono::hours(22));
  const auto e2 = now_s() - 10;
  const auto clearing = wave(1, 35000000, e2, e2 - 600);
  const auto energy_before = energy();
  const auto second = save(json::array({clearing}));
  m = mission();
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.current_wave, 2);
  EXPECT_EQ(m.total_score, 65000000u);
  EXPECT_EQ(m.clear_rank, 1);
  EXPECT_EQ(m.next_wave_date, e2);
  EXPECT_EQ(second["boost_flag"], 0);
  EXPECT_EQ(second["reward_event_point"], 0); // no event runs

  // Tiers 1 to 4 are rewarded (tier 5 draws nothing): one summary each, energy 300000 + 200000 + 100000.
  const auto& rewards = second["defense_mission_reward"];
  ASSERT_EQ(rewards.size(), 4u);
  std::uint64_t granted_energy = 0;
  for (const auto& r : rewards)
  {
    EXPECT_EQ(r["text_id"], 891818793u);
    EXPECT_EQ(r["present_list"], json::array());
    granted_energy += r["energy"].get<std::uint64_t>();
  }
  EXPECT_EQ(granted_energy, 600000u);
  EXPECT_EQ(energy(), energy_before + 600000u);
  waves = missions::get_mission_waves(mission_id);
  ASSERT_EQ(waves.size(), 2u);
  EXPECT_EQ(waves[0].wave, 1);
  EXPECT_EQ(waves[0].result, 1);
  // 3 recipes and 2 + 3 + 3 + 3 picks; the energy items hold places but are not stored.
  EXPECT_EQ(waves[0].reward_list.size(), 14u);
  EXPECT_EQ(std::count_if(waves[0].reward_list.begin(), waves[0].reward_list.end(),
                          [](const auto& item) { return item.category == game::item_category_recipe; }),
            3);

  // The same result again, or in the same save twice: the mission is finished, nothing more is granted.
  const auto repeat = save(json::array({clearing, clearing}));
  EXPECT_FALSE(repeat.contains("defense_reward_limit_result") &&
               repeat["defense_reward_limit_result"]["mission_code"] != 0);
  EXPECT_EQ(repeat["defense_mission_reward"], json::array());
  EXPECT_EQ(energy(), energy_before + 600000u);
  EXPECT_EQ(missions::get_mission_waves(mission_id).size(), 2u);
}

TEST_P(wave_result, a_report_is_counted_once_and_each_against_the_state_before_it)
{
  mission_id = missions::insert_mission(player_id(), 50500);
  const auto t0 = now_s();

  // Result 2: no score, the wave count stays, the next wave when the client says.
  const auto lost = wave(2, 5000, t0 - 1, t0 - 100);
  save(json::array({lost}));
  auto m = mission();
  EXPECT_EQ(m.total_score, 0u);
  EXPECT_EQ(m.current_wave, 0);
  EXPECT_EQ(m.next_wave_date, t0 - 1);

  // The same report again is recognised by its dates, result and score and counts nothing.
  save(json::array({lost}));
  EXPECT_EQ(missions::get_mission_waves(mission_id).size(), 1u);

  // Two clearing reports in one save: the first finishes the mission, the second finds it finished.
  const auto reply = save(json::array({wave(1, 36000000, t0, t0 - 50), wave(1, 36000000, t0 + 1, t0 - 49),
                                       "not an object", wave(0, 1, t0, t0)}));
  m = mission();
  EXPECT_EQ(m.result, 1);
  EXPECT_EQ(m.clear_rank, 0);
  EXPECT_EQ(missions::get_mission_waves(mission_id).size(), 2u);
  // One grant: tiers 0 to 4 of the mission, one summary each.
  EXPECT_EQ(reply["defense_mission_reward"].size(), 5u);
}

TEST_P(wave_result, giving_up_early_ends_the_mission_and_what_does_not_fit_goes_to_the_present_box)
{
  mission_id = missions::insert_mission(player_id(), 50500);
  const auto t0 = now_s();
  save(json::array({wave(0, 7100000, t0, t0 - 10)}));
  ASSERT_EQ(mission().next_wave_date, t0 + 79200);

  // An energy store with no room left: every energy reward goes into the box.
  database::players::player_inventory_t full{};
  database::players::get_player_inventory(*account.current_player, full);
  full.energy = 4294967290u;
  database::players::set_player_inventory(*account.current_player, full);

  const auto reply = save(json::array({wave(3, 0, t0 + 5, t0 + 1)}));
  const auto m = mission();
  EXPECT_EQ(m.result, 2);
  EXPECT_EQ(m.clear_rank, 4); // 7100 thousand reaches the last threshold
  EXPECT_EQ(m.next_wave_date, t0 + 79200);
  const auto& rewards = reply["defense_mission_reward"];
  ASSERT_EQ(rewards.size(), 1u);
  ASSERT_EQ(rewards[0]["present_list"].size(), 1u);
  EXPECT_EQ(rewards[0]["present_list"][0]["num"], 50);
  EXPECT_EQ(rewards[0]["energy"], 0);
  EXPECT_EQ(count("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ? AND text_id = 891818793 AND "
                  "item_category = 9 AND item_num = 50",
                  account.user_id),
            1u);
  EXPECT_EQ(rewards[0]["present_box_num"], count("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?",
                                                 account.user_id));
  EXPECT_EQ(rewards[0]["expire_date"], now_s() + 1209600);
}

TEST_P(wave_result, an_energy_boost_raises_granted_energy)
{
  // Kind 1 with mag1 200: 10 % more energy.
  database::boosts::add_boost(account.user_id, 1, 1, 200, 0, start() + std::chrono::hours(1));
  mission_id = missions::insert_mission(player_id(), 50500);
  const auto reply = save(json::array({wave(1, 7100000, now_s(), now_s() - 10)}));
  EXPECT_EQ(reply["boost_flag"], 1);
  const auto& rewards = reply["defense_mission_reward"];
  ASSERT_EQ(rewards.size(), 1u);
  EXPECT_EQ(rewards[0]["energy"], 55);
  EXPECT_EQ(rewards[0]["kub_boost_flag"], 1);
}

TEST_P(wave_result, no_current_mission_or_an_empty_list_changes_nothing_but_the_defense_state)
{
  json reply = json::object();
  emulator::kwt::apply_defense_mission_wave_result(reply, json::array({wave(1, 1, 1, 1)}), account);
  EXPECT_EQ(reply, json::object());

  mission_id = missions::insert_mission(player_id(), 50510);
  const auto result = save(json::array());
  EXPECT_EQ(result["defense_reward_limit_result"]["mission_code"], 50510);
  EXPECT_EQ(missions::get_mission_waves(mission_id).size(), 0u);
  EXPECT_EQ(mission().result, 0);
}

// A rewarded mission's event points count only while the running event lists the mission; a type-2 boost
// multiplies them by its whole hundreds. They go to the account's points and to its event ranking.
TEST_P(wave_result, event_points_count_only_for_a_mission_of_the_running_event)
{
  database::rankings::create_user_entries(account.user_id);
  const struct
  {
    std::uint32_t event_mission; // 0: no running event
    std::uint32_t boost_mag1;    // 0: no type-2 boost
    std::uint64_t expected;
  } cases[] = {
    {0, 0, 0},        // no event
    {50500, 0, 0},    // the event lists another mission
    {50510, 0, 1100}, // the tier's points
    {50510, 250, 2200},
  };
  std::uint64_t total = 0;
  for (const auto& c : cases)
  {
    database::events::clear_current_event();
    if (c.event_mission != 0)
    {
      auto params = std::make_shared<database::events::event_params_t>();
      params->bp_mission_list = {c.event_mission};
      database::events::running_event_t event;
      event.event_id = 1;
      event.event_state = database::events::state_running;
      event.params = std::move(params);
      database::events::set_current_event(event);
    }
    if (c.boost_mag1 != 0)
    {
      database::boosts::add_boost(account.user_id, 2, 1, c.boost_mag1, 0, start() + std::chrono::hours(1));
    }
    mission_id = missions::insert_mission(player_id(), 50510);
    const auto reply = save(json::array({wave(1, 7100000, now_s(), now_s() - 10)}));
    total += c.expected;
    EXPECT_EQ(reply["reward_event_point"], c.expected) << c.event_mission << " " << c.boost_mag1;
    EXPECT_EQ(count("SELECT event_point FROM users WHERE user_id = ?", account.user_id), total);
    EXPECT_EQ(count("SELECT points FROM rankings WHERE f_user_id = ? AND ranking_type = 0", account.user_id), total);
  }
  database::events::clear_current_event();
}

QBX_DATABASE_TEST_SUITE(wave_result);
