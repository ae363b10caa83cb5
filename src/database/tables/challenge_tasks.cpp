/*
 * Chooses the daily and weekly tasks on offer from a settings resource and stores the players'
 * orders of those tasks. The choice depends only on the settings, the day number and the reference
 * time, so it needs no table. current_tasks keeps the picked list and picks anew when the day
 * changes. get_task_list lays a player's unexpired orders over that list, and update_progress
 * writes reported progress back to the orders. Orders point to tasks by task id, so the two sides
 * meet only through that number.
 */
#include "database/tables/challenge_tasks.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "database/transaction.hpp"
#include "utils/config.hpp"
#include "utils/json_read.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"
#include "utils/time.hpp"

namespace database::challenge_tasks
{
  namespace
  {
    const table_registration<table> registration(2);

    constexpr int settings_resource = 215;
    constexpr std::int64_t day_seconds = 86400;
    constexpr std::int64_t week_days = 7;

    using json = nlohmann::json;
    using utils::json_read::field;

    // The file's records; item objects are kept as JSON and read by the item reader afterwards.
    struct condition_record : condition_t
    {
      // The record inherits its members from condition_t and adds just the mapping from JSON
      // names, so load_settings can copy it straight into the plain type.
      static constexpr auto fields()
      {
        return std::tuple{field("target_code", &condition_record::target_code),
                          field("required", &condition_record::required),
                          field("target_lang", &condition_record::target_lang)};
      }
    };

    struct extra_record : extra_t
    {
      static constexpr auto fields()
      {
        return std::tuple{field("category", &extra_record::category), field("target", &extra_record::target)};
      }
    };

    // "term" and "expire_date" are read for their form only: the pick sets both.
    struct task_record
    {
      std::uint32_t category = 0;
      std::uint32_t require = 0;
      std::uint32_t id = 0;
      std::uint32_t info_id = 0;
      std::uint32_t name_id = 0;
      std::uint32_t target = 0;
      std::uint32_t term = 0;
      std::int64_t expire_date = 0;
      std::vector<condition_record> condition_list;
      std::vector<extra_record> extra_list;
      // Pointers into the parsed document, which must therefore outlive this record.
      std::vector<const json*> reward_list;

      static constexpr auto fields()
      {
        return std::tuple{field("category", &task_record::category),
                          field("require", &task_record::require),
                          field("id", &task_record::id),
                          field("info_id", &task_record::info_id),
                          field("name_id", &task_record::name_id),
                          field("target", &task_record::target),
                          field("term", &task_record::term),
                          field("expire_date", &task_record::expire_date),
                          field("condition_list", &task_record::condition_list),
                          field("extra_list", &task_record::extra_list),
                          field("reward_list", &task_record::reward_list)};
      }
    };

    struct settings_record
    {
      std::uint64_t daily_task_count = 0;
      std::uint64_t weekly_task_count = 0;
      std::vector<task_record> task_list;

      static constexpr auto fields()
      {
        return std::tuple{field("daily_task_count", &settings_record::daily_task_count),
                          field("weekly_task_count", &settings_record::weekly_task_count),
                          field("task_list", &settings_record::task_list)};
      }
    };

