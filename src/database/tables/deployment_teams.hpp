#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/item.hpp"
#include "utils/clock.hpp"

// The deployment teams of every player (up to four crew members and five supply slots, sent on timed missions),
// and the deployment mission list that the teams are sent on.
namespace database::deployments
{
  // Created after crew_members (order 2), which its crew slots refer to. Creating it drops and adds both
  // triggers again and builds the deployment mission list.
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // The refusal of the update trigger, on both backends.
  constexpr std::string_view crew_check_failure = "deployment teams crew member id check fail";

  // The deployment state of a team, stored as base64 of its 28 bytes.
  struct team_params_t
  {
    std::uint32_t use_fast_travel = 0;
    std::uint32_t required_combat = 0;
    std::uint32_t required_survive = 0;
    std::uint32_t required_time = 0; // seconds
    std::uint32_t success_rate = 0;  // percent
    std::uint32_t injure_rate = 0;   // percent
    std::uint32_t reward_valid = 0;  // bit i: reward entry i was chosen
  };
  static_assert(sizeof(team_params_t) == 28);

  // One stored row.
  struct team_t
  {
    std::uint64_t team_id = 0;
    std::uint64_t f_player_id = 0;
    std::uint64_t team_index = 0; // 0-based among the player's teams, in insertion order
    std::string info_name;        // canonical base64; empty for NULL or text that does not decode
    std::uint32_t info_status = 0; // 1: at home
    std::uint32_t info_combat = 0;
    std::uint32_t info_survive = 0;
    std::uint32_t mission_id = 0; // 0: none
    std::uint32_t mission_type = 0;
    std::uint32_t mission_info = 0;
    std::uint64_t crew_id_01 = 0; // 0: empty slot
    std::uint64_t crew_id_02 = 0;
    std::uint64_t crew_id_03 = 0;
    std::uint64_t crew_id_04 = 0;
    std::uint64_t item_01 = 0; // supply slots, see supply_item_t
    std::uint64_t item_02 = 0;
    std::uint64_t item_03 = 0;
    std::uint64_t item_04 = 0;
    std::uint64_t item_05 = 0;
    std::int64_t complete_date = 0; // seconds since 1970
    std::int64_t creation_date = 0;
    team_params_t params{};
    // The crew the team was sent out with, while it is out (all 0 at home); its crew slots may change meanwhile.
    std::array<std::uint64_t, 4> sent_crew{};
  };

  // What update_team writes.
  struct team_update_t
  {
    std::uint32_t info_combat = 0;
    std::uint32_t info_survive = 0;
    std::uint32_t info_status = 0;
    std::string info_name; // base64 text as stored
    std::uint32_t mission_id = 0;
    std::uint32_t mission_type = 0;
    std::uint32_t mission_info = 0;
    utils::clock::system_time complete_date{};
    team_params_t params{};
    std::uint64_t crew_id_01 = 0; // 0: empty slot
    std::uint64_t crew_id_02 = 0;
    std::uint64_t crew_id_03 = 0;
    std::uint64_t crew_id_04 = 0;
    std::array<std::uint64_t, 4> sent_crew{}; // 0: empty slot
  };

  // ---- table operations ----
  //
  // A team's crew slots take only crew members of the team's player in group 7, each in one slot; the update
  // trigger refuses anything else with crew_check_failure, and the operation throws. Emptying a slot is always
  // allowed.

  // Gives the player a new team at home (status 1, no crew, no mission, complete now); the insert trigger numbers
  // it. Its team id.
  std::uint64_t insert_team(std::uint64_t player_id);
  std::optional<team_t> get_team(std::uint64_t player_id, std::uint64_t team_index);
  // In team_index order.
  std::vector<team_t> get_player_teams(std::uint64_t player_id);
  std::uint64_t count_teams(std::uint64_t player_id);
  void save_team_info(std::uint64_t team_id, std::uint32_t info_combat, const std::string& info_name,
                      std::uint32_t info_survive);
  // 0 empties a slot. The number of rows matched.
  std::uint64_t set_team_crew(std::uint64_t team_id, std::uint64_t crew_id_01, std::uint64_t crew_id_02,
                              std::uint64_t crew_id_03, std::uint64_t crew_id_04);
  // Slots 0 to 4 write item_01 to item_05; any other slot writes nothing.
  void update_team_items(const team_t& team, std::int32_t slot, std::uint64_t item);
  // True when the team's row was matched while it still held the status the team was read with: of two
  // writers that read the same row, only the first changes it (a team is sent out or brought home once).
  bool update_team(const team_t& team, const team_update_t& update);
  // Empties every slot of the player's teams that holds the member, in one statement.
  void remove_crew_member(std::uint64_t player_id, std::uint64_t member_id);
  // Deleted before the player's crew members, whom the teams refer to.
  void delete_player_teams(std::uint64_t player_id);

