/*
 * Builds the random item generators for battle packs and for rewards by rarity. The pool functions
 * collect candidate items from the parameter catalogue, make_pool_generator wraps a pool in a
 * function that draws one item per call, and register_generators fills the two global maps. The
 * catalogue has to be loaded before that.
 */
#include "game/battle_packs.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/random.hpp"

namespace game::battle_packs
{
  // Keyed by battle pack id.
  std::unordered_map<std::uint32_t, generator> generators;
  // The array index is the rarity, 0 to 5, and the inner key an icon.
  std::array<std::unordered_map<std::uint32_t, generator>, 6> reward_generators;

  generator make_pool_generator(std::vector<item_t> pool)
  {
    // Shared, so copies of the generator share one pool.
    return [pool = std::make_shared<const std::vector<item_t>>(std::move(pool))]() -> item_t {
      // Tested at each draw, not on creation, so a catalogue without junk recipes can still be
      // registered; drawing from that empty pool is what throws.
      if (pool->empty())
      {
        throw std::runtime_error("[battle packs] item pool empty");
      }
      return (*pool)[utils::random::index(*pool)];
    };
  }

  std::vector<item_t> material_pool(const parameters::kwt_sbm_parameters& catalogue)
  {
    std::vector<item_t> pool;
    for (const auto& resource : catalogue.resources_by_index)
    {
      // The list by index can have empty slots, which are skipped.
      if (resource)
      {
        item_t item{};
        item.category = item_category_resource;
        item.code = resource->id;
        item.num = 1;
        pool.push_back(item);
      }
    }
    return pool;
  }

  std::vector<item_t> junk_recipe_pool(const parameters::kwt_sbm_parameters& catalogue)
  {
    std::vector<const recipe_t*> junk;
    for (const auto& [id, recipe] : catalogue.recipes)
    {
      if (recipe->junk)
      {
        junk.push_back(recipe.get());
      }
    }
    // By index, so that a seeded engine draws the same items on every build.
    std::sort(junk.begin(), junk.end(), [](const recipe_t* a, const recipe_t* b) {
      // The id breaks ties, because std::sort does not keep the order of equal elements.
      return a->index != b->index ? a->index < b->index : a->id < b->id;
    });

    std::vector<item_t> pool;
    pool.reserve(junk.size());
    for (const auto* recipe : junk)
    {
      item_t item{};
      item.category = item_category_recipe;
      item.code = recipe->id;
      item.num = 1;
      pool.push_back(item);
    }
    return pool;
  }

  std::vector<item_t> energy_pool()
  {
    item_t item{};
    item.category = item_category_energy;
    // One entry carries the whole amount, so a single draw grants all of it; code stays 0 from the
    // initialisation.
    item.num = energy_amount;
    return {item};
  }

  void register_generators()
  {
    const auto& catalogue = parameters::get<parameters::kwt_sbm_parameters>();

    const auto materials = material_pool(catalogue);
    const auto recipes = junk_recipe_pool(catalogue);
    const auto energy = energy_pool();

    // The order of recipes, materials and energy decides which item a drawn index means, so
    // changing it changes seeded results. With 30 recipes and 20 materials the pool has 51
    // entries, and energy is one of them.
    std::vector<item_t> pack_pool = recipes;
    pack_pool.insert(pack_pool.end(), materials.begin(), materials.end());
    pack_pool.insert(pack_pool.end(), energy.begin(), energy.end());
    const auto pack = make_pool_generator(std::move(pack_pool));

    std::unordered_map<std::uint32_t, generator> packs;
    for (const auto& [id, record] : catalogue.battle_packs)
    {
      // All packs get copies of one generator and thus share a single pool.
      packs.emplace(id, pack);
    }

    std::array<std::unordered_map<std::uint32_t, generator>, 6> rewards;
    const auto material_generator = make_pool_generator(materials);
    const auto recipe_generator = make_pool_generator(recipes);
    const auto energy_generator = make_pool_generator(energy);
    rewards[0].emplace(icon_rarity0_energy, energy_generator);
    // Rarity 0 was given energy alone above; rarities 1 to 5 offer all three kinds.
    for (std::size_t rarity = 1; rarity < rewards.size(); ++rarity)
    {
      rewards[rarity].emplace(icon_materials, material_generator);
      rewards[rarity].emplace(icon_recipes, recipe_generator);
      rewards[rarity].emplace(icon_energy, energy_generator);
    }

    // Both maps are replaced after everything is built, so an exception above leaves the old ones
    // intact. No lock is taken here, so no other thread may use the maps during the replacement.
    generators = std::move(packs);
    reward_generators = std::move(rewards);
  }
}
