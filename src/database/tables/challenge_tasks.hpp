#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/tables.hpp"
#include "game/item.hpp"
#include "utils/clock.hpp"

// Challenge tasks: the daily and weekly tasks that every player is offered, picked from the calendar and
// challenge_task_settings.json, and the orders of the players who took one on, with their progress.
//
// The tasks offered follow from the game day alone. The task list of the file is read as blocks of
// 7 x daily_task_count + weekly_task_count tasks: week n offers the weekly tasks of block n mod (whole blocks),
// and day k of the week the k-th group of daily tasks of that block. Days and weeks are counted from
// vars.reference_time with floor division, also before it.
namespace database::challenge_tasks
{
  class table final : public table_interface
  {
  public:
    // Creates the orders table and picks the tasks of the day ("[challenge tasks] prepared N tasks").
    void create(database_container& db) override;
  };

  struct condition_t
  {
    std::uint32_t target_code = 0;
    std::uint32_t required = 0;
    std::uint64_t target_lang = 0;
  };

  struct extra_t
  {
    std::uint8_t category = 0;
    std::uint32_t target = 0;
  };

  struct task_t
  {
    std::uint32_t category = 0;
    std::uint32_t require = 0;
    std::uint32_t id = 0;
    std::uint32_t info_id = 0;
    std::uint32_t name_id = 0;
    std::uint32_t target = 0;
    std::uint32_t term = 0;       // 0 daily, 1 weekly; set by the pick
    std::int64_t expire_date = 0; // Unix seconds: the next day or week boundary; set by the pick
    std::vector<condition_t> condition_list;
    std::vector<extra_t> extra_list;
    std::vector<game::item_t> reward_list;
  };

  struct settings_t
  {
    std::uint64_t daily_task_count = 0;
    std::uint64_t weekly_task_count = 0;
    std::vector<task_t> task_list; // file order: the schedule
  };

  // Unix seconds at which game day `day` (counted from reference_time) begins; week n begins with day 7 x n.
  std::int64_t day_start(std::int64_t reference_time, std::int64_t day);

  // Reads challenge_task_settings.json (resource 215) afresh. Throws "failed to load resource 215" for text that
  // is not JSON and "[challenge tasks] failed to parse settings" for a document of the wrong form (a wrong kind,
  // a sign, a fraction or a number out of its field's range, anywhere).
  settings_t load_settings();

  // The tasks offered on a game day: that day's daily tasks, then the week's weekly tasks, each group in file
  // order, a task id repeated within the pick offered once (at its first place). Daily tasks expire at the next
  // day boundary, weekly ones at the next week boundary. A file without one whole block offers nothing and says
  // so in the log.
  void pick_tasks(const settings_t& settings, std::int64_t day, std::int64_t reference_time,
                  std::vector<task_t>& tasks);
  // Reads the settings and picks for `day` (default: today) into `tasks`, which is left empty when the read
  // throws.
  void pick_tasks(std::vector<task_t>& tasks, std::int64_t day);
  void pick_tasks(std::vector<task_t>& tasks);

  // The client form of an offered task: its fields, the order state keys "is_progress", "is_new", "is_complete"
  // and "progress" (the integer 0) and the condition, extra and reward lists.
  void task_to_json(const task_t& task, nlohmann::json& obj);

  // A held copy of the tasks offered today, picked at its first use and again at its first use after each day
  // boundary (reading the settings file again then). Each user of the pick keeps its own. Any thread may use it:
  // callers take turns on its mutex, which is held while f runs.
  class current_tasks
  {
  public:
    // Calls f(tasks) with the lock held, after refreshing the copy; the exception of a failed pick reaches the
    // caller, and the next use picks again.
    template <typename F>
    decltype(auto) use(F&& f)
    {
      std::lock_guard lock(mutex_);
      refresh();
      return std::forward<F>(f)(std::as_const(tasks_));
    }

  private:
    void refresh();

    std::mutex mutex_;
    std::vector<task_t> tasks_;
    std::optional<std::int64_t> day_; // the game day of the last pick
  };

  // One row of challenge_task_orders: a player's order for a task, open until its expire_date.
  struct task_order_t
  {
    std::uint64_t task_order_id = 0;
    std::uint64_t f_player_id = 0;
    std::uint32_t task_id = 0;
    bool is_complete = false;
    std::uint32_t progress = 0;
    utils::clock::system_time expire_date{};
  };

  // Open (expiry strictly later than now) orders only.
  std::optional<task_order_t> find_order(std::uint64_t player_id, std::uint32_t task_id);
  std::vector<task_order_t> get_player_orders(std::uint64_t player_id);
  // A new open order with progress 0; the id of the row. A second order of the player for the same task and
  // expiry is refused by the table (an exception).
  std::uint64_t insert_order(std::uint64_t player_id, std::uint32_t task_id, utils::clock::system_time expire_date);
  bool delete_order(std::uint64_t task_order_id);
  // Marks an open order complete: true only for the call that changed it, so an order is completed once.
  bool complete_order(std::uint64_t task_order_id);
  bool set_order_progress(std::uint64_t task_order_id, std::uint32_t progress);
  // Every order of the player, expired ones too; it goes before the player row.
  void delete_player_orders(std::uint64_t player_id);

  // The client's lists: `expired_list` becomes [0,0,0,0,0] and `task_list` the tasks offered now, each with the
  // state of the player's open order of it ("is_complete" and "is_progress" booleans, "progress").
  void get_task_list(std::uint64_t player_id, nlohmann::json& expired_list, nlohmann::json& task_list);

  // Applies the client's "order_progress_list": for each readable entry {"id", "progress"} the progress of the
  // player's open order of that task is replaced (the last entry of a task counts). Entries that do not read and
  // tasks without an open order are skipped; anything that is not an array does nothing.
  void update_progress(std::uint64_t player_id, const nlohmann::json& order_progress_list);
}
