#include "emulator/commands/inventory.hpp"

#include <algorithm>
#include <optional>

#include "database/json_fields.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/writes.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using json = nlohmann::json;

    bool object_or_null(const json& value)
    {
      return value.is_object() || value.is_null();
    }

    // An integer member that is given but lies outside [0, limit).
    bool index_outside(const json& object, const char* key, const std::uint64_t limit)
    {
      if (!object.is_object())
      {
        return false;
      }
      const auto it = object.find(key);
      if (it == object.end() || !it->is_number_integer())
      {
        return false;
      }
      if (it->is_number_unsigned())
      {
        return it->get<std::uint64_t>() >= limit;
      }
      const auto value = it->get<std::int64_t>();
      return value < 0 || static_cast<std::uint64_t>(value) >= limit;
    }

    // A grid entry (building cell or farm) that the readers cannot index, or that names a cell off the grid.
    bool bad_grid_entry(const json& entry)
    {
      return !object_or_null(entry) || index_outside(entry, "row", players::building_grid_size) ||
             index_outside(entry, "column", players::building_grid_size);
    }

    // The number of loadouts of "load_out_list" that are read: those the user owns, at most nine.
    std::size_t loadouts_read(const json& list, const database::users::user& user)
    {
      return std::min<std::size_t>(list.size(), std::min(user.loadout_count, players::loadout_count));
    }

    // Everything that would make the save answer ERR_INVALIDARG, checked before anything is read or written.
    bool is_valid_save(json& data, const database::users::user& user)
    {
      if (const auto* list = array_member(data, "load_out_list"))
      {
        const auto n = loadouts_read(*list, user);
        for (std::size_t i = 0; i < n; ++i)
        {
          const auto& loadout = (*list)[i];
          if (!object_or_null(loadout) || index_outside(loadout, "index", players::loadout_count))
          {
            return false;
          }
        }
      }
      for (const char* key : {"nonstackable_add_list", "nonstackable_life_update_list"})
      {
        if (const auto* items = array_member(data, key))
        {
          if (!std::all_of(items->begin(), items->end(), object_or_null))
          {
            return false;
          }
        }
      }
      if (const auto* cells = array_member(data, "cell_info"); cells && !cells->empty())
      {
        const auto& groups = cells->front();
        if (!object_or_null(groups))
        {
          return false;
        }
        if (groups.is_object())
        {
          for (const char* key : {"center_info", "upper_edge_info", "left_edge_info"})
          {
            const auto it = groups.find(key);
            if (it != groups.end() && it->is_array() && std::any_of(it->begin(), it->end(), bad_grid_entry))
            {
              return false;
            }
          }
        }
      }
      if (const auto* farms = array_member(data, "farming_update_list"))
      {
        if (std::any_of(farms->begin(), farms->end(), bad_grid_entry))
        {
          return false;
        }
      }
      return true;
    }

    // Loads one item list with room for the client's items, merges them in and stores it.
    template <typename List>
    void merge_list(json& data, const char* key, const players::player& player,
                    void (*get)(const players::player&, List&, std::uint64_t),
                    bool (*set)(const players::player&, const List&))
    {
      auto* items = array_member(data, key);
      if (!items)
      {
        return;
      }
      List list;
      get(player, list, items->size());
      list.merge_json(*items);
      set(player, list);
    }
  }

  error_code save_inventory(json& data, const database::users::user& user)
  {
    if (!data.is_object() || !is_valid_save(data, user))
    {
      return error_code::ERR_INVALIDARG;
    }
    const auto& player = *user.current_player;

    // The player's columns are written by one UPDATE at the end (or before a statement that reads the row).
    in_transaction([&] {
      players::with_column_batch(player.player_id, [&] {
        auto header = user.user_loadout_header;

        if (auto* save = object_member(data, "inventory_user_info_save"))
        {
          database::users::user_inventory_t inventory;
          database::users::get_inventory_for_update(user.user_id, inventory);
          // A set that does not read keeps its value; the rest is stored.
          database::users::read_user_inventory_save(inventory, *save);
          database::users::set_inventory(user.user_id, inventory);
        }

        if (auto* list = array_member(data, "load_out_list"))
        {
          players::loadout_list_t loadouts;
          players::get_loadout_list(player, loadouts);
          const auto n = loadouts_read(*list, user);
          for (std::size_t i = 0; i < n; ++i)
          {
            players::loadout_t loadout;
            std::uint32_t index = 0;
            // Only the slots the user owns take a loadout, whatever position it was sent at.
            if (players::loadout_from_json(loadout, (*list)[i], index) &&
                index < std::min(user.loadout_count, players::loadout_count))
            {
              loadouts.loadouts[index] = loadout;
            }
          }
          header.current_class = loadouts.loadouts[0].class_info;
          players::set_loadout_list(player, loadouts);
        }

        if (auto* save = object_member(data, "inventory_player_info_save"))
        {
          players::player_inventory_t inventory;
          players::get_player_inventory(player, inventory);
          // A save without a name plate keeps the stored one.
          const auto sent = save->find("name_plate");
          const bool has_name_plate = sent != save->end() && sent->is_number_integer();
          std::uint16_t name_plate = 0;
          players::player_inventory_from_save_json(inventory, *save, name_plate);
          if (!has_name_plate)
          {
            name_plate = static_cast<std::uint16_t>(player.nameplate);
          }
          players::set_nameplate(player, name_plate);
          players::set_player_inventory(player, inventory);
          header.name_plate = name_plate;
          header.energy_invested_base = inventory.energy_invested[0];
          // A stored class past the five classes has no invested energy.
          header.energy_invested_class = header.current_class < std::size(inventory.energy_invested)
                                           ? inventory.energy_invested[header.current_class]
                                           : 0;
        }

        user.set_loadout_header(header);

        merge_list<players::nonstackable_item_list_t>(data, "nonstackable_add_list", player,
                                                      players::get_nonstackable_item_list,
                                                      players::set_nonstackable_item_list);
        merge_list<players::stackable_item_list_t>(data, "stackable_list", player, players::get_stackable_item_list,
                                                   players::set_stackable_item_list);
        merge_list<players::inventory_resource_list_t>(data, "resource_list", player,
                                                       players::get_inventory_resource_list,
                                                       players::set_inventory_resource_list);
        merge_list<players::battle_pack_list_t>(data, "battle_pack_list", player, players::get_battle_pack_list,
                                                players::set_battle_pack_list);

        if (auto* updates = array_member(data, "nonstackable_life_update_list"))
        {
          // Read again, so that items the add list has just stored are seen.
          players::nonstackable_item_list_t list;
          players::get_nonstackable_item_list(player, list, 0);
          players::update_nonstackable_life_from_json(list, *updates);
          players::set_nonstackable_item_list(player, list);
        }

        auto* cells = array_member(data, "cell_info");
        auto* farms = array_member(data, "farming_update_list");
        if (cells || farms)
        {
          players::building_info_t building;
          players::get_building_info_afghan(player, building);
          if (cells && !cells->empty())
          {
            const auto& groups = cells->front();
            players::building_cells_from_json(building, database::record_member(groups, "center_info"),
                                              players::building_slot_kind::center, false);
            players::building_cells_from_json(building, database::record_member(groups, "upper_edge_info"),
                                              players::building_slot_kind::upper_edge, false);
            players::building_cells_from_json(building, database::record_member(groups, "left_edge_info"),
                                              players::building_slot_kind::left_edge, false);
          }
          if (farms)
          {
            players::farming_info_from_json(building, *farms);
          }
          players::set_building_info_afghan(player, building);
        }
        return 0;
      });
    });
    return error_code::NOERR;
  }

  json cmd_inventory_save::execute(json& data, const std::optional<database::users::user>& user)
  {
    const auto saved = save_inventory(data, *user);
    return saved == error_code::NOERR ? reply::ok() : reply::error(saved);
  }
}
