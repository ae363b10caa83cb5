#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database_array.hpp"
#include "database/tables.hpp"
#include "game/item.hpp"
#include "utils/json_read.hpp"

namespace game
{
  struct defense_mission_settings_t;
}

// A player's base-defense missions (defense_missions) and the waves fought in them (defense_mission_waves), the
// records a wave row keeps in its blob columns, and the reward pools that a finished mission draws from.
namespace database::defense_missions
{
  // Also checks the reward pools file first: a bad file stops start-up.
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // Values of mission_t::result.
  enum mission_result : std::uint8_t
  {
    in_progress = 0,
    cleared = 1,
    ended = 2,
  };

  // The client's figures of one wave: 29 unsigned values, stored as their 116 bytes (little-endian, field order).
  struct wave_params_t
  {
    std::uint32_t attack_power_1, attack_power_2, attack_power_3, attack_power_4;
    std::uint32_t attack_power_1_after, attack_power_2_after, attack_power_3_after, attack_power_4_after;
    std::uint32_t defense_flag_1, defense_flag_2, defense_flag_3, defense_flag_4;
    std::uint32_t defense_power_1_before, defense_power_2_before, defense_power_3_before, defense_power_4_before;
    std::uint32_t defense_power_1_after, defense_power_2_after, defense_power_3_after, defense_power_4_after;
    std::uint32_t water_before, water_after, food_before, food_after, medical_before, medical_after;
    std::uint32_t mining_machine_life_before, mining_machine_life_after, mining_machine_life_max;

    static constexpr auto fields()
    {
      using utils::json_read::field;
      using r = wave_params_t;
      return std::tuple{field("attack_power_1", &r::attack_power_1),
                        field("attack_power_2", &r::attack_power_2),
                        field("attack_power_3", &r::attack_power_3),
                        field("attack_power_4", &r::attack_power_4),
                        field("attack_power_1_after", &r::attack_power_1_after),
                        field("attack_power_2_after", &r::attack_power_2_after),
                        field("attack_power_3_after", &r::attack_power_3_after),
                        field("attack_power_4_after", &r::attack_power_4_after),
                        field("defense_flag_1", &r::defense_flag_1),
                        field("defense_flag_2", &r::defense_flag_2),
                        field("defense_flag_3", &r::defense_flag_3),
                        field("defense_flag_4", &r::defense_flag_4),
                        field("defense_power_1_before", &r::defense_power_1_before),
                        field("defense_power_2_before", &r::defense_power_2_before),
                        field("defense_power_3_before", &r::defense_power_3_before),
                        field("defense_power_4_before", &r::defense_power_4_before),
                        field("defense_power_1_after", &r::defense_power_1_after),
                        field("defense_power_2_after", &r::defense_power_2_after),
                        field("defense_power_3_after", &r::defense_power_3_after),
                        field("defense_power_4_after", &r::defense_power_4_after),
                        field("water_before", &r::water_before),
                        field("water_after", &r::water_after),
                        field("food_before", &r::food_before),
                        field("food_after", &r::food_after),
                        field("medical_before", &r::medical_before),
                        field("medical_after", &r::medical_after),
                        field("mining_machine_life_before", &r::mining_machine_life_before),
                        field("mining_machine_life_after", &r::mining_machine_life_after),
                        field("mining_machine_life_max", &r::mining_machine_life_max)};
    }
  };
  static_assert(sizeof(wave_params_t) == 116);

  // One crew member injured in a wave (40 bytes). server_unique_id 0 marks a free slot.
  struct injury_crew_t
  {
    char crew_name[32]; // zero-filled after the text; never read from the client
    std::uint16_t injury_flag;
    std::uint16_t face_id;
    std::uint16_t server_unique_id;
    std::uint16_t group_id;

    static constexpr auto fields()
    {
      using utils::json_read::field;
      using r = injury_crew_t;
      return std::tuple{field("injury_flag", &r::injury_flag), field("face_id", &r::face_id),
                        field("server_unique_id", &r::server_unique_id), field("group_id", &r::group_id)};
    }
  };
  static_assert(sizeof(injury_crew_t) == 40);

#pragma pack(push, 1)
  // One facility broken in a wave (6 bytes, no gap).
  struct broken_facility_t
  {
    std::uint16_t product_index;
    std::uint32_t num;
  };
#pragma pack(pop)
  static_assert(sizeof(broken_facility_t) == 6);

  // The items granted for a wave; an item with code 0 (energy among them) is held but not stored.
  class reward_list_t final : public generic_item_list<game::item_t, 32>
  {
  public:
    bool is_empty(const game::item_t& item) const override { return item.code == 0; }
    bool same_key(const game::item_t&, const game::item_t&) const override { return false; }

  protected:
    bool read_element(game::item_t& element, const nlohmann::json& value) const override;
    void write_element(const game::item_t& element, nlohmann::json& target) const override;
  };

