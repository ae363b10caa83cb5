#include <gtest/gtest.h>

#include <memory>

#include "core/config.hpp"
#include "database/tables/boosts.hpp"
#include "database/tables/events.hpp"
#include "database/tables/rankings.hpp"
#include "emulator/commands/coop.hpp"
#include "game/battle_packs.hpp"
#include "game/parameters/parameters.hpp"
#include "matching/matching_fixture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/random.hpp"

namespace
{
  namespace kwt = emulator::kwt;
  using nlohmann::json;

  // The built-in mission 20010: enemy level 5, thresholds 40000 to 5000; level 5 of the built-in reward
  // settings gives rank energy 15840 / 11310 / 14050 / 5430 / 3620 and event points 606 / 364 / 182 / 121 / 61.
  constexpr std::uint32_t mission_code = 20010;

  void load_game_data()
  {
    static const bool loaded = [] {
      scoped_work_dir dir;
      config::set_for_tests(config::settings{});
      game::parameters::load_all();
      game::battle_packs::register_generators();
      return true;
    }();
    static_cast<void>(loaded);
  }

  struct seeded
  {
    explicit seeded(const std::uint32_t seed)
    {
      utils::random::set_seed_for_tests(seed);
    }
    ~seeded()
    {
      utils::random::set_seed_for_tests(std::nullopt);
    }
  };

  // A room of an owner and a guest that runs mission 20010.
  class coop_result : public matching_test
  {
  protected:
    void SetUp() override
    {
      load_game_data();
      matching_test::SetUp();
    }

    void TearDown() override
    {
      database::events::clear_current_event();
      matching_test::TearDown();
    }

    // The room's members; the owner started the mission.
    std::pair<account, account> started_room()
    {
      const auto owner = make_account();
      const auto guest = make_account();
      const auto room = open_room(owner);
      EXPECT_NE(database::matching::add_member(room, guest.player_id, ""), 0u);
      json start = {{"mission_code", mission_code}, {"flag", 1}};
      EXPECT_TRUE(kwt::cmd_coop_mission_start{}.execute(start, owner.user()).contains("score_threshold"));
      return {owner, guest};
    }

    static json report(const account& a, json request)
    {
      request["mission_id"] = mission_code;
      return kwt::cmd_coop_mission_result{}.execute(request, a.user());
    }

    static void run_event_with_this_mission()
    {
      auto params = std::make_shared<database::events::event_params_t>();
      params->name = "coop_week";
      params->bp_mission_list = {mission_code};
      database::events::running_event_t event;
      event.event_id = 1;
      event.event_type = params->name;
      event.event_state = database::events::state_running;
      event.params = std::move(params);
      database::events::set_current_event(event);
    }

    static std::uint64_t energy_of(const json& rank_lists)
    {
      std::uint64_t total = 0;
      for (const auto& list : rank_lists)
      {
        total += list["energy"].get<std::uint64_t>();
      }
      return total;
    }
  };
}

TEST_P(coop_result, event_points_count_only_while_the_event_holds_the_mission_and_a_type_2_boost_multiplies_them)
{
  auto [owner, guest] = started_room();
  database::rankings::create_user_entries(owner.user_id);
  database::rankings::create_user_entries(guest.user_id);

  // No event: the rank's points are drawn and not given.
  const auto none = report(owner, {{"score", 30000}, {"personal_score", 1000}, {"clear_type", 1}});
  ASSERT_EQ(none.value("rank", 99), 1) << none.dump();
  EXPECT_EQ(none["reward_event_point"], 0);
  EXPECT_EQ(scalar("SELECT event_point FROM users WHERE user_id = ?", owner.user_id), 0u);

  run_event_with_this_mission();
  database::boosts::add_boost(guest.user_id, 2, 1, 250, 0, start() + std::chrono::hours(1));
  const auto boosted = report(guest, {{"score", 30000}, {"personal_score", 1000}, {"clear_type", 1}});
  EXPECT_EQ(boosted["boost_flag"], 1);
  EXPECT_EQ(boosted["reward_event_point"], 364 * 2);
  EXPECT_EQ(scalar("SELECT event_point FROM users WHERE user_id = ?", guest.user_id), 728u);
  EXPECT_EQ(scalar("SELECT event_point_total FROM users WHERE user_id = ?", guest.user_id), 728u);
  EXPECT_EQ(scalar("SELECT points FROM rankings WHERE f_user_id = ? AND ranking_type = 0", guest.user_id), 728u);
}

