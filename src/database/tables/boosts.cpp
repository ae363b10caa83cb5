/*
 * Keeps timed boosts as rows that are added and never updated, and reads a kind's current state
 * back as maxima over its unexpired rows. Using the boost item reads that state, works out a later
 * expiry for each kind and inserts one new row per kind in one transaction. The item is then
 * rewritten to carry the new expiry times. The read queries filter expired rows out, and
 * delete_user_boosts is what removes rows here.
 */
#include "database/tables/boosts.hpp"

#include "database/tables/item_granting.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "game/item.hpp"

namespace database::boosts
{
  namespace
  {
    const table_registration<table> registration(2);

    using namespace std::chrono_literals;

    // Reads by position, so the indexes must follow the column order of active_select. The queries
    // return unexpired rows only, which is why a row is enough to mark the boost active.
    active_boost_t boost_from_row(const result& row)
    {
      active_boost_t boost;
      boost.boost_type = static_cast<std::uint8_t>(row.get<std::uint64_t>(0));
      boost.mag1 = row.get<std::uint32_t>(1);
      boost.mag2 = row.get<std::uint32_t>(2);
      boost.duration = row.get<std::uint32_t>(3);
      boost.expire_date = to_unix_seconds(row.get<datetime>(4));
      boost.active = true;
      return boost;
    }

    // Stops before GROUP BY so that a reader can still add a condition. The user id and the
    // current time are bound first, in that order.
    constexpr std::string_view active_select =
      "SELECT boosts.boost_type, MAX(boosts.mag1), MAX(boosts.mag2), MAX(boosts.duration), MAX(boosts.expire_date) "
      "FROM boosts WHERE boosts.f_user_id = ? AND boosts.expire_date > ?";

    // Every kind runs from what is left of its boost, or from now, for the item's hours more.
    void use_boost_item(const users::user& user, game::item_t& item)
    {
      // Cut to whole seconds so that the expiry stored in the row equals the one reported in the
      // item.
      const auto now = std::chrono::floor<std::chrono::seconds>(utils::clock::now());
      const auto active = get_active_boosts(user.user_id);
      // Indexed by kind, with both magnitudes of a row. Kind 3 has none and gains time only.
      const std::uint32_t magnitudes[boost_kind_count][2] = {
        {item.param2, item.param3}, {item.param4, 0}, {item.param5, 0}, {0, 0}};

      std::array<std::int64_t, boost_kind_count> expiry{};
      access([&](database_container& db) {
        transaction tx(db);
        for (std::size_t kind = 0; kind < boost_kind_count; ++kind)
        {
          // With now at 1000, a kind that runs until 4600 and a 2 hour item, 3600 seconds remain
          // and the new expiry is 1000 + 3600 + 7200 = 11800. A kind that is not running gets
          // 8200.
          const auto remaining = remaining_seconds(active[kind].expire_date, now);
          const auto expire = now + std::chrono::seconds(remaining) + std::chrono::hours(item.param1);
          add_boost(user.user_id, static_cast<std::uint8_t>(kind), item.param1, magnitudes[kind][0],
                    magnitudes[kind][1], expire);
          expiry[kind] = to_unix_seconds(expire);
        }
        // Committed after the fourth insert, so that the kinds are extended together.
        tx.commit();
      });

      // Must follow the inserts: until then param1 still holds the hours that the loop reads.
      item.param1 = boost_item_code;
      item.param2 = static_cast<std::uint32_t>(expiry[0]);
      item.param3 = static_cast<std::uint32_t>(expiry[1]);
      item.param4 = static_cast<std::uint32_t>(expiry[2]);
      item.param5 = static_cast<std::uint32_t>(expiry[3]);
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.boosts.create");
    db.execute_query("zokwt.boosts.add_user_index");
    users::add_item_hook(boost_item_code, &use_boost_item);
  }

  std::int64_t remaining_seconds(const std::int64_t expire_date, const utils::clock::system_time now)
  {
    const auto left = from_unix_seconds(expire_date) - now;
    // An inactive kind has expiry 0, the Unix epoch, and so also yields 0 here. Fractions are
    // dropped: 1.9 seconds left count as 1.
    return left < 0s ? 0 : std::chrono::duration_cast<std::chrono::seconds>(left).count();
  }

  void add_boost(const std::uint64_t user_id, const std::uint8_t boost_type, const std::uint32_t duration,
                 const std::uint32_t mag1, const std::uint32_t mag2, const utils::clock::system_time expire_date)
  {
    access([&](database_container& db) {
      db.exec("INSERT INTO boosts (f_user_id, boost_type, duration, mag1, mag2, expire_date) VALUES (?, ?, ?, ?, ?, "
              "?)",
              user_id, std::uint32_t{boost_type}, duration, mag1, mag2, expire_date);
    });
  }

  active_boosts_t get_active_boosts(const std::uint64_t user_id)
  {
    // Appended to a copy rather than joined by operator+: GCC 12 warns falsely about the joined string's move
    // (-Warray-bounds on its short-string branch).
    static const auto sql = std::string(active_select).append(" GROUP BY boosts.boost_type");
    // Kinds without an unexpired row keep the zeroed, inactive entry. Their boost_type is 0 as
    // well, so the array index tells the kind, not that field.
    active_boosts_t boosts{};
    access([&](database_container& db) {
      auto rows = db.query(sql, user_id, utils::clock::now());
      while (rows.next())
      {
        // Rows of a kind this table never writes are skipped.
        if (rows.get<std::uint64_t>(0) < boost_kind_count)
        {
          // The range check above sees the full 64-bit value, before the conversion narrows it to
          // eight bits, where 256 would turn into kind 0.
          const auto boost = boost_from_row(rows);
          boosts[boost.boost_type] = boost;
        }
      }
    });
    return boosts;
  }

  std::optional<active_boost_t> get_active_boost(const std::uint64_t user_id, const std::uint32_t boost_type)
  {
    // The grouping matters even for a single kind: an aggregate without GROUP BY returns one row
    // of NULLs when nothing matches, while a grouped one returns no row, which the check below
    // relies on.
    static const auto sql = std::string(active_select).append(" AND boosts.boost_type = ? GROUP BY boosts.boost_type");
    return access([&](database_container& db) -> std::optional<active_boost_t> {
      auto rows = db.query(sql, user_id, utils::clock::now(), boost_type);
      if (!rows.next())
      {
        return std::nullopt;
      }
      return boost_from_row(rows);
    });
  }

  void delete_user_boosts(const std::uint64_t user_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM boosts WHERE boosts.f_user_id = ?", user_id); });
  }
}
