#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "game/item.hpp"

namespace game::parameters
{
  class kwt_sbm_parameters;
}

// Random item draws: the contents of the battle packs a player opens and the rewards behind the reward icons of
// co-op and defense missions. Filled once at start-up from the item catalogue, read-only afterwards.
namespace game::battle_packs
{
  // Returns one item drawn at random from its pool. Throws std::runtime_error "[battle packs] item pool empty"
  // when the pool holds nothing.
  using generator = std::function<item_t()>;

  // Reward icon types.
  constexpr std::uint32_t icon_materials = 0x901fa9e7; // drawn 10 to 20 times
  constexpr std::uint32_t icon_recipes = 0x5650d1b1;
  constexpr std::uint32_t icon_energy = 0x21b8db67;
  constexpr std::uint32_t icon_rarity0_energy = 0x6085f29a;
  constexpr std::uint32_t icon_none = 0x1fefb72c;

  // The energy item that the pools hold.
  constexpr std::uint32_t energy_amount = 100;

  // Battle pack id to the generator of that pack's contents.
  extern std::unordered_map<std::uint32_t, generator> generators;
  // By rarity 0 to 5: reward icon type to generator. Rarity 0 holds icon_rarity0_energy, rarities 1 to 5 hold
  // icon_materials, icon_recipes and icon_energy.
  extern std::array<std::unordered_map<std::uint32_t, generator>, 6> reward_generators;

  // A generator that draws uniformly from `pool` with the process-wide engine.
  generator make_pool_generator(std::vector<item_t> pool);

  // The pools, in catalogue order: every resource as a material (category 0, num 1), every junk recipe
  // (category 2, num 1), and the energy item (category 9, num energy_amount).
  std::vector<item_t> material_pool(const parameters::kwt_sbm_parameters& catalogue);
  std::vector<item_t> junk_recipe_pool(const parameters::kwt_sbm_parameters& catalogue);
  std::vector<item_t> energy_pool();

  // Fills `generators` (one per catalogue battle pack, drawing from materials, junk recipes and energy) and
  // `reward_generators` from the loaded item catalogue; replaces what they held. Throws when the catalogue is
  // not loaded.
  void register_generators();
}
