/*
 * Stores, tops up, lists, claims and restores the presents of an account in present_box_entries.
 * Both add paths follow one sequence inside a transaction: lock_box, then the reads, then
 * has_room, and only then a write, so a refused add leaves the box as it was. New rows go in
 * through insert_entries in batches, and rows come back through entry_from_row, which relies on
 * the column order of entry_columns. Picking up a present takes no such lock: delete_entry claims
 * the row with a single statement, and restore_entry can put it back.
 */
#include "database/tables/present_box.hpp"

#include <algorithm>
#include <string>

#include "database/tables/item_columns.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"

namespace database::present_box
{
  namespace
  {
    const table_registration<table> registration(2);

    // The order is a contract with entry_from_row, which reads by position: the item's eight
    // columns fill 3 to 10, which puts text_id at 11 and expire_date at 12. A column added in the
    // middle shifts every position after it.
    constexpr std::string_view entry_columns =
      "present_id, f_user_id, flags, item_category, item_code, item_param1, item_param2, item_param3, item_param4, "
      "item_param5, item_num, text_id, expire_date";

    // Rows of one multi-row statement; longer lists take several.
    constexpr std::size_t rows_per_statement = 16;

    entry_t entry_from_row(const result& row)
    {
      entry_t entry;
      entry.present_id = row.get<std::uint64_t>(0);
      entry.f_user_id = row.get<std::uint64_t>(1);
      entry.flags = row.get<std::uint32_t>(2);
      entry.item = read_item_columns(row, 3);
      entry.text_id = row.get<std::uint64_t>(11);
      entry.expire_date = to_unix_seconds(row.get<datetime>(12));
      return entry;
    }

    // INSERT of `rows` entries, built once per row count.
    const std::string& insert_sql(const std::size_t rows)
    {
      // Runs once, on the first call, even when several threads arrive together. Slot 0 stays an
      // empty string, so rows must lie between 1 and rows_per_statement; insert_entries keeps to
      // that, because its loop runs only while items are left and cuts each part at 16.
      static const auto texts = [] {
        std::array<std::string, rows_per_statement + 1> out;
        for (std::size_t n = 1; n <= rows_per_statement; ++n)
        {
          auto& text = out[n];
          text = "INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_num, item_category, item_code, "
                 "item_param1, item_param2, item_param3, item_param4, item_param5, text_id) VALUES ";
          for (std::size_t i = 0; i < n; ++i)
          {
            text += i == 0 ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
          }
        }
        return out;
      }();
      return texts[rows];
    }

    // One entry per item, in list order; the id of the last one (exact for a single row on both backends).
    std::uint64_t insert_entries(database_container& db, const std::uint64_t user_id, const std::uint32_t flags,
                                 const datetime expire, std::span<const game::item_t> items,
                                 const std::uint64_t text_id)
    {
      std::uint64_t last_id = 0;
      while (!items.empty())
      {
        const auto part = items.first(std::min(items.size(), rows_per_statement));
        // Each statement overwrites last_id, so the id of the last batch is what remains: 40 items
        // go out as 16, 16 and 8. An empty list runs no statement and gives 0.
        last_id = db.exec_with(insert_sql(part.size()), [&](parameter_binder& bind) {
                      for (const auto& item : part)
                      {
                        // Twelve values per row, in the order of insert_sql's column list and not
                        // of entry_columns: the expiry and the count come before the category
                        // here. Values are matched by position alone, so both places have to
                        // change together.
                        bind.add(user_id, flags, expire, item.num, std::uint32_t{item.category}, item.code,
                                 item.param1, item.param2, item.param3, item.param4, item.param5, text_id);
                      }
                    })
                    .last_insert_id;
        items = items.subspan(part.size());
      }
      return last_id;
    }

