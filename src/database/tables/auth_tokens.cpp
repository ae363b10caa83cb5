/*
 * Issues, checks and purges login tokens. create_token hands the clear token back to its caller
 * and stores a digest, so verify_token hashes what it is given and lets the query compare it with
 * the row. Expiry is part of that query too, so an overdue token stops working at once, and the
 * purge in run_tasks only removes rows that are already dead.
 */
#include "database/tables/auth_tokens.hpp"

#include "utils/clock.hpp"
#include "utils/cryptography.hpp"

namespace database::auth_tokens
{
  namespace
  {
    // Order -1 puts this table ahead of those registered with 2 in the creation pass.
    const table_registration<table> registration(-1);

    std::chrono::seconds lifetime(const std::int32_t type)
    {
      switch (type)
      {
      case 0:
        return std::chrono::seconds(31'536'000);
      case 1:
        return std::chrono::seconds(604'800);
      default:
        return std::chrono::seconds(86'400);
      }
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.auth_tokens.create");
  }

  void table::run_tasks(database_container&)
  {
    static std::optional<utils::clock::steady_time> last_purge;
    const auto now = utils::clock::steady_now();
    // Without an earlier purge the first pass goes straight through. After that the comparison is
    // strict: 59 seconds since the last purge returns here, exactly 60 purges again.
    if (last_purge && now - *last_purge < std::chrono::minutes(1))
    {
      return;
    }
    delete_expired_tokens();
    // Noted only after the delete has succeeded, so a purge that throws is tried again on the next
    // pass.
    last_purge = now;
  }

  bool create_token(const std::int32_t type, const std::uint64_t account_id, std::string& token)
  {
    token = utils::cryptography::random::generate_token(0, false);
    const auto digest = utils::cryptography::sha256::compute(token);
    const auto expiry = utils::clock::now() + lifetime(type);

    // One row per account: a new token replaces the old one in the same statement, so two creations at once
    // cannot collide on the account.
    constexpr std::string_view upsert_mysql =
      "INSERT INTO auth_tokens (account_id, type, token_hash, expire_date) VALUES (?, ?, ?, ?) "
      "ON DUPLICATE KEY UPDATE token_hash = VALUES(token_hash), type = VALUES(type), "
      "expire_date = VALUES(expire_date)";
    constexpr std::string_view upsert_sqlite3 =
      "INSERT INTO auth_tokens (account_id, type, token_hash, expire_date) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (account_id) DO UPDATE SET token_hash = excluded.token_hash, type = excluded.type, "
      "expire_date = excluded.expire_date";

    return access([&](database_container& db) {
      // Compared with zero rather than one, because MySQL counts an upsert that replaces an
      // existing row as two affected rows.
      return db.exec(database_info.type == database_type::mysql ? upsert_mysql : upsert_sqlite3, account_id, type,
                     digest, expiry)
               .affected_rows != 0;
    });
  }

  bool verify_token(const std::int32_t type, const std::uint64_t account_id, const std::string& token)
  {
    const auto digest = utils::cryptography::sha256::compute(token);
    return access([&](database_container& db) {
      // A wrong type, account or digest and an expired row all give no row, so the caller gets the
      // same false for each. A match leaves the row in place, so the token can be used again until
      // it expires.
      return db
        .query("SELECT account_id FROM auth_tokens "
               "WHERE type = ? AND account_id = ? AND token_hash = ? AND expire_date > ?",
               type, account_id, digest, utils::clock::now())
        .next();
    });
  }

  void delete_token(const std::uint64_t account_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM auth_tokens WHERE account_id = ?", account_id); });
  }

  std::uint64_t delete_expired_tokens()
  {
    return access([&](database_container& db) {
      // The exact complement of the expiry test in verify_token: a token that expires at this very
      // moment is both refused there and deleted here.
      return db.exec("DELETE FROM auth_tokens WHERE expire_date <= ?", utils::clock::now()).affected_rows;
    });
  }
}
