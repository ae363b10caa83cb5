/*
 * Checks how JSON reward pools are parsed and how a mission's rewards are drawn from them.
 * pool_with builds a one-mission document as text, error_of turns a thrown parse error into a
 * string to compare, and settings_of names the mission for a draw. The first two tests cover
 * refused and accepted documents, the last one seeded draws from the built-in pools. The seed is
 * state outside the test, so the draw test sets it and clears it again.
 */
#include <gtest/gtest.h>

#include <map>

#include "database/tables/defense_missions.hpp"
#include "game/parameters/records.hpp"
#include "utils/random.hpp"

namespace
{
  namespace missions = database::defense_missions;
  using nlohmann::json;

  constexpr const char* empty_tier = R"({"energy": 0, "min_rewards": 0, "max_rewards": 0})";

  // A pool document of one mission whose first tier is `first` and whose other tiers draw nothing.
  std::string pool_with(const std::string& code, const std::string& first, const int tiers = 6)
  {
    std::string text = R"([{"mission_code": )" + code + R"(, "rank_rewards": [)" + first;
    // Starts at 1 because `first` already is tier 0: the default of 6 appends five empty tiers.
    for (int i = 1; i < tiers; ++i)
    {
      text += std::string(", ") + empty_tier;
    }
    return text + "]}]";
  }

  // Gives the message of a std::runtime_error, or an empty string when the pools parse. Malformed
  // JSON text raises nlohmann's own exception, which is no runtime_error, so it escapes and fails
  // the test instead of passing for a pool error.
  std::string error_of(const std::string& text)
  {
    try
    {
      missions::parse_reward_pools(json::parse(text));
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "";
  }

  game::defense_mission_settings_t settings_of(const std::uint16_t code)
  {
    game::defense_mission_settings_t s{};
    s.missionId = code;
    return s;
  }
}

TEST(reward_pools, a_bad_pool_stops_with_its_message)
{
  const std::string parse = "failed to parse reward pool list (rank_rewards)";
  const std::string code = "failed to parse reward pool list (mission_code)";
  // The faults are five tiers instead of six, a mission code that is text or absent, reversed
  // bounds (3 to 2, 5 to 4), a pick from no rewards, and numbers that are negative, above 255 or
  // fractional.
  const struct
  {
    std::string text;
    std::string message;
  } cases[] = {
    {pool_with("1", empty_tier, 5), parse},
    {pool_with(R"("50500")", empty_tier), code},
    {R"([{"rank_rewards": []}])", code},
    {"[null]", code},
    {pool_with("1", R"({"min_rewards": 3, "max_rewards": 2, "rewards": [{"code": 1}]})"), parse},
    {pool_with("1", R"({"min_rewards": 1, "max_rewards": 1, "rewards": [{"min_count": 5, "max_count": 4}]})"), parse},
    {pool_with("1", R"({"min_rewards": 1, "max_rewards": 1, "rewards": []})"), parse},
    {pool_with("1", R"({"energy": -1})"), parse},
    {pool_with("1", R"({"rewards": [{"category": 256}]})"), parse},
    {pool_with("1", R"({"recipe_list": [1.5]})"), parse},
    {pool_with("1", "null"), parse},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
  }
}

TEST(reward_pools, pools_read_by_code_the_first_of_a_repeat_counting)
{
  // 50500.9 is cut to 50500, so both entries share a key and energy 10 of the first wins over 20.
  // A seventh tier and an unknown key are accepted.
  const auto pools = missions::parse_reward_pools(json::parse(
    R"([{"mission_code": 50500.9, "rank_rewards": [{"energy": 10, "comment": "skipped"}, {}, {}, {}, {}, {}, {}]},
        {"mission_code": 50500, "rank_rewards": [{"energy": 20}, {}, {}, {}, {}, {}]}])"));
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools.at(50500).rank_rewards[0].energy, 10u);

  for (const auto* nothing : {"null", "{}", "3", R"("")"})
  {
    EXPECT_TRUE(missions::parse_reward_pools(json::parse(nothing)).empty()) << nothing;
  }
  EXPECT_FALSE(error_of(R"({"a": 1})").empty());

  // The built-in file reads.
  EXPECT_EQ(missions::load_reward_pools().count(51010), 1u);
}

TEST(reward_pools, a_draw_takes_every_tier_from_the_rank_down)
{
  utils::random::set_seed_for_tests(7);
  const auto& pools = missions::get_reward_pools();

  std::uint32_t points = 0;
  const auto drawn = missions::draw_rewards(pools, settings_of(51010), 0, points);
  EXPECT_EQ(points, 1100u);
  std::map<std::uint32_t, int> per_tier;
  std::vector<std::uint32_t> energy;
  int recipes = 0;
  for (const auto& d : drawn)
  {
    ++per_tier[d.tier];
    if (d.item.category == game::item_category_energy)
    {
      energy.push_back(d.item.num);
    }
    recipes += d.item.category == game::item_category_recipe ? 1 : 0;
  }
  // Sorted because only the amounts are checked, not their order in the draw.
  std::sort(energy.begin(), energy.end());
  EXPECT_EQ(energy, (std::vector<std::uint32_t>{100000, 200000, 300000, 400000}));
  EXPECT_EQ(recipes, 3);
  // Energy, recipes and 2, 2, 3, 3, 3 picks.
  EXPECT_EQ(per_tier, (std::map<std::uint32_t, int>{{0, 3}, {1, 6}, {2, 4}, {3, 4}, {4, 3}}));

  // The same seed draws the same list.
  utils::random::set_seed_for_tests(7);
  std::uint32_t again = 0;
  const auto repeat = missions::draw_rewards(pools, settings_of(51010), 0, again);
  // Fatal, since the loop indexes `repeat` by the size of `drawn`.
  ASSERT_EQ(repeat.size(), drawn.size());
  for (std::size_t i = 0; i < drawn.size(); ++i)
  {
    EXPECT_EQ(repeat[i].item, drawn[i].item);
  }
  // Clears the seed for later tests in this process; the draws below have only one possible result
  // and need none.
  utils::random::set_seed_for_tests(std::nullopt);

  // The last tier draws nothing but gives its points; a mission without a pool leaves the points alone.
  points = 0;
  EXPECT_TRUE(missions::draw_rewards(pools, settings_of(51010), 5, points).empty());
  EXPECT_EQ(points, 1100u);
  points = 9;
  EXPECT_TRUE(missions::draw_rewards(pools, settings_of(1), 0, points).empty());
  EXPECT_EQ(points, 9u);

  // Equal bounds draw exactly that count.
  const auto fixed = missions::parse_reward_pools(json::parse(pool_with(
    "2", R"({"min_rewards": 4, "max_rewards": 4, "rewards": [{"category": 1, "code": 222, "min_count": 3,
             "max_count": 3}]})")));
  // Four picks from a pool with a single reward: the same reward can be picked more than once.
  const auto picks = missions::draw_rewards(fixed, settings_of(2), 0, points);
  ASSERT_EQ(picks.size(), 4u);
  for (const auto& p : picks)
  {
    EXPECT_EQ(p.item.num, 3u);
    EXPECT_EQ(p.item.code, 222u);
  }
}
