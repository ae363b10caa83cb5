#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "game/parameters/parameters.hpp"
#include "game/parameters/records.hpp"

namespace game::parameters
{
  // The item catalogue (KwtSbmParameters): one array per record kind, each record found by its "id"; resources,
  // productions and battle packs also by their "index". Links between records are resolved after reading.
  class kwt_sbm_parameters final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtSbmParameters";

    // Largest index + 1 that the player's elements can hold: 15 bits for resources and productions, 7 bits for
    // battle packs.
    static constexpr std::uint32_t index_limit = 0x8000;
    static constexpr std::uint32_t battle_pack_index_limit = 0x80;

    kwt_sbm_parameters();

    void parse() override;

    id_map<resource_t> resources;
    id_map<production_t> productions;
    id_map<recipe_t> recipes;
    id_map<battle_pack_t> battle_packs;
    id_map<potential_t> potentials;
    id_map<customize_t> customizes;
    id_map<customize_option_group_t> customize_option_groups;
    id_map<customize_option_t> customize_options;
    id_map<building_t> buildings;
    id_map<survival_gear_t> survival_gears;
    id_map<weapon_t> weapons;
    id_map<accessory_t> accessories;

    // Entry i is the record whose "index" is i; unused entries are empty. The data numbers from 1, so entry 0
    // is always empty; each list is as long as the largest index + 1.
    std::vector<std::shared_ptr<resource_t>> resources_by_index;
    std::vector<std::shared_ptr<production_t>> productions_by_index;
    std::vector<std::shared_ptr<battle_pack_t>> battle_packs_by_index;

    // The recipe that makes the production at an index (the first in the file when several do), or empty.
    std::shared_ptr<recipe_t> find_recipe_by_production_index(std::uint32_t index) const;

  private:
    std::unordered_map<std::uint32_t, std::shared_ptr<recipe_t>> recipes_by_production_;
  };
}
