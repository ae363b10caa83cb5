/*
 * Moves a player's base between its fixed records and client JSON: resource counters, animal
 * numbers, and a square grid whose cells each hold three building slots and a farm. Buildings are
 * judged against the item catalogue, so the game data has to be loaded before building entries are
 * applied or written. The list readers skip a bad entry and carry on, whereas the readers of
 * single objects report failure and may leave their target partly filled; the grid readers
 * therefore work on a separate value and store it after a successful read. The default grid goes
 * through the same reader.
 */
#include "database/tables/player_records/base_building.hpp"

#include <memory>

#include <fmt/format.h>

#include "database/json_fields.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"

namespace database::players
{
  namespace
  {
    using json = nlohmann::json;

    // Position i names the JSON key of farm.animal[i], and the next table does the same for
    // farm.item[i]. Reader and writer share both tables, so their order must match the arrays.
    constexpr const char* farm_animal_keys[8] = {"animal00", "animal01", "animal02", "animal03",
                                                 "animal04", "animal05", "animal06", "animal07"};
    constexpr const char* farm_item_keys[10] = {"item00", "item01", "item02", "item03", "item04",
                                                "item05", "item06", "item07", "item08", "item09"};

    // Pads to two digits, so counter 7 has the key "c07" and counter 12 has "c12". Reader and
    // writer both take their keys from here.
    std::string counter_key(const std::size_t n)
    {
      return fmt::format("c{:02}", n);
    }

    // A member that is an integer sets the field; any other value leaves it. False when the integer does not fit.
    template <typename T>
    bool read_if_integer(const json& object, const char* key, void* field)
    {
      const auto& value = record_member(object, key);
      // Leaving the field alone is what makes partial updates work: an entry that carries only
      // "life" keeps the rest of the slot as it was.
      if (!value.is_number_integer())
      {
        return true;
      }
      return read_integer_field_to<T>(value, field);
    }

// Takes the integer type from the member itself, so the range check follows the width of the
// field. The address is passed as void* because a member of a packed record may not be aligned for
// its type.
#define QBX_READ_IF_INTEGER(object, key, member) read_if_integer<std::remove_cvref_t<decltype(member)>>(object, key, &(member))

    // The row or column of an entry: an integer that fits 32 bits, 0 for every other value. False when an integer
    // does not fit (a negative one included).
    bool read_position(const json& entry, const char* key, std::uint32_t& out)
    {
      return read_integer_field(record_member(entry, key), out);
    }

    bool inside_grid(const std::uint32_t row, const std::uint32_t column)
    {
      return row < building_grid_size && column < building_grid_size;
    }

    constexpr const char* group_key(const building_slot_kind kind)
    {
      switch (kind)
      {
      case building_slot_kind::center:
        return "center_info";
      case building_slot_kind::upper_edge:
        return "upper_edge_info";
      case building_slot_kind::left_edge:
        return "left_edge_info";
      }
      return "";
    }

    // The loaded item catalogue, or null before the game data is loaded.
    const game::parameters::kwt_sbm_parameters* loaded_catalogue()
    {
      return game::parameters::detail::instance<game::parameters::kwt_sbm_parameters>.get();
    }

    bool is_valid_slot(const building_slot_t& slot, const building_slot_kind kind,
                       const game::parameters::kwt_sbm_parameters* catalogue)
    {
      const std::uint16_t index = slot.production_id;
      // The null test must come first, since the last operand reads the catalogue. The size test
      // guards the indexing below: with 500 entries, 499 is the highest index accepted. Index 0 is
      // refused whatever the catalogue holds there.
      if (catalogue == nullptr || index == 0 || slot.life == 0 || slot.max_life == 0 ||
          index >= catalogue->productions_by_index.size())
      {
        return false;
      }
      const auto& production = catalogue->productions_by_index[index];
      if (!production || !production->building)
      {
        return false;
      }

      // The item has to suit its place: one marked as an edge is refused in the center slot, and
      // one not marked so is refused on both edges.
      switch (kind)
      {
      case building_slot_kind::center:
        return !production->building->edge;
      case building_slot_kind::upper_edge:
      case building_slot_kind::left_edge:
        return production->building->edge;
      }
      return false;
    }

    // Comparing raw bytes works because the stored records are packed and have no padding that
    // could differ. One non-zero animal or item makes the farm count as filled.
    bool farm_is_empty(const farming_slots_t& farm)
    {
      static constexpr farming_slots_t empty{};
      return std::memcmp(&farm, &empty, sizeof(farm)) == 0;
    }

