/*
 * An in-memory item catalogue whose answers come from plain maps that a test can edit. Lookups by
 * id go straight to a map, while lookups by index scan the same map backwards, so the two
 * directions cannot disagree. A scope object fills the maps, binds the catalogue for the whole
 * process and unbinds it on destruction, so code under test sees it only during that lifetime.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "database/tables/item_catalogue.hpp"

// A small item catalogue for the list tests, bound process-wide while a fixture lives.
namespace players_test
{
  class test_catalogue final : public database::players::item_catalogue
  {
  public:
    std::map<std::uint32_t, std::uint32_t> resources;    // id -> index
    std::map<std::uint32_t, std::uint32_t> productions;  // id -> index
    std::map<std::uint32_t, std::uint32_t> battle_packs; // id -> index
    std::map<std::uint32_t, std::uint32_t> production_types; // production id -> type
    std::map<std::uint32_t, std::uint32_t> recipe_products;  // recipe id -> production id

    std::optional<std::uint32_t> resource_index(const std::uint32_t id) const override
    {
      return find(resources, id);
    }
    std::optional<std::uint32_t> production_index(const std::uint32_t id) const override
    {
      return find(productions, id);
    }
    std::optional<std::uint32_t> battle_pack_index(const std::uint32_t id) const override
    {
      return find(battle_packs, id);
    }
    std::uint32_t resource_id(const std::uint32_t index) const override
    {
      return reverse(resources, index);
    }
    std::uint32_t production_id(const std::uint32_t index) const override
    {
      return reverse(productions, index);
    }
    std::uint32_t battle_pack_id(const std::uint32_t index) const override
    {
      return reverse(battle_packs, index);
    }
    // An id is tried as a production first and as a recipe second, so an id in both maps gets its
    // own type. Recipe 900 leads to production 501 and returns the accessory type; resource 100 is
    // in neither map and gives nullopt.
    std::optional<std::uint32_t> item_production_type(const std::uint32_t id) const override
    {
      if (const auto type = find(production_types, id))
      {
        return type;
      }
      if (const auto product = find(recipe_products, id))
      {
        return find(production_types, *product);
      }
      return std::nullopt;
    }

  private:
    static std::optional<std::uint32_t> find(const std::map<std::uint32_t, std::uint32_t>& map,
                                             const std::uint32_t key)
    {
      const auto it = map.find(key);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    }

    // Index 0 means no item, so it returns 0 even if an entry holds it, as does an unknown index.
    // If several ids share an index, the lowest id wins, because the map iterates in key order.
    static std::uint32_t reverse(const std::map<std::uint32_t, std::uint32_t>& map, const std::uint32_t index)
    {
      for (const auto& [id, i] : map)
      {
        if (i == index && index != 0)
        {
          return id;
        }
      }
      return 0;
    }
  };

  // Binds a catalogue with: resource id 100 (index 5), 7 (index 7); production 12 (index 3, a stackable),
  // 500 (index 9, a weapon), 501 (index 10, an accessory); recipe 900 makes 501; battle pack 42 (index 2).
  struct scoped_catalogue
  {
    std::shared_ptr<test_catalogue> catalogue = std::make_shared<test_catalogue>();

    scoped_catalogue()
    {
      catalogue->resources = {{100, 5}, {7, 7}};
      catalogue->productions = {{12, 3}, {500, 9}, {501, 10}};
      catalogue->battle_packs = {{42, 2}};
      catalogue->production_types = {{12, 1}, {500, database::players::production_type_weapon},
                                     {501, database::players::production_type_accessory}};
      catalogue->recipe_products = {{900, 501}};
      database::players::set_item_catalogue(catalogue);
    }

    // This binds null and does not restore an earlier catalogue, so two of these must not overlap:
    // the end of one leaves the other unbound.
    ~scoped_catalogue()
    {
      database::players::set_item_catalogue(nullptr);
    }
  };
}
