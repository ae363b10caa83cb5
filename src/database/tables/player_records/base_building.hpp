#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

// The player's base: its stock of survival resources and animals (blob column `base_resources`, JSON
// "base_resource", "base_resource_count" and "animal_list") and the 32 x 32 building grid of the first map with
// its farms (blob column `building_info_afghan`, JSON "cell_info" and "farming_info").
namespace database::players
{
  constexpr std::size_t animal_kind_count = 57;
  constexpr std::size_t base_resource_counter_count = 32;
  constexpr std::uint32_t building_grid_size = 32;

#pragma pack(push, 1)
  struct base_resources_t
  {
    std::uint32_t animals[animal_kind_count]; // count of animal kind k
    std::uint32_t counters[base_resource_counter_count]; // "c00" to "c31"
    std::uint64_t next_update_time;
    std::uint64_t update_remaining_time;
    std::uint32_t bad_status_1_risk;
    std::uint32_t bad_status_2_risk;
    std::uint32_t bad_status_3_risk;
    std::uint32_t bad_status_4_risk;
    std::uint32_t clean_water;
    std::uint32_t dirty_water;
    std::uint32_t food;
    std::uint32_t medical_supplies;
    std::uint32_t party_item_id;
    std::uint32_t party_item_updates;
    std::uint32_t total_number_of_updates;
  };

  struct farming_slots_t
  {
    std::uint8_t animal[8]; // "animal00" to "animal07"
    std::uint8_t item[10];  // "item00" to "item09"
  };

  struct building_slot_t
  {
    std::uint8_t rotation;    // centre slots only
    std::uint16_t extra_data; // centre slots only
    std::uint16_t life;
    std::uint16_t max_life;
    std::uint16_t production_id; // the production's catalogue "index"; 0: empty slot
    std::uint16_t recovery_time;
  };

  struct building_cell_t
  {
    farming_slots_t farm;
    building_slot_t slots[3]; // by building_slot_kind
  };

  struct building_info_t
  {
    building_cell_t cells[building_grid_size][building_grid_size]; // [row][column]
  };
#pragma pack(pop)

  static_assert(sizeof(base_resources_t) == 416);
  static_assert(offsetof(base_resources_t, counters) == 228);
  static_assert(offsetof(base_resources_t, next_update_time) == 356);
  static_assert(offsetof(base_resources_t, update_remaining_time) == 364);
  static_assert(offsetof(base_resources_t, bad_status_1_risk) == 372);
  static_assert(offsetof(base_resources_t, clean_water) == 388);
  static_assert(offsetof(base_resources_t, total_number_of_updates) == 412);
  static_assert(sizeof(farming_slots_t) == 18);
  static_assert(sizeof(building_slot_t) == 11);
  static_assert(offsetof(building_slot_t, production_id) == 7);
  static_assert(sizeof(building_cell_t) == 51);
  static_assert(offsetof(building_cell_t, slots) == 18);
  static_assert(sizeof(building_info_t) == 52224);

  enum class building_slot_kind : std::uint32_t
  {
    center = 0,
    upper_edge = 1,
    left_edge = 2,
  };

  // Reads "base_resource": each of its eleven numbers (a missing one stores 0). False when one does not fit or the
  // value is no record (json_fields.hpp).
  bool base_resource_from_json(base_resources_t& record, const nlohmann::json& object);
  // Reads "base_resource_count": "c00" to "c31" and the two update times. False when a number does not fit or the
  // value is no record.
  bool base_resource_count_from_json(base_resources_t& record, const nlohmann::json& object);
  // Reads the first 57 entries of "animal_list"; an entry sets the count of its kind when "animal_kind" is below
  // 57 and both members are non-negative integers that fit; other entries, of any kind, are skipped. False when
  // the value is not an array.
  bool animal_list_from_json(base_resources_t& record, const nlohmann::json& value);
  // Writes "base_resource", "base_resource_count" and "animal_list" (all 57 kinds).
  void base_resources_to_json(const base_resources_t& record, nlohmann::json& object);

  // True when the slot holds a building production of the item catalogue that may stand in a slot of this kind:
  // nonzero production index, life and maximum life, and an "edge" flag that matches the kind. Nothing is valid
  // before the catalogue is loaded.
  bool is_valid_building_cell(const building_slot_t& slot, building_slot_kind kind);

  // Reads one cell entry over the slot: rotation and extra data (centre only), life and recovery time, then, unless
  // `life_only`, maximum life (taking the life when it is 0) and production index. Values that are not integers
  // leave their field; false when an integer does not fit its field or the entry is no record.
  bool building_slot_from_json(building_slot_t& slot, const nlohmann::json& entry, building_slot_kind kind,
                               bool life_only);
  void building_slot_to_json(const building_slot_t& slot, nlohmann::json& entry, std::uint32_t row,
                             std::uint32_t column, building_slot_kind kind);
  // Reads a group of cell entries into the slots of one kind; entries outside the grid, and entries with numbers
  // that do not fit, are skipped; a slot that is not valid afterwards is cleared. False when not an array.
  bool building_cells_from_json(building_info_t& record, const nlohmann::json& entries, building_slot_kind kind,
                                bool life_only);

  // Reads one farming entry into 18 fresh bytes and its row and column. False when a number does not fit or the
  // entry is no record.
  bool farming_cell_from_json(farming_slots_t& farm, const nlohmann::json& entry, std::uint32_t& row,
                              std::uint32_t& column);
  void farming_cell_to_json(const farming_slots_t& farm, nlohmann::json& entry, std::uint32_t row,
                            std::uint32_t column);
  // Replaces the farm slots of every cell that an entry names; entries outside the grid or with numbers that do
  // not fit are skipped. False when not an array.
  bool farming_info_from_json(building_info_t& record, const nlohmann::json& entries);

  // "cell_info": the valid slots by kind in row-major order; a kind without any is null.
  void building_info_to_json(const building_info_t& record, nlohmann::json& value);
  // "farming_info": the cells with farms in row-major order; left as given when there is none.
  void farming_info_to_json(const building_info_t& record, nlohmann::json& value);

  // The grid of a new character, read once from the default data's "building_info" after the item catalogue is
  // loaded (only valid buildings are kept); an empty grid before that.
  void get_default_building_info(building_info_t& record);
}
