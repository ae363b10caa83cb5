#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "database/tables/player_records/mission_gimmick.hpp"

namespace utils::json
{
  class writer;
}

// Crew group levels (base64 column `crew_levels`, JSON "group_level"), quick-communication slots (base64 column
// `communication_gesture_info`, JSON "communication_gesture_slot"), play statistics (blob column
// `player_play_record`) and the base's defense state (base64 column `defense_mission_info`).
namespace database::players
{
#pragma pack(push, 1)
  struct crew_levels_t
  {
    std::uint8_t base_defense;
    std::uint8_t combat_deploy;
    std::uint8_t develop;
    std::uint8_t food;
    std::uint8_t medic;
    std::uint8_t plant;
  };

  struct communication_gesture_info_t
  {
    std::uint8_t communication_slot[16];
    std::uint8_t communication_type[16];
    std::uint8_t gesture_slot[16];
  };

  struct player_play_record_t
  {
    // 0 to 190: "play_record_player"; 191 to 236: "play_record_player_additional_130".
    std::uint32_t values[237];
  };

  // Bytes 4 to 19 are the mission parameters ("defense_mission_parameter").
  struct defense_mission_info_t
  {
    std::uint32_t mining_machine_life; // 9360 is full
    std::uint32_t flag;
    std::uint32_t threat;
    std::uint32_t threat_threshold;
    std::uint32_t attack_time;
  };
#pragma pack(pop)

  static_assert(sizeof(crew_levels_t) == 6);
  static_assert(sizeof(communication_gesture_info_t) == 48);
  static_assert(sizeof(player_play_record_t) == 948);
  static_assert(sizeof(defense_mission_info_t) == 20);
  static_assert(offsetof(defense_mission_info_t, flag) == 4);
  static_assert(offsetof(defense_mission_info_t, attack_time) == 16);

  constexpr std::uint32_t mining_machine_full_life = 9360;
  constexpr std::size_t play_record_player_count = 191;
  constexpr std::size_t play_record_additional_count = 46;

  // The defense state of a new character: full mining machine life, no mission parameters.
  defense_mission_info_t default_defense_mission_info();

  // Reads "group_level"; a missing or non-integer level is 0. False when a level does not fit its byte or the value
  // is no record (json_fields.hpp).
  bool crew_levels_from_json(crew_levels_t& record, const nlohmann::json& object);
  void crew_levels_to_json(const crew_levels_t& record, nlohmann::json& object);

  // Reads one array of "communication_gesture_slot": exactly 16 integers, each fitting a byte; false and no
  // change otherwise.
  bool communication_gesture_array_from_json(const nlohmann::json& value, std::uint8_t (&destination)[16]);
  // Reads the three arrays in their chained order; each is read only when the ones before it were.
  bool communication_gesture_info_from_json(communication_gesture_info_t& record, const nlohmann::json& object);
  void communication_gesture_info_to_json(const communication_gesture_info_t& record, nlohmann::json& value);
  void write_communication_gesture_info(utils::json::writer& out, const communication_gesture_info_t& record);
  // The default slots from the default data's "communication_gesture_slot", built once.
  void get_default_communication_gesture_info(communication_gesture_info_t& destination);

  // The play record appliers. Each takes its arrays only at their exact sizes and only when every element it
  // uses is a number that fits a counter (an integer, or a number with a fraction truncated toward zero); any
  // other element leaves its counter unchanged. Otherwise false and nothing changes.
  bool player_play_record_from_json(player_play_record_t& record, const nlohmann::json& values);
  bool player_play_record_additional_from_json(player_play_record_t& record, const nlohmann::json& values);
  bool player_play_record_from_checkpoint_json(player_play_record_t& record, const nlohmann::json& values,
                                               const nlohmann::json& additional);
  bool player_play_record_from_coop_json(player_play_record_t& record, const nlohmann::json& values,
                                         const nlohmann::json& additional);
  // Writes "play_record_player" (191 values) and "play_record_player_additional_130" (46 values).
  void player_play_record_to_json(const player_play_record_t& record, nlohmann::json& object);

  // Typed readers of "defense_mission_status" ("mining_machine_life") and "defense_mission_parameter" ("flag",
  // "threat", "threat_threshold", "attack_time" into bytes 4 to 19), by the rules of read_replay_mission_info.
  typed_read_result read_defense_mission_status(defense_mission_info_t& record, const nlohmann::json& value);
  typed_read_result read_defense_mission_parameter(defense_mission_info_t& record, const nlohmann::json& value);
  // Writes "mining_machine_life" into the status object and the four parameters into the parameter object.
  void defense_mission_info_to_json(const defense_mission_info_t& record, nlohmann::json& status,
                                    nlohmann::json& parameter);
}
