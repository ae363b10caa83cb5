#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "database/tables/coop_missions.hpp"
#include "emulator/commands/coop.hpp"
#include "emulator/commands/event_points.hpp"
#include "game/battle_packs.hpp"
#include "game/parameters/records.hpp"
#include "utils/random.hpp"

namespace
{
  namespace coop_missions = database::coop_missions;
  namespace coop = emulator::kwt::coop;
  using nlohmann::json;

  constexpr std::uint32_t pack_codes[] = {3234815661u, 757538538u, 2775088132u};

  json pool(const std::uint32_t score, const std::uint32_t draws)
  {
    json rewards = json::array();
    for (const auto code : pack_codes)
    {
      rewards.push_back({{"category", 10}, {"code", code}, {"max", 5}});
    }
    return {{"energy", 0}, {"score", score}, {"min_rewards", draws}, {"max_rewards", draws}, {"rewards", rewards}};
  }

  json rank_rewards(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values)
  {
    json out = json::array();
    for (const auto& [energy, points] : values)
    {
      out.push_back({{"energy", energy}, {"event_points", points}});
    }
    return out;
  }

  // The reward settings as the game ships them: levels from 66 down to 5.
  const coop_missions::reward_settings_t& shipped()
  {
    static const auto settings = [] {
      const json standard_pools = json::array(
        {pool(6000, 1), pool(4000, 1), pool(2000, 1),
         {{"energy", 0}, {"score", 0}, {"count", 0}, {"rewards", json::array()}}});
      const auto level_66 =
        rank_rewards({{189030, 1819}, {135020, 1091}, {108020, 546}, {64810, 364}, {43210, 182}, {0, 0}});
      json levels = json::array();
      const auto add = [&](const std::uint32_t level, const json& ranks, const json& pools) {
        levels.push_back({{"enemy_level", level}, {"rank_rewards", ranks}, {"personal_reward_pools", pools}});
      };
      add(66, level_66, standard_pools);
      add(65,
          rank_rewards({{319800, 3032}, {279830, 2526}, {199880, 1516}, {174900, 758}, {95940, 505}, {63960, 253}}),
          standard_pools);
      add(50, level_66, standard_pools);
      add(40, rank_rewards({{94515, 1091}, {67510, 655}, {54010, 327}, {32405, 218}, {21605, 109}, {0, 0}}),
          standard_pools);
      add(20, rank_rewards({{15840, 1415}, {11310, 849}, {9050, 424}, {5430, 283}, {3620, 141}, {0, 0}}),
          standard_pools);
      add(10, rank_rewards({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}), json::array());
      add(5, rank_rewards({{15840, 606}, {11310, 364}, {14050, 182}, {5430, 121}, {3620, 61}, {0, 0}}),
          json::array({pool(1000, 1), pool(500, 2)}));
      return coop_missions::parse_reward_settings({{"min_personal_score", 150}, {"levels", levels}});
    }();
    return settings;
  }

