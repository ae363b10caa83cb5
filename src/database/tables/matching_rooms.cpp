/*
 * Stores the rooms themselves and keeps their ownership in step with the memberships. A change
 * that depends on who owns or sits in a room first takes the room's row through hold_room, then
 * acts on what was read under that lock, all in one transaction. Leaving hands the room to an
 * heir, removes the membership and deletes the room once nobody is left. A timed pass does the
 * same for players who vanished: stale members first, then empty rooms, then rooms without their
 * owner. Passwords are kept as salted digests and checked here too.
 */
#include <chrono>
#include <stdexcept>

#include "database/tables/matching.hpp"
#include "database/transaction.hpp"
#include "utils/cryptography.hpp"
#include "utils/string.hpp"

namespace database::matching
{
  namespace
  {
    // After players (1) and every other table that a room may refer to.
    const table_registration<table> registration(4);

    // Neither this count nor the two sizes below are stored with a hash, so changing one of them
    // makes the passwords of existing rooms fail to match.
    constexpr std::uint32_t password_iterations = 10'000;
    constexpr std::size_t salt_size = 16;
    constexpr std::size_t digest_size = 32;

    constexpr auto pass_interval = std::chrono::milliseconds(500);
    // create_room inserts a room without members, and its first member arrives by a separate call.
    // The grace keeps remove_empty_rooms from deleting the room in between.
    constexpr auto empty_room_grace = std::chrono::seconds(10);
    // Bounds the work of one pass: with 40 orphaned rooms, 32 are tried now and the others wait
    // for a later pass.
    constexpr std::uint64_t orphans_per_pass = 32;

    // The room columns in the order that read_room takes them.
    constexpr std::string_view room_columns =
      "matching_rooms.room_id,matching_rooms.f_coop_mission_id,matching_rooms.owner_player_id,"
      "matching_rooms.lock_player_id,matching_rooms.max_slot,matching_rooms.region_matching_level,"
      "matching_rooms.flag_attr,matching_rooms.flag_filter,matching_rooms.status,matching_rooms.reserve_num,"
      "matching_rooms.password,matching_rooms.int_attr_01,matching_rooms.int_attr_02,matching_rooms.int_attr_03,"
      "matching_rooms.int_attr_04,matching_rooms.int_attr_05,matching_rooms.int_attr_06,matching_rooms.int_attr_07,"
      "matching_rooms.int_attr_08,matching_rooms.int_attr_09,matching_rooms.int_attr_10,matching_rooms.int_attr_11,"
      "matching_rooms.int_attr_12,matching_rooms.int_attr_13,matching_rooms.int_attr_14,matching_rooms.int_attr_15,"
      "matching_rooms.int_attr_16,matching_rooms.bin_attr_01,matching_rooms.bin_attr_02,matching_rooms.create_date";

    // The rest is appended as it is, so it should be fixed text with its values left as ? for the
    // query to bind. Since room_columns names each column with its table, a join in the rest
    // cannot make them ambiguous.
    std::string select_rooms(const std::string_view rest)
    {
      std::string sql = "SELECT ";
      sql.append(room_columns).append(" FROM matching_rooms ").append(rest);
      return sql;
    }

    // Low bits of an integer column, as the narrow fields keep them.
    template <typename T>
    T low_bits(const result& q, const int column)
    {
      // Reading as signed first lets a column that holds -1 come back as 4294967295 in a 32-bit
      // field. Higher bits are dropped without an error: 300 becomes 44 in an 8-bit field.
      return static_cast<T>(static_cast<std::uint64_t>(q.get<std::int64_t>(column)));
    }

