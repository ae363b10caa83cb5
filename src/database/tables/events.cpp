// The running_events rows and the state machine that moves the open event on during the database thread's
// passes; the current-event cache that dates the open event's information entry.
#include "database/tables/events.hpp"

#include <chrono>

#include <fmt/format.h>

#include "database/tables/rankings.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "utils/log.hpp"

namespace database::events
{
  namespace
  {
    const table_registration<table> registration(3);

    // A running event with fewer seconds than this left finishes.
    constexpr std::int64_t finish_margin_s = 8 * 3600;
    constexpr auto ranking_refresh_interval = std::chrono::seconds(600);
    // Bounds the work of one pass; the remaining entries wait for the following passes.
    constexpr std::uint32_t ranking_batch = 128;

    // Guards current_event only. last_ranking_refresh is used without a lock, so update_events
    // must not run on two threads at once.
    std::mutex current_event_mutex;
    std::optional<running_event_t> current_event;
    std::optional<utils::clock::system_time> last_ranking_refresh;
  }

  // On an unknown type params is left as it was and the caller has to handle false; the settings
  // are loaded here if they were not before.
  bool running_event_t::find_params()
  {
    auto found = get_event_settings().find(event_type);
    if (!found)
    {
      return false;
    }
    params = std::move(found);
    return true;
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.running_events.create");
    db.execute_query("zokwt.event_rewards.create");
    db.execute_query("zokwt.event_rewards.add_user_index");
    // Loads the settings during set-up, so a broken file throws here rather than in a later pass.
    get_event_settings();
  }

  void table::run_tasks(database_container& db)
  {
    update_events(db);
  }

  std::optional<running_event_t> read_open_event(database_container& db)
  {
    // If several rows are open, the lowest id is served, and the others wait until it is dead.
    auto q = db.query("SELECT event_id, event_type, event_state, start_date, end_date FROM running_events "
                      "WHERE event_state <> 3 ORDER BY event_id LIMIT 1");
    if (!q.next())
    {
      return std::nullopt;
    }
    running_event_t e;
    e.event_id = q.get<std::uint64_t>(0);
    e.event_type = q.get<std::string>(1);
    e.event_state = q.get<std::uint32_t>(2);
    e.start_date = to_unix_seconds(q.get<datetime>(3));
    e.end_date = to_unix_seconds(q.get<datetime>(4));
    return e;
  }

  // Reads the database on each call and leaves the cache alone; get_current_event is the
  // counterpart without a query.
  std::optional<running_event_t> get_running_event()
  {
    auto event = access([](database_container& db) { return read_open_event(db); });
    if (!event || !event->find_params())
    {
      return std::nullopt;
    }
    return event;
  }

  std::uint64_t add_running_event(database_container& db, const std::string_view event_type,
                                  const utils::clock::system_time start, const utils::clock::system_time end)
  {
    // event_state is not listed, so the new row takes the column's default.
    return db.exec("INSERT INTO running_events (start_date, end_date, event_type) VALUES (?, ?, ?)", start, end,
                   event_type)
      .last_insert_id;
  }

  // Writes the state without checking the step; the order of states is kept by update_events.
  void set_event_state(database_container& db, const std::uint64_t event_id, const std::uint32_t state)
  {
    db.exec("UPDATE running_events SET event_state = ? WHERE event_id = ?", state, event_id);
  }

  // Returns a copy made under the lock, so a reader may keep it while the cache changes. The
  // params object itself is shared.
  std::optional<running_event_t> get_current_event()
  {
    const std::lock_guard lock(current_event_mutex);
    return current_event;
  }

  void set_current_event(const running_event_t& event)
  {
    const std::lock_guard lock(current_event_mutex);
    // Only the id is compared, so the cached event_state stays as it was when the event was first
    // stored. Take the state from the row, not from here.
    if (!current_event || current_event->event_id != event.event_id)
    {
      current_event = event;
      console::print(4, "[events] set current event: \"%s\"\n", event.event_type.c_str());
    }
  }

  void clear_current_event()
  {
    const std::lock_guard lock(current_event_mutex);
    current_event.reset();
  }

  bool is_current_event_info(const game::information::information_t& entry)
  {
    const std::lock_guard lock(current_event_mutex);
    return current_event && current_event->params && current_event->params->info_id == entry.info_id;
  }

  // Tests the same condition as is_current_event_info, but takes the lock separately, so the cache
  // may change between the two calls; 0 then stands for no date.
  std::int64_t get_current_event_info_date(const game::information::information_t& entry)
  {
    const std::lock_guard lock(current_event_mutex);
    return current_event && current_event->params && current_event->params->info_id == entry.info_id
             ? current_event->start_date
             : 0;
  }