    std::unique_ptr<building_info_t> build_default_building_info()
    {
      auto record = std::make_unique<building_info_t>();
      std::memset(record.get(), 0, sizeof(building_info_t));

      // The defaults are held in a non-const value, so operator[] creates a group missing from the
      // object as null. building_cells_from_json refuses a null, and the slots of that group stay
      // zero. Farms are not read here and stay empty.
      json defaults = get_default_data("building_info");
      building_cells_from_json(*record, defaults["center_info"], building_slot_kind::center, false);
      building_cells_from_json(*record, defaults["upper_edge_info"], building_slot_kind::upper_edge, false);
      building_cells_from_json(*record, defaults["left_edge_info"], building_slot_kind::left_edge, false);
      return record;
    }
  }

  // Stops at the first number that does not fit, with the members before it already stored. The
  // record is not cleared at the start or on failure, so a caller that needs all or nothing must
  // pass a copy.
  bool base_resource_from_json(base_resources_t& record, const nlohmann::json& object)
  {
    return QBX_RECORD_READ(object, "bad_status_1_risk", record.bad_status_1_risk) &&
           QBX_RECORD_READ(object, "bad_status_2_risk", record.bad_status_2_risk) &&
           QBX_RECORD_READ(object, "bad_status_3_risk", record.bad_status_3_risk) &&
           QBX_RECORD_READ(object, "bad_status_4_risk", record.bad_status_4_risk) &&
           QBX_RECORD_READ(object, "clean_water", record.clean_water) &&
           QBX_RECORD_READ(object, "dirty_water", record.dirty_water) &&
           QBX_RECORD_READ(object, "food", record.food) &&
           QBX_RECORD_READ(object, "medical_supplies", record.medical_supplies) &&
           QBX_RECORD_READ(object, "party_item_id", record.party_item_id) &&
           QBX_RECORD_READ(object, "party_item_updates", record.party_item_updates) &&
           QBX_RECORD_READ(object, "total_number_of_updates", record.total_number_of_updates);
  }

  bool base_resource_count_from_json(base_resources_t& record, const nlohmann::json& object)
  {
    if (!is_record(object))
    {
      return false;
    }
    for (std::size_t n = 0; n < base_resource_counter_count; ++n)
    {
      if (!read_integer_field_to<std::uint32_t>(record_member(object, counter_key(n)), &record.counters[n]))
      {
        return false;
      }
    }
    return QBX_RECORD_READ(object, "next_update_time", record.next_update_time) &&
           QBX_RECORD_READ(object, "update_remaining_time", record.update_remaining_time);
  }

  // Entries are placed by their kind, not by their position: {"animal_kind": 2, "num": 5} sets
  // animals[2] to 5. If a kind comes twice, the later number stands, and kinds that are not named
  // keep theirs. Only a value that is not an array fails.
  bool animal_list_from_json(base_resources_t& record, const nlohmann::json& value)
  {
    if (!value.is_array())
    {
      return false;
    }

    // Limits the entries looked at, so skipped ones count as well, and a good entry beyond the
    // limit is not read.
    const std::size_t count = std::min(value.size(), animal_kind_count);
    for (std::size_t i = 0; i < count; ++i)
    {
      const auto& entry = value[i];
      const auto& kind = record_member(entry, "animal_kind");
      const auto& number = record_member(entry, "num");
      std::uint32_t k = 0;
      std::uint32_t n = 0;
      if (!kind.is_number_integer() || !number.is_number_integer() || !detail::json_integer_in_range(kind, k) ||
          !detail::json_integer_in_range(number, n) || k >= animal_kind_count)
      {
        continue;
      }
      record.animals[k] = n;
    }
    return true;
  }

  void base_resources_to_json(const base_resources_t& record, nlohmann::json& object)
  {
    auto& resource = object["base_resource"];
    resource = json::object();
    QBX_RECORD_WRITE(resource, "bad_status_1_risk", record.bad_status_1_risk);
    QBX_RECORD_WRITE(resource, "bad_status_2_risk", record.bad_status_2_risk);
    QBX_RECORD_WRITE(resource, "bad_status_3_risk", record.bad_status_3_risk);
    QBX_RECORD_WRITE(resource, "bad_status_4_risk", record.bad_status_4_risk);
    QBX_RECORD_WRITE(resource, "clean_water", record.clean_water);
    QBX_RECORD_WRITE(resource, "dirty_water", record.dirty_water);
    QBX_RECORD_WRITE(resource, "food", record.food);
    QBX_RECORD_WRITE(resource, "medical_supplies", record.medical_supplies);
    QBX_RECORD_WRITE(resource, "party_item_id", record.party_item_id);
    QBX_RECORD_WRITE(resource, "party_item_updates", record.party_item_updates);
    QBX_RECORD_WRITE(resource, "total_number_of_updates", record.total_number_of_updates);

    auto& count = object["base_resource_count"];
    count = json::object();
    for (std::size_t n = 0; n < base_resource_counter_count; ++n)
    {
      record_json::write<std::uint32_t>(count, counter_key(n).c_str(), &record.counters[n]);
    }
    QBX_RECORD_WRITE(count, "next_update_time", record.next_update_time);
    QBX_RECORD_WRITE(count, "update_remaining_time", record.update_remaining_time);

    auto& animals = object["animal_list"];
    animals = json::array();
    for (std::size_t k = 0; k < animal_kind_count; ++k)
    {
      json entry = json::object();
      entry["animal_kind"] = static_cast<std::uint64_t>(k);
      record_json::write<std::uint32_t>(entry, "num", &record.animals[k]);
      animals.push_back(std::move(entry));
    }
  }

