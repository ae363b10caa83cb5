#include "emulator/commands/building.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "database/tables/player_records/crafting.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using players::building_slot_kind;
    using request::field;

    struct building_create_request_t
    {
      std::uint32_t production_id = 0; // a production index
      std::uint32_t production_num = 0;
      std::uint32_t map_location = 0; // read, not used
      const nlohmann::json* cell_info = nullptr;

      static constexpr auto fields()
      {
        using r = building_create_request_t;
        return std::tuple{field("production_id", &r::production_id), field("production_num", &r::production_num),
                          field("map_location", &r::map_location),
                          field("cell_info", &r::cell_info, {.required = true})};
      }
    };

    // One entry of a life list, and the cell of a repair.
    struct life_entry_t
    {
      std::uint32_t column = 0;
      std::uint32_t row = 0;
      std::uint16_t current_life = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("column", &life_entry_t::column, {.required = true}),
                          field("row", &life_entry_t::row, {.required = true}),
                          field("current_life", &life_entry_t::current_life, {.required = true})};
      }
    };

    struct coordinate_t
    {
      std::uint32_t column = 0;
      std::uint32_t row = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("column", &coordinate_t::column, {.required = true}),
                          field("row", &coordinate_t::row, {.required = true})};
      }
    };

    struct relocate_request_t
    {
      coordinate_t departure_coordinate;
      coordinate_t destination_coordinate;
      std::uint32_t departure_edge_type = 0;
      std::uint32_t destination_edge_type = 0;
      std::uint8_t destination_rotation = 0;

      static constexpr auto fields()
      {
        using r = relocate_request_t;
        return std::tuple{field("departure_coordinate", &r::departure_coordinate, {.required = true}),
                          field("destination_coordinate", &r::destination_coordinate, {.required = true}),
                          field("departure_edge_type", &r::departure_edge_type, {.required = true}),
                          field("destination_edge_type", &r::destination_edge_type, {.required = true}),
                          field("destination_rotation", &r::destination_rotation, {.required = true})};
      }
    };

    struct repair_request_t
    {
      life_entry_t current_life;
      std::uint32_t edge_type = 0;
      std::uint16_t production_id = 0;

      static constexpr auto fields()
      {
        using r = repair_request_t;
        return std::tuple{field("current_life", &r::current_life, {.required = true}),
                          field("edge_type", &r::edge_type, {.required = true}),
                          field("production_id", &r::production_id, {.required = true})};
      }
    };

    struct mining_machine_repair_request_t
    {
      std::uint64_t option = 0;      // read, not used
      std::uint64_t damage_rate = 0; // read, not used

      static constexpr auto fields()
      {
        using r = mining_machine_repair_request_t;
        return std::tuple{field("option", &r::option, {.required = true}),
                          field("damage_rate", &r::damage_rate, {.required = true})};
      }
    };

    constexpr std::uint32_t slot_kind_count = 3;

    // The groups of "cell_info" and the life lists, by slot kind.
    constexpr const char* cell_groups[slot_kind_count] = {"center_info", "upper_edge_info", "left_edge_info"};
    constexpr const char* life_lists[slot_kind_count] = {"center_life_list", "upper_life_list", "left_life_list"};

    const auto& catalogue()
    {
      return game::parameters::get<game::parameters::kwt_sbm_parameters>();
    }

    // The slot of a kind at a cell, or null outside the grid.
    players::building_slot_t* slot_at(players::building_info_t& grid, const std::uint32_t row,
                                      const std::uint32_t column, const std::uint32_t kind)
    {
      if (row >= players::building_grid_size || column >= players::building_grid_size || kind >= slot_kind_count)
      {
        return nullptr;
      }
      return &grid.cells[row][column].slots[kind];
    }

    // What a building is paid with, and the grid, loaded for one command and stored together.
    struct base_stock
    {
      std::unique_ptr<players::building_info_t> grid = std::make_unique<players::building_info_t>();
      players::inventory_resource_list_t resources;
      players::stackable_item_list_t stackables;
      players::player_inventory_t inventory{};

      explicit base_stock(const players::player& player)
      {
        players::get_building_info_afghan(player, *grid);
        players::get_inventory_resource_list(player, resources, 0);
        players::get_stackable_item_list(player, stackables, 0);
        players::get_player_inventory(player, inventory);
      }

      bool pay(const game::recipe_t& recipe, const std::uint32_t units, const float factor)
      {
        return players::consume_costs(recipe.price, recipe.cost.data(), recipe.cost.size(), units, resources,
                                      stackables, inventory, factor);
      }

      void refund_half(const game::recipe_t& recipe)
      {
        players::refund_costs(recipe.price, recipe.cost, 0.5f, resources, stackables, inventory);
      }

      // Stores the grid first; false, with nothing else stored, when the player's row is gone. The lists go out
      // together after it.
      bool store(const players::player& player) const
      {
        if (!players::set_building_info_afghan(player, *grid))
        {
          return false;
        }
        players::with_column_batch(player.player_id, [&] {
          players::set_inventory_resource_list(player, resources);
          players::set_stackable_item_list(player, stackables);
          players::set_player_inventory(player, inventory);
        });
        return true;
      }
    };

    // The share of a repair's price: half of the missing part of the life, in single precision.
    float repair_factor(const players::building_slot_t& slot, const std::uint16_t current_life)
    {
      const std::uint16_t max_life = slot.max_life; // a copy: the slot is packed
      const auto life = static_cast<float>(std::min(max_life, current_life));
      return (1.0f - life / static_cast<float>(max_life)) * 0.5f;
    }

    // Pays a full repair of the slot, whose building the client reports at current_life, and repairs it. False
    // when no recipe makes the building, the slot holds no valid building or the payment fails.
    bool repair_slot(base_stock& stock, players::building_slot_t& slot, const std::uint32_t kind,
                     const std::uint16_t current_life)
    {
      const auto recipe = catalogue().find_recipe_by_production_index(slot.production_id);
      if (!recipe || !players::is_valid_building_cell(slot, static_cast<building_slot_kind>(kind)) ||
          !stock.pay(*recipe, 1, repair_factor(slot, current_life)))
      {
        return false;
      }
      slot.life = slot.max_life;
      return true;
    }

    // Calls f(slot, entry) for each entry of one life list, in order, until it answers false. False at the first
    // entry that does not read, lies outside the grid or that f refuses; a list that is missing or no array is
    // applied.
    template <typename F>
    bool for_each_life_entry(base_stock& stock, const nlohmann::json* list, const std::uint32_t kind, F&& f)
    {
      if (!list || !list->is_array())
      {
        return true;
      }
      for (const auto& element : *list)
      {
        life_entry_t entry;
        if (!request::read(element, entry))
        {
          return false;
        }
        auto* slot = slot_at(*stock.grid, entry.row, entry.column, kind);
        if (!slot || !f(*slot, entry))
        {
          return false;
        }
      }
      return true;
    }

    // Applies one life list: a new life, or with 0 the building's removal and the refund of half of one unit's
    // price and costs. Fails at an entry that names no valid building.
    bool apply_building_life_list(base_stock& stock, const nlohmann::json* list, const std::uint32_t kind)
    {
      return for_each_life_entry(stock, list, kind, [&](players::building_slot_t& slot, const life_entry_t& entry) {
        if (!players::is_valid_building_cell(slot, static_cast<building_slot_kind>(kind)))
        {
          return false;
        }
        if (entry.current_life != 0)
        {
          slot.life = entry.current_life;
          return true;
        }
        const auto production = slot.production_id;
        slot = {};
        if (const auto recipe = catalogue().find_recipe_by_production_index(production))
        {
          stock.refund_half(*recipe);
        }
        return true;
      });
    }

    // Repairs every building of one list; fails at an entry that names no valid building or cannot be paid for.
    bool repair_building_life_list(base_stock& stock, const nlohmann::json* list, const std::uint32_t kind)
    {
      return for_each_life_entry(stock, list, kind, [&](players::building_slot_t& slot, const life_entry_t& entry) {
        return repair_slot(stock, slot, kind, entry.current_life);
      });
    }

    // The groups of a "cell_info" object; false when a group holds an entry that is no object.
    bool cell_groups_readable(nlohmann::json& cell_info)
    {
      return std::all_of(std::begin(cell_groups), std::end(cell_groups),
                         [&](const char* key) { return holds_only_objects(member_value(cell_info, key)); });
    }

    void apply_cell_groups(players::building_info_t& grid, nlohmann::json& cell_info, const bool life_only)
    {
      for (std::uint32_t kind = 0; kind < slot_kind_count; ++kind)
      {
        if (auto* group = member_value(cell_info, cell_groups[kind]))
        {
          players::building_cells_from_json(grid, *group, static_cast<building_slot_kind>(kind), life_only);
        }
      }
    }

    // The units' price and costs fit 32 bits.
    bool price_fits(const game::recipe_t& recipe, const std::uint32_t units)
    {
      constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
      return std::uint64_t{recipe.price} * units <= max &&
             std::all_of(recipe.cost.begin(), recipe.cost.end(), [&](const game::cost_entry_t& cost) {
               return cost.id == 0 || std::uint64_t{cost.count} * units <= max;
             });
    }
  }

  nlohmann::json cmd_building_load::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto grid = std::make_unique<players::building_info_t>();
    players::get_building_info_afghan(*user->current_player, *grid);
    nlohmann::json reply = nlohmann::json::object();
    players::building_info_to_json(*grid, reply["cell_info"]);
    players::farming_info_to_json(*grid, reply["farming_info"]);
    reply["defense_mission_disconnect"] = 0;
    return reply;
  }

  nlohmann::json cmd_building_create::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    building_create_request_t request;
    if (!request::read(data, request) || !request.cell_info->is_object())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    auto& cell_info = *member_value(data, "cell_info"); // read above
    const auto recipe = catalogue().find_recipe_by_production_index(request.production_id);
    if (!recipe || !recipe->production_ref || !recipe->production_ref->building ||
        !price_fits(*recipe, request.production_num) || !cell_groups_readable(cell_info))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    return in_transaction([&]() -> nlohmann::json {
      base_stock stock(player);
      if (!stock.pay(*recipe, request.production_num, 1.0f))
      {
        return reply::error(error_code::ERR_BUILDING_MATERIAL_SHORTAGE);
      }
      // The cells are the client's: they are not compared with what was paid for.
      apply_cell_groups(*stock.grid, cell_info, false);
      if (!stock.store(player))
      {
        return reply::error(error_code::ERR_DATABASE);
      }
      return reply::ok();
    });
  }

  nlohmann::json cmd_building_damage::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto* cell_info = member_value(data, "cell_info");
    if (!cell_info || !cell_info->is_object() || !cell_groups_readable(*cell_info))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    auto grid = std::make_unique<players::building_info_t>();
    players::get_building_info_afghan(player, *grid);
    apply_cell_groups(*grid, *cell_info, true);
    players::set_building_info_afghan(player, *grid);
    return reply::ok();
  }

  nlohmann::json cmd_building_relocate::execute(nlohmann::json& data,
                                                const std::optional<database::users::user>& user)
  {
    relocate_request_t request;
    if (!request::read(data, request))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    auto grid = std::make_unique<players::building_info_t>();
    players::get_building_info_afghan(player, *grid);
    const auto& from = request.departure_coordinate;
    const auto& to = request.destination_coordinate;
    auto* source = slot_at(*grid, from.row, from.column, request.departure_edge_type);
    auto* target = slot_at(*grid, to.row, to.column, request.destination_edge_type);
    if (!source || !target)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    if (source != target)
    {
      if (source->life == 0 || target->life != 0)
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      *target = *source;
      *source = {};
    }
    target->rotation = request.destination_rotation;
    if (!players::is_valid_building_cell(*target, static_cast<building_slot_kind>(request.destination_edge_type)))
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    players::set_building_info_afghan(player, *grid);
    return reply::ok();
  }

  nlohmann::json cmd_building_remove::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto* resource = first_element(data, "base_resource");
    auto* farms = member_value(data, "farming_update_list");
    if ((resource && !resource->is_object()) || !holds_only_objects(farms))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    return in_transaction([&]() -> nlohmann::json {
      base_stock stock(player);
      for (std::uint32_t kind = 0; kind < slot_kind_count; ++kind)
      {
        if (!apply_building_life_list(stock, member_value(data, life_lists[kind]), kind))
        {
          return reply::error(error_code::ERR_DATABASE);
        }
      }
      if (resource)
      {
        players::base_resources_t record{};
        players::get_base_resources(player, record);
        if (!players::base_resource_from_json(record, *resource))
        {
          return reply::error(error_code::ERR_INVALIDARG);
        }
        players::set_base_resources(player, record);
      }
      if (farms)
      {
        players::farming_info_from_json(*stock.grid, *farms);
      }
      stock.store(player);
      return reply::ok();
    });
  }

  nlohmann::json cmd_building_repair::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    repair_request_t request;
    if (!request::read(data, request))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    return in_transaction([&]() -> nlohmann::json {
      base_stock stock(player);
      const auto& cell = request.current_life;
      auto* slot = slot_at(*stock.grid, cell.row, cell.column, request.edge_type);
      if (!slot)
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      const auto kind = static_cast<building_slot_kind>(request.edge_type);
      if (!catalogue().find_recipe_by_production_index(slot->production_id) ||
          !players::is_valid_building_cell(*slot, kind) || slot->production_id != request.production_id)
      {
        return reply::error(error_code::ERR_DATABASE);
      }
      if (!repair_slot(stock, *slot, request.edge_type, cell.current_life))
      {
        return reply::error(error_code::ERR_BUILDING_MATERIAL_SHORTAGE);
      }
      stock.store(player);
      return reply::ok();
    });
  }

  nlohmann::json cmd_building_repair_list::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    return in_transaction([&]() -> nlohmann::json {
      base_stock stock(player);
      for (std::uint32_t kind = 0; kind < slot_kind_count; ++kind)
      {
        if (!repair_building_life_list(stock, member_value(data, life_lists[kind]), kind))
        {
          return reply::error(error_code::ERR_DATABASE);
        }
      }
      stock.store(player);
      return reply::ok();
    });
  }

  nlohmann::json cmd_building_mining_machine_repair::execute(nlohmann::json& data,
                                                             const std::optional<database::users::user>& user)
  {
    mining_machine_repair_request_t request;
    if (!request::read(data, request))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& player = *user->current_player;
    auto info = player.defense_mission_info;
    info.mining_machine_life = players::mining_machine_full_life;
    players::set_defense_mission_info(player, info);
    return reply::ok();
  }
}
