/*
 * Keeps the records of which player sits in which room, from joining to removal. Joining and
 * reserving count the members with a locking read before they write. Removing one player runs in a
 * transaction that holds the room's row first, then deletes the membership and clears the room's
 * lock if that player had it. The periodic clean-up does the same for lapsed sessions room by
 * room, and frees the abandoned locks in one statement at its end.
 */
#include <chrono>
#include <string>
#include <vector>

#include "database/tables/matching.hpp"
#include "database/transaction.hpp"
#include "database/tables/users.hpp"

namespace database::matching
{
  namespace
  {
    // A holder whose membership of the room went no longer holds its lock.
    constexpr std::string_view free_abandoned_locks =
      "UPDATE matching_rooms SET lock_player_id = NULL WHERE lock_player_id IS NOT NULL "
      "AND NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_room_id = matching_rooms.room_id "
      "AND matching_members.f_player_id = matching_rooms.lock_player_id)";

    // Only members whose player is some user's current one are counted, the same join as in
    // get_room_members. The share lock reads the latest committed rows and lasts until the
    // transaction ends, so the count stays true up to a following write only if both run in one
    // transaction.
    std::uint64_t locked_member_count(database_container& db, const std::uint64_t room_id)
    {
      static const locking_read sql(
        "SELECT COUNT(1) FROM matching_members INNER JOIN users ON matching_members.f_player_id = "
        "users.current_player_id WHERE matching_members.f_room_id = ?",
        "LOCK IN SHARE MODE");
      auto q = db.query(sql.text(), room_id);
      return q.next() ? q.get<std::uint64_t>(0) : 0;
    }
  }