  std::string error_of(const json& document)
  {
    try
    {
      coop_missions::parse_reward_settings(document);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "";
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

  // Reward generators of the test's own in place of the catalogue's: each call gives the next code of its rarity
  // and icon type.
  class fake_generators
  {
  public:
    fake_generators()
    {
      saved_ = game::battle_packs::reward_generators;
      for (std::uint32_t rarity = 0; rarity < 6; ++rarity)
      {
        auto& map = game::battle_packs::reward_generators[rarity];
        map.clear();
        for (const auto icon : {game::battle_packs::icon_materials, game::battle_packs::icon_recipes,
                                game::battle_packs::icon_energy, game::battle_packs::icon_rarity0_energy})
        {
          map[icon] = [rarity, icon] {
            game::item_t item{};
            item.category = 0;
            item.code = rarity * 1000 + (icon & 0xff);
            item.num = 1;
            return item;
          };
        }
      }
    }
    ~fake_generators()
    {
      game::battle_packs::reward_generators = saved_;
    }

  private:
    std::array<std::unordered_map<std::uint32_t, game::battle_packs::generator>, 6> saved_;
  };

  game::coop_mission_info_t mission_of(const std::uint32_t enemy_level,
                                       const std::vector<std::vector<game::line_info_t>>& ranks)
  {
    game::coop_mission_info_t m;
    m.missionId = 20010;
    m.enemyLevel = enemy_level;
    for (const auto& lines : ranks)
    {
      m.uiRewardInfo.iris_info.push_back({lines, "S"});
    }
    return m;
  }

  std::vector<std::uint32_t> energies(const std::vector<coop_missions::drawn_reward_t>& drawn,
                                      std::vector<std::uint32_t>* ranks = nullptr)
  {
    std::vector<std::uint32_t> out;
    for (const auto& d : drawn)
    {
      if (d.item.category == game::item_category_energy)
      {
        out.push_back(d.item.num);
        if (ranks)
        {
          ranks->push_back(d.rank_index);
        }
      }
    }
    return out;
  }
}

TEST(coop_reward_settings, the_shipped_form_reads_with_unknown_keys_skipped)
{
  const auto& s = shipped();
  EXPECT_EQ(s.min_personal_score, 150u);
  ASSERT_EQ(s.levels.size(), 7u);
  EXPECT_EQ(s.levels[1].rank_rewards[0].energy, 319800u);
  // The last pool's "count" is no key of a pool: it draws nothing.
  const auto& last = s.levels[0].personal_reward_pools.back();
  EXPECT_EQ(last.min_rewards, 0u);
  EXPECT_EQ(last.max_rewards, 0u);
  EXPECT_EQ(error_of({{"extra", {1, 2}}, {"levels", json::array({{{"enemy_level", 1}, {"note", "x"}}})}}), "");
}

TEST(coop_reward_settings, values_of_the_wrong_kind_or_range_are_refused)
{
  const std::string refused = "[coop missions] failed to parse reward settings";
  const auto with_rank_energy = [](const json& value) {
    return json{{"levels", json::array({{{"rank_rewards", json::array({{{"energy", value}}})}}})}};
  };
  const auto with_pool = [](const json& p) {
    return json{{"levels", json::array({{{"personal_reward_pools", json::array({p})}}})}};
  };
  for (const auto& document : {
         with_rank_energy(-1), with_rank_energy(1.5), with_rank_energy("10"), with_rank_energy(4294967296u),
         with_rank_energy(nullptr),
         json{{"min_personal_score", true}},
         json{{"levels", json::object()}},
         json::array(),
         with_pool({{"min_rewards", 2}, {"max_rewards", 1}, {"rewards", json::array({{{"code", 1}}})}}),
         with_pool({{"min_rewards", 0}, {"max_rewards", 1}}),
         with_pool({{"max_rewards", 1}, {"rewards", json::array({{{"category", 256}}})}}),
       })
  {
    EXPECT_EQ(error_of(document), refused) << document.dump();
  }
  EXPECT_EQ(error_of(with_rank_energy(4294967295u)), "");
  EXPECT_EQ(error_of(with_rank_energy(1e3)), "");
}

TEST(coop_reward_settings, the_built_in_file_reads)
{
  EXPECT_NO_THROW(coop_missions::get_reward_settings());
}

TEST(coop_reward_draws, a_mission_takes_the_highest_level_entry_at_or_below_its_enemy_level)
{
  const auto& s = shipped();
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{4, -1},  {5, 5},   {9, 5},   {30, 20},
                                                          {65, 65}, {66, 66}, {900, 66}};
  for (const auto& [enemy_level, expected] : cases)
  {
    const auto* level = coop_missions::find_level(s, enemy_level);
    EXPECT_EQ(level ? std::int64_t{level->enemy_level} : -1, expected) << enemy_level;
  }

  fake_generators fakes;
  std::uint32_t points = 0;
  const auto below = mission_of(4, {{{5, game::battle_packs::icon_recipes}}});
  EXPECT_TRUE(coop_missions::draw_personal_rewards(s, 4, 100000).empty());
  EXPECT_TRUE(coop_missions::draw_rank_rewards(s, below, 0, points).empty());
  EXPECT_EQ(points, 0u);
}

TEST(coop_reward_draws, personal_rewards_come_from_every_pool_the_score_reaches)
{
  const seeded engine(3);
  const auto& s = shipped();
  EXPECT_TRUE(coop_missions::draw_personal_rewards(s, 20, 1999).empty());

  const auto all = coop_missions::draw_personal_rewards(s, 20, 6000);
  ASSERT_EQ(all.size(), 3u);
  for (const auto& d : all)
  {
    EXPECT_EQ(d.rank_index, 0u);
    EXPECT_EQ(d.item.category, 10);
    EXPECT_TRUE(std::ranges::find(pack_codes, d.item.code) != std::end(pack_codes)) << d.item.code;
    EXPECT_GE(d.item.num, 1u);
    EXPECT_LE(d.item.num, 5u);
  }
  EXPECT_EQ(coop_missions::draw_personal_rewards(s, 5, 1000).size(), 3u);
  EXPECT_EQ(coop_missions::draw_personal_rewards(s, 5, 999).size(), 2u);
}

TEST(coop_reward_draws, a_pool_with_energy_and_counts_of_max_zero_or_one)
{
  const auto settings = coop_missions::parse_reward_settings(
    {{"levels",
      json::array({{{"enemy_level", 1},
                    {"personal_reward_pools",
                     json::array({{{"energy", 70},
                                   {"score", 0},
                                   {"min_rewards", 8},
                                   {"max_rewards", 8},
                                   {"rewards", json::array({{{"category", 0}, {"code", 9}, {"max", 0}},
                                                            {{"category", 0}, {"code", 8}, {"max", 1}}})}}})}}})}});
  const seeded engine(5);
  const auto drawn = coop_missions::draw_personal_rewards(settings, 1, 0);
  ASSERT_EQ(drawn.size(), 9u);
  EXPECT_EQ(drawn[0].item.category, game::item_category_energy);
  EXPECT_EQ(drawn[0].item.num, 70u);
  for (std::size_t i = 1; i < drawn.size(); ++i)
  {
    EXPECT_EQ(drawn[i].item.num, 1u);
  }
}

TEST(coop_reward_draws, rank_energy_runs_from_the_rank_reached_and_the_points_are_that_ranks)
{
  fake_generators fakes;
  const auto& s = shipped();
  struct row
  {
    std::uint32_t enemy_level;
    std::uint32_t rank;
    std::vector<std::uint32_t> energy;
    std::uint32_t points; // starting at 99
  };
  const row rows[] = {
    {65, 0, {319800, 279830, 199880, 174900, 95940, 63960}, 3032},
    {65, 5, {63960}, 253},
    {66, 5, {}, 0},
    {66, 6, {}, 99},
    {66, 200, {}, 99},
  };
  for (const auto& r : rows)
  {
    std::uint32_t points = 99;
    std::vector<std::uint32_t> ranks;
    const auto drawn = coop_missions::draw_rank_rewards(s, mission_of(r.enemy_level, {}), r.rank, points);
    EXPECT_EQ(energies(drawn, &ranks), r.energy) << r.enemy_level << " " << r.rank;
    EXPECT_EQ(points, r.points) << r.enemy_level << " " << r.rank;
    for (std::size_t i = 0; i < ranks.size(); ++i)
    {
      EXPECT_EQ(ranks[i], r.rank + i);
    }
  }
}

TEST(coop_reward_draws, generated_items_come_rank_by_rank_and_line_by_line_before_the_energy)
{
  fake_generators fakes;
  const seeded engine(9);
  using game::battle_packs::icon_energy;
  using game::battle_packs::icon_materials;
  using game::battle_packs::icon_none;
  using game::battle_packs::icon_rarity0_energy;
  using game::battle_packs::icon_recipes;
  const auto mission = mission_of(5, {
                                       {{5, icon_recipes}},
                                       {{4, icon_energy}, {0, icon_none}, {0, icon_rarity0_energy}, {6, icon_recipes},
                                        {3, 0x12345678u}, {2, icon_recipes}},
                                       {{1, icon_materials}},
                                     });
  std::uint32_t points = 0;
  const auto from_first = coop_missions::draw_rank_rewards(shipped(), mission, 1, points);
  EXPECT_EQ(points, 364u);
  // Rank 1: its energy line and its rarity-2 recipes line (icon none, rarity 0 energy, rarity 6 and an unknown icon
  // give nothing); rank 2: 10 to 20 materials; then the energy of ranks 1 to 4.
  ASSERT_GE(from_first.size(), 2u + 10u + 4u);
  ASSERT_LE(from_first.size(), 2u + 20u + 4u);
  EXPECT_EQ(from_first[0].item.code, 4000u + (icon_energy & 0xff));
  EXPECT_EQ(from_first[0].rank_index, 1u);
  EXPECT_EQ(from_first[1].item.code, 2000u + (icon_recipes & 0xff));
  const auto materials = from_first.size() - 2 - 4;
  for (std::size_t i = 2; i < 2 + materials; ++i)
  {
    EXPECT_EQ(from_first[i].rank_index, 2u);
    EXPECT_EQ(from_first[i].item.code, 1000u + (icon_materials & 0xff));
  }
  EXPECT_EQ(energies(from_first), (std::vector<std::uint32_t>{11310, 14050, 5430, 3620}));

  // Past the last rank of the mission and of the level: nothing.
  points = 7;
  EXPECT_TRUE(coop_missions::draw_rank_rewards(shipped(), mission, 6, points).empty());
  EXPECT_EQ(points, 7u);
}

TEST(coop_reward_draws, a_seeded_engine_repeats_the_draws)
{
  fake_generators fakes;
  const auto mission = mission_of(20, {{{1, game::battle_packs::icon_materials}}});
  const auto draw = [&] {
    const seeded engine(21);
    std::uint32_t points = 0;
    auto drawn = coop_missions::draw_personal_rewards(shipped(), 20, 6000);
    const auto ranked = coop_missions::draw_rank_rewards(shipped(), mission, 0, points);
    drawn.insert(drawn.end(), ranked.begin(), ranked.end());
    std::vector<std::array<std::uint32_t, 3>> out;
    for (const auto& d : drawn)
    {
      out.push_back({d.rank_index, d.item.code, d.item.num});
    }
    return out;
  };
  EXPECT_EQ(draw(), draw());
}

TEST(coop_rank, the_score_and_thresholds_give_the_stored_and_the_answered_rank)
{
  const std::vector<std::uint32_t> five = {5000, 4000, 3000, 2000, 1000};
  const std::vector<std::uint32_t> six = {6000, 5000, 4000, 3000, 2000, 1000};
  struct row
  {
    const std::vector<std::uint32_t>* thresholds;
    std::uint32_t score;
    std::uint32_t rank_index;
    std::uint32_t answered;
  };
  const std::vector<std::uint32_t> none;
  const row rows[] = {
    {&five, 9000, 0, 0}, {&five, 5000, 0, 0}, {&five, 4999, 1, 1}, {&five, 4500, 1, 1}, {&five, 1000, 4, 4},
    {&five, 999, 6, 6},  {&five, 0, 6, 6},    {&six, 6000, 0, 10}, {&six, 5999, 1, 0},  {&six, 5000, 1, 0},
    {&six, 1000, 5, 4},  {&six, 999, 7, 6},   {&none, 0, 1, 1},
  };
  for (const auto& r : rows)
  {
    const auto index = coop::rank_index(*r.thresholds, r.score);
    EXPECT_EQ(index, r.rank_index) << r.thresholds->size() << " thresholds, score " << r.score;
    EXPECT_EQ(coop::answered_rank(index, r.thresholds->size()), r.answered)
      << r.thresholds->size() << " thresholds, score " << r.score;
  }
}

TEST(coop_rank, boosts_count_in_whole_hundreds)
{
  const auto boost = [](const bool active, const std::uint32_t mag1, const std::uint32_t duration = 1) {
    database::boosts::active_boost_t b;
    b.active = active;
    b.mag1 = mag1;
    b.duration = duration;
    return b;
  };
  struct energy_row
  {
    database::boosts::active_boost_t boost;
    float factor;
    std::uint32_t personal; // of 1000
    std::uint32_t rank;     // of 1000
  };
  const energy_row energy_rows[] = {
    {boost(false, 900), 1.0f, 1100, 2200}, {boost(true, 200), 1.0f, 1100, 2200}, {boost(true, 150), 0.5f, 550, 1100},
    {boost(true, 50), 0.5f, 550, 1100},    {boost(true, 300), 1.5f, 1650, 3300},
  };
  for (const auto& r : energy_rows)
  {
    const auto factor = coop::energy_factor(r.boost);
    EXPECT_EQ(factor, r.factor) << r.boost.mag1;
    EXPECT_EQ(coop::personal_energy(1000, factor), r.personal) << r.boost.mag1;
    EXPECT_EQ(coop::rank_energy(1000, factor), r.rank) << r.boost.mag1;
  }
  EXPECT_EQ(coop::rank_energy(4294967295u, 1.0f), 4294967295u);
  EXPECT_EQ(coop::personal_energy(0, 1.5f), 0u);

  const std::tuple<database::boosts::active_boost_t, std::uint32_t, std::uint32_t> point_rows[] = {
    {boost(true, 250), 100, 200},  {boost(true, 150), 100, 100},
    {boost(true, 50), 100, 100},   {boost(false, 250), 100, 100},
    {boost(true, 300), 4294967295u, 4294967295u},
  };
  for (const auto& [b, points, expected] : point_rows)
  {
    EXPECT_EQ(emulator::kwt::boosted_event_points(points, b), expected) << b.mag1;
  }
}
