#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables/player_records/record_json.hpp"

namespace utils::json
{
  class writer;
}

// A character's progress: mission, quest and replay records (base64 columns `mission_record_list`,
// `quest_record_list`, `replay_info_list`), the map unlocks of each map (blob columns `map_unlock_list_afghan`
// and `map_unlock_list_africa`) and the story unlocks (blob column `story_unlock_info`). The lists keep one bit
// or entry per mission at the mission's index in the mission list, never its code.
namespace database::players
{
  constexpr std::size_t mission_record_capacity = 128;
  constexpr std::size_t quest_record_capacity = 180;
  constexpr std::size_t replay_record_capacity = 26;
  constexpr std::uint32_t map_unlock_count = 21904;

#pragma pack(push, 1)
  struct mission_record_list_t
  {
    std::uint8_t has_record[16]; // bit i: the mission of index i has a record
    std::uint8_t cleared[16];    // bit i: the mission of index i is cleared
  };

  struct quest_record_t
  {
    std::uint8_t state; // bit 0: in use; bits 1 to 6: the flag set
    std::uint8_t repop_count;
  };

  struct quest_record_list_t
  {
    quest_record_t quests[quest_record_capacity];
  };

  struct replay_info_list_t
  {
    std::uint8_t difficulty[replay_record_capacity]; // the highest difficulty recorded
    std::uint8_t cleared[4];                         // bit i: the replay mission of index i is cleared
  };

  struct map_unlock_list_t
  {
    std::uint8_t bits[map_unlock_count / 8];
  };

  struct story_unlock_info_t
  {
    std::uint32_t demo_open_flag;
    std::uint32_t facility_new_flag;
    std::uint32_t marker_map_location;
    std::uint32_t oxygen_supply_unlock;
    std::uint32_t story_sequence_number; // never decreases
    std::uint8_t fast_travel_unlock[8];
    std::uint8_t marker_afghan[522];
    std::uint8_t marker_africa[522];
    std::uint8_t tips_open[128];
  };
#pragma pack(pop)

  static_assert(sizeof(mission_record_list_t) == 32);
  static_assert(sizeof(quest_record_list_t) == 360);
  static_assert(sizeof(replay_info_list_t) == 30);
  static_assert(sizeof(map_unlock_list_t) == 2738);
  static_assert(sizeof(story_unlock_info_t) == 1200);
  static_assert(offsetof(story_unlock_info_t, fast_travel_unlock) == 20);
  static_assert(offsetof(story_unlock_info_t, marker_afghan) == 28);
  static_assert(offsetof(story_unlock_info_t, marker_africa) == 550);
  static_assert(offsetof(story_unlock_info_t, tips_open) == 1072);

  // Entries of the client's requests.
  struct mission_record_entry_t
  {
    std::uint8_t clear_flag;
    std::uint16_t mission_code;
  };

  struct quest_record_entry_t
  {
    std::uint8_t flagset;
    std::uint8_t repop_count;
    std::uint32_t mission_code;
  };

  struct replay_info_entry_t
  {
    std::uint8_t difficulty;
    std::uint8_t is_clear;
    std::uint32_t mission_code;
  };

  // The positions of missions, quests and replay missions in the mission list, bound by the game data when it
  // has loaded the list (nothing is known before that). Entry i of an id vector is the code at index i (0 where
  // no entry has that index).
  // Immutable once bound. get_mission_positions is for any thread without a lock (an atomic pointer); every set
  // ever bound stays alive, so a reference taken before a later bind stays valid.
  struct mission_positions
  {
    std::vector<std::uint32_t> mission_ids;
    std::vector<std::uint32_t> quest_ids;
    std::vector<std::uint32_t> replay_ids;
    std::unordered_map<std::uint32_t, std::uint32_t> mission_indices;
    std::unordered_map<std::uint32_t, std::uint32_t> quest_indices;
    std::unordered_map<std::uint32_t, std::uint32_t> replay_indices;
    // Bit i set: the quest of index i recruits crew.
    std::vector<bool> crew_quest_flags;