TEST_P(coop_result, a_type_1_boost_scales_rank_energy_by_its_factor_times_2_2)
{
  auto [plain, boosted] = started_room();
  const json request = {{"score", 40000}, {"personal_score", 1000}, {"clear_type", 1}};

  json without;
  {
    const seeded engine(17);
    without = report(plain, request);
  }
  // mag1 200: factor (200 / 100) x 0.5 = 1.0.
  database::boosts::add_boost(boosted.user_id, 1, 1, 200, 0, start() + std::chrono::hours(1));
  json with;
  {
    const seeded engine(17);
    with = report(boosted, request);
  }
  ASSERT_EQ(without["reward"].size(), with["reward"].size()) << with.dump();
  ASSERT_FALSE(with["reward"].empty());
  // Every energy item of the draws is a multiple of 5, so each scales exactly.
  EXPECT_EQ(energy_of(with["reward"]), energy_of(without["reward"]) * 22 / 10);
  EXPECT_GE(energy_of(without["reward"]), 15840u + 11310 + 14050 + 5430 + 3620);
  for (std::size_t r = 0; r < with["reward"].size(); ++r)
  {
    EXPECT_EQ(with["reward"][r]["kub_boost_flag"], without["reward"][r]["kub_boost_flag"].get<int>() + 1);
  }
  EXPECT_EQ(without["reward"][0]["kub_boost_flag"], 2);
  EXPECT_EQ(with["personal_reward"]["kub_boost_flag"], 1);
}

TEST_P(coop_result, a_repeat_and_a_result_from_outside_the_room_grant_nothing)
{
  auto [owner, guest] = started_room();
  const auto outsider = make_account();
  const json request = {{"score", 40000}, {"personal_score", 1000}, {"clear_type", 1}, {"story_sequence_number", 9}};

  EXPECT_EQ(report(outsider, request), (json{{"result", "ERR_NOT_IN_ROOM"}}));
  const auto first = report(guest, request);
  ASSERT_FALSE(first.contains("result")) << first.dump();
  const auto rows = scalar("SELECT COUNT(*) FROM coop_mission_results");
  const auto presents = scalar("SELECT COUNT(*) FROM present_box_entries");
  const auto packs = text("SELECT battle_pack_list FROM players WHERE player_id = ?", guest.player_id);

  EXPECT_EQ(report(guest, request), (json{{"result", "ERR_ALREADY_COMPLETED"}}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results"), rows);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM present_box_entries"), presents);
  EXPECT_EQ(text("SELECT battle_pack_list FROM players WHERE player_id = ?", guest.player_id), packs);

  // The owner's next start is a new mission: each member reports it once more.
  json start = {{"mission_code", mission_code}};
  kwt::cmd_coop_mission_start{}.execute(start, owner.user());
  EXPECT_FALSE(report(guest, request).contains("result"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results"), *rows + 1);

  // A room that runs another mission does not take this one's result.
  json other = {{"mission_code", 20020}};
  kwt::cmd_coop_mission_start{}.execute(other, owner.user());
  EXPECT_EQ(report(owner, request), (json{{"result", "ERR_NOT_IN_ROOM"}}));
}

TEST_P(coop_result, a_status_or_tips_entry_that_is_no_object_stores_nothing_of_the_request)
{
  auto [owner, guest] = started_room();
  const auto story = text("SELECT story_unlock_info FROM players WHERE player_id = ?", guest.player_id);
  json bad_status = {{"score", 40000}, {"story_sequence_number", 9}, {"avatar_condition", json::array({"x"})}};
  EXPECT_EQ(report(guest, bad_status), (json{{"result", "ERR_INVALIDARG"}}));
  json bad_tips = {{"score", 40000}, {"story_sequence_number", 9}, {"tips_open_info", json::array({json::array()})}};
  EXPECT_EQ(report(guest, bad_tips), (json{{"result", "ERR_INVALIDARG"}}));
  EXPECT_EQ(text("SELECT story_unlock_info FROM players WHERE player_id = ?", guest.player_id), story);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coop_mission_results"), 0u);

  json lobby = {{"tips_open_info", json::array({1})}};
  EXPECT_EQ(kwt::cmd_coop_lobby_end{}.execute(lobby, guest.user()), (json{{"result", "ERR_INVALIDARG"}}));
}

TEST_P(coop_result, the_lobby_end_stores_the_tips_and_the_character_status)
{
  auto [owner, guest] = started_room();
  json lobby = {{"tips_open_info", json::array({{{"data", "AQID"}}})}, // 01 02 03
                {"avatar_condition", json::array({{{"life", 77}, {"stamina", 5}}})}};
  EXPECT_EQ(kwt::cmd_coop_lobby_end{}.execute(lobby, guest.user()), json::object());

  const auto player = *guest.user()->current_player;
  database::players::story_unlock_info_t story{};
  database::players::get_story_unlock_info(player, story);
  EXPECT_EQ(story.tips_open[0], 1);
  EXPECT_EQ(story.tips_open[2], 3);
  EXPECT_EQ(story.tips_open[3], 0);
  database::players::mission_info_t info{};
  database::players::get_mission_info(player, info);
  const std::uint16_t life = info.life, stamina = info.stamina; // packed fields
  EXPECT_EQ(life, 77);
  EXPECT_EQ(stamina, 5);
}

QBX_DATABASE_TEST_SUITE(coop_result);
