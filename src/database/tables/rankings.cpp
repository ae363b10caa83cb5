/*
 * Keeps one ranking row per user and ranking type, with points, rank and state, and reads them
 * joined with the owner's account data. create_user_entries lays the rows down, add_points raises
 * the points of type 0, and update_entries runs the stored statement for one type, either on a
 * caller's connection or through refresh. The readers share one SELECT prefix and read_entries,
 * and differ only in their WHERE, order and limit. reset_entries takes a whole type back to zero
 * without removing rows.
 */
#include "database/tables/rankings.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "database/transaction.hpp"

namespace database::rankings
{
  namespace
  {
    const table_registration<table> registration(3);

    // The text ends in a space so that each reader can append its WHERE directly. read_entries
    // takes the columns by position, so both must change together. The inner join drops a ranking
    // row whose user does not exist.
    constexpr std::string_view entry_columns =
      "SELECT rankings.ranking_id, rankings.f_user_id, rankings.ranking_type, rankings.ranking_state, "
      "rankings.player_rank, rankings.player_rank_number, rankings.points, users.account_id, "
      "users.user_loadout_header FROM rankings INNER JOIN users ON rankings.f_user_id = users.user_id ";

    // Takes the result by value and reads it to the end, so the callers finish with the rows while
    // still inside access and hand out plain vectors.
    std::vector<ranking_entry_t> read_entries(result q)
    {
      std::vector<ranking_entry_t> rows;
      while (q.next())
      {
        ranking_entry_t e;
        e.ranking_id = q.get<std::uint64_t>(0);
        e.f_user_id = q.get<std::uint64_t>(1);
        e.ranking_type = q.get<std::uint8_t>(2);
        e.ranking_state = q.get<std::uint32_t>(3);
        e.player_rank = q.get<std::uint64_t>(4);
        e.player_rank_number = q.get<std::uint64_t>(5);
        e.points = q.get<std::int32_t>(6);
        e.account_id = q.get<std::uint64_t>(7);
        e.user_loadout_header = users::decode_loadout_header(q.get<std::string_view>(8));
        rows.push_back(e);
      }
      return rows;
    }

    // "?, ?, ..., ?" with max_account_ids placeholders.
    constexpr auto account_placeholders = [] {
      // One character per placeholder plus two for each separator between them: three ids would
      // need 3 * 3 - 2 = 7 characters, "?, ?, ?". There is no room for a terminating zero, so the
      // text must be used with its explicit size.
      std::array<char, max_account_ids * 3 - 2> text{};
      for (std::size_t i = 0; i < max_account_ids; ++i)
      {
        text[i * 3] = '?';
        if (i + 1 < max_account_ids)
        {
          text[i * 3 + 1] = ',';
          text[i * 3 + 2] = ' ';
        }
      }
      return text;
    }();
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.rankings.create");
  }

  // One statement for the five types; a row that exists (also one that a concurrent call has just inserted) is left
  // as it is.
  void create_user_entries(const std::uint64_t user_id)
  {
    // The two backends spell "skip existing rows" differently. On MySQL, assigning ranking_id to
    // itself is an update that changes nothing; SQLite names the conflicting columns, which
    // requires a unique index on that pair.
    constexpr std::string_view insert_mysql =
      "INSERT INTO rankings (f_user_id, ranking_type) VALUES (?, 0), (?, 1), (?, 2), (?, 3), (?, 4) "
      "ON DUPLICATE KEY UPDATE ranking_id = ranking_id";
    constexpr std::string_view insert_sqlite3 =
      "INSERT INTO rankings (f_user_id, ranking_type) VALUES (?, 0), (?, 1), (?, 2), (?, 3), (?, 4) "
      "ON CONFLICT (f_user_id, ranking_type) DO NOTHING";

    // Its rows' locks meet those of the event start's reset of every entry: the insert (which adds nothing
    // twice) is run again when MySQL chose it as a deadlock's victim.
    retry_on_deadlock([&](database_container& db) {
      db.exec(database_info.type == database_type::mysql ? insert_mysql : insert_sqlite3, user_id, user_id, user_id,
              user_id, user_id);
    });
  }

  void delete_user_entries(const std::uint64_t user_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM rankings WHERE f_user_id = ?", user_id); });
  }

  // The sum is formed in the database, so concurrent calls do not overwrite each other's points.
  // Negative points subtract. The rank columns are not touched here.
  bool add_points(const std::uint64_t user_id, const std::int32_t points)
  {
    return access([&](database_container& db) {
      return db.exec("UPDATE rankings SET points = points + ? WHERE f_user_id = ? AND ranking_type = 0", points,
                     user_id)
               .affected_rows != 0;
    });
  }

