#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace utils::json
{
  class writer;
}

// The player's own inventory state outside the item lists (blob column `player_inventory`), its client JSON
// forms "inventory_player_info" and "inventory_player_info_save", and the default data file through which the
// defaults of new characters are read.
namespace database::players
{
#pragma pack(push, 1)
  struct player_inventory_t
  {
    std::uint32_t energy;
    std::uint32_t class_opened;
    std::uint32_t oxygen_convert_count;
    std::uint32_t energy_invested[5]; // one entry per class
    std::uint16_t cbox_history[3];
    std::uint16_t cbox_location[3];
    std::uint16_t cbox_updated[3];
    std::int32_t cbox_pos[12];
    std::uint8_t event_obtained[2];
    std::uint8_t skill_status[255];
    std::uint8_t survival_new[32];
    std::uint8_t survival_obtained[32];
    std::uint8_t survival_slot_new[2];
  };
#pragma pack(pop)

  static_assert(sizeof(player_inventory_t) == 421);
  static_assert(offsetof(player_inventory_t, energy_invested) == 12);
  static_assert(offsetof(player_inventory_t, cbox_history) == 32);
  static_assert(offsetof(player_inventory_t, cbox_location) == 38);
  static_assert(offsetof(player_inventory_t, cbox_updated) == 44);
  static_assert(offsetof(player_inventory_t, cbox_pos) == 50);
  static_assert(offsetof(player_inventory_t, event_obtained) == 98);
  static_assert(offsetof(player_inventory_t, skill_status) == 100);
  static_assert(offsetof(player_inventory_t, survival_new) == 355);
  static_assert(offsetof(player_inventory_t, survival_obtained) == 387);
  static_assert(offsetof(player_inventory_t, survival_slot_new) == 419);

  // The member `key` of the default data file (resource 204), parsed on first use and kept for the process.
  // Throws the JSON library's type_error when the file is not an object, std::runtime_error "Key not found."
  // for a missing key, and "failed to load resource 204" when the file does not parse (the next call retries).
  const nlohmann::json& get_default_data(std::string_view key);

  // Builds the default record from the default data's "inventory_player_info": its five flag sets (exact sizes,
  // else "invalid player inventory data") and "oxygen_convert_count"; every other field is 0.
  player_inventory_t load_default_player_inventory();
  // Copies the default record, built once.
  void get_default_player_inventory(player_inventory_t& destination);

  // Writes the record and the name plate as "inventory_player_info".
  void player_inventory_to_json(const player_inventory_t& record, nlohmann::json& object, std::uint32_t name_plate);

  // The same, written straight (byte for byte the tree's text).
  void write_player_inventory(utils::json::writer& out, const player_inventory_t& record, std::uint32_t name_plate);

  // The restore form (flat, as written). True when every number fit its field and all five flag sets were read;
  // a refused cbox or energy table leaves that field unchanged and reading goes on.
  bool player_inventory_from_json(player_inventory_t& record, const nlohmann::json& object,
                                  std::uint16_t& name_plate);

  // The save form, applied over the stored record: flag sets come wrapped ("key": [{"key": "<base64>"}]);
  // "event_obtained", "survival_obtained" and "skill_status" are ORed in, "survival_new" and "survival_slot_new"
  // replaced; "energy_invested" keeps its stored value. False only when a number does not fit its field or the
  // value is no record (json_fields.hpp).
  bool player_inventory_from_save_json(player_inventory_t& record, const nlohmann::json& object,
                                       std::uint16_t& name_plate);
}
