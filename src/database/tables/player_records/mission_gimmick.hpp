#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "database/tables/player_records/record_json.hpp"

namespace utils::json
{
  class writer;
}

// The state of the character's current mission (blob column `mission_info`, JSON "current_mission_info", its
// tail "replay_mission_info"), the gimmicks of one map (blob columns `gimmick_data_afghan` and
// `gimmick_data_africa`) and the gimmick resource tails and timers (base64 column `gimmick_info`).
namespace database::players
{
#pragma pack(push, 1)
  struct replay_mission_info_t
  {
    std::uint8_t is_replay_mission;
    std::uint8_t replay_mission_difficalty;
    std::uint32_t replay_mission_id;
    std::uint32_t replay_mission_return_location_code;
    std::uint32_t replay_mission_return_mission_code;
  };

  struct status_buffer_entry_t
  {
    std::uint32_t buffer_type;
    std::uint32_t remaining_time;
  };

  struct mission_info_t
  {
    std::uint16_t equipment_slot;
    std::uint32_t flag_mission_code;
    std::uint16_t flag_mission_sequence_number;
    std::uint16_t hunger;
    std::uint16_t hunger_max_keep_time;
    std::uint16_t injury_whole;
    std::uint16_t life;
    std::uint16_t location_code;
    std::uint16_t mission_code;
    std::uint16_t oxygen;
    std::uint16_t sequence_number;
    std::uint16_t reserved; // no JSON form reads or writes it
    std::uint16_t stamina;
    std::uint16_t temp_body_id;
    std::uint16_t temp_crew_type_code;
    std::uint16_t temp_face_id;
    std::uint16_t temp_first_name_id;
    std::uint16_t temp_last_name_id;
    std::uint16_t temp_race_id;
    std::uint16_t temp_sex_id;
    std::uint16_t temp_unique_type_code;
    std::uint16_t temp_voice_type;
    std::uint16_t thirst;
    std::uint16_t thirst_max_keep_time;
    std::uint16_t tiredness;
    std::uint16_t weather;
    std::int32_t pos_x;
    std::int32_t pos_y;
    std::int32_t pos_z;
    std::int32_t rot_y;
    std::uint64_t clock;
    std::uint64_t survival_sec;
    std::uint16_t injury_part[8];
    std::uint16_t injury_recovery_time[32];
    status_buffer_entry_t status_buffer[32];
    std::uint8_t vars[640];
    replay_mission_info_t replay;
  };

  struct gimmick_data_t
  {
    std::uint8_t instant[4][2048];
    std::uint8_t permanent[4][512];
    std::uint8_t resource_event[4][896];
    std::uint8_t resource_normal[4][1344];
    std::uint8_t resource_rare[4][224];
    std::uint8_t resource_shared[4][224];
  };

  struct gimmick_tails_t
  {
    std::uint32_t resource_event_tail;
    std::uint32_t resource_normal_tail;
    std::uint32_t resource_rare_tail;
    std::uint32_t resource_shared_tail;
  };

  struct gimmick_timers_t
  {
    std::uint16_t resource_timer_global_afghan;
    std::uint16_t resource_timer_global_africa;
    std::uint16_t resource_timer_stock_afghan;
    std::uint16_t resource_timer_stock_africa;
  };

  struct gimmick_info_t
  {
    gimmick_tails_t tails[2]; // by map: 0 afghan, 1 africa
    gimmick_timers_t timers;
  };
#pragma pack(pop)