  std::uint64_t add_member(const std::uint64_t room_id, const std::uint64_t player_id,
                           const std::string_view member_data)
  {
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO matching_members (f_room_id, member_data, create_date, f_player_id) VALUES (?, ?, ?, ?)",
              room_id, member_data, utils::clock::now(), player_id)
        .last_insert_id;
    });
  }

  // With max_slot 4, three counted members let a fourth in, while four give room_full. Reserved
  // slots play no part in this check. An insert that yields id 0 is reported as not_added.
  join_result add_member_within(const std::uint64_t room_id, const std::uint64_t player_id,
                                const std::uint8_t max_slot)
  {
    return access([&](database_container& db) {
      if (locked_member_count(db, room_id) >= max_slot)
      {
        return join_result::room_full;
      }
      return add_member(room_id, player_id, "") == 0 ? join_result::not_added : join_result::joined;
    });
  }

  // With max_slot 4 and two members, reserving 2 makes 4 and is stored, while 3 makes 5 and
  // returns false, leaving the earlier reserve in place. The number replaces the old one instead
  // of adding to it. The sum is taken in 64 bits, so it cannot wrap like the 8-bit arguments.
  bool reserve_within(const std::uint64_t room_id, const std::uint8_t reserve_num, const std::uint8_t max_slot)
  {
    return access([&](database_container& db) {
      if (locked_member_count(db, room_id) + reserve_num > max_slot)
      {
        return false;
      }
      set_reserve_num(room_id, reserve_num);
      return true;
    });
  }

  bool is_member(const std::uint64_t room_id, const std::uint64_t player_id)
  {
    // A locking read, so that a membership committed after the transaction took its snapshot is
    // seen as well.
    static const locking_read sql(
      "SELECT 1 FROM matching_members WHERE matching_members.f_player_id = ? AND matching_members.f_room_id = ?",
      "LOCK IN SHARE MODE");
    return access([&](database_container& db) { return db.query(sql.text(), player_id, room_id).next(); });
  }

  std::vector<member_t> get_room_members(const std::uint64_t room_id)
  {
    return access([&](database_container& db) {
      std::vector<member_t> members;
      // The inner join leaves out members whose player is no longer any user's current one, so the
      // list can be shorter than the table's rows for the room. The reads below go by position and
      // must follow the order of this column list.
      auto q = db.query(
        "SELECT matching_members.member_id,matching_members.f_room_id,matching_members.f_player_id,"
        "matching_members.member_data,matching_members.migration_sequence,matching_members.create_date,"
        "users.account_id,users.user_id,users.ex_ip,users.ex_port FROM matching_members "
        "INNER JOIN users ON matching_members.f_player_id = users.current_player_id "
        "WHERE matching_members.f_room_id = ? ORDER BY matching_members.member_id",
        room_id);
      while (q.next())
      {
        auto& m = members.emplace_back();
        m.member_id = q.get<std::uint64_t>(0);
        m.f_room_id = q.get<std::uint64_t>(1);
        m.f_player_id = q.get<std::uint64_t>(2);
        m.member_data = q.get<std::string>(3);
        m.migration_sequence = static_cast<std::uint32_t>(q.get<std::uint64_t>(4));
        m.create_date = to_unix_seconds(q.get<datetime>(5));
        m.account_id = q.get<std::uint64_t>(6);
        m.user_id = q.get<std::uint64_t>(7);
        m.ex_ip = q.get<std::string>(8);
        m.ex_port = static_cast<std::uint16_t>(q.get<std::uint64_t>(9));
      }
      return members;
    });
  }

  std::uint64_t get_member_count()
  {
    return access([](database_container& db) {
      auto q = db.query("SELECT COUNT(1) FROM matching_members");
      return q.next() ? q.get<std::uint64_t>(0) : 0;
    });
  }

  // Takes only the membership away: the room keeps its owner and stays even when empty. leave_room
  // is the one that also hands over or deletes the room.
  void remove_member(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      transaction tx(db);
      // The room is found by the keys, so that no other room's row is held on the way.
      if (const auto room_id = room_id_of_player(player_id))
      {
        // The room's row comes before the membership, the order that leave_room uses too, so that
        // two changes of one room queue up here instead of each waiting for a row the other has.
        hold_room(room_id);
        remove_member_from_room(room_id, player_id);
      }
      tx.commit();
    });
  }

  bool remove_member_from_room(const std::uint64_t room_id, const std::uint64_t player_id)
  {
    return access([&](database_container& db) {
      transaction tx(db);
      const bool removed =
        db.exec("DELETE FROM matching_members WHERE f_room_id = ? AND f_player_id = ?", room_id, player_id)
          .affected_rows != 0;
      // The lock goes in the same transaction as the membership, and only if this player holds it;
      // another player's lock stays. The returned flag tells leave_held_room whether there was a
      // membership to remove at all.
      if (removed)
      {
        db.exec("UPDATE matching_rooms SET lock_player_id = NULL WHERE room_id = ? AND lock_player_id = ?", room_id,
                player_id);
      }
      tx.commit();
      return removed;
    });
  }

  void set_member_data(const std::uint64_t player_id, const std::string_view member_data)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_members SET member_data = ? WHERE f_player_id = ?", member_data, player_id);
    });
  }

  void set_migration_sequence(const std::uint64_t player_id, const std::uint32_t migration_sequence)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_members SET migration_sequence = ? WHERE f_player_id = ?", migration_sequence,
              player_id);
    });
  }

  std::uint64_t remove_stale_members(database_container& db)
  {
    // NOT EXISTS instead of NOT IN: users without a current player (NULL) take no part.
    const auto cut_off = utils::clock::now() - std::chrono::seconds(users::session_timeout);
    // Shared by the search and the delete so that both judge by the same rule. An update exactly
    // at the cut-off still counts as live.
    constexpr std::string_view stale =
      "NOT EXISTS (SELECT 1 FROM users WHERE users.current_player_id = matching_members.f_player_id "
      "AND users.last_update >= ?)";
    std::vector<std::uint64_t> rooms;
    {
      // The search sits in a scope of its own, so its result is gone before the transactions below
      // start on the same connection. Ascending ids give the rooms a fixed order.
      static const std::string sql =
        std::string("SELECT DISTINCT f_room_id FROM matching_members WHERE ").append(stale).append(
          " ORDER BY f_room_id");
      auto q = db.query(sql, cut_off);
      while (q.next())
      {
        rooms.push_back(q.get<std::uint64_t>(0));
      }
    }
    // Room by room, each held first like every change of its members; staleness is checked again under it.
    std::uint64_t removed = 0;
    for (const auto room_id : rooms)
    {
      static const std::string sql =
        std::string("DELETE FROM matching_members WHERE f_room_id = ? AND ").append(stale);
      transaction tx(db);
      hold_room(room_id);
      removed += db.exec(sql, room_id, cut_off).affected_rows;
      tx.commit();
    }
    // A statement of its own, which holds the rooms it frees in the order of their ids.
    db.exec(free_abandoned_locks);
    return removed;
  }
}
