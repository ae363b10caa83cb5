#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/item.hpp"

namespace game
{
  struct coop_mission_info_t;
}

// Co-op missions: one `coop_missions` row per mission that a room owner starts (the room refers to it), with a
// `coop_mission_members` row per member of the room at the start, and one `coop_mission_results` row per result
// that a player reports. A result of a started mission counts once per player (a unique key on the mission and the
// player). The reward settings of a result (coop_mission_reward_settings.json) and the reward draws live here as
// well (coop_mission_rewards.cpp).
namespace database::coop_missions
{
  // Creates the tables and reads the reward settings, so that a bad settings file stops start-up (order 3: after
  // players, before the matching rooms that refer to started missions).
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // One result, or the best values of one mission code.
  struct best_result_t
  {
    std::uint8_t clear_rank = 0; // rank index; 0 is the best rank
    std::uint32_t iris_score = 0; // the joint score (column `score`)
    std::uint32_t mission_code = 0;
    std::uint32_t personal_score = 0;
    std::uint32_t rescue = 0; // read back: the low 8 bits
    std::uint32_t waves = 0;  // read back: the low 8 bits

    // Sets "clear_rank", "iris_score", "mission_code", "personal_score", "rescue" and "waves" of the object to the
    // fields as unsigned numbers; other keys stay.
    void to_json(nlohmann::json& out) const;
  };

  // One started mission.
  struct mission_t
  {
    std::uint64_t coop_mission_id = 0;
    std::uint64_t owner_player_id = 0;
    std::uint32_t mission_code = 0;
    std::uint32_t flag = 0;
  };

  // Records a started mission; its new id, which the room keeps.
  std::uint64_t add_mission(std::uint64_t owner_player_id, std::uint32_t mission_code, std::uint8_t flag);
  // Records the room's members as the mission's: the players whose result of it counts.
  void add_room_members(std::uint64_t coop_mission_id, std::uint64_t room_id);
  std::optional<mission_t> get_mission(std::uint64_t coop_mission_id);
  // The mission, when the player is one of its members.
  std::optional<mission_t> get_mission_of_member(std::uint64_t coop_mission_id, std::uint64_t player_id);

  // Stores a result of the player. With a started mission (coop_mission_id not 0) the result counts once: false,
  // and nothing stored, when the player has a result of that mission already. A result without a mission (a
  // restored one) is always stored.
  bool add_result(std::uint64_t player_id, std::uint8_t mission_type, const best_result_t& result,
                  std::uint64_t coop_mission_id = 0);
  bool has_result(std::uint64_t player_id, std::uint64_t coop_mission_id);
  // Per mission code of the player's results of that type: the lowest clear rank, and the highest of each other
  // value (taken one by one). In no set order; empty without results.
  std::vector<best_result_t> get_best_results(std::uint64_t player_id, std::uint8_t mission_type);
  // Deletes the player's results, its membership of missions, and the missions it started (rooms and other
  // players' results that refer to such a mission lose the reference), in one transaction.
  void delete_player_data(std::uint64_t player_id);

  // The reward settings (resource 217).
  struct reward_settings_t
  {
    struct rank_reward_t
    {
      std::uint32_t energy = 0;
      std::uint32_t event_points = 0;
    };

    struct reward_t
    {
      std::uint8_t category = 0; // game::item_t category
      std::uint32_t code = 0;
      std::uint32_t max = 0; // largest count drawn; 0 and 1 draw 1
    };

    // A personal reward pool: drawn when the personal score reaches `score`.
    struct reward_pool_t
    {
      std::uint32_t energy = 0;
      std::uint32_t score = 0;
      std::uint32_t min_rewards = 0;
      std::uint32_t max_rewards = 0;
      std::vector<reward_t> rewards;
    };

    // The rewards of one enemy level.
    struct level_t
    {
      std::uint32_t enemy_level = 0;
      std::vector<rank_reward_t> rank_rewards; // by rank index, 0 the best
      std::vector<reward_pool_t> personal_reward_pools;
    };

    std::uint32_t min_personal_score = 0;
    // From the highest enemy level down: the first entry at or below a mission's level is the mission's.
    std::vector<level_t> levels;
  };

  // One drawn reward: its rank index (0 for personal rewards) and the item.
  struct drawn_reward_t
  {
    std::uint32_t rank_index = 0;
    game::item_t item{};
  };

  // Reads the settings from their JSON: keys in any order, unknown keys skipped, missing ones 0 or empty, every
  // number a whole non-negative number within its field. Refused (std::runtime_error "[coop missions] failed to
  // parse reward settings") otherwise, and for a pool whose min_rewards exceeds max_rewards or that draws from an
  // empty reward list.
  reward_settings_t parse_reward_settings(const nlohmann::json& document);
  // The settings of resource 217, read on the first call (a failed read throws, and the next call tries again).
  const reward_settings_t& get_reward_settings();

  // The level entry of a mission's enemy level; null when the level lies below every entry.
  const reward_settings_t::level_t* find_level(const reward_settings_t& settings, std::uint32_t enemy_level);

  // Personal rewards: every pool of the level whose score the personal score reaches, in file order; per pool its
  // energy (when not 0), then min_rewards to max_rewards picks, each of a count from 1 to the entry's max.
  std::vector<drawn_reward_t> draw_personal_rewards(const reward_settings_t& settings, std::uint32_t enemy_level,
                                                    std::uint32_t personal_score);
  std::vector<drawn_reward_t> draw_personal_rewards(std::uint32_t enemy_level, std::uint32_t personal_score);

  // Rank rewards of the rank index reached and of every worse one: the items of the mission's reward generators
  // (rank by rank, line by line), then the energy of each rank. The event points of the rank reached go into
  // event_points, which stays as it was when that rank has no entry.
  std::vector<drawn_reward_t> draw_rank_rewards(const reward_settings_t& settings,
                                                const game::coop_mission_info_t& mission, std::uint32_t rank_index,
                                                std::uint32_t& event_points);
  std::vector<drawn_reward_t> draw_rank_rewards(const game::coop_mission_info_t& mission, std::uint32_t rank_index,
                                                std::uint32_t& event_points);
}
