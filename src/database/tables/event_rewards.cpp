// The event_rewards rows: the rewards a user earned in an event, claimed within their limits and paid once.
#include "database/tables/events.hpp"

#include <fmt/format.h>

namespace database::events
{
  namespace
  {
    // Shared head of the two row queries below. The column order is a contract with read_rewards,
    // which reads by position, and the trailing space lets a WHERE follow directly. The inner join
    // leaves out a reward row whose running_events row is gone.
    constexpr std::string_view reward_columns =
      "SELECT event_rewards.event_reward_id, event_rewards.f_event_id, event_rewards.f_user_id, "
      "event_rewards.reward_type, event_rewards.reward_id, event_rewards.acquired, event_rewards.create_date, "
      "running_events.event_type FROM event_rewards INNER JOIN running_events ON event_rewards.f_event_id = "
      "running_events.event_id ";

    // Column indices follow reward_columns, so a column added or moved there has to be changed
    // here as well. A result without rows gives an empty vector.
    std::vector<event_reward_t> read_rewards(result q)
    {
      std::vector<event_reward_t> rows;
      while (q.next())
      {
        event_reward_t r;
        r.event_reward_id = q.get<std::uint64_t>(0);
        r.event_id = q.get<std::uint64_t>(1);
        r.user_id = q.get<std::uint64_t>(2);
        r.type = static_cast<reward_type>(q.get<std::uint8_t>(3));
        r.reward_id = q.get<std::uint64_t>(4);
        r.acquired = q.get<bool>(5);
        r.create_date = to_unix_seconds(q.get<datetime>(6));
        r.event_type = q.get<std::string>(7);
        rows.push_back(std::move(r));
      }
      return rows;
    }
  }

  // A plain insert with no look at existing rows, so repeated calls add further rows of the same
  // reward. With acquired false the row waits for claim_unacquired_reward. Returns the new row's
  // id.
  std::uint64_t add_event_reward(const std::uint64_t event_id, const std::uint64_t user_id, const reward_type type,
                                 const std::uint64_t reward_id, const bool acquired)
  {
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO event_rewards (f_event_id, f_user_id, reward_type, reward_id, acquired, create_date) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              event_id, user_id, type, reward_id, acquired, utils::clock::now())
        .last_insert_id;
    });
  }

  // With a limit of 3 and two acquired rows, 2 < 3 holds, one row is inserted and the result is
  // true; the next call compares 3 < 3, inserts nothing and returns false.
  bool claim_reward(const std::uint64_t event_id, const std::uint64_t user_id, const reward_type type,
                    const std::uint64_t reward_id, const std::uint64_t limit)
  {
    // Zero has to branch off here: in the statement below, n < 0 would hold for no count and
    // refuse each claim.
    if (limit == 0)
    {
      return add_event_reward(event_id, user_id, type, reward_id, true) != 0;
    }
    // The count is a derived table, so both backends read it before the insert writes.
    return access([&](database_container& db) {
      // COUNT without GROUP BY yields one row even when nothing matches, so a first claim sees n =
      // 0 rather than an empty source. The values bind in text order: five for the new row, four
      // for the count, then the limit.
      return db
               .exec("INSERT INTO event_rewards (f_event_id, f_user_id, reward_type, reward_id, acquired, "
                     "create_date) SELECT ?, ?, ?, ?, 1, ? FROM (SELECT COUNT(1) AS n FROM event_rewards WHERE "
                     "acquired = 1 AND f_event_id = ? AND f_user_id = ? AND reward_type = ? AND reward_id = ?) "
                     "AS claimed WHERE claimed.n < ?",
                     event_id, user_id, type, reward_id, utils::clock::now(), event_id, user_id, type, reward_id,
                     limit)
               .affected_rows == 1;
    });
  }

  // Counts the same rows that claim_reward holds against its limit; rows still waiting to be
  // acquired are left out.
  std::uint64_t count_acquired_rewards(const std::uint64_t event_id, const std::uint64_t user_id,
                                       const reward_type type, const std::uint64_t reward_id)
  {
    return access([&](database_container& db) {
      auto q = db.query("SELECT COUNT(1) FROM event_rewards WHERE acquired = 1 AND f_event_id = ? AND "
                        "f_user_id = ? AND reward_type = ? AND reward_id = ?",
                        event_id, user_id, type, reward_id);
      return q.next() ? q.get<std::uint64_t>(0) : 0;
    });
  }

  // A reward without rows has no key in the map, so a caller reads a missing id as 0.
  std::unordered_map<std::uint64_t, std::uint64_t> get_reward_counts(const std::uint64_t event_id,
                                                                     const std::uint64_t user_id,
                                                                     const reward_type type)
  {
    return access([&](database_container& db) {
      std::unordered_map<std::uint64_t, std::uint64_t> counts;
      // The user is bound before the event here, unlike in the neighbouring queries; keep the
      // arguments in step with the text.
      auto q = db.query("SELECT reward_id, COUNT(1) FROM event_rewards WHERE f_user_id = ? AND f_event_id = ? "
                        "AND reward_type = ? GROUP BY reward_id",
                        user_id, event_id, type);
      while (q.next())
      {
        counts[q.get<std::uint64_t>(0)] = q.get<std::uint64_t>(1);
      }
      return counts;
    });
  }

  std::vector<event_reward_t> get_acquired_rewards(const std::uint64_t event_id, const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      // Formatting inserts only the constant column list; the ids stay bound parameters.
      return read_rewards(db.query(fmt::format("{}WHERE event_rewards.f_event_id = ? AND event_rewards.acquired = 1 "
                                               "AND event_rewards.f_user_id = ? ORDER BY event_rewards.event_reward_id",
                                               reward_columns),
                                   event_id, user_id));
    });
  }

  std::vector<event_reward_t> get_unacquired_rewards(const std::uint64_t event_id, const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      // The event passed in is excluded, so ranking rewards written while it is finished turn up
      // here once the caller passes a different event id.
      return read_rewards(db.query(fmt::format("{}WHERE event_rewards.acquired = 0 AND event_rewards.f_event_id <> ? "
                                               "AND event_rewards.f_user_id = ? ORDER BY event_rewards.event_reward_id",
                                               reward_columns),
                                   event_id, user_id));
    });
  }

  // The acquired = 0 condition decides between competing calls: the first changes one row and gets
  // true, a later one matches none and gets false, as does an unknown id. Hand the reward out only
  // on true. The user is not compared, so the caller has to know whose row it is.
  bool claim_unacquired_reward(const std::uint64_t event_reward_id)
  {
    return access([&](database_container& db) {
      return db.exec("UPDATE event_rewards SET acquired = 1 WHERE event_reward_id = ? AND acquired = 0",
                     event_reward_id)
               .affected_rows == 1;
    });
  }

  // Removes the user's rows of every event, acquired or not, and returns how many there were; 0
  // when the user had none.
  std::uint64_t delete_user_rewards(const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      return db.exec("DELETE FROM event_rewards WHERE f_user_id = ?", user_id).affected_rows;
    });
  }
}