  bool is_valid_building_cell(const building_slot_t& slot, const building_slot_kind kind)
  {
    return is_valid_slot(slot, kind, loaded_catalogue());
  }

  // Changes the slot in place and may fail after some members were stored, which is why
  // building_cells_from_json passes a copy. The result is not checked against the catalogue here;
  // that is left to the caller.
  bool building_slot_from_json(building_slot_t& slot, const nlohmann::json& entry, const building_slot_kind kind,
                               const bool life_only)
  {
    if (!is_record(entry))
    {
      return false;
    }
    if (kind == building_slot_kind::center &&
        (!QBX_READ_IF_INTEGER(entry, "extra_data", slot.extra_data) ||
         !QBX_READ_IF_INTEGER(entry, "rotation", slot.rotation)))
    {
      return false;
    }
    if (!QBX_READ_IF_INTEGER(entry, "life", slot.life) ||
        !QBX_READ_IF_INTEGER(entry, "recovery_time", slot.recovery_time))
    {
      return false;
    }
    // Leaves before max_life and production_id, so an update of this kind cannot change which
    // building stands in the slot.
    if (life_only)
    {
      return true;
    }
    if (!QBX_READ_IF_INTEGER(entry, "max_life", slot.max_life) ||
        !QBX_READ_IF_INTEGER(entry, "production_id", slot.production_id))
    {
      return false;
    }
    // A max_life of 0 would make the slot invalid, so life stands in for it: an entry with life
    // 300 and no max_life, read into an empty slot, gets 300 for both.
    if (slot.max_life == 0)
    {
      slot.max_life = slot.life;
    }
    return true;
  }

  void building_slot_to_json(const building_slot_t& slot, nlohmann::json& entry, const std::uint32_t row,
                             const std::uint32_t column, const building_slot_kind kind)
  {
    if (kind == building_slot_kind::center)
    {
      QBX_RECORD_WRITE(entry, "rotation", slot.rotation);
      QBX_RECORD_WRITE(entry, "extra_data", slot.extra_data);
    }
    QBX_RECORD_WRITE(entry, "life", slot.life);
    QBX_RECORD_WRITE(entry, "max_life", slot.max_life);
    QBX_RECORD_WRITE(entry, "production_id", slot.production_id);
    QBX_RECORD_WRITE(entry, "recovery_time", slot.recovery_time);
    entry["row"] = static_cast<std::uint64_t>(row);
    entry["column"] = static_cast<std::uint64_t>(column);
    entry["completion_remaining_time"] = static_cast<std::uint64_t>(0);
  }

  // Applies the entries to one kind of slot, and cells that are not named keep theirs. True means
  // that the value was an array, not that an entry was applied.
  bool building_cells_from_json(building_info_t& record, const nlohmann::json& entries, const building_slot_kind kind,
                                const bool life_only)
  {
    if (!entries.is_array())
    {
      return false;
    }

    // The enum value doubles as the position in slots, so it is bounded before it is used as an
    // index.
    const auto k = static_cast<std::size_t>(kind);
    if (k >= 3)
    {
      return true;
    }

    const auto* catalogue = loaded_catalogue();
    for (const auto& entry : entries)
    {
      std::uint32_t row = 0;
      std::uint32_t column = 0;
      if (!read_position(entry, "row", row) || !read_position(entry, "column", column) || !inside_grid(row, column))
      {
        continue;
      }

      auto& slot = record.cells[row][column].slots[k];
      building_slot_t updated = slot;
      if (!building_slot_from_json(updated, entry, kind, life_only))
      {
        continue;
      }
      // A slot that ends up invalid is emptied, not kept. Bringing life to 0 therefore removes the
      // building, and a life-only update of an empty slot, whose production_id is 0, leaves it
      // empty. Without a catalogue this applies to each entry read.
      if (!is_valid_slot(updated, kind, catalogue))
      {
        updated = {};
      }
      slot = updated;
    }
    return true;
  }