  class injury_crew_list_t final : public generic_item_list<injury_crew_t, 30>
  {
  public:
    bool is_empty(const injury_crew_t& item) const override { return item.server_unique_id == 0; }
    bool same_key(const injury_crew_t& a, const injury_crew_t& b) const override
    {
      return a.server_unique_id == b.server_unique_id;
    }

  protected:
    bool read_element(injury_crew_t& element, const nlohmann::json& value) const override;
    void write_element(const injury_crew_t& element, nlohmann::json& target) const override;
  };

  // Every item is stored, an all-zero one too.
  class broken_facility_list_t final : public generic_item_list<broken_facility_t, 256>
  {
  public:
    bool is_empty(const broken_facility_t&) const override { return false; }
    bool same_key(const broken_facility_t&, const broken_facility_t&) const override { return false; }

  protected:
    bool read_element(broken_facility_t& element, const nlohmann::json& value) const override;
    void write_element(const broken_facility_t& element, nlohmann::json& target) const override;
  };

  // One wave as the client reports it in a checkpoint save.
  struct wave_result_t
  {
    std::uint32_t start_date = 0; // Unix seconds
    std::uint32_t end_date = 0;
    std::uint8_t result = 0;
    std::uint8_t wave = 0;
    std::uint32_t total_score = 0; // this wave alone
    std::uint32_t next_wave_start_date = 0; // read, not used

    static constexpr auto fields()
    {
      using utils::json_read::field;
      using r = wave_result_t;
      return std::tuple{field("start_date", &r::start_date), field("end_date", &r::end_date),
                        field("result", &r::result), field("wave", &r::wave),
                        field("total_score", &r::total_score),
                        field("next_wave_start_date", &r::next_wave_start_date)};
    }
  };

  // The readers of the client's wave records. Keys match exactly, other keys are skipped, a missing key keeps the
  // field, every number must be a whole number within its field (no sign, no fraction, not a string, bool or
  // null); a value that is not an object fails.
  utils::json_read::read_result read_wave_params(wave_params_t& params, const nlohmann::json& value);
  utils::json_read::read_result read_wave_result(wave_result_t& result, const nlohmann::json& value);
  // "injury_flag", "face_id", "server_unique_id", "group_id" ("crew_name" is not read).
  utils::json_read::read_result read_injury_crew_json(injury_crew_t& item, const nlohmann::json& value);
  // "product_index", "num".
  utils::json_read::read_result read_broken_facility_json(broken_facility_t& item, const nlohmann::json& value);

  // Sets the 29 keys on `out` (a null value becomes an object; other keys stay).
  void wave_params_to_json(const wave_params_t& params, nlohmann::json& out);

  struct mission_t
  {
    std::uint64_t defense_mission_id = 0;
    std::uint64_t f_player_id = 0;
    std::uint16_t mission_code = 0;
    std::uint8_t current_wave = 0; // waves counted so far
    std::uint8_t clear_rank = 0;   // 0 best, 5 no threshold reached
    std::uint8_t result = 0;       // mission_result
    std::uint32_t total_score = 0;
    std::int64_t start_date = 0; // Unix seconds, as the rest
    std::int64_t next_wave_date = 0;
    std::int64_t end_date = 0;
  };

  struct wave_t
  {
    std::uint64_t defense_mission_wave_id = 0;
    std::uint64_t f_defense_mission_id = 0;
    std::uint8_t wave = 0; // counted from 0
    std::uint32_t total_score = 0;
    std::uint8_t result = 0;
    std::int64_t start_date = 0;
    std::int64_t end_date = 0;
    wave_params_t params{}; // all zero unless the stored blob is exactly 116 bytes
    broken_facility_list_t broken_facility_list;
    injury_crew_list_t injury_crew_list;
    reward_list_t reward_list;
  };

  // The summary of one mission code of a player.
  struct mission_record_t
  {
    std::uint8_t clear_rank = 0;   // best (lowest) over the code's rows
    std::uint8_t waves = 0;        // most waves
    bool cleared = false;          // a row of the code was cleared
    std::uint32_t iris_score = 0;  // best score
    std::uint32_t mission_code = 0;
  };

  // The player's newest mission in progress.
  std::optional<mission_t> get_current_mission(std::uint64_t player_id);
  std::optional<mission_t> get_mission(std::uint64_t mission_id);
  // The player's `limit` latest-started missions, latest first.
  std::vector<mission_t> get_mission_history(std::uint64_t player_id, std::uint32_t limit);
  // The mission's waves, latest-started first.
  std::vector<wave_t> get_mission_waves(std::uint64_t mission_id);
  std::vector<mission_record_t> get_mission_records(std::uint64_t player_id);

