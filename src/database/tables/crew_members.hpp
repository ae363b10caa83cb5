#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/parameters/records.hpp"

namespace game::parameters
{
  class kwt_crew_generator_table;
}

// The crew members of every player: one row per member, owned by one player and identified by its member id,
// which the client sees as the member's unique id. Every per-member operation matches the member id AND the
// owning player, so the id of another player's member changes and reads nothing.
namespace database::crew_members
{
  // A player's crew never grows beyond this; every insert checks it in its own statement.
  constexpr std::uint64_t max_members = 30;

  // The group of the members that may stand in a deployment team.
  constexpr std::uint32_t deployment_group = 7;

  // The longest nickname taken from the client, in bytes of its base64 text: one bound for a new member's crew
  // object and for a rename, so that no rename stores a name that an add refuses.
  constexpr std::size_t max_nickname_length = 64;

  // Created after players (order 1), before deployment_teams (order 3), whose crew slots refer to it. Creating it
  // also registers the bad-status lists.
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  using motivation_history_t = std::array<std::uint8_t, 20>; // 10 event bytes, then 10 value bytes

  // One stored row.
  struct member_t
  {
    std::uint64_t member_id = 0;
    std::uint64_t f_player_id = 0;
    std::uint32_t member_type = 0;
    std::uint32_t face_id = 0;
    std::uint32_t body_id = 0;
    std::uint32_t race_id = 0;
    std::uint32_t sex_id = 0;
    std::uint32_t voice_type = 0;
    std::uint32_t previous_group = 0;
    std::uint32_t current_group = 0;
    std::uint32_t previous_job = 0;
    std::uint32_t item1_count = 0;
    std::uint32_t item2_count = 0;
    std::uint32_t item3_count = 0;
    std::uint32_t item4_count = 0;
    std::uint32_t item5_count = 0;
    std::uint32_t item6_count = 0;
    std::uint32_t life = 0;
    std::uint32_t life_max = 0;
    std::uint32_t health_condition = 0;
    std::uint32_t health_flag = 0;
    std::uint32_t map_location = 0;
    std::uint32_t sanity = 0;
    std::uint32_t skill = 0;
    std::uint32_t survival_days = 0;
    std::uint32_t generation_date = 0;
    std::uint32_t injury_id_1 = 0;
    std::uint32_t injury_id_2 = 0;
    std::uint32_t injury_time_1 = 0;
    std::uint32_t injury_time_2 = 0;
    std::uint32_t sickness_id_1 = 0;
    std::uint32_t sickness_id_2 = 0;
    std::uint32_t sickness_time_1 = 0;
    std::uint32_t sickness_time_2 = 0;
    std::uint32_t ability_accessory = 0;
    std::uint32_t ability_animal = 0;
    std::uint32_t ability_gadget = 0;
    std::uint32_t ability_defense_unit = 0;
    std::uint32_t ability_base_defense = 0;
    std::uint32_t ability_develop = 0;
    std::uint32_t ability_expedition = 0;
    std::uint32_t ability_food = 0;
    std::uint32_t ability_medical = 0;
    std::uint32_t ability_plant = 0;
    std::uint32_t resistance_food_shortage = 0;
    std::uint32_t resistance_sleepless = 0;
    std::uint32_t resistance_water_shortage = 0;
    std::uint32_t first_name_index = 0;
    std::uint32_t last_name_index = 0;
    std::string nickname;            // canonical base64
    std::int64_t creation_date = 0;  // seconds since 1970
    motivation_history_t motivation_history{};
  };

