#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace utils::json
{
  class writer;
}

// The look of a character (base64 column `avatar`, JSON "avatar") and its nine equipment loadouts (blob column
// `loadout_list`, JSON "load_out_list").
namespace database::players
{
#pragma pack(push, 1)
  struct avatar_t
  {
    std::uint8_t accessory;
    std::uint8_t beard_length;
    std::uint8_t beard_style;
    std::uint8_t eyebrow_length;
    std::uint8_t eyebrow_style;
    std::uint8_t hair_color;
    std::uint8_t hair_style;
    std::uint8_t left_eye_brightness;
    std::uint8_t left_eye_color;
    std::uint8_t player_parts_type;
    std::uint8_t player_type;
    std::uint8_t race;
    std::uint8_t race_color;
    std::uint8_t race_type;
    std::uint8_t race_variation;
    std::uint8_t right_eye_brightness;
    std::uint8_t right_eye_color;
    std::uint8_t tattoo;
    std::uint8_t tattoo_color;
    std::uint8_t voice;
    std::uint8_t voice_pitch;
    std::uint8_t parameter[60];
    std::uint8_t avatar_name[64];
  };

  struct loadout_weapon_t
  {
    std::uint16_t ammo_count;
    std::uint16_t ammo_idx;
    std::uint16_t init_ammo_count;
    std::uint16_t init_ammo_idx;
    std::uint16_t inventory_index;
  };

  struct loadout_skill_t
  {
    std::uint16_t slot[8];
  };

  struct loadout_count_t
  {
    std::uint32_t count;
    std::uint32_t production_idx;
  };

  struct loadout_t
  {
    std::uint8_t reserved;
    std::uint8_t class_info; // 0 to 4
    // "gear_info"
    std::uint16_t arm_inventory_index;
    std::uint16_t body_inventory_index;
    std::uint16_t ext_head_production_idx;
    std::uint16_t ext_suit_production_idx;
    std::uint16_t head_inventory_index;
    std::uint16_t leg_inventory_index;
    loadout_weapon_t main_weapon_list[3];
    loadout_weapon_t sub_weapon_list[3];
    loadout_skill_t skill_list[5];
    loadout_count_t gadget_list[16];
    std::uint16_t survival_list[8];
    loadout_count_t porch_list[20];
    char name[64]; // at most 63 bytes followed by zero bytes
  };

  struct loadout_list_t
  {
    loadout_t loadouts[9];
  };
#pragma pack(pop)

  static_assert(sizeof(avatar_t) == 145);
  static_assert(offsetof(avatar_t, parameter) == 21);
  static_assert(offsetof(avatar_t, avatar_name) == 81);
  static_assert(sizeof(loadout_weapon_t) == 10);
  static_assert(sizeof(loadout_skill_t) == 16);
  static_assert(sizeof(loadout_count_t) == 8);
  static_assert(sizeof(loadout_t) == 522);
  static_assert(offsetof(loadout_t, arm_inventory_index) == 2);
  static_assert(offsetof(loadout_t, leg_inventory_index) == 12);
  static_assert(offsetof(loadout_t, main_weapon_list) == 14);
  static_assert(offsetof(loadout_t, sub_weapon_list) == 44);
  static_assert(offsetof(loadout_t, skill_list) == 74);
  static_assert(offsetof(loadout_t, gadget_list) == 154);
  static_assert(offsetof(loadout_t, survival_list) == 282);
  static_assert(offsetof(loadout_t, porch_list) == 298);
  static_assert(offsetof(loadout_t, name) == 458);
  static_assert(sizeof(loadout_list_t) == 4698);

  constexpr std::uint32_t loadout_count = 9;

  // The loadouts of a new character: loadout i named "LOAD OUT i", every inventory index 0xFFFF.
  const loadout_list_t& default_loadout_list();

  // Writes the 23 avatar members.
  void avatar_to_json(const avatar_t& record, nlohmann::json& object);
  // The same, written straight (byte for byte the tree's text).
  void write_avatar(utils::json::writer& out, const avatar_t& record);
  // Rebuilds the record from the object. False, with the record all zero, when "avatar_name" or "parameter" is
  // not a string or decodes to more than its 64 or 60 bytes, or when a number does not fit its byte.
  bool avatar_from_json(avatar_t& record, const nlohmann::json& object);

  // Writes the 10 members of one loadout; `index` is its position in the list.
  void loadout_to_json(const loadout_t& record, nlohmann::json& object, std::uint32_t index);
  // The same, written straight (byte for byte the tree's text).
  void write_loadout(utils::json::writer& out, const loadout_t& record, std::uint32_t index);
  // Rebuilds one loadout from a client entry; `index` receives the position that the entry names (below 9).
  // False for a missing list, gear object or name, an "index" that is not a non-negative integer below 9, a
  // number that does not fit its field, and a gadget, pouch or weapon entry that is no record (json_fields.hpp).
  // Lists of the wrong length are left zero.
  bool loadout_from_json(loadout_t& record, const nlohmann::json& object, std::uint32_t& index);
}
