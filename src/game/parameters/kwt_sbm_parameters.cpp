/*
 * Builds the item catalogue in two phases. The first reads the arrays into maps by id, and for
 * some kinds also into lists by index, refusing duplicates with a warning. The second walks the
 * accepted records in file order and turns the ids they hold into shared pointers to other
 * records. Maps, lists and links share the same record objects, so a link set through one is seen
 * through the others. The recipe lookup by production index relies on the results of both phases.
 */
#include "game/parameters/kwt_sbm_parameters.hpp"

namespace game::parameters
{
  namespace
  {
    // The catalogue's array names.
    constexpr std::string_view resource_table = "resource";
    constexpr std::string_view production_table = "production";
    constexpr std::string_view recipe_table = "recipe";
    constexpr std::string_view battle_pack_table = "battle_pack";
    constexpr std::string_view potential_table = "potential";
    constexpr std::string_view customize_table = "customize";
    constexpr std::string_view customize_option_group_table = "customize_option_group";
    constexpr std::string_view customize_option_table = "customize_option";
    constexpr std::string_view building_table = "building";
    constexpr std::string_view survival_gear_table = "survival_gear";
    constexpr std::string_view weapon_table = "weapon";
    constexpr std::string_view accessory_table = "accessory";

    // Resolves a link: id 0 stands for no link and gives an empty pointer, and so does an id that
    // the map lacks. Callers that need to tell the two apart have to check the id themselves.
    template <typename T>
    std::shared_ptr<T> find_in(const id_map<T>& map, const std::uint32_t id)
    {
      if (id == 0)
      {
        return {};
      }
      const auto it = map.find(id);
      return it == map.end() ? nullptr : it->second;
    }

    // Grows the list just enough to hold the record. An index of 5 on a list of length 2 resizes
    // it to 6 and leaves entries 2 to 4 empty. The caller checks the index against its limit
    // first, which bounds the growth.
    template <typename T>
    void put_by_index(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& record)
    {
      if (list.size() <= record->index)
      {
        list.resize(record->index + 1);
      }
      list[record->index] = record;
    }
  }

  kwt_sbm_parameters::kwt_sbm_parameters() : base_parameter(std::string(table_name))
  {
  }

