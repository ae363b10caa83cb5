#include <gtest/gtest.h>

#include "database/tables/player_items.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "platform/embedded.hpp"

namespace
{
  using namespace database::players;
  using game::parameters::kwt_sbm_parameters;

  // The lists read ids and indices through the game's item catalogue once it is loaded.
  TEST(GameItemCatalogueTest, ElementsTranslateThroughTheLoadedCatalogue)
  {
    database::players::set_item_catalogue(nullptr);
    auto& instance = game::parameters::detail::instance<kwt_sbm_parameters>;
    const auto previous = instance;

    auto value = nlohmann::json::parse(R"({"resource_id":1000001,"count":4})");
    inventory_resource_t element{};
    instance.reset();
    EXPECT_FALSE(inventory_resource_from_json(element, value)); // nothing loaded yet

    const auto* file = platform::embedded::find("resources/data/parameter/KwtSbmParameters.json");
    ASSERT_NE(file, nullptr);
    auto table = std::make_shared<kwt_sbm_parameters>();
    table->load_json(nlohmann::json::parse(std::string_view(file->begin, file->end)));
    instance = table;

    ASSERT_TRUE(inventory_resource_from_json(element, value));
    EXPECT_EQ(element.index(), 2u);
    nlohmann::json back;
    inventory_resource_to_json(element, back);
    EXPECT_EQ(back["resource_id"], 1000001u);

    // Weapons count by their production's type, junk-recipe items by the type of what the recipe makes.
    nonstackable_item_list_t source;
    for (const std::uint32_t id : {2000001u, 2000002u, 6000002u, 6000004u, 2000003u})
    {
      nonstackable_item_t item{};
      item.production_id = id;
      item.inventory_index = static_cast<std::uint16_t>(source.size());
      source.push_back(item);
    }
    nonstackable_item_list_t list;
    ASSERT_TRUE(list.load_blob(source.to_blob(), 0));
    EXPECT_EQ(list.weapon_count, 2);
    EXPECT_EQ(list.accessory_count, 2);

    instance = previous;
  }
}
