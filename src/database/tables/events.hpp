#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/information.hpp"
#include "game/item.hpp"
#include "utils/clock.hpp"
#include "utils/string.hpp"

// The timed events: their settings (event_settings.json), the rotation that picks the event of the present slot,
// the running_events rows that an event passes through (0 new, 1 running, 2 finished, 3 dead), the event_rewards
// rows a user earned, and the state machine that moves the open event on the database thread's passes.
namespace database::events
{
  struct border_reward_t
  {
    std::uint64_t reward_id = 0;
    std::uint32_t border_point = 0;
    game::item_t item_info{};
  };

  struct catalog_reward_t
  {
    std::uint64_t reward_id = 0;
    std::uint32_t price_point = 0;
    // Purchases per user and event; 0: no limit.
    std::uint32_t purchase_limit = 0;
    game::item_t item_info{};
  };

  struct ranking_reward_t
  {
    std::uint64_t reward_id = 0;
    std::uint32_t start_rank = 0;
    std::uint32_t end_rank = 0;
    std::vector<game::item_t> item_info;
  };

  struct event_params_t
  {
    std::string name;
    std::uint8_t enable_border = 0;
    std::uint8_t enable_catalog = 0;
    std::uint8_t enable_ranking = 0;
    std::string event_name;
    // 700 + the event's position in the file.
    std::uint32_t info_id = 0;
    std::string info_title;
    std::string info_text;
    std::vector<std::uint32_t> bp_mission_list;
    std::vector<border_reward_t> reward_border_list;
    std::vector<catalog_reward_t> reward_catalog_list;
    std::vector<ranking_reward_t> reward_ranking_list;

    bool has_bp_mission(std::uint32_t mission_id) const;
    const catalog_reward_t* find_catalog_reward(std::uint64_t reward_id) const;
    const ranking_reward_t* find_ranking_reward(std::uint64_t reward_id) const;
  };

  struct event_settings_t
  {
    std::uint32_t event_duration = 0; // days
    std::vector<std::shared_ptr<event_params_t>> event_list;
    std::unordered_map<std::string, std::shared_ptr<event_params_t>, utils::string::fnv1a_hash, std::equal_to<>>
      event_type_map;
    std::vector<std::string> event_rotation;
    std::vector<std::shared_ptr<event_params_t>> event_rotation_linked;

    // The event of a name, or null.
    std::shared_ptr<event_params_t> find(std::string_view name) const;
  };

  // Reads and checks the settings file (resource 216), adds each event's information entry (info ids 700 and up)
  // and registers the message variables "event_start" and "event_end". Throws "[events] failed to parse
  // settings" (not readable, a wrong kind or range, a null event, an event_duration of 0), "[events] duplicate
  // event type name \"{}\"", "[events] duplicate reward id {}" or "[events] unknown event \"{}\" in rotation".
  event_settings_t load_event_settings();
  // The settings, loaded on the first call; a failed load throws and the next call tries again.
  const event_settings_t& get_event_settings();

  struct rotation_event_t
  {
    std::int64_t start_date = 0; // Unix seconds
    std::int64_t end_date = 0;
    std::shared_ptr<event_params_t> params;
  };

  // The event that the calendar puts at `now`: slots of event_duration days from reference_time take the
  // rotation's events in turn (before reference_time the slots count backwards). Empty without a rotation.
  std::optional<rotation_event_t> get_rotation_event(const event_settings_t& settings, std::int64_t reference_time,
                                                     utils::clock::system_time now);
  std::optional<rotation_event_t> get_rotation_event();

  enum event_state : std::uint32_t
  {
    state_new = 0,
    state_running = 1,
    state_finished = 2,
    state_dead = 3,
  };

  enum class reward_type : std::uint8_t
  {
    border = 1,
    catalog = 2,
    ranking = 3,
  };