  void kwt_sbm_parameters::parse()
  {
    // Everything is emptied first because the duplicate checks compare with what is already held;
    // leftovers from an earlier parse would cause the same records to be refused.
    this->resources.clear();
    this->productions.clear();
    this->recipes.clear();
    this->battle_packs.clear();
    this->potentials.clear();
    this->customizes.clear();
    this->customize_option_groups.clear();
    this->customize_options.clear();
    this->buildings.clear();
    this->survival_gears.clear();
    this->weapons.clear();
    this->accessories.clear();
    this->resources_by_index.clear();
    this->productions_by_index.clear();
    this->battle_packs_by_index.clear();
    this->recipes_by_production_.clear();

    // Reads every element of one array; a record that fails to read is dropped with a warning. `accept` files
    // a record that was read and answers false (after warning) when the record is refused.
    const auto read_table = [this]<typename T>(const std::string_view table,
                                               read_error (*read)(T&, const nlohmann::json&), auto&& accept) {
      // Collects the accepted records in file order for the linking phase. They are the same
      // objects that the maps hold, not copies.
      std::vector<std::shared_ptr<T>> records;
      this->read_records<T>(table, fmt::format("invalid {}", table), read,
                            [&records, &accept](std::shared_ptr<T> record, const long long index) {
                              if (record && accept(record, index))
                              {
                                records.push_back(std::move(record));
                              }
                            });
      return records;
    };

    // Makes the accept callback for kinds kept by id alone; the first record of an id stays and
    // later ones are refused.
    const auto by_id = [&]<typename T>(const std::string_view table, id_map<T>& map) {
      return [&map, table, this](const std::shared_ptr<T>& record, const long long index) {
        if (!map.emplace(record->id, record).second)
        {
          this->warn(fmt::format("[KwtSbmParameters] duplicate {} id {} at index {}\n", table, record->id, index));
          return false;
        }
        return true;
      };
    };

    // Records kept by id and by index; an index that the player's elements cannot hold is refused, and so is
    // index 0, which stays empty.
    const auto by_id_and_index = [&]<typename T>(const std::string_view table, id_map<T>& map,
                                                 std::vector<std::shared_ptr<T>>& list, const std::uint32_t limit) {
      return [&map, &list, table, limit, this](const std::shared_ptr<T>& record, const long long index) {
        // The limit itself is excluded: with a limit of 0x80, 127 is the largest index accepted.
        if (record->index == 0 || record->index >= limit)
        {
          this->warn(fmt::format("[KwtSbmParameters] {} at index {} has an invalid index {}\n", table, index,
                                 record->index));
          return false;
        }
        // Looks the id up instead of inserting at once, because the index check below can still
        // refuse the record. Both containers are changed after the last check, so a refused record
        // leaves no trace in either.
        if (map.contains(record->id))
        {
          this->warn(fmt::format("[KwtSbmParameters] duplicate {} id {} at index {}\n", table, record->id, index));
          return false;
        }
        // An index beyond the current length, or one whose entry is empty, is still free.
        if (record->index < list.size() && list[record->index])
        {
          this->warn(
              fmt::format("[KwtSbmParameters] duplicate {} index {} at index {}\n", table, record->index, index));
          return false;
        }
        map.emplace(record->id, record);
        put_by_index(list, record);
        return true;
      };
    };

    read_table(resource_table, read_resource_json,
               by_id_and_index(resource_table, this->resources, this->resources_by_index, index_limit));
    // The returned list is kept for kinds whose links are filled in below; for the others the
    // result is dropped, since their maps are enough.
    const auto productions = read_table(
        production_table, read_production_json,
        by_id_and_index(production_table, this->productions, this->productions_by_index, index_limit));
    const auto recipes = read_table(recipe_table, read_recipe_json, by_id(recipe_table, this->recipes));
    read_table(battle_pack_table, read_battle_pack_json,
               by_id_and_index(battle_pack_table, this->battle_packs, this->battle_packs_by_index,
                               battle_pack_index_limit));
    read_table(potential_table, read_potential_json, by_id(potential_table, this->potentials));
    const auto customizes = read_table(customize_table, read_customize_json, by_id(customize_table, this->customizes));
    const auto groups = read_table(customize_option_group_table, read_customize_option_group_json,
                                   by_id(customize_option_group_table, this->customize_option_groups));
    read_table(customize_option_table, read_customize_option_json,
               by_id(customize_option_table, this->customize_options));
    read_table(building_table, read_building_json, by_id(building_table, this->buildings));
    read_table(survival_gear_table, read_survival_gear_json, by_id(survival_gear_table, this->survival_gears));
    read_table(weapon_table, read_weapon_json, by_id(weapon_table, this->weapons));
    read_table(accessory_table, read_accessory_json, by_id(accessory_table, this->accessories));

    // Links, in file order.
    const auto link_options = [this](customize_option_group_t& group) {
      for (auto& entry : group.options)
      {
        entry.option = find_in(this->customize_options, entry.optid);
      }
    };

    // Customizes that name a group by id share these objects, so linking the groups here covers
    // them as well.
    for (const auto& group : groups)
    {
      link_options(*group);
    }

    for (const auto& customize : customizes)
    {
      for (std::size_t i = 0; i < customize->optionSlots.size(); ++i)
      {
        // A non-zero id takes precedence over a group already in the slot, and an unknown id
        // empties the slot. With id 0, a group present in the slot is not in the group table, so
        // the loop above has not linked its options.
        if (customize->optionSlots[i] != 0)
        {
          customize->option_slots[i] = find_in(this->customize_option_groups, customize->optionSlots[i]);
        }
        else if (customize->option_slots[i])
        {
          link_options(*customize->option_slots[i]); // a group given inline
        }
      }
    }

    for (const auto& production : productions)
    {
      // A deployment uses a gear's supply per unit of its life; without a life the supply cannot be measured.
      if (!production->is_stackable() && (production->life & 0xffffu) == 0 &&
          (production->sup_combat != 0 || production->sup_survival != 0))
      {
        // The condition looks at the low 16 bits of the life, so a value of 0x10000 counts as no
        // life. One supply value other than 0 is enough to get here, and both are then cleared.
        this->warn(fmt::format("[KwtSbmParameters] production {} has supply values but no life; they are ignored\n",
                               production->id));
        production->sup_combat = 0;
        production->sup_survival = 0;
      }
      // These lookups give no warning when an id is unknown; the link is simply empty.
      production->customize_ref = find_in(this->customizes, production->customize);
      // The same related id is tried as a building and as a survival gear whatever the
      // production's type, while the weapon and accessory tables are consulted just for their own
      // types.
      production->building = find_in(this->buildings, production->related_id);
      production->survival_gear = find_in(this->survival_gears, production->related_id);
      if (production->type == production_type_weapon)
      {
        production->weapon = find_in(this->weapons, production->related_id);
      }
      if (production->type == production_type_accessory)
      {
        production->accessory = find_in(this->accessories, production->related_id);
      }
    }

    for (const auto& recipe : recipes)
    {
      recipe->production_ref = find_in(this->productions, recipe->production);
      recipe->potential = find_in(this->potentials, recipe->potentialId);
      // Such a recipe can still be found by its id, but not through a production.
      if (!recipe->production_ref)
      {
        this->warn(
            fmt::format("[KwtSbmParameters] recipe {} makes an unknown production {}\n", recipe->id, recipe->production));
        continue;
      }
      // Emplace does not replace an entry, so with recipes visited in file order the first one for
      // a production is kept.
      this->recipes_by_production_.emplace(recipe->production, recipe);
    }
  }

  // Goes from index to production, then from the production's id to its recipe. Index 0 gives an
  // empty result, since parsing refuses records with that index.
  std::shared_ptr<recipe_t> kwt_sbm_parameters::find_recipe_by_production_index(const std::uint32_t index) const
  {
    if (index >= this->productions_by_index.size())
    {
      return {};
    }
    const auto& production = this->productions_by_index[index];
    // Gaps in the index list are empty pointers, so the entry has to be tested before its id is
    // read.
    if (!production || production->id == 0)
    {
      return {};
    }
    const auto it = this->recipes_by_production_.find(production->id);
    return it == this->recipes_by_production_.end() ? nullptr : it->second;
  }
}