  // The insert record, filled from the client's crew object or by generation, and the status record (the same
  // type; a status update stores only condition, health_flag, the injury and sickness fields, life, max_life,
  // previous_group, sanity, survival_days and the motivation history).
  struct member_params_t
  {
    std::uint16_t ability_accessory = 0;
    std::uint16_t ability_animal = 0;
    std::uint16_t ability_base_defense = 0;
    std::uint16_t ability_defense_unit = 0;
    std::uint16_t ability_develop = 0;
    std::uint16_t ability_expedition = 0;
    std::uint16_t ability_food = 0;
    std::uint16_t ability_gadget = 0;
    std::uint16_t ability_medical = 0;
    std::uint16_t ability_plant = 0;
    std::uint16_t condition = 0; // stored as health_condition
    std::uint16_t current_group = 0;
    std::uint16_t first_name_index = 0;
    std::uint16_t health_flag = 0;
    std::uint16_t initial_max_life = 0; // not stored
    std::uint16_t item1_count = 0;
    std::uint16_t item2_count = 0;
    std::uint16_t item3_count = 0;
    std::uint16_t item4_count = 0;
    std::uint16_t item5_count = 0;
    std::uint16_t item6_count = 0;
    std::uint16_t last_name_index = 0;
    std::uint16_t life = 0;
    std::uint16_t map_location = 0;
    std::uint16_t max_life = 0; // stored as life_max
    std::uint16_t previous_group = 0;
    std::uint16_t previous_job = 0;
    std::uint16_t race_id = 0;
    std::uint16_t resistance_food_shortage = 0;
    std::uint16_t resistance_sleepless = 0;
    std::uint16_t resistance_water_shortage = 0;
    std::uint16_t sanity = 0;
    std::uint16_t survival_days = 0;
    std::uint16_t voice_type = 0;
    std::uint32_t injury_id_1 = 0;
    std::uint32_t injury_id_2 = 0;
    std::uint32_t injury_time_1 = 0;
    std::uint32_t injury_time_2 = 0;
    std::uint32_t sickness_id_1 = 0;
    std::uint32_t sickness_id_2 = 0;
    std::uint32_t sickness_time_1 = 0;
    std::uint32_t sickness_time_2 = 0;
    std::uint32_t body_id = 0;
    std::uint32_t face_id = 0;
    std::uint32_t generation_date = 0;
    std::uint32_t sex_id = 0;
    std::uint32_t skill = 0;
    std::uint32_t unique_index = 0; // stored as member_type
    std::array<std::uint8_t, 10> motivation_history_event{};
    std::array<std::uint8_t, 10> motivation_history_value{};
    std::string nickname;
  };

  // Clears each status pair (sickness 1, sickness 2, injury 1, injury 2) whose id or time is 0, or whose id is
  // above max_id: a pair with only one of them is no status.
  template <typename Record>
  void clear_status_pairs(Record& record, const std::uint32_t max_id)
  {
    const auto clear = [max_id](std::uint32_t& id, std::uint32_t& time) {
      if (id == 0 || time == 0 || id > max_id)
      {
        id = 0;
        time = 0;
      }
    };
    clear(record.sickness_id_1, record.sickness_time_1);
    clear(record.sickness_id_2, record.sickness_time_2);
    clear(record.injury_id_1, record.injury_time_1);
    clear(record.injury_id_2, record.injury_time_2);
  }

  // ---- bad statuses ----

  // An injury or sickness a member can carry: the 1-based position of its entry in the crew generator table's
  // "sick_table", which is the id stored in a member's injury and sickness fields.
  struct bad_status_t
  {
    std::uint32_t index = 0;
    std::shared_ptr<game::crew_sickness_t> entry;
  };

  enum class bad_status_kind
  {
    sickness = 0,
    injury = 1,
  };

  // Filled when the table is created at start-up, read-only afterwards.
  const std::vector<bad_status_t>& sickness_statuses();
  const std::vector<bad_status_t>& injury_statuses();
  // The largest registered index of either list; 0 before registration.
  std::uint32_t max_bad_status_index();

  // Replaces both lists with the nine bad statuses of the crew generator table (five sicknesses, then four
  // injuries). A code that the table does not hold registers nothing.
  void register_bad_statuses(const game::parameters::kwt_crew_generator_table& crew_table);
  // Adds one bad status of the table; false when the table does not hold the code.
  bool register_bad_status(const game::parameters::kwt_crew_generator_table& crew_table, std::uint32_t code,
                           bad_status_kind kind);

  // ---- table operations ----