  std::string format_event_date(const std::int64_t seconds)
  {
    const std::chrono::sys_seconds t{std::chrono::seconds(seconds)};
    // Rounds down to the day, which keeps the time of day positive before 1970 too. 90060 seconds
    // give day 1 and 01:01, so "1970/01/02 01:01"; leftover seconds are dropped.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{t - day};
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                       hms.hours().count(), hms.minutes().count());
  }

  // False means that nothing is left to pay, either because the event has no ranking or because no
  // unrewarded entry was found. update_events relies on this before it retires the event.
  bool grant_ranking_rewards(const running_event_t& event)
  {
    if (!event.params || event.params->enable_ranking == 0)
    {
      return false;
    }
    // Paid entries leave state 0, so the next pass finds the next batch: 300 entries take passes
    // of 128, 128 and 44, and a fourth returns false.
    const auto entries = rankings::get_entries_by_state(0, 0, ranking_batch);
    for (const auto& entry : entries)
    {
      // An entry's reward rows and its rewarded mark commit together, so a failed pass pays nobody twice.
      access([&](database_container& db) {
        transaction tx(db);
        for (const auto& r : event.params->reward_ranking_list)
        {
          // Ranges that overlap each add a row for the same entry.
          if (r.start_rank <= entry.player_rank && entry.player_rank <= r.end_rank)
          {
            add_event_reward(event.event_id, entry.f_user_id, reward_type::ranking, r.reward_id, false);
          }
        }
        // Set even when no range matched; otherwise such an entry would come back in each batch
        // and the event could never retire.
        rankings::set_entry_state(entry.ranking_id, 1);
        tx.commit();
      });
    }
    return !entries.empty();
  }

  void update_events(database_container& db)
  {
    auto event = read_open_event(db);
    if (!event)
    {
      clear_current_event();
      const auto rotation = get_rotation_event();
      if (!rotation)
      {
        return;
      }
      // The row gets the slot's bounds, not the present time, so an event created in mid-slot
      // still ends on the calendar. It is started by a later pass.
      add_running_event(db, rotation->params->name, from_unix_seconds(rotation->start_date),
                        from_unix_seconds(rotation->end_date));
      console::print(4, "[events] creating event instance for event type \"%s\"\n", rotation->params->name.c_str());
      return;
    }

    if (!event->find_params())
    {
      // The settings no longer know this event; retiring it lets the present slot's event start.
      set_event_state(db, event->event_id, state_dead);
      console::print(3, "[events] event type \"%s\" is not in the settings: event state changed: DEAD\n",
                     event->event_type.c_str());
      return;
    }

    set_current_event(*event);
    const auto now = utils::clock::now();
    const auto now_s = to_unix_seconds(now);
    switch (event->event_state)
    {
    case state_new: {
      // The resets and the start commit together, so a failed start is simply tried again.
      transaction tx(db);
      // Points and ranking entries of the event before are kept until this start, so its finished
      // state could still read the ranking.
      users::reset_event_points();
      rankings::reset_entries(0);
      set_event_state(db, event->event_id, state_running);
      tx.commit();
      console::print(4, "[events] event state changed: RUNNING\n");
      break;
    }
    case state_running:
      // With exactly 28800 seconds left the event still runs, with 28799 it finishes. Past the end
      // the difference is negative, which finishes it too.
      if (event->end_date - now_s < finish_margin_s)
      {
        set_event_state(db, event->event_id, state_finished);
        console::print(4, "[events] event state changed: FINISHED\n");
      }
      else if (event->params->enable_ranking != 0 &&
               (!last_ranking_refresh || now - *last_ranking_refresh > ranking_refresh_interval))
      {
        // Noted before the refresh, so a refresh that throws is tried again after the interval and
        // not on the very next pass.
        last_ranking_refresh = now;
        rankings::refresh(0);
      }
      break;
    case state_finished:
      // The grant comes first and runs on each pass, and unpaid entries hold the event open even
      // past its end. Waiting for end_date matters as well: retired earlier, the rotation would
      // create the same slot's event a second time.
      if (!grant_ranking_rewards(*event) && now_s >= event->end_date)
      {
        set_event_state(db, event->event_id, state_dead);
        console::print(4, "[events] event state changed: DEAD\n");
      }
      break;
    // Dead rows are filtered out by read_open_event, so only a state outside the enum would get
    // here, and it is left unchanged.
    default:
      break;
    }
  }

  void reset_state_for_tests()
  {
    last_ranking_refresh.reset();
    clear_current_event();
  }
}