    room_t read_room(const result& q)
    {
      room_t room;
      room.room_id = q.get<std::uint64_t>(0);
      room.f_coop_mission_id = q.get<std::uint64_t>(1);
      room.owner_player_id = q.get<std::uint64_t>(2);
      room.lock_player_id = q.get<std::uint64_t>(3);
      room.max_slot = low_bits<std::uint8_t>(q, 4);
      room.region_matching_level = low_bits<std::uint8_t>(q, 5);
      room.flag_attr = low_bits<std::uint8_t>(q, 6);
      room.flag_filter = low_bits<std::uint8_t>(q, 7);
      room.status = low_bits<std::uint32_t>(q, 8);
      room.reserve_num = low_bits<std::uint8_t>(q, 9);
      room.password = q.get<std::string>(10);
      // The sixteen attributes take columns 11 to 26, hence the fixed 27 to 29 below. A column
      // inserted into room_columns shifts every later index here.
      for (int i = 0; i < 16; ++i)
      {
        room.int_attr[i] = low_bits<std::uint32_t>(q, 11 + i);
      }
      room.bin_attr[0] = q.get<std::string>(27);
      room.bin_attr[1] = q.get<std::string>(28);
      room.create_date = to_unix_seconds(q.get<datetime>(29));
      return room;
    }

    std::optional<room_t> first_room(result q)
    {
      if (!q.next())
      {
        return std::nullopt;
      }
      return read_room(q);
    }

    // Returns raw bytes, not hex. Hashing and checking both go through here, so their parameters
    // cannot drift apart.
    std::string password_digest(const std::string_view password, const std::string_view salt)
    {
      return utils::cryptography::pbkdf2::sha256(password, salt, password_iterations, digest_size);
    }

    // 0 stands for "no row" and the callers test for it, which works because generated ids start
    // above 0.
    std::uint64_t first_id(result q)
    {
      return q.next() ? q.get<std::uint64_t>(0) : 0;
    }

    // hand_over_room's body, on a held room. The heir is read under a lock, so that it sees every membership
    // committed while the room was waited for; an absent owner (the clean-up's case) is checked in the update,
    // as the owner may have come back in meanwhile.
    bool hand_over(database_container& db, const std::uint64_t room_id, const std::uint64_t owner_player_id,
                   const bool owner_absent)
    {
      // The earliest member that owns no room of its own: a player never owns two rooms. The held room is left
      // out of that look: its owner is the one named, as the caller read it under the lock, while the subquery
      // reads the transaction's snapshot, which may be older than the room's last change of owner (a hand-over
      // on request committed while the room was waited for would leave the former owner looking like one).
      static const locking_read heir_sql(
        "SELECT matching_members.f_player_id FROM matching_members "
        "WHERE matching_members.f_room_id = ? AND matching_members.f_player_id <> ? "
        "AND NOT EXISTS (SELECT 1 FROM matching_rooms "
        "WHERE matching_rooms.owner_player_id = matching_members.f_player_id AND matching_rooms.room_id <> ?) "
        "ORDER BY matching_members.member_id LIMIT 1",
        "LOCK IN SHARE MODE");
      // The room id is bound twice, first to pick the members and last to leave this room out of
      // the ownership check. If the members joined in the order 5, 7, 9, the owner is 7 and player
      // 5 owns another room, the heir is 9.
      const auto heir = first_id(db.query(heir_sql.text(), room_id, owner_player_id, room_id));
      // Without an heir the owner stays as recorded. For a leaving owner this is settled by
      // delete_room if the room is then empty, otherwise by a later reassign_orphaned_owners once
      // some member can take over.
      if (heir == 0)
      {
        return false;
      }
      if (owner_absent)
      {
        return db
                 .exec("UPDATE matching_rooms SET owner_player_id = ? WHERE room_id = ? AND owner_player_id = ? "
                       "AND NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_room_id = ? "
                       "AND matching_members.f_player_id = ?)",
                       heir, room_id, owner_player_id, room_id, owner_player_id)
                 .affected_rows != 0;
      }
      // Both updates name the expected owner, so a room that has changed hands since the caller
      // read it is left alone and reported as false.
      return db
               .exec("UPDATE matching_rooms SET owner_player_id = ? WHERE room_id = ? AND owner_player_id = ?", heir,
                     room_id, owner_player_id)
               .affected_rows != 0;
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.matching_rooms.create");
    db.execute_query("zokwt.matching_members.create");
    // The index belongs to matching_members, so that table has to exist by now.
    db.execute_query("zokwt.matching_members.add_room_index");
  }

