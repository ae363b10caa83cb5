#pragma once

#include <cstddef>
#include <cstdint>

// The fixed-size records of a player, each stored whole in one column of the players table: the small ones as
// base64 text, the large ones as blobs. Every record is a packed little-endian memory image of its stored form.
// Records whose fields no code here reads are kept as byte images of their size.
namespace database::players
{
#pragma pack(push, 1)
  struct avatar_t
  {
    std::uint8_t bytes[145];
  };

  struct gimmick_info_t
  {
    std::uint8_t bytes[40];
  };

  struct crew_levels_t
  {
    std::uint8_t bytes[6];
  };

  struct defense_mission_info_t
  {
    std::uint32_t mining_machine_life; // 9360 is full
    std::uint32_t flag;
    std::uint32_t threat;
    std::uint32_t threat_threshold;
    std::uint32_t attack_time;
  };

  struct communication_gesture_info_t
  {
    std::uint8_t bytes[48];
  };

  struct mission_record_list_t
  {
    std::uint8_t bytes[32];
  };

  struct quest_record_list_t
  {
    std::uint8_t bytes[360];
  };

  struct replay_info_list_t
  {
    std::uint8_t bytes[30];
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
    std::uint8_t class_info;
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
    char name[64]; // at most 63 bytes, then zero bytes
  };

  struct loadout_list_t
  {
    loadout_t loadouts[9];
  };

  struct mission_info_t
  {
    std::uint8_t bytes[1076];
  };

  struct player_inventory_t
  {
    std::uint8_t bytes[421];
  };

  struct gimmick_data_t
  {
    std::uint8_t bytes[20992];
  };

  struct player_play_record_t
  {
    std::uint8_t bytes[948];
  };

  struct base_resources_t
  {
    std::uint8_t bytes[416];
  };

  struct story_unlock_info_t
  {
    std::uint8_t bytes[1200];
  };

  struct building_info_t
  {
    std::uint8_t bytes[52224];
  };

  struct map_unlock_list_t
  {
    std::uint8_t bytes[2738];
  };
#pragma pack(pop)

  static_assert(sizeof(avatar_t) == 145);
  static_assert(sizeof(gimmick_info_t) == 40);
  static_assert(sizeof(crew_levels_t) == 6);
  static_assert(sizeof(defense_mission_info_t) == 20);
  static_assert(sizeof(communication_gesture_info_t) == 48);
  static_assert(sizeof(mission_record_list_t) == 32);
  static_assert(sizeof(quest_record_list_t) == 360);
  static_assert(sizeof(replay_info_list_t) == 30);
  static_assert(sizeof(loadout_t) == 522);
  static_assert(offsetof(loadout_t, main_weapon_list) == 14);
  static_assert(offsetof(loadout_t, skill_list) == 74);
  static_assert(offsetof(loadout_t, gadget_list) == 154);
  static_assert(offsetof(loadout_t, survival_list) == 282);
  static_assert(offsetof(loadout_t, porch_list) == 298);
  static_assert(offsetof(loadout_t, name) == 458);
  static_assert(sizeof(loadout_list_t) == 4698);
  static_assert(sizeof(mission_info_t) == 1076);
  static_assert(sizeof(player_inventory_t) == 421);
  static_assert(sizeof(gimmick_data_t) == 20992);
  static_assert(sizeof(player_play_record_t) == 948);
  static_assert(sizeof(base_resources_t) == 416);
  static_assert(sizeof(story_unlock_info_t) == 1200);
  static_assert(sizeof(building_info_t) == 52224);
  static_assert(sizeof(map_unlock_list_t) == 2738);

  // Mining machine life of a new player.
  constexpr std::uint32_t mining_machine_full_life = 9360;

  // Nine loadouts named "LOAD OUT 0" to "LOAD OUT 8", all zero but for 0xFFFF in every inventory index.
  const loadout_list_t& default_loadout_list();
  // Mining machine at full life, everything else zero.
  defense_mission_info_t default_defense_mission_info();
}