    // One entry of the progress report. The id is a task id, matched with an order's task_id and
    // not with its task_order_id.
    struct order_progress_t
    {
      std::uint32_t id = 0;
      std::uint32_t progress = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("id", &order_progress_t::id), field("progress", &order_progress_t::progress)};
      }
    };

    // Ends loading for a malformed document and for an unreadable reward alike, so a caller gets
    // complete settings or an exception, never a partial list.
    [[noreturn]] void parse_failure()
    {
      throw std::runtime_error("[challenge tasks] failed to parse settings");
    }

    // Division rounded down, where C++ rounds toward zero: -1 / 7 is 0 with remainder -1, which is
    // corrected to -1. Exact quotients such as -7 / 7 stay as they are. The divisor must not be 0.
    std::int64_t floor_div(const std::int64_t a, const std::int64_t b)
    {
      const auto q = a / b;
      return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }

    // order_from_row reads these columns by position, so a change of their order has to be made in
    // both places.
    constexpr std::string_view order_columns =
      "challenge_task_orders.task_order_id, challenge_task_orders.f_player_id, challenge_task_orders.task_id, "
      "challenge_task_orders.is_complete, challenge_task_orders.progress, challenge_task_orders.expire_date";

    task_order_t order_from_row(const result& row)
    {
      task_order_t order;
      order.task_order_id = row.get<std::uint64_t>(0);
      order.f_player_id = row.get<std::uint64_t>(1);
      order.task_id = row.get<std::uint32_t>(2);
      order.is_complete = row.get<bool>(3);
      order.progress = row.get<std::uint32_t>(4);
      order.expire_date = row.get<datetime>(5);
      return order;
    }

    // Every task with the state of the player's first open order of it.
    void order_to_json(json& task_list, const std::vector<task_order_t>& orders, const std::vector<task_t>& tasks)
    {
      for (const auto& task : tasks)
      {
        auto& entry = task_list.emplace_back(json::object());
        task_to_json(task, entry);
        const auto order = std::find_if(orders.begin(), orders.end(),
                                        [&](const task_order_t& o) { return o.task_id == task.id; });
        // task_to_json has already written zeros for the state, so a task without an order keeps
        // them. An order that is not complete counts as in progress.
        if (order != orders.end())
        {
          entry["is_complete"] = order->is_complete;
          entry["is_progress"] = !order->is_complete;
          entry["is_new"] = 0;
          entry["progress"] = order->progress;
        }
      }
    }
  }

  std::int64_t day_start(const std::int64_t reference_time, const std::int64_t day)
  {
    // Worked out in 128 bits because the product with 86400 can exceed 64 bits for extreme days;
    // the result is then clamped to the 64-bit range. With reference time 1000, day 2 starts at
    // 1000 + 172800 = 173800. Negative days lie before the reference time.
    const auto s = static_cast<__int128>(reference_time) + static_cast<__int128>(day) * day_seconds;
    return static_cast<std::int64_t>(std::clamp<__int128>(s, std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()));
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.challenge_task_orders.create");
    // Using the list here has today's tasks picked during the creation pass, before a player asks
    // for them.
    static current_tasks copy;
    copy.use([](const std::vector<task_t>& tasks) {
      console::print(4, "[challenge tasks] prepared %lli tasks\n", static_cast<long long>(tasks.size()));
    });
  }

  settings_t load_settings()
  {
    // Has to stay alive until the end of the function, since the reward pointers in the record
    // refer to its nodes.
    const auto document = utils::resources::load_json_resource(settings_resource);
    settings_record r;
    if (!utils::json_read::read_record(document, r))
    {
      parse_failure();
    }

    settings_t settings;
    settings.daily_task_count = r.daily_task_count;
    settings.weekly_task_count = r.weekly_task_count;
    settings.task_list.reserve(r.task_list.size());
    for (const auto& t : r.task_list)
    {
      auto& task = settings.task_list.emplace_back();
      task.category = t.category;
      task.require = t.require;
      task.id = t.id;
      task.info_id = t.info_id;
      task.name_id = t.name_id;
      task.target = t.target;
      // Copies the base part of each record and leaves the JSON mapping behind.
      task.condition_list.assign(t.condition_list.begin(), t.condition_list.end());
      task.extra_list.assign(t.extra_list.begin(), t.extra_list.end());
      for (const auto* value : t.reward_list)
      {
        // Starts zeroed for each reward, so nothing carries over from the previous item.
        game::item_t item{};
        if (game::read_item_json(item, *value) != game::read_error::none)
        {
          parse_failure();
        }
        task.reward_list.push_back(item);
      }
    }
    return settings;
  }

  // Cuts the task list into blocks of 7 x daily + weekly tasks and uses one block per week: first
  // seven daily slices, then the weekly tasks. With 3 daily, 2 weekly and 50 tasks, a block has 23
  // tasks and there are 2 blocks. Day 17 is weekday 3 of week 2, which uses block 0 again, so it
  // offers the tasks at indexes 9 to 11 and, for the week, 21 and 22.
  void pick_tasks(const settings_t& settings, const std::int64_t day, const std::int64_t reference_time,
                  std::vector<task_t>& tasks)
  {
    tasks.clear();
    const auto daily = settings.daily_task_count;
    const auto weekly = settings.weekly_task_count;
    const auto count = settings.task_list.size();
    // Computed in 128 bits so that a huge daily count cannot wrap around to a small block and pass
    // the check below.
    const auto block = static_cast<unsigned __int128>(daily) * week_days + weekly;
    // Rules out a division by zero further down and ensures at least one whole block. It also
    // bounds both counts by the list size, which keeps the casts and the reserve calls in range.
    if (block == 0 || block > count)
    {
      console::print(3,
                     "[challenge tasks] %zu tasks hold no whole block of 7 x daily_task_count + "
                     "weekly_task_count tasks: no task is offered\n",
                     count);
      return;
    }

    // Floor division: the days before reference_time belong to the weeks before it.
    const auto week = floor_div(day, week_days);
    // Lies between 0 and 6 even before the reference time: day -1 belongs to week -1 and is its
    // weekday 6.
    const auto weekday = static_cast<std::uint64_t>(day - week * week_days);
    const auto block_size = static_cast<std::uint64_t>(block);
    // Tasks after the last whole block are not offered: of 50 tasks in blocks of 23, the last 4
    // are left out.
    const auto blocks = static_cast<std::int64_t>(count / block_size);
    // The week modulo the number of blocks, never negative, so the blocks repeat in turn. With 2
    // blocks, week -1 gives -1 - (-1 x 2) = 1, the second block.
    const auto base = static_cast<std::uint64_t>(week - floor_div(week, blocks) * blocks) * block_size;
    // Tasks expire when the next period starts: on day 17 the daily ones at the start of day 18,
    // the weekly ones at the start of day 21.
    const auto day_expiry = day_start(reference_time, day + 1);
    const auto week_expiry = day_start(reference_time, (week + 1) * week_days);

    // Shared by both offers below, so a task id that the settings list twice is offered once. The
    // result can then hold fewer than daily + weekly tasks.
    std::unordered_set<std::uint32_t> picked;
    picked.reserve(daily + weekly);
    tasks.reserve(daily + weekly);
    const auto offer = [&](const std::uint64_t first, const std::uint64_t n, const std::uint32_t term,
                           const std::int64_t expire_date) {
      // Needs no bounds check, because both ranges lie inside one whole block.
      for (auto i = first; i < first + n; ++i)
      {
        const auto& task = settings.task_list[i];
        if (picked.insert(task.id).second)
        {
          auto& offered = tasks.emplace_back(task);
          offered.term = term;
          offered.expire_date = expire_date;
        }
      }
    };
    // Daily tasks go first, with term 0, so an id found in both parts is offered as a daily task
    // and not again with term 1.
    offer(base + weekday * daily, daily, 0, day_expiry);
    offer(base + week_days * daily, weekly, 1, week_expiry);
  }

  void pick_tasks(std::vector<task_t>& tasks, const std::int64_t day)
  {
    // The other overload clears the list too, but it runs only after load_settings, which can
    // throw. Clearing here keeps the previous day's tasks from surviving such a failure.
    tasks.clear();
    pick_tasks(load_settings(), day, config::get().vars.reference_time, tasks);
  }

  void pick_tasks(std::vector<task_t>& tasks)
  {
    pick_tasks(tasks, utils::time::days_since_reference_time());
  }

  void task_to_json(const task_t& task, json& obj)
  {
    obj["category"] = task.category;
    obj["require"] = task.require;
    obj["id"] = task.id;
    obj["info_id"] = task.info_id;
    obj["name_id"] = task.name_id;
    obj["target"] = task.target;
    obj["term"] = task.term;
    obj["expire_date"] = task.expire_date;
    // Defaults for a task that the player has no order of; order_to_json overwrites them when
    // there is one.
    for (const auto* key : {"is_progress", "is_new", "is_complete", "progress"})
    {
      obj[key] = std::int64_t{0};
    }

    // Set to an array before the loop, so that a task without conditions gives an empty array and
    // not null. The two lists below do the same.
    auto& conditions = obj["condition_list"] = json::array();
    for (const auto& c : task.condition_list)
    {
      conditions.push_back(
        {{"target_code", c.target_code}, {"required", c.required}, {"target_lang", c.target_lang}, {"progress", 0}});
    }
    auto& extras = obj["extra_list"] = json::array();
    for (const auto& e : task.extra_list)
    {
      extras.push_back({{"category", e.category}, {"target", e.target}});
    }
    auto& rewards = obj["reward_list"] = json::array();
    for (const auto& item : task.reward_list)
    {
      game::item_to_json(item, rewards.emplace_back());
    }
  }

  void current_tasks::refresh()
  {
    // Read once, so that the day stored afterwards is the day picked for even when midnight passes
    // in between.
    const auto day = utils::time::days_since_reference_time();
    if (day_ != day)
    {
      // A failed pick leaves the list empty and the day as it was, so the next use tries again.
      pick_tasks(tasks_, day);
      day_ = day;
    }
  }

  // Looks for an order that has not expired. A completed order still counts until its expiry, so
  // the caller has to look at is_complete.
  std::optional<task_order_t> find_order(const std::uint64_t player_id, const std::uint32_t task_id)
  {
    static const auto sql = fmt::format(
      "SELECT {} FROM challenge_task_orders WHERE (challenge_task_orders.f_player_id = ?) AND "
      "(challenge_task_orders.task_id = ?) AND (challenge_task_orders.expire_date > ?)",
      order_columns);
    return access([&](database_container& db) -> std::optional<task_order_t> {
      auto rows = db.query(sql, player_id, task_id, utils::clock::now());
      if (!rows.next())
      {
        return std::nullopt;
      }
      return order_from_row(rows);
    });
  }

  std::vector<task_order_t> get_player_orders(const std::uint64_t player_id)
  {
    // The text is built once, as only the constant column list is formatted in; the player and the
    // time are bound for each query.
    static const auto sql = fmt::format(
      "SELECT {} FROM challenge_task_orders WHERE (challenge_task_orders.f_player_id = ?) AND "
      "(challenge_task_orders.expire_date > ?)",
      order_columns);
    std::vector<task_order_t> orders;
    access([&](database_container& db) {
      auto rows = db.query(sql, player_id, utils::clock::now());
      while (rows.next())
      {
        orders.push_back(order_from_row(rows));
      }
    });
    return orders;
  }

  std::uint64_t insert_order(const std::uint64_t player_id, const std::uint32_t task_id,
                             const utils::clock::system_time expire_date)
  {
    // The progress column is not named and so takes the table's default. The result is the
    // generated key, which the functions below take as task_order_id.
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO challenge_task_orders (f_player_id, task_id, is_complete, expire_date) VALUES (?, ?, 0, ?)",
              player_id, task_id, expire_date)
        .last_insert_id;
    });
  }

  bool delete_order(const std::uint64_t task_order_id)
  {
    // False when no order has this id.
    return access([&](database_container& db) {
      return db.exec("DELETE FROM challenge_task_orders WHERE (challenge_task_orders.task_order_id = ?)",
                     task_order_id)
               .affected_rows != 0;
    });
  }

  bool complete_order(const std::uint64_t task_order_id)
  {
    return access([&](database_container& db) {
      // The condition on is_complete lets an order be completed once: a repeated call changes no
      // row and returns false. When two calls compete, one of them gets true, so a one-time effect
      // can be tied to the result.
      return db.exec("UPDATE challenge_task_orders SET is_complete = 1 WHERE "
                     "(challenge_task_orders.task_order_id = ?) AND (challenge_task_orders.is_complete = 0)",
                     task_order_id)
               .affected_rows != 0;
    });
  }

  // Writes the value as given, whether or not the order is complete or expired. update_progress
  // ignores the result and leaves unchanged values out beforehand.
  bool set_order_progress(const std::uint64_t task_order_id, const std::uint32_t progress)
  {
    return access([&](database_container& db) {
      return db.exec("UPDATE challenge_task_orders SET progress = ? WHERE (challenge_task_orders.task_order_id = ?)",
                     progress, task_order_id)
               .affected_rows != 0;
    });
  }

  void delete_player_orders(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      db.exec("DELETE FROM challenge_task_orders WHERE (challenge_task_orders.f_player_id = ?)", player_id);
    });
  }

  void get_task_list(const std::uint64_t player_id, json& expired_list, json& task_list)
  {
    // Both outputs are replaced, whatever they held. The expired list is the same five zeros for
    // each player.
    expired_list = json::array({0, 0, 0, 0, 0});
    task_list = json::array();
    // Expired orders are not among these, so a task whose only order has run out is shown with
    // zeros again.
    const auto orders = get_player_orders(player_id);
    static current_tasks copy;
    copy.use([&](const std::vector<task_t>& tasks) { order_to_json(task_list, orders, tasks); });
  }

  // Takes a list of task ids with their new progress. For open orders of task 5 at progress 2 and
  // task 8 at 0, the entries 5 to 3, 5 to 4 and 8 to 0 leave one write: task 5 gets 4, and task 8
  // is dropped as unchanged.
  void update_progress(const std::uint64_t player_id, const json& order_progress_list)
  {
    if (!order_progress_list.is_array())
    {
      return;
    }
    // The player's open orders are read once, at the first readable entry; each order takes the last entry of
    // its task, and only the orders whose progress changes are written.
    std::optional<std::vector<task_order_t>> orders;
    // Runs parallel to the orders, index by index; an unset element means that nothing is to be
    // written for that order.
    std::vector<std::optional<std::uint32_t>> progress;
    for (const auto& element : order_progress_list)
    {
      order_progress_t entry;
      // One unreadable entry is skipped without losing the others.
      if (!utils::json_read::read_record(element, entry))
      {
        continue;
      }
      if (!orders)
      {
        orders = get_player_orders(player_id);
        progress.resize(orders->size());
      }
      const auto order = std::find_if(orders->begin(), orders->end(),
                                      [&](const task_order_t& o) { return o.task_id == entry.id; });
      // An entry for a task that the player has no open order of is ignored; no order is created
      // for it.
      if (order != orders->end())
      {
        progress[static_cast<std::size_t>(order - orders->begin())] = entry.progress;
      }
    }
    // Without a readable entry the orders were never fetched, but progress is then empty as well,
    // so the loop does not touch the unset optional.
    for (std::size_t i = 0; i < progress.size(); ++i)
    {
      // An unset element never equals a number, so only reported values that match the stored ones
      // are cleared.
      if (progress[i] == (*orders)[i].progress)
      {
        progress[i].reset();
      }
    }
    // Returns before a transaction is opened when there is nothing to write.
    if (std::none_of(progress.begin(), progress.end(), [](const auto& p) { return p.has_value(); }))
    {
      return;
    }
    access([&](database_container& db) {
      // Groups the updates of one report into a single commit.
      transaction tx(db);
      for (std::size_t i = 0; i < progress.size(); ++i)
      {
        if (progress[i])
        {
          set_order_progress((*orders)[i].task_order_id, *progress[i]);
        }
      }
      tx.commit();
    });
  }
}