  // A mission in progress started now, its first wave due at once (next_wave_date 0); the new id.
  std::uint64_t insert_mission(std::uint64_t player_id, std::uint16_t mission_code);
  // A summary written back as one finished row (result 1 whatever record.cleared says); the new id.
  std::uint64_t insert_mission_record(std::uint64_t player_id, const mission_record_t& record);
  // One wave row: the report's dates, result, wave and score, and the four records; the new id.
  std::uint64_t insert_wave(std::uint64_t mission_id, const wave_result_t& wave_result, const wave_params_t& params,
                            const broken_facility_list_t& broken_facility_list,
                            const injury_crew_list_t& injury_crew_list, const reward_list_t& reward_list);
  // Sets the six values on the mission's row while its stored current_wave is not above the new one; true when
  // the row matched (the backends count matched rows alike).
  bool update_mission(const mission_t& mission, std::uint8_t result, std::uint8_t current_wave,
                      std::uint8_t clear_rank, std::uint32_t total_score, std::int64_t end_date,
                      std::int64_t next_wave_date);
  // The claim of one wave: sets the new values only while the row still holds every value of `seen` (in progress,
  // same wave count, score and schedule), so of two reports computed from the same state one applies. True when it
  // applied.
  bool advance_mission(const mission_t& seen, std::uint8_t result, std::uint8_t current_wave, std::uint8_t clear_rank,
                       std::uint32_t total_score, std::int64_t end_date, std::int64_t next_wave_date);
  // Whether the mission already has a wave row with these reported dates, result and score: a report that arrives
  // again.
  bool has_wave(std::uint64_t mission_id, const wave_result_t& wave_result);
  // The player's missions and their waves.
  void delete_player_missions(std::uint64_t player_id);

  // The history forms: "unique_id", "mission_id", "start_date", "end_date", "total_score", "result",
  // "current_wave" (0 sent as 1), "clear_rank"; and of a wave "wave" (stored + 1), "total_score", "result",
  // "start_date", "end_date", the 29 params and the three lists.
  void mission_to_json(const mission_t& mission, nlohmann::json& out);
  void wave_to_json(const wave_t& wave, nlohmann::json& out);

  // Reward pools (resources/data/base_defense_reward_pools.json): six rank tiers per mission, best first.
  struct reward_entry_t
  {
    std::uint8_t category = 0;
    std::uint32_t code = 0;
    std::uint32_t min_count = 0;
    std::uint32_t max_count = 0;

    static constexpr auto fields()
    {
      using utils::json_read::field;
      using r = reward_entry_t;
      return std::tuple{field("category", &r::category), field("code", &r::code),
                        field("min_count", &r::min_count), field("max_count", &r::max_count)};
    }
  };

  struct rank_reward_t
  {
    std::uint32_t energy = 0;
    std::uint32_t event_points = 0;
    std::uint32_t min_rewards = 0;
    std::uint32_t max_rewards = 0;
    std::vector<std::uint32_t> recipe_list;
    std::vector<reward_entry_t> rewards;

    // Every key optional, other keys skipped, numbers whole and within their field.
    static constexpr auto fields()
    {
      using utils::json_read::field;
      using r = rank_reward_t;
      return std::tuple{field("energy", &r::energy),           field("event_points", &r::event_points),
                        field("min_rewards", &r::min_rewards), field("max_rewards", &r::max_rewards),
                        field("recipe_list", &r::recipe_list), field("rewards", &r::rewards)};
    }
  };

  constexpr std::size_t rank_tier_count = 6;

  struct reward_pool_t
  {
    std::uint32_t mission_code = 0;
    std::array<rank_reward_t, rank_tier_count> rank_rewards;
  };

  using reward_pools_t = std::unordered_map<std::uint32_t, reward_pool_t>;

  // Reads a pools document; throws "failed to parse reward pool list (mission_code)" or "(rank_rewards)" (a tier
  // of the wrong form, fewer than six tiers, or a reversed range: min above max), or the JSON library's type error
  // for an element that is not an object. Of a repeated mission code the first pool counts.
  reward_pools_t parse_reward_pools(const nlohmann::json& document);
  // The pools of resource 205 (the file in the working directory, else the built-in copy).
  reward_pools_t load_reward_pools();
  // The pools read once on first use and kept.
  const reward_pools_t& get_reward_pools();

  struct drawn_reward_t
  {
    std::uint32_t tier = 0;
    game::item_t item{};
  };

  // The rewards of a mission finished at rank `first_tier`: every tier from it down to the last, each its energy,
  // its recipes and its random picks, shuffled together; event_points becomes the points of the first tier. A
  // mission without a pool draws nothing and leaves event_points alone.
  std::vector<drawn_reward_t> draw_rewards(const reward_pools_t& pools, const game::defense_mission_settings_t& settings,
                                           std::uint8_t first_tier, std::uint32_t& event_points);
}