    // The stack cap of an item; 0 when it does not stack.
    std::uint32_t stack_cap(const game::item_t& item)
    {
      // The category indexes stack_limits at the end, so a value past the table has to leave
      // first.
      if (item.category >= stack_limits.size())
      {
        return 0;
      }
      if (item.category == game::item_category_production)
      {
        // A production code that is absent from the parameters, or that maps to a null entry,
        // counts as not stackable: its whole count then goes into one entry instead of being split
        // at the cap of 300.
        const auto& productions = game::parameters::get<game::parameters::kwt_sbm_parameters>().productions;
        const auto it = productions.find(item.code);
        if (it == productions.end() || !it->second || !it->second->is_stackable())
        {
          return 0;
        }
      }
      return stack_limits[item.category];
    }

    // The user's entries that an item can top up, by id. Read after lock_box, so no other add of the account
    // changes them meanwhile.
    const std::string stackable_select = fmt::format(
      "SELECT present_id, item_num FROM present_box_entries WHERE f_user_id = ? AND item_code = ? AND "
      "item_category = ? AND item_param1 = ? AND item_param2 = ? AND item_param3 = ? AND item_param4 = ? AND "
      "item_param5 = ? AND text_id = ? AND (flags & {}) = ? AND item_num < ? ORDER BY present_id",
      std::uint32_t{is_purchase});

    // Expired entries are counted too, so they take up room until they are deleted.
    std::uint64_t count_in(database_container& db, const std::uint64_t user_id)
    {
      auto row = db.query("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", user_id);
      return row.next() ? row.get<std::uint64_t>(0) : 0;
    }

    // Locks the account's row until the transaction ends: the adds of one account are then decided one after
    // another, each on what the one before left, and no statement locks a range of the box's index that other
    // accounts' inserts fall into. False without an account.
    bool lock_box(const std::uint64_t user_id)
    {
      return users::lock_counters(user_id).has_value();
    }

    // The one rule of every add, purchase or reward, checked after lock_box: the box takes an add only whole, and
    // only while it has room for one more entry and for every new entry that the add needs.
    bool has_room(database_container& db, const std::uint64_t user_id, const std::uint64_t new_entries)
    {
      // The first test also keeps a huge new_entries from overflowing the sum. With 249 entries
      // stored, one more makes 250 and passes; with 250 stored, even a pure top-up (new_entries 0)
      // counts as 1, reaches 251 and is refused.
      return new_entries <= max_entries &&
             count_in(db, user_id) + std::max<std::uint64_t>(new_entries, 1) <= max_entries;
    }

  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.present_box_entries.create");
    // Every operation selects by user (MySQL indexes the foreign key by itself).
    db.execute_query("zokwt.present_box_entries.add_user_index");
  }

  bool is_expired(const entry_t& entry, const utils::clock::system_time now)
  {
    // In whole seconds, so no expiry can overflow the clock's resolution.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto current = now_seconds.time_since_epoch().count();
    // The expiry second itself still counts as valid at its very start: with expire_date 100, a
    // present is alive at 100.0 and expired at 100.5. The second test supplies the fraction that
    // the floor above cut off.
    return entry.expire_date < current || (entry.expire_date == current && now > now_seconds);
  }

