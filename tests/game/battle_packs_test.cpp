#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/config.hpp"
#include "game/battle_packs.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/random.hpp"

namespace
{
  using namespace game::battle_packs;

  struct seeded_engine
  {
    explicit seeded_engine(const std::uint32_t seed) { utils::random::set_seed_for_tests(seed); }
    ~seeded_engine() { utils::random::set_seed_for_tests(std::nullopt); }
  };

  using key = std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>; // category, code, num

  key key_of(const game::item_t& item)
  {
    return {item.category, item.code, item.num};
  }

  // Draws often and returns what came out; fails on an item outside `pool`.
  std::set<key> draw(const generator& g, const std::set<key>& pool)
  {
    std::set<key> seen;
    for (int i = 0; i < 400; ++i)
    {
      const auto item = g();
      EXPECT_TRUE(pool.contains(key_of(item)))
        << int(item.category) << " " << item.code << " " << item.num;
      EXPECT_EQ(item.param1 | item.param2 | item.param3 | item.param4 | item.param5, 0u);
      seen.insert(key_of(item));
    }
    return seen;
  }

  template <typename Map>
  std::set<std::uint32_t> keys(const Map& map)
  {
    std::set<std::uint32_t> out;
    for (const auto& [k, v] : map)
    {
      out.insert(k);
    }
    return out;
  }

  // The built-in catalogue: four resources, junk recipes 6000002 and 6000005, packs 4000001 and 4000002.
  const std::set<key> materials = {{0, 1576527750, 1}, {0, 1000001, 1}, {0, 1000002, 1}, {0, 1000003, 1}};
  const std::set<key> junk_recipes = {{2, 6000002, 1}, {2, 6000005, 1}};
  const std::set<key> energy = {{9, 0, 100}};
}

TEST(battle_packs, register_generators_fills_the_maps_and_every_draw_comes_from_its_pool)
{
  scoped_work_dir dir;
  config::set_for_tests(config::settings{});
  game::parameters::load_all();
  register_generators();
  seeded_engine seed(42);

  EXPECT_EQ(keys(generators), (std::set<std::uint32_t>{4000001, 4000002}));
  std::set<key> pack_pool = materials;
  pack_pool.insert(junk_recipes.begin(), junk_recipes.end());
  pack_pool.insert(energy.begin(), energy.end());
  for (const auto& [id, g] : generators)
  {
    SCOPED_TRACE(id);
    EXPECT_EQ(draw(g, pack_pool), pack_pool); // every item of the pool comes out
  }

  EXPECT_EQ(keys(reward_generators[0]), (std::set<std::uint32_t>{0x6085f29a}));
  EXPECT_EQ(draw(reward_generators[0].at(0x6085f29a), energy), energy);
  for (std::size_t rarity = 1; rarity < reward_generators.size(); ++rarity)
  {
    SCOPED_TRACE(rarity);
    const auto& map = reward_generators[rarity];
    EXPECT_EQ(keys(map), (std::set<std::uint32_t>{0x901fa9e7, 0x5650d1b1, 0x21b8db67}));
    EXPECT_EQ(draw(map.at(0x901fa9e7), materials), materials);
    EXPECT_EQ(draw(map.at(0x5650d1b1), junk_recipes), junk_recipes);
    EXPECT_EQ(draw(map.at(0x21b8db67), energy), energy);
  }
}

TEST(battle_packs, a_seeded_engine_repeats_the_draws)
{
  scoped_work_dir dir;
  config::set_for_tests(config::settings{});
  game::parameters::load_all();
  register_generators();

  const auto run = [] {
    seeded_engine seed(3);
    std::vector<key> out;
    for (int i = 0; i < 20; ++i)
    {
      out.push_back(key_of(generators.at(4000001)()));
    }
    return out;
  };
  EXPECT_EQ(run(), run());
}

TEST(battle_packs, an_empty_pool_throws_when_drawn)
{
  const auto empty = make_pool_generator({});
  try
  {
    empty();
    FAIL() << "an empty pool must throw";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "[battle packs] item pool empty");
  }

  // A catalogue without junk recipes or resources gives empty pools.
  game::parameters::kwt_sbm_parameters catalogue;
  catalogue.load_json(nlohmann::json::parse(
    R"({"recipe": [{"id": 9, "index": 1, "junk": false}], "battle_pack": [{"id": 5, "index": 1}]})"));
  EXPECT_TRUE(junk_recipe_pool(catalogue).empty());
  EXPECT_TRUE(material_pool(catalogue).empty());
  EXPECT_THROW(make_pool_generator(junk_recipe_pool(catalogue))(), std::runtime_error);
}
