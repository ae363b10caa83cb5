// What the craft commands share: the catalogue's look-ups of recipes and of a player's items.
#include "emulator/commands/craft_copies.hpp"

namespace emulator::kwt::craft
{
  const catalogue_t& catalogue()
  {
    return game::parameters::get<catalogue_t>();
  }

  // An unknown id gives nullptr rather than an error, so the result must be tested before use.
  const game::recipe_t* find_recipe(const std::uint32_t id)
  {
    const auto& recipes = catalogue().recipes;
    const auto it = recipes.find(id);
    return it == recipes.end() ? nullptr : it->second.get();
  }

  const game::recipe_t* find_production_recipe(const std::uint32_t id)
  {
    const auto* recipe = find_recipe(id);
    // An unknown id and a recipe without a production both end as nullptr, so one test by the
    // caller also covers production_ref.
    return recipe && recipe->production_ref ? recipe : nullptr;
  }

  // The pointer leads into the list itself, so changes made through it are stored with that list.
  players::nonstackable_item_t* find_item(players::nonstackable_item_list_t& list, const std::uint32_t index)
  {
    for (auto& item : list)
    {
      if (!list.is_empty(item) && item.inventory_index == index)
      {
        return &item;
      }
    }
    return nullptr;
  }
}
