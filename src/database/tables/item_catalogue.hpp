#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "game/parameters/records.hpp"

// What the player's item lists need of the item catalogue: the stored elements refer to catalogue records by their
// "index", the client by their "id". By default the lists use the game's item catalogue (which knows no record
// before the game data is loaded); tests bind their own.
namespace database::players
{
  // A catalogue is only read, by any number of threads at once. get_item_catalogue takes no lock (an atomic
  // pointer); set_item_catalogue frees the catalogue it replaces, so it runs while no other thread uses one.
  class item_catalogue
  {
  public:
    virtual ~item_catalogue() = default;

    // The "index" of the record with this "id", or nullopt when the catalogue has none.
    virtual std::optional<std::uint32_t> resource_index(std::uint32_t id) const = 0;
    virtual std::optional<std::uint32_t> production_index(std::uint32_t id) const = 0;
    virtual std::optional<std::uint32_t> battle_pack_index(std::uint32_t id) const = 0;

    // The "id" of the record with this "index", or 0 when no record has it.
    virtual std::uint32_t resource_id(std::uint32_t index) const = 0;
    virtual std::uint32_t production_id(std::uint32_t index) const = 0;
    virtual std::uint32_t battle_pack_id(std::uint32_t index) const = 0;

    // The "type" of the production with this "id", else of the production that the recipe with this "id" makes
    // (the items made from junk recipes carry the recipe id), or nullopt when neither exists.
    virtual std::optional<std::uint32_t> item_production_type(std::uint32_t id) const = 0;
  };

  // The process-wide catalogue; never null.
  const item_catalogue& get_item_catalogue();
  // Replaces the process-wide catalogue (tests); null restores the game's item catalogue.
  void set_item_catalogue(std::shared_ptr<const item_catalogue> catalogue);

  // Production types that the weapon and accessory limits count.
  using game::production_type_accessory;
  using game::production_type_weapon;
}