  // The client form of a team row.
  void team_to_json(const team_t& team, nlohmann::json& target);
  // True once the clock has reached the team's complete_date.
  bool is_team_complete(const team_t& team);

  // ---- the deployment mission list ----

  struct mission_reward_t
  {
    std::uint32_t combat_rate = 0;
    std::uint32_t rate = 0; // percent
    std::uint32_t survival_rate = 0;
    game::item_t item_info{};
  };

  // One mission; its members are also the keys of its JSON form.
  struct mission_t
  {
    std::uint32_t combat = 0;
    std::uint32_t combat_penalty = 0; // combat supply used per 2400 s of required_time
    std::uint32_t combat_revise = 0;
    std::uint32_t destination_id = 0;
    std::uint32_t difficulty = 0;
    std::uint32_t id = 0;
    std::uint32_t inactive = 0;
    std::uint32_t info = 0;
    std::uint32_t injure_base = 0;
    std::uint32_t injure_max = 0;
    std::uint32_t injure_min = 0;
    std::uint32_t is_new = 0;
    std::uint32_t limit_index = 0;
    std::uint32_t limit_max = 0;
    std::uint32_t location = 0;
    std::uint64_t name_id_01 = 0;
    std::uint64_t name_id_02 = 0;
    std::int32_t pos_x = 0;
    std::int32_t pos_z = 0;
    std::uint32_t required_time = 0; // seconds
    std::uint32_t reward_id = 0;
    std::vector<mission_reward_t> reward_list;
    std::uint32_t survival = 0;
    std::uint32_t survival_penalty = 0; // survival supply used per 2400 s of required_time
    std::uint32_t survival_revise = 0;
    std::uint32_t time_revise = 0;
    std::uint32_t type = 0;
  };

  // A supply slot as stored in a 64-bit column: bits 0-15 index, 16-31 param1, 32-47 param2, 48-55 type; bits
  // 56-63 are ignored.
  struct supply_item_t
  {
    std::uint16_t index = 0; // resource index for type 0, production index for types 1 and 2
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint8_t type = 0; // 0 resource, 1 stackable item, 2 nonstackable item

    static supply_item_t from_column(std::uint64_t value);
    std::uint64_t to_column() const;
  };

  using mission_map_t = std::unordered_map<std::uint32_t, mission_t>;

  // The missions of the data file in file order, and the first mission of each id. Both are built on the first
  // call of either (at start-up, by the table's create) and read-only afterwards.
  const std::vector<mission_t>& get_mission_list();
  const mission_map_t& get_mission_map();

  // Reads the missions of a parsed data file in file order. A mission entry that does not read is skipped with
  // the warning "[deployments] bad mission entry <position>". Null, a number, a bool and an empty object or text
  // are no missions; any other value that is not an array throws.
  std::vector<mission_t> load_mission_list(const nlohmann::json& file);
  // The first mission of each id; each later one is skipped with "[deployments] duplicate mission id <id>".
  mission_map_t build_mission_map(const std::vector<mission_t>& missions);

  // Sets the mission's 27 keys on the target (null becomes an object; its other keys stay).
  void mission_to_json(const mission_t& mission, nlohmann::json& target);
  // Sets "id" (types 0 to 2 only; 0 for the empty slot and when the catalogue has nothing at the index),
  // "param1", "param2" and "type".
  void supply_item_to_json(const supply_item_t& item, nlohmann::json& target);
}