  // Stores a new member of the player; its member id, or 0 when the player does not exist or already has
  // max_members members (checked by the insert itself).
  std::uint64_t insert_member(std::uint64_t player_id, const member_params_t& params);
  std::optional<member_t> get_member(std::uint64_t player_id, std::uint64_t member_id);
  // Oldest first (by creation date, then member id).
  std::vector<member_t> get_members(std::uint64_t player_id);
  std::uint64_t count_members(std::uint64_t player_id);
  // True when the player's member was deleted. The caller takes the member out of the player's deployment teams
  // first, whose slots refer to it.
  bool delete_member(std::uint64_t player_id, std::uint64_t member_id);
  // The caller deletes the player's deployment teams first.
  void delete_player_members(std::uint64_t player_id);

  // The updates below change nothing for a member that is not the player's; none reports it.
  void update_member_status(std::uint64_t player_id, std::uint64_t member_id, const member_params_t& status);
  // The same for several members, by one statement for up to 32 of them; a member given twice takes its last
  // status, as one update after the other would leave it. Runs beside a column batch of the player.
  void update_member_statuses(std::uint64_t player_id,
                              const std::vector<std::pair<std::uint64_t, member_params_t>>& statuses);
  void update_current_group(const member_t& member, std::uint32_t group);
  void update_health_flag(std::uint64_t player_id, std::uint64_t member_id, std::uint32_t flag);
  void update_nickname(std::uint64_t player_id, std::uint64_t member_id, const std::string& nickname);
  void update_injuries(const member_t& member, std::uint32_t life, std::uint32_t injury_id_1,
                       std::uint32_t injury_id_2, std::uint32_t injury_time_1, std::uint32_t injury_time_2);
  void update_sicknesses(const member_t& member, std::uint32_t life, std::uint32_t sickness_id_1,
                         std::uint32_t sickness_id_2, std::uint32_t sickness_time_1, std::uint32_t sickness_time_2);
  // Adds to the six stored item counts in the database; a sum beyond 32 bits stays at 4294967295.
  void add_item_counts(std::uint64_t player_id, std::uint64_t member_id,
                       const std::array<std::uint32_t, 6>& increments);

  // ---- client JSON forms ----

  // Integer fields take JSON integers in the field's range; any other kind of value reads as 0. An integer
  // outside the field's range is refused, never cut to its width. A crew value that is neither an object nor
  // null is refused too.

  // Fills every field from a whole client crew object. False for a nickname longer than max_nickname_length or
  // an integer out of range; the record must then not be stored. The nickname is kept in canonical base64 (text
  // that does not decode becomes empty); a status pair whose id is 0 or above max_bad_status_index, or whose time
  // is 0, is cleared.
  bool read_member_params(member_params_t& params, const nlohmann::json& crew);
  // Fills the status fields from a client crew object; a missing "life" keeps the record's life, a missing
  // "max_life" takes the life read. A pair whose id or time is 0 is cleared. False for an integer out of range.
  bool read_member_status(member_params_t& status, const nlohmann::json& crew);
  // Copies an array of exactly ten integers 0 to 255 into the bytes; false, with the bytes unchanged, otherwise
  // (an element of another kind counts as 0).
  bool read_motivation_array(const nlohmann::json& value, std::uint8_t* destination);
  // Sets "motivation_history_event" and "motivation_history_value" on the object.
  void motivation_history_to_json(const motivation_history_t& history, nlohmann::json& target);
  // The client crew object of a stored row (53 keys). A unique crew member shows its unique type's stats.
  void member_to_json(const member_t& member, nlohmann::json& target);

  // ---- generation ----

  // One stat roll: a grade between the high (better) and the low code's grade, then a value from the first
  // "skill_table" record of that stat and grade; 0 when there is none.
  std::uint16_t roll_stat(std::uint32_t low_code, std::uint32_t high_code, std::uint32_t stat_code);
  // Fills a zeroed record from the client's crew parameter object: a member rolled from "crew_type_code", or the
  // unique member of "unique_type_code" (else "unique_index"). False for an unknown type, a request with neither,
  // or an integer out of range.
  bool generate_member_params(member_params_t& params, const nlohmann::json& request);
}