  // Starts from an empty farm, so an entry describes the whole cell and not a change to it. row
  // and column are set only after the animals and items were read; an earlier failure leaves the
  // caller's values.
  bool farming_cell_from_json(farming_slots_t& farm, const nlohmann::json& entry, std::uint32_t& row,
                              std::uint32_t& column)
  {
    farm = {};
    if (!is_record(entry))
    {
      return false;
    }
    for (std::size_t i = 0; i < 8; ++i)
    {
      if (!read_integer_field(record_member(entry, farm_animal_keys[i]), farm.animal[i]))
      {
        return false;
      }
    }
    for (std::size_t i = 0; i < 10; ++i)
    {
      if (!read_integer_field(record_member(entry, farm_item_keys[i]), farm.item[i]))
      {
        return false;
      }
    }
    row = 0;
    column = 0;
    return read_position(entry, "row", row) && read_position(entry, "column", column);
  }

  void farming_cell_to_json(const farming_slots_t& farm, nlohmann::json& entry, const std::uint32_t row,
                            const std::uint32_t column)
  {
    for (std::size_t i = 0; i < 8; ++i)
    {
      entry[farm_animal_keys[i]] = static_cast<std::uint64_t>(farm.animal[i]);
    }
    for (std::size_t i = 0; i < 10; ++i)
    {
      entry[farm_item_keys[i]] = static_cast<std::uint64_t>(farm.item[i]);
    }
    entry["row"] = static_cast<std::uint64_t>(row);
    entry["column"] = static_cast<std::uint64_t>(column);
  }

  // Each accepted entry replaces the farm of its cell, so one with zeros for all animals and items
  // clears it. Cells without an entry keep their farm.
  bool farming_info_from_json(building_info_t& record, const nlohmann::json& entries)
  {
    if (!entries.is_array())
    {
      return false;
    }

    for (const auto& entry : entries)
    {
      farming_slots_t farm{};
      std::uint32_t row = 0;
      std::uint32_t column = 0;
      if (!farming_cell_from_json(farm, entry, row, column) || !inside_grid(row, column))
      {
        continue;
      }
      record.cells[row][column].farm = farm;
    }
    return true;
  }

  void building_info_to_json(const building_info_t& record, nlohmann::json& value)
  {
    value = json::object();
    const auto* catalogue = loaded_catalogue();
    // A default json value is null and becomes an array with its first push_back, so a group
    // without a valid slot is written as null and not as an empty array.
    json groups[3];
    for (std::uint32_t row = 0; row < building_grid_size; ++row)
    {
      for (std::uint32_t column = 0; column < building_grid_size; ++column)
      {
        const auto& cell = record.cells[row][column];
        for (std::size_t k = 0; k < 3; ++k)
        {
          const auto kind = static_cast<building_slot_kind>(k);
          if (is_valid_slot(cell.slots[k], kind, catalogue))
          {
            json entry = json::object();
            building_slot_to_json(cell.slots[k], entry, row, column, kind);
            groups[k].push_back(std::move(entry));
          }
        }
      }
    }

    for (std::size_t k = 0; k < 3; ++k)
    {
      value[group_key(static_cast<building_slot_kind>(k))] = std::move(groups[k]);
    }
  }

  // Appends to the value without resetting it, unlike building_info_to_json, so it has to arrive
  // null or as an array. If no cell has a farm, a null stays null.
  void farming_info_to_json(const building_info_t& record, nlohmann::json& value)
  {
    for (std::uint32_t row = 0; row < building_grid_size; ++row)
    {
      for (std::uint32_t column = 0; column < building_grid_size; ++column)
      {
        const auto& farm = record.cells[row][column].farm;
        if (!farm_is_empty(farm))
        {
          json entry = json::object();
          farming_cell_to_json(farm, entry, row, column);
          value.push_back(std::move(entry));
        }
      }
    }
  }

  void get_default_building_info(building_info_t& record)
  {
    if (loaded_catalogue() == nullptr)
    {
      // No building is valid before the game data is loaded; the grid is built once the catalogue exists.
      std::memset(&record, 0, sizeof(building_info_t));
      return;
    }
    // The static is built only once, so it must stay below the catalogue check: built too early,
    // it would hold an empty grid for the rest of the run. Callers get a copy and may change it
    // freely.
    static const std::unique_ptr<building_info_t> defaults = build_default_building_info();
    std::memcpy(&record, defaults.get(), sizeof(building_info_t));
  }
}