  // Plans before it writes: the reads yield a list of top-ups and a number of new entries,
  // has_room judges that plan, and only then do the updates and inserts run.
  std::uint64_t add_item(const std::uint64_t user_id, const std::uint32_t flags, const std::int64_t expire_date,
                         const game::item_t& item, const std::uint64_t text_id)
  {
    // The stored flags always carry is_new, while the search for equal entries compares nothing
    // but the purchase bit, so an entry that the player has already seen can still be topped up.
    const std::uint32_t stored_flags = flags | is_new;
    const std::uint32_t purchase = flags & is_purchase;
    const auto expire = from_unix_seconds(expire_date);
    const auto cap = stack_cap(item);

    return access([&](database_container& db) {
      transaction tx(db);
      // The lock comes before the reads that the decision rests on.
      if (!lock_box(user_id))
      {
        tx.commit();
        return std::uint64_t{0};
      }

      // Top-ups of equal entries (id, count added), then the counts of the new entries.
      std::vector<std::pair<std::uint64_t, std::uint32_t>> top_ups;
      std::uint32_t remaining = item.num;
      if (cap != 0)
      {
        auto rows = db.query(stackable_select, user_id, item.code, std::uint32_t{item.category}, item.param1,
                             item.param2, item.param3, item.param4, item.param5, text_id, purchase, cap);
        while (rows.next())
        {
          // The subtraction cannot wrap, since the query returns only entries with item_num below
          // the cap. With cap 300, an entry at 280 and 50 remaining, 20 go here and 30 move on to
          // the next row.
          const auto add = std::min(remaining, cap - rows.get<std::uint32_t>(1));
          top_ups.emplace_back(rows.get<std::uint64_t>(0), add);
          remaining -= add;
          if (remaining == 0)
          {
            // A count of 0 still refreshes the first equal entry's expiry.
            break;
          }
        }
      }

      std::uint64_t new_entries = 1;
      if (cap != 0)
      {
        // Rounds up, in 64 bits so that a remaining count near the 32-bit limit does not wrap: 650
        // left with cap 300 gives 949 / 300 = 3 entries. When the top-ups took everything the
        // result is 0 and no row is inserted.
        new_entries = (std::uint64_t{remaining} + cap - 1) / cap;
        // The division also gives 0 for an item whose count is 0 from the start. Without an equal
        // entry to refresh, such an item would leave no trace, so it gets one entry of its own.
        if (item.num == 0 && top_ups.empty())
        {
          new_entries = 1;
        }
      }

      // Has to come before the first UPDATE: the refusal below commits, so top-ups already made
      // would stay. It also bounds new_entries at max_entries before a vector of that size is
      // allocated.
      if (!has_room(db, user_id, new_entries))
      {
        tx.commit();
        return std::uint64_t{0};
      }

      std::uint64_t result = 0;
      // Leaves the id of the last entry topped up in result, which stands only if no new entry
      // follows.
      for (const auto& [present_id, add] : top_ups)
      {
        db.exec("UPDATE present_box_entries SET item_num = item_num + ?, expire_date = ? WHERE present_id = ?", add,
                expire, present_id);
        result = present_id;
      }

      if (new_entries != 0)
      {
        // Each part starts as a full copy of the item. Without a cap there is exactly one part and
        // it keeps the whole count; with a cap the loop below deals the count out, so 650 at cap
        // 300 becomes 300, 300 and 50.
        std::vector<game::item_t> parts(static_cast<std::size_t>(new_entries), item);
        if (cap != 0)
        {
          for (auto& part : parts)
          {
            part.num = std::min(remaining, cap);
            remaining -= part.num;
          }
        }
        const std::span<const game::item_t> all(parts);
        // The last part goes in by a statement of its own because MySQL reports the first id of a
        // multi-row insert, not the last. With a single part the first call gets an empty span and
        // does nothing.
        insert_entries(db, user_id, stored_flags, expire, all.first(all.size() - 1), text_id);
        result = insert_entries(db, user_id, stored_flags, expire, all.last(1), text_id);
      }
      tx.commit();
      return result;
    });
  }

  bool add_items(const std::uint64_t user_id, const std::uint32_t flags, const std::int64_t expire_date,
                 const std::span<const game::item_t> items, const std::uint64_t text_id)
  {
    // Leaving here matters for a full box: has_room asks for at least one free place and would
    // refuse even an empty list.
    if (items.empty())
    {
      return true;
    }
    return access([&](database_container& db) {
      transaction tx(db);
      // The order of the operands counts: the entries are counted only once the account's row is
      // locked, and not at all without an account.
      const bool room = lock_box(user_id) && has_room(db, user_id, items.size());
      if (room)
      {
        insert_entries(db, user_id, flags | is_new, from_unix_seconds(expire_date), items, text_id);
      }
      tx.commit();
      return room;
    });
  }

  std::uint64_t count_entries(const std::uint64_t user_id)
  {
    return access([&](database_container& db) { return count_in(db, user_id); });
  }