  // Counts only rows that hold a rank: after reset_entries for type 0 the result is 0 until ranks
  // are assigned again.
  std::int64_t get_entry_count()
  {
    return access([](database_container& db) {
      auto q = db.query("SELECT COUNT(1) FROM rankings WHERE player_rank <> 0 AND ranking_type = 0");
      return q.next() ? q.get<std::int64_t>(0) : 0;
    });
  }

  std::optional<ranking_entry_t> get_entry(const std::uint64_t user_id, const std::uint8_t ranking_type)
  {
    auto rows = access([&](database_container& db) {
      return read_entries(db.query(
        fmt::format("{}WHERE rankings.ranking_type = ? AND rankings.f_user_id = ? LIMIT 1", entry_columns),
        ranking_type, user_id));
    });
    if (rows.empty())
    {
      return std::nullopt;
    }
    return rows.front();
  }

  // The rank filter applies first, then the offset: offset 10 and limit 5 give the 11th to 15th of
  // the matching rows. A min_rank of 1 leaves out rows without a rank, which hold 0. Filter and
  // order use different columns, player_rank and player_rank_number.
  std::vector<ranking_entry_t> get_entries(const std::uint8_t ranking_type, const std::uint64_t offset,
                                           const std::uint32_t limit, const std::uint64_t min_rank)
  {
    return access([&](database_container& db) {
      return read_entries(db.query(fmt::format("{}WHERE rankings.player_rank >= ? AND rankings.ranking_type = ? "
                                               "ORDER BY rankings.player_rank_number ASC LIMIT ? OFFSET ?",
                                               entry_columns),
                                   min_rank, ranking_type, limit, offset));
    });
  }

  // The rows come in no fixed order, and an account without a row of this type is simply absent,
  // so match results by account_id and not by position.
  std::vector<ranking_entry_t> get_entries_by_account_ids(std::span<const std::uint64_t> account_ids,
                                                          const std::uint8_t ranking_type)
  {
    // The padding below reads the first id, so an empty list has to leave before it.
    if (account_ids.empty())
    {
      return {};
    }
    // Ids past max_account_ids are dropped silently; a caller with a longer list has to split it.
    account_ids = account_ids.first(std::min(account_ids.size(), max_account_ids));
    // One statement of a fixed shape: the list is padded with its first id, which matches nothing further.
    std::array<std::uint64_t, max_account_ids> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
      ids[i] = i < account_ids.size() ? account_ids[i] : account_ids[0];
    }
    static const std::string sql =
      fmt::format("{}WHERE rankings.ranking_type = ? AND users.account_id IN ({})", entry_columns,
                  std::string_view(account_placeholders.data(), account_placeholders.size()));
    return access([&](database_container& db) {
      // Unpacks the array into max_account_ids separate arguments, one for each placeholder of the
      // IN list. ranking_type goes first because its placeholder comes first in the text.
      return std::apply([&](const auto&... id) { return read_entries(db.query(sql, ranking_type, id...)); }, ids);
    });
  }

  // Returns the matching rows with the lowest player_rank_number. set_entry_state changes the
  // column filtered on here, so a row moved to another state no longer appears in the next call.
  std::vector<ranking_entry_t> get_entries_by_state(const std::uint8_t ranking_type, const std::uint32_t ranking_state,
                                                    const std::uint32_t limit)
  {
    return access([&](database_container& db) {
      return read_entries(db.query(fmt::format("{}WHERE rankings.ranking_state = ? AND rankings.ranking_type = ? "
                                               "ORDER BY rankings.player_rank_number ASC LIMIT ?",
                                               entry_columns),
                                   ranking_state, ranking_type, limit));
    });
  }

  void set_entry_state(const std::uint64_t ranking_id, const std::uint32_t ranking_state)
  {
    access([&](database_container& db) {
      db.exec("UPDATE rankings SET ranking_state = ? WHERE ranking_id = ?", ranking_state, ranking_id);
    });
  }

  // Covers the rows of every user for this type in one statement; the state goes back to 0 along
  // with points and ranks.
  void reset_entries(const std::uint8_t ranking_type)
  {
    access([&](database_container& db) {
      db.exec("UPDATE rankings SET points = 0, player_rank = 0, player_rank_number = 0, ranking_state = 0 "
              "WHERE ranking_type = ?",
              ranking_type);
    });
  }

  // Works on the connection passed in, so a caller can run it together with its own statements;
  // refresh is the variant that obtains one itself.
  void update_entries(database_container& db, const std::uint8_t ranking_type)
  {
    db.execute_query("zokwt.rankings.update_entries", unsigned{ranking_type});
  }

  void refresh(const std::uint8_t ranking_type)
  {
    access([&](database_container& db) { update_entries(db, ranking_type); });
  }
}