  // One running_events row; params is attached by find_params.
  struct running_event_t
  {
    std::uint64_t event_id = 0;
    std::string event_type;
    std::uint32_t event_state = 0;
    std::int64_t start_date = 0; // Unix seconds
    std::int64_t end_date = 0;
    std::shared_ptr<event_params_t> params;

    bool find_params();
  };

  // One event_rewards row with the type of its event.
  struct event_reward_t
  {
    std::uint64_t event_reward_id = 0;
    std::uint64_t event_id = 0;
    std::string event_type;
    std::uint64_t user_id = 0;
    reward_type type = reward_type::border;
    std::uint64_t reward_id = 0;
    bool acquired = false;
    std::int64_t create_date = 0; // Unix seconds
  };

  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
    void run_tasks(database_container& db) override;
  };

  // The open event (the oldest row not dead) with its settings; empty when none is open or its type is unknown.
  std::optional<running_event_t> get_running_event();
  // The open row as stored, params empty.
  std::optional<running_event_t> read_open_event(database_container& db);
  std::uint64_t add_running_event(database_container& db, std::string_view event_type,
                                  utils::clock::system_time start, utils::clock::system_time end);
  void set_event_state(database_container& db, std::uint64_t event_id, std::uint32_t state);

  // Reward rows. Every statement binds its values.
  std::uint64_t add_event_reward(std::uint64_t event_id, std::uint64_t user_id, reward_type type,
                                 std::uint64_t reward_id, bool acquired);
  // Claims one more acquired row of a reward while the user has fewer than `limit` acquired rows of it (0: no
  // limit) in one conditional statement; false when the limit is reached. Run inside the grant's transaction.
  bool claim_reward(std::uint64_t event_id, std::uint64_t user_id, reward_type type, std::uint64_t reward_id,
                    std::uint64_t limit);
  std::uint64_t count_acquired_rewards(std::uint64_t event_id, std::uint64_t user_id, reward_type type,
                                       std::uint64_t reward_id);
  // Rows of one event and type per reward id, acquired or not.
  std::unordered_map<std::uint64_t, std::uint64_t> get_reward_counts(std::uint64_t event_id, std::uint64_t user_id,
                                                                     reward_type type);
  std::vector<event_reward_t> get_acquired_rewards(std::uint64_t event_id, std::uint64_t user_id);
  // The user's rows not yet acquired that belong to other events than event_id.
  std::vector<event_reward_t> get_unacquired_rewards(std::uint64_t event_id, std::uint64_t user_id);
  // Marks one unacquired row acquired: true when this call did (a row is paid once).
  bool claim_unacquired_reward(std::uint64_t event_reward_id);
  std::uint64_t delete_user_rewards(std::uint64_t user_id);

  // The current-event cache that the database thread keeps for readers that must not query the database.
  std::optional<running_event_t> get_current_event();
  // Puts the event into the cache when the cache holds another event (or none).
  void set_current_event(const running_event_t& event);
  void clear_current_event();

  // Visibility and date of an event's information entry: shown, and dated by the cached event's start, while
  // its event is the cached one.
  bool is_current_event_info(const game::information::information_t& entry);
  std::int64_t get_current_event_info_date(const game::information::information_t& entry);
  // "%Y/%m/%d %H:%M" in UTC.
  std::string format_event_date(std::int64_t seconds);

  // One pass of the state machine: creates the event of the present slot when none is open, or moves the open
  // event at most one state forward (resets at the start, the ranking refresh every 600 s while it runs, the
  // ranking reward batches once it finished, retired at its end date).
  void update_events(database_container& db);
  // Writes ranking rewards for up to 128 unrewarded type-0 ranking entries; true when a batch was processed.
  bool grant_ranking_rewards(const running_event_t& event);
  // Tests only: forgets the time of the last ranking refresh and the cached event.
  void reset_state_for_tests();

  // The event's part of the event information reply (dates, ids and the user's values zero; the caller fills them).
  void event_to_json(const event_params_t& params, nlohmann::json& out);
}
