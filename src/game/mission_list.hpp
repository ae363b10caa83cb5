#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/string.hpp"

namespace game
{
  // One list of the mission list: the index of each id, and the ids by index (as long as the largest index + 1;
  // 0 where no entry has that index).
  struct mission_id_list
  {
    std::unordered_map<std::uint32_t, std::uint32_t> index_by_id;
    std::vector<std::uint32_t> ids;

    // The index of an id, or -1 when the list does not hold it.
    std::int32_t index_of(std::uint32_t id) const;
  };

  // The mission list (resources/data/mission_list.json): every mission, quest, defense mission and replay
  // mission of the game at a fixed index, the position of its bit or entry in the player's records. Each list
  // is an array of {"id", "index"} objects; quests also carry their "name". Built once, read-only afterwards.
  struct mission_list
  {
    mission_id_list missions;         // "mission_id_list"
    mission_id_list quests;           // "quest_id_list"
    mission_id_list defense_missions; // "defense_mission_id_list"
    mission_id_list replay_missions;  // "replay_mission_id_list"

    // The quests' names by quest index (empty where no quest has that index), and each name's quest id.
    std::vector<std::string> quest_names;
    std::unordered_map<std::string, std::uint32_t, utils::string::fnv1a_hash, std::equal_to<>> quest_ids_by_name;

    // Largest index + 1 that the player's records have room for.
    static constexpr std::uint32_t mission_limit = 128;
    static constexpr std::uint32_t quest_limit = 180;
    static constexpr std::uint32_t replay_mission_limit = 26;
    static constexpr std::uint32_t defense_mission_limit = 128;
  };

  // Builds a mission list from the file's JSON. Throws std::runtime_error "[mission list] ..." on bad data: a
  // list that is not an array of entries, an id, index or quest name that is not of its kind, an index beyond
  // the records' room, and a repeated id, index or quest name within one list.
  mission_list parse_mission_list(const nlohmann::json& data);

  // The process-wide mission list, built from resource 211 on first use; throws as parse_mission_list.
  const mission_list& get_mission_list();

  // The index of a mission code in "mission_id_list", or -1.
  std::int32_t get_mission_index(std::uint32_t id);
  // The index of a quest id in "quest_id_list", or -1.
  std::int32_t get_quest_index(std::uint32_t id);

  // Files the crew generator table's crew quests under the quests of the mission list, sizes its quest flags to
  // the quest list, and hands the positions of missions, quests and replay missions with those flags to the
  // player records; builds the mission list if need be. Runs at start-up after the parameter tables.
  void link_mission_list();
}