  void table::run_tasks(database_container& db)
  {
    const auto now = utils::clock::steady_now();
    // last_pass_ is empty before the first pass, so the first call runs at once. After that, a
    // call 499 ms after the last pass returns here and one at 500 ms goes on.
    if (this->last_pass_ && now - *this->last_pass_ < pass_interval)
    {
      return;
    }
    // Stamped first: a pass that fails waits for the next interval like any other.
    this->last_pass_ = now;
    // The order matters: dropping stale members can leave a room empty or without its owner, and
    // the two steps after it then find that in the same pass. Empty rooms go before the search for
    // new owners, since they have no heir to offer.
    remove_stale_members(db);
    remove_empty_rooms(db);
    reassign_orphaned_owners(db);
  }

  // The result is 32 hex digits of salt followed by 64 of digest, 96 characters in all. An empty
  // password gives an empty string, which marks a room without one. The salt is drawn anew for
  // each call, so hashing the same password twice gives different strings.
  std::string hash_password(const std::string_view password)
  {
    if (password.empty())
    {
      return {};
    }
    const auto salt = utils::cryptography::random::get_bytes();
    static_assert(salt_size == 16, "random::get_bytes delivers 16 bytes");
    const auto digest = password_digest(password, salt);
    // Without this check a short or empty digest would be stored, and password_matches would then
    // refuse every password for that room.
    if (digest.size() != digest_size)
    {
      throw std::runtime_error("[matching] password digest failed");
    }
    return utils::string::dump_hex(salt, "", false) + utils::string::dump_hex(digest, "", false);
  }

  bool password_matches(const room_t& room, const std::string_view password)
  {
    // A room without a password accepts only an empty one, so a player who sends a password to an
    // open room is turned away.
    if (!room.has_password())
    {
      return password.empty();
    }
    // The stored text must be exactly 96 characters. This also keeps the substr calls below within
    // the string.
    if (password.empty() || room.password.size() != 2 * (salt_size + digest_size))
    {
      return false;
    }
    std::string salt(salt_size, '\0');
    for (std::size_t i = 0; i < salt_size; ++i)
    {
      // Turns two hex digits back into one salt byte: for i = 1 it takes characters 2 and 3, and
      // "1f" becomes 31.
      salt[i] = static_cast<char>(std::stoul(room.password.substr(2 * i, 2), nullptr, 16));
    }
    const auto expected = std::string_view(room.password).substr(2 * salt_size);
    // The digests are compared as hex text, so dump_hex needs the same arguments here as in
    // hash_password. The constant-time comparison does not reveal through its duration how many
    // leading characters agree.
    return utils::cryptography::constant_time_equal(utils::string::dump_hex(password_digest(password, salt), "", false),
                                                    expected);
  }