    std::optional<std::uint32_t> mission_index(std::uint32_t code) const;
    std::optional<std::uint32_t> quest_index(std::uint32_t code) const;
    std::optional<std::uint32_t> replay_index(std::uint32_t code) const;
  };

  const mission_positions& get_mission_positions();
  // Binds the process-wide positions; null binds the empty ones.
  void set_mission_positions(std::shared_ptr<const mission_positions> positions);

  // Typed readers of one request entry (keys in sorted order; each known member a non-negative integer that
  // fits it; unknown keys skipped).
  typed_read_result read_mission_record(mission_record_entry_t& entry, const nlohmann::json& value);
  typed_read_result read_quest_record(quest_record_entry_t& entry, const nlohmann::json& value);
  typed_read_result read_replay_info(replay_info_entry_t& entry, const nlohmann::json& value);

  // Sets the record bit (and the cleared bit when "clear_flag" is not 0) of the entry's mission; false when the
  // entry is malformed, names an unknown mission or one past the record's capacity.
  bool mission_record_entry_from_json(mission_record_list_t& list, const nlohmann::json& entry);
  // Applies every entry of "mission_record_info_list"; false when the value is not an array.
  bool mission_record_list_from_json(mission_record_list_t& list, const nlohmann::json& entries);
  void mission_record_list_to_json(const mission_record_list_t& list, nlohmann::json& value);
  void write_mission_record_list(utils::json::writer& out, const mission_record_list_t& list);

  // Replaces the entry of each quest named in "quest_record_info_list"; false when the value is not an array.
  bool quest_record_list_from_json(quest_record_list_t& list, const nlohmann::json& entries);
  // Lists every quest in use, and with `crew_quests` every quest that recruits crew (flag set bit 0 set).
  void quest_record_list_to_json(const quest_record_list_t& list, nlohmann::json& value, bool crew_quests);
  void write_quest_record_list(utils::json::writer& out, const quest_record_list_t& list, bool crew_quests);

  // Lists the cleared replay missions.
  void replay_info_list_to_json(const replay_info_list_t& list, nlohmann::json& value);
  void write_replay_info_list(utils::json::writer& out, const replay_info_list_t& list);

  // Sets the bit of each number below 21904 (integers, and numbers with a fraction truncated); other elements
  // are skipped. False when the value is not an array.
  bool map_unlock_list_from_json(map_unlock_list_t& list, const nlohmann::json& numbers);
  void map_unlock_list_to_json(const map_unlock_list_t& list, nlohmann::json& value);
  void write_map_unlock_list(utils::json::writer& out, const map_unlock_list_t& list);
  // Whether unlock number n is set; false for a number past the record.
  bool map_unlock_is_set(const map_unlock_list_t& list, std::uint32_t n);

  // Reads "story_unlock_info" (the tips are not part of it). False when a number does not fit 32 bits or the value
  // is no record (json_fields.hpp).
  bool story_unlock_info_from_json(story_unlock_info_t& record, const nlohmann::json& object);
  void story_unlock_info_to_json(const story_unlock_info_t& record, nlohmann::json& object);
  // "story_unlock_info" as the loads show it: the record's keys and, beside them, "map_unlock_list" =
  // [{"location_index": 0, "map_unlock": afghan}, {"location_index": 1, "map_unlock": africa}].
  void story_unlock_info_to_json(const story_unlock_info_t& record, const map_unlock_list_t& afghan,
                                 const map_unlock_list_t& africa, nlohmann::json& object);
  // Written straight (byte for byte the tree's text), with "map_unlock_list" when both maps' lists are given.
  void write_story_unlock_info(utils::json::writer& out, const story_unlock_info_t& record,
                               const map_unlock_list_t* afghan = nullptr, const map_unlock_list_t* africa = nullptr);
  // Reads one "tips_open_info" entry's "data" (at most 128 decoded bytes) over the start of the tips; false when
  // it has no such text.
  bool tips_open_info_from_json(std::uint8_t (&tips)[128], const nlohmann::json& entry);
}