  static_assert(sizeof(replay_mission_info_t) == 14);
  static_assert(sizeof(mission_info_t) == 1076);
  static_assert(offsetof(mission_info_t, reserved) == 24);
  static_assert(offsetof(mission_info_t, weather) == 52);
  static_assert(offsetof(mission_info_t, pos_x) == 54);
  static_assert(offsetof(mission_info_t, clock) == 70);
  static_assert(offsetof(mission_info_t, survival_sec) == 78);
  static_assert(offsetof(mission_info_t, injury_part) == 86);
  static_assert(offsetof(mission_info_t, injury_recovery_time) == 102);
  static_assert(offsetof(mission_info_t, status_buffer) == 166);
  static_assert(offsetof(mission_info_t, vars) == 422);
  static_assert(offsetof(mission_info_t, replay) == 1062);
  static_assert(sizeof(gimmick_data_t) == 20992);
  static_assert(offsetof(gimmick_data_t, permanent) == 8192);
  static_assert(offsetof(gimmick_data_t, resource_event) == 10240);
  static_assert(offsetof(gimmick_data_t, resource_normal) == 13824);
  static_assert(offsetof(gimmick_data_t, resource_rare) == 19200);
  static_assert(offsetof(gimmick_data_t, resource_shared) == 20096);
  static_assert(sizeof(gimmick_info_t) == 40);
  static_assert(offsetof(gimmick_info_t, timers) == 32);

  // Applies a "current_mission_info" object: every number member (a missing one stores 0), then the injury
  // tables (exactly 8 and 32 entries, else false), the status buffer (only an array of exactly 32) and "vars"
  // (a string of at most 640 decoded bytes, else false). False as well when a number does not fit its field, and
  // when the object or an entry of the status buffer is no record.
  // Fields read before a failure stay changed; the reserved field and the replay tail are never touched.
  bool mission_info_from_json(mission_info_t& record, const nlohmann::json& object);
  // The same for the condition subset (life, hunger, thirst, oxygen, stamina, tiredness, injuries) and the tables.
  bool mission_status_from_json(mission_info_t& record, const nlohmann::json& object);
  // False when the readers above cannot take the object's status buffer: an array of 32 with an entry that is
  // no record. A command that stores a status whatever its reader says refuses such a status first.
  bool status_buffer_readable(const nlohmann::json& object);
  // Writes the 35 members of "current_mission_info" (not the replay tail).
  void mission_info_to_json(const mission_info_t& record, nlohmann::json& object);
  // The same, written straight (byte for byte the tree's text).
  void write_mission_info(utils::json::writer& out, const mission_info_t& record);

  // Reads a "replay_mission_info" object into the tail; keys are taken in sorted order, unknown keys skipped,
  // absent keys leave their member unchanged.
  typed_read_result read_replay_mission_info(replay_mission_info_t& tail, const nlohmann::json& value);
  // Writes the five members of the tail as unsigned integers.
  void replay_mission_info_to_json(const replay_mission_info_t& tail, nlohmann::json& object);
  void write_replay_mission_info(utils::json::writer& out, const replay_mission_info_t& tail);

  // Reads up to four entries of each gimmick table (a missing or null table reads as empty); false when the value
  // is not an object, a table is neither an array nor null, or one of its first four entries is no record. An
  // entry whose text decodes to more than its size keeps its value.
  bool gimmick_data_from_json(gimmick_data_t& record, const nlohmann::json& object);
  void gimmick_data_to_json(const gimmick_data_t& record, nlohmann::json& object, std::uint32_t map_location);

  // The tails of map 0 (afghan) or 1 (africa), or null for any other map.
  gimmick_tails_t* gimmick_tails_of(gimmick_info_t& info, std::int64_t map);
  const gimmick_tails_t* gimmick_tails_of(const gimmick_info_t& info, std::int64_t map);

  // The four tails of one map and the four timers; false when a number does not fit its field or the value is no
  // record (json_fields.hpp).
  bool gimmick_tails_from_json(gimmick_tails_t& tails, const nlohmann::json& object);
  void gimmick_tails_to_json(const gimmick_tails_t& tails, nlohmann::json& object);
  bool gimmick_timers_from_json(gimmick_timers_t& timers, const nlohmann::json& object);
  void gimmick_timers_to_json(const gimmick_timers_t& timers, nlohmann::json& object);

  // Written straight: one map's gimmick object as the checkpoint load shows it (the gimmick data with its
  // "map_location" and the map's four tails), and the four timers.
  void write_gimmick_save_info(utils::json::writer& out, const gimmick_data_t& record, const gimmick_tails_t& tails,
                               std::uint32_t map_location);
  void write_gimmick_timers(utils::json::writer& out, const gimmick_timers_t& timers);
}