  // The password is stored as given, so it must already be the output of hash_password for
  // password_matches to accept it later. Columns missing from the list, such as status,
  // reserve_num and lock_player_id, start with the table's defaults. The caller adds the owner's
  // membership itself, using the returned id.
  std::uint64_t create_room(const std::uint64_t owner_player_id, const room_request_t& request)
  {
    const auto& a = request.int_attr;
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO matching_rooms (owner_player_id,max_slot,region_matching_level,flag_attr,flag_filter,"
              "password,int_attr_01,int_attr_02,int_attr_03,int_attr_04,int_attr_05,int_attr_06,int_attr_07,"
              "int_attr_08,int_attr_09,int_attr_10,int_attr_11,int_attr_12,int_attr_13,int_attr_14,int_attr_15,"
              "int_attr_16,bin_attr_01,bin_attr_02,create_date) "
              "VALUES (?,?,?,?,0,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
              owner_player_id, request.max_slot, request.region_matching_level, request.flag_attr, request.password, a[0],
              a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
              request.bin_attr[0], request.bin_attr[1], utils::clock::now())
        .last_insert_id;
    });
  }

  // The lock lasts until the surrounding transaction ends, so call this inside one. Decide by the
  // owner and max_slot returned here and not by an earlier plain read, which may be out of date
  // once the wait is over. An empty result means that the room is gone.
  std::optional<held_room_t> hold_room(const std::uint64_t room_id)
  {
    static const locking_read sql("SELECT matching_rooms.owner_player_id, matching_rooms.max_slot FROM matching_rooms "
                                  "WHERE matching_rooms.room_id = ?");
    return access([&](database_container& db) -> std::optional<held_room_t> {
      auto q = db.query(sql.text(), room_id);
      if (!q.next())
      {
        return std::nullopt;
      }
      return held_room_t{room_id, q.get<std::uint64_t>(0), low_bits<std::uint8_t>(q, 1)};
    });
  }

  std::pair<std::optional<held_room_t>, std::optional<held_room_t>> hold_rooms(const std::uint64_t first,
                                                                               const std::uint64_t second)
  {
    std::pair<std::optional<held_room_t>, std::optional<held_room_t>> held;
    // Rooms are locked in ascending id order, so that two callers naming the same pair the other
    // way round cannot block each other. For (9, 4) room 4 is locked first, yet the results still
    // come back in the caller's order. An id of 0 means no room: (0, 4) holds only room 4, as the
    // second.
    const bool first_is_lower = second == 0 || (first != 0 && first < second);
    const auto lower = first_is_lower ? first : second;
    const auto higher = first_is_lower ? second : first;
    auto& lower_held = first_is_lower ? held.first : held.second;
    auto& higher_held = first_is_lower ? held.second : held.first;
    if (lower != 0)
    {
      lower_held = hold_room(lower);
    }
    // The same room named twice is locked once and reported on both sides. Two zeros also end up
    // here, with both results empty.
    if (higher == lower)
    {
      higher_held = lower_held;
    }
    else if (higher != 0)
    {
      higher_held = hold_room(higher);
    }
    return held;
  }

  // A plain read without a lock: the player may have moved on by the time the room is held, so
  // callers check again under the lock.
  std::uint64_t room_id_of_player(const std::uint64_t player_id)
  {
    return access([&](database_container& db) {
      return first_id(db.query("SELECT f_room_id FROM matching_members WHERE f_player_id = ?", player_id));
    });
  }

  std::uint64_t room_id_owned_by(const std::uint64_t player_id)
  {
    return access([&](database_container& db) {
      return first_id(db.query("SELECT room_id FROM matching_rooms WHERE owner_player_id = ?", player_id));
    });
  }

  // The room must be held by the caller's transaction. The hand-over comes first, while the leaver
  // is still a member, and its result is not needed: either an heir now owns the room, or
  // ownership stays and the last step decides.
  void leave_held_room(const held_room_t& room, const std::uint64_t player_id)
  {
    if (room.owner_player_id == player_id)
    {
      hand_over_room(room.room_id, player_id);
    }
    // The membership may have gone while the room was waited for (a kick, the clean-up): the room is then left
    // as it is.
    if (remove_member_from_room(room.room_id, player_id))
    {
      // Takes the room only if this was its last member; with others still inside the delete
      // matches nothing.
      delete_room(room.room_id);
    }
  }

  void leave_room(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      transaction tx(db);
      // A player in no room writes nothing: on MySQL, a delete of a membership that is not there would lock the
      // gap of the index where other players' new memberships go.
      if (const auto room_id = room_id_of_player(player_id))
      {
        if (const auto room = hold_room(room_id))
        {
          leave_held_room(*room, player_id);
        }
      }
      tx.commit();
    });
  }

  std::optional<room_t> get_room(const std::uint64_t room_id)
  {
    // Built once on the first call and then reused; only the room id is bound each time.
    static const auto sql = select_rooms("WHERE matching_rooms.room_id = ?");
    return access([&](database_container& db) { return first_room(db.query(sql, room_id)); });
  }

  std::optional<room_t> get_room_of_player(const std::uint64_t player_id)
  {
    static const auto sql = select_rooms(
      "INNER JOIN matching_members ON matching_rooms.room_id = matching_members.f_room_id "
      "WHERE matching_members.f_player_id = ? LIMIT 1");
    return access([&](database_container& db) { return first_room(db.query(sql, player_id)); });
  }

  std::uint64_t get_room_count()
  {
    return access([](database_container& db) {
      auto q = db.query("SELECT COUNT(1) FROM matching_rooms");
      return q.next() ? q.get<std::uint64_t>(0) : 0;
    });
  }

  std::vector<room_t> search_rooms(const std::uint64_t player_id, const search_request_t& request)
  {
    // Finds rooms that the player neither owns nor sits in, with status 0, the same flag_attr and
    // a level no higher than the one asked for. Reserved slots count as taken: of 4 slots, 2
    // members and 1 reserved leave the room listed (3 < 4), 2 reserved do not. No order is
    // requested, so which rooms make it under the limit is up to the database.
    static const auto sql = select_rooms(
      "WHERE matching_rooms.owner_player_id <> ? "
      "AND NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_player_id = ? "
      "AND matching_members.f_room_id = matching_rooms.room_id) "
      "AND (SELECT COUNT(1) FROM matching_members WHERE matching_members.f_room_id = matching_rooms.room_id) "
      "+ matching_rooms.reserve_num < matching_rooms.max_slot "
      "AND matching_rooms.region_matching_level <= ? AND matching_rooms.flag_attr = ? "
      "AND matching_rooms.status = 0 LIMIT ?");
    return access([&](database_container& db) {
      std::vector<room_t> rooms;
      auto q = db.query(sql, player_id, player_id, request.region_matching_level, request.flag_attr, request.max);
      while (q.next())
      {
        rooms.push_back(read_room(q));
      }
      return rooms;
    });
  }

  void set_room_status(const std::uint64_t room_id, const std::uint32_t status)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_rooms SET status = ? WHERE room_id = ?", status, room_id);
    });
  }

  void set_coop_mission_id(const std::uint64_t room_id, const std::uint64_t coop_mission_id)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_rooms SET f_coop_mission_id = ? WHERE room_id = ?", coop_mission_id, room_id);
    });
  }

  void set_reserve_num(const std::uint64_t room_id, const std::uint8_t reserve_num)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_rooms SET reserve_num = ? WHERE room_id = ?", reserve_num, room_id);
    });
  }

  void set_room_data_external(const std::uint64_t room_id, const room_data_external_t& attributes)
  {
    const auto& a = attributes.int_attr;
    access([&](database_container& db) {
      // Replaces all 19 values at once, so the caller has to supply the unchanged ones too. The
      // arguments follow the order of the question marks, with the room id last.
      db.exec("UPDATE matching_rooms SET region_matching_level = ?,int_attr_01 = ?,int_attr_02 = ?,"
              "int_attr_03 = ?,int_attr_04 = ?,int_attr_05 = ?,int_attr_06 = ?,int_attr_07 = ?,int_attr_08 = ?,"
              "int_attr_09 = ?,int_attr_10 = ?,int_attr_11 = ?,int_attr_12 = ?,int_attr_13 = ?,int_attr_14 = ?,"
              "int_attr_15 = ?,int_attr_16 = ?,bin_attr_01 = ?,bin_attr_02 = ? WHERE room_id = ?",
              attributes.region_matching_level, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
              a[11], a[12], a[13], a[14], a[15], attributes.bin_attr[0], attributes.bin_attr[1], room_id);
    });
  }

  void set_room_data_internal(const std::uint64_t room_id, const std::uint8_t flag_attr, const std::uint8_t flag_filter)
  {
    access([&](database_container& db) {
      db.exec("UPDATE matching_rooms SET flag_attr = ?, flag_filter = ? WHERE room_id = ?", flag_attr, flag_filter,
              room_id);
    });
  }

  // Test and set happen in one statement, so of two players asking at the same time just one gets
  // true. The holder asking again gets false as well, since the lock is no longer NULL.
  bool lock_room(const std::uint64_t room_id, const std::uint64_t player_id)
  {
    return access([&](database_container& db) {
      return db
               .exec("UPDATE matching_rooms SET lock_player_id = ? WHERE room_id = ? AND lock_player_id IS NULL",
                     player_id, room_id)
               .affected_rows != 0;
    });
  }

  // Only the lock's holder can pass the room on, and doing so releases the lock: a second call
  // needs lock_room again first. Unlike hand_over, it does not check that the new owner is a
  // member or owns no other room.
  bool set_room_owner(const std::uint64_t room_id, const std::uint64_t player_id, const std::uint64_t new_owner_player_id)
  {
    return access([&](database_container& db) {
      return db
               .exec("UPDATE matching_rooms SET lock_player_id = NULL, owner_player_id = ? "
                     "WHERE room_id = ? AND lock_player_id = ?",
                     new_owner_player_id, room_id, player_id)
               .affected_rows != 0;
    });
  }

  bool hand_over_room(const std::uint64_t room_id, const std::uint64_t owner_player_id)
  {
    // false, because an owner who is leaving still has a membership at this point; the check for
    // an absent owner would refuse the hand-over.
    return access([&](database_container& db) { return hand_over(db, room_id, owner_player_id, false); });
  }

  void delete_room(const std::uint64_t room_id)
  {
    access([&](database_container& db) {
      // The test for members is part of the delete itself, so callers need no count of their own
      // beforehand.
      db.exec("DELETE FROM matching_rooms WHERE room_id = ? "
              "AND NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_room_id = ?)",
              room_id, room_id);
    });
  }

  void delete_player_data(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      transaction tx(db);
      const auto seat_id = room_id_of_player(player_id);
      // The seat and the owned room may be different rooms or the same one. Both are held before
      // anything is deleted, and the seat's result is dropped because only its lock is needed.
      const auto owned = hold_rooms(seat_id, room_id_owned_by(player_id)).second;
      if (seat_id != 0)
      {
        remove_member_from_room(seat_id, player_id);
      }
      // The one room that the player owns, by its key: MariaDB checks an IN list of a DELETE against every
      // membership, locking them all.
      if (owned && owned->owner_player_id == player_id)
      {
        db.exec("DELETE FROM matching_members WHERE f_room_id = ?", owned->room_id);
        db.exec("DELETE FROM matching_rooms WHERE room_id = ?", owned->room_id);
      }
      tx.commit();
    });
  }

  std::uint64_t remove_empty_rooms(database_container& db)
  {
    // A room created 12 seconds ago without members goes, while one created 4 seconds ago stays
    // for now.
    return db
      .exec("DELETE FROM matching_rooms WHERE create_date < ? "
            "AND NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_room_id = matching_rooms.room_id)",
            utils::clock::now() - empty_room_grace)
      .affected_rows;
  }

  // Works in two steps: a plain read collects candidates, then each room is held and judged anew
  // by hand_over. The returned number counts only the rooms that really changed owner, so it can
  // be lower than the number of candidates.
  std::uint64_t reassign_orphaned_owners(database_container& db)
  {
    // Only rooms that have a member able to take them over: the others would fill every pass's share (a room
    // without any member goes in remove_empty_rooms).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> orphans;
    {
      auto q = db.query(
        "SELECT matching_rooms.room_id, matching_rooms.owner_player_id FROM matching_rooms "
        "WHERE NOT EXISTS (SELECT 1 FROM matching_members WHERE matching_members.f_room_id = matching_rooms.room_id "
        "AND matching_members.f_player_id = matching_rooms.owner_player_id) "
        "AND EXISTS (SELECT 1 FROM matching_members AS heir WHERE heir.f_room_id = matching_rooms.room_id "
        "AND NOT EXISTS (SELECT 1 FROM matching_rooms AS owned WHERE owned.owner_player_id = heir.f_player_id)) "
        "ORDER BY matching_rooms.room_id LIMIT ?",
        orphans_per_pass);
      while (q.next())
      {
        orphans.emplace_back(q.get<std::uint64_t>(0), q.get<std::uint64_t>(1));
      }
    }
    std::uint64_t handed_over = 0;
    for (const auto& [room_id, owner] : orphans)
    {
      // One transaction per room, so that a room's lock is kept no longer than its own hand-over
      // takes. A room deleted since the search is skipped.
      transaction tx(db);
      if (hold_room(room_id))
      {
        handed_over += hand_over(db, room_id, owner, true) ? 1 : 0;
      }
      tx.commit();
    }
    return handed_over;
  }
}