  bool has_new_entries(const std::uint64_t user_id)
  {
    // The >= keeps an entry whose expiry equals the bound time, in line with is_expired.
    static const auto sql = fmt::format(
      "SELECT 1 FROM present_box_entries WHERE f_user_id = ? AND (flags & {}) <> 0 AND expire_date >= ? LIMIT 1",
      std::uint32_t{is_new});
    const auto now = utils::clock::now();
    return access([&](database_container& db) { return db.query(sql, user_id, now).next(); });
  }

  std::vector<entry_t> get_entries(const std::uint64_t user_id)
  {
    static const auto sql =
      fmt::format("SELECT {} FROM present_box_entries WHERE f_user_id = ? ORDER BY present_id", entry_columns);
    return access([&](database_container& db) {
      std::vector<entry_t> entries;
      auto rows = db.query(sql, user_id);
      while (rows.next())
      {
        entries.push_back(entry_from_row(rows));
      }
      return entries;
    });
  }

  std::optional<entry_t> get_entry(const std::uint64_t present_id)
  {
    static const auto sql = fmt::format("SELECT {} FROM present_box_entries WHERE present_id = ?", entry_columns);
    return access([&](database_container& db) -> std::optional<entry_t> {
      auto row = db.query(sql, present_id);
      if (!row.next())
      {
        return std::nullopt;
      }
      return entry_from_row(row);
    });
  }

  void clear_new_flag(const std::uint64_t user_id, const std::uint64_t present_id)
  {
    // The mask is computed in 32 bits and applied by the database, so the other bits survive
    // without a read beforehand: flags 7 become 5.
    static const auto sql =
      fmt::format("UPDATE present_box_entries SET flags = (flags & {}) WHERE present_id = ? AND f_user_id = ?",
                  static_cast<std::uint32_t>(~std::uint32_t{is_new}));
    access([&](database_container& db) { db.exec(sql, present_id, user_id); });
  }

  bool delete_entry(const std::uint64_t user_id, const std::uint64_t present_id)
  {
    return access([&](database_container& db) {
      // Deletion and test are one statement, so of two simultaneous calls for the same entry only
      // one sees an affected row. The user id in the condition makes another account's entry count
      // as not found.
      return db.exec("DELETE FROM present_box_entries WHERE present_id = ? AND f_user_id = ?", present_id, user_id)
               .affected_rows != 0;
    });
  }

  // Goes past lock_box and has_room, so a claimed entry returns even if the box has filled up
  // since. The flags are written unchanged, without adding is_new, so a present already seen stays
  // seen.
  void restore_entry(const entry_t& entry)
  {
    const auto& item = entry.item;
    access([&](database_container& db) {
      db.exec("INSERT INTO present_box_entries (present_id, f_user_id, flags, expire_date, item_num, item_category, "
              "item_code, item_param1, item_param2, item_param3, item_param4, item_param5, text_id) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              entry.present_id, entry.f_user_id, entry.flags, from_unix_seconds(entry.expire_date), item.num,
              std::uint32_t{item.category}, item.code, item.param1, item.param2, item.param3, item.param4,
              item.param5, entry.text_id);
    });
  }

  void delete_user_entries(const std::uint64_t user_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM present_box_entries WHERE f_user_id = ?", user_id); });
  }

  void entry_item_to_json(const entry_t& entry, nlohmann::json& out)
  {
    game::item_to_json(entry.item, out);
  }

  void received_present_to_json(const entry_t& entry, nlohmann::json& out)
  {
    const auto& item = entry.item;
    const bool counted =
      item.category == game::item_category_premium_currency || item.category == game::item_category_energy;
    out["id"] = entry.present_id;
    // An energy item with count 30 gives 30 and 0; an item of category 1 with code 7 gives 1 and
    // 7, and its count is not sent.
    out["param1"] = std::uint64_t{counted ? item.num : item.category};
    out["param2"] = std::uint64_t{counted ? 0 : item.code};
    out["param3"] = std::uint64_t{0};
    out["param4"] = std::uint64_t{0};
    out["param5"] = std::uint64_t{0};
  }
}
