/*
 * Runs SQL through the database layer and checks what comes back: bound values, affected-row
 * counts, range checks, refused statements and prepared statements used again. The parameterised
 * tests share one fixture, which makes table t in the dialect of the backend under test, so a
 * single body serves both backends and branches only where stored precision differs. The plain
 * tests need no fixture: they call the datetime text functions directly, or open SQLite files in a
 * temporary directory, close them, and inspect the result with stat or the SQLite C API.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include "database/database.hpp"
#include "support/database_fixture.hpp"

namespace
{
  using namespace std::chrono_literals;

  class statements : public test::database_test
  {
  protected:
    void SetUp() override
    {
      test::database_test::SetUp();
      // A skip or failure in the base SetUp only returns from that function, so it is asked for
      // here; otherwise the table would be created on a backend that is not ready.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      database::access([&](database::database_container& db) {
        if (is_mysql())
        {
          // The medium types are needed because the 100000-byte values exceed the 65535 bytes of
          // TEXT and BLOB. d keeps microseconds, d0 whole seconds.
          db.execute("create table t (id bigint unsigned not null auto_increment primary key, i bigint null, "
                     "u bigint unsigned null, s mediumtext null, b mediumblob null, d datetime(6) null, d0 datetime null)");
        }
        else
        {
          db.execute("create table t (id integer primary key autoincrement, i bigint null, u bigint null, "
                     "s text null, b blob null, d datetime null, d0 datetime null)");
        }
      });
    }
  };

  // Takes the fields as UTC, with no time zone applied, and does not check that the date exists.
  database::datetime at(const int y, const unsigned mo, const unsigned d, const int h, const int mi, const int s,
                        const std::chrono::microseconds us)
  {
    using namespace std::chrono;
    return time_point_cast<database::datetime::duration>(sys_days{year{y} / month{mo} / day{d}} + hours{h} +
                                                         minutes{mi} + seconds{s} + us);
  }
}

TEST_P(statements, values_of_every_type_read_back_unchanged)
{
  const std::string text = "it's \"quoted\" \\ back\\slash '' ; -- DROP TABLE t; \xc3\xa9";
  std::string bytes;
  // Byte 0 comes first, so a length taken up to the first NUL would read this blob back as empty.
  for (int i = 0; i < 256; ++i)
  {
    bytes.push_back(static_cast<char>(i));
  }
  const std::string long_text(100000, 'x'); // longer than a first read buffer
  const auto when = at(2026, 12, 26, 7, 45, 3, 123456us);

  struct row
  {
    std::int64_t i;
    std::uint64_t u;
    std::string s;
    std::string b;
  };
  // The largest u does not fit a signed 64-bit integer, and 76561197960265729 lies above 2^53, so
  // a detour through a double would round it. Long and empty values alternate, so a buffer grown
  // for one row must not leak into the next.
  const row rows[] = {
    {std::numeric_limits<std::int64_t>::min(), 0, text, bytes},
    {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), long_text, ""},
    {-1, 76561197960265729ull, "", long_text},
  };

  database::access([&](database::database_container& db) {
    for (const auto& r : rows)
    {
      const auto res = db.exec("insert into t (i, u, s, b, d, d0) values (?, ?, ?, ?, ?, ?)", r.i, r.u, r.s,
                               database::blob_view(r.b), when, when);
      EXPECT_EQ(res.affected_rows, 1u);
      EXPECT_GT(res.last_insert_id, 0u);
    }

    auto q = db.query("select i, u, s, b, d, d0 from t order by id");
    for (const auto& r : rows)
    {
      ASSERT_TRUE(q.next());
      EXPECT_EQ(q.get<std::int64_t>(0), r.i);
      EXPECT_EQ(q.get<std::uint64_t>(1), r.u);
      EXPECT_EQ(q.get<std::string>(2), r.s);
      EXPECT_EQ(q.get<std::string>(3), r.b);
      EXPECT_FALSE(q.is_null(3)) << "an empty blob is not NULL";
      // SQLite keeps milliseconds, MariaDB DATETIME(6) microseconds; DATETIME keeps whole seconds.
      const auto expected = is_mysql() ? when : at(2026, 12, 26, 7, 45, 3, 123000us);
      EXPECT_EQ(q.get<database::datetime>(4), expected);
      // A fraction of .123456 leaves second 3 whether the server rounds or cuts. SQLite does not
      // enforce a column's declared precision, so d0 is compared on MySQL only.
      if (is_mysql())
      {
        EXPECT_EQ(q.get<database::datetime>(5), at(2026, 12, 26, 7, 45, 3, 0us));
      }
    }
    EXPECT_FALSE(q.next());
  });
}

TEST_P(statements, nulls_and_optionals)
{
  database::access([&](database::database_container& db) {
    db.exec("insert into t (i, u, s, b, d) values (?, ?, ?, ?, ?)", nullptr, std::optional<std::uint64_t>{},
            std::nullopt, std::optional<database::blob_view>{}, std::optional<database::datetime>{});
    db.exec("insert into t (i, s) values (?, ?)", std::optional<std::int32_t>{7}, std::optional<std::string>{"x"});

    auto q = db.query("select i, u, s, b, d from t order by id");
    ASSERT_TRUE(q.next());
    for (int c = 0; c < 5; ++c)
    {
      EXPECT_TRUE(q.is_null(c)) << c;
    }
    // Only an optional, or is_null, tells NULL from a real zero or empty text: the plain types
    // read NULL as 0 and "".
    EXPECT_EQ(q.get<std::optional<std::int64_t>>(0), std::nullopt);
    EXPECT_EQ(q.get<std::int64_t>(0), 0);
    EXPECT_EQ(q.get<std::string>(2), "");
    EXPECT_EQ(q.get<std::optional<database::datetime>>(4), std::nullopt);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<std::optional<std::int32_t>>(0), 7);
    EXPECT_EQ(q.get<std::optional<std::string>>(2), "x");
  });
}

TEST_P(statements, an_update_counts_matched_rows_even_when_nothing_changes)
{
  database::access([&](database::database_container& db) {
    db.exec("insert into t (i) values (?)", 5);
    // MySQL by default counts changed rows, which would give 0 here. Callers can take 0 to mean
    // that no row matched, as in the third update, where no 5 is left.
    EXPECT_EQ(db.exec("update t set i = ? where i = ?", 5, 5).affected_rows, 1u);
    EXPECT_EQ(db.exec("update t set i = ? where i = ?", 6, 5).affected_rows, 1u);
    EXPECT_EQ(db.exec("update t set i = ? where i = ?", 6, 5).affected_rows, 0u);
  });
}

TEST_P(statements, reading_a_value_into_a_narrower_type_is_range_checked)
{
  database::access([&](database::database_container& db) {
    db.exec("insert into t (i, u) values (?, ?)", std::int64_t{70000}, std::uint64_t{300});
    auto q = db.query("select i, u from t");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<std::int32_t>(0), 70000);
    // 70000 is above 32767 and 300 above 255. Cut to the narrower width they would silently become
    // 4464 and 44, so the read throws instead, and the row stays readable afterwards.
    EXPECT_THROW(q.get<std::int16_t>(0), std::runtime_error);
    EXPECT_EQ(q.get<std::uint16_t>(1), 300);
    EXPECT_THROW(q.get<std::uint8_t>(1), std::runtime_error);
  });
}

TEST_P(statements, a_statement_runs_again_while_its_earlier_rows_are_still_read)
{
  database::access([&](database::database_container& db) {
    for (int i = 1; i <= 3; ++i)
    {
      db.exec("insert into t (i) values (?)", i);
    }
    constexpr auto sql = "select i from t where i >= ? order by i";
    auto outer = db.query(sql, 1);
    std::vector<std::int64_t> seen;
    while (outer.next())
    {
      const auto v = outer.get<std::int64_t>(0);
      // The same SQL text as outer, which still has rows to give. Running one shared statement
      // again would reset outer's position; for v = 1, 2, 3 the inner query must count 3, 2 and 1
      // rows.
      auto inner = db.query(sql, v);
      int count = 0;
      while (inner.next())
      {
        ++count;
      }
      seen.push_back(count);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 2, 1}));
  });
}

TEST_P(statements, wrong_parameter_counts_and_bad_sql_are_refused_and_the_connection_goes_on)
{
  database::access([&](database::database_container& db) {
    EXPECT_THROW(db.exec("insert into t (i) values (?)"), std::runtime_error);
    EXPECT_THROW(db.exec("insert into t (i) values (?)", 1, 2), std::runtime_error);
    EXPECT_THROW(db.exec("insert into nowhere (i) values (?)", 1), std::runtime_error);
    // Two statements in one string are refused as a whole: the count of 1 at the end shows that
    // not even the first insert ran.
    EXPECT_THROW(db.execute("insert into t (i) values (1); insert into t (i) values (2)"), std::runtime_error);
    db.exec("insert into t (i) values (?)", 1);
    auto q = db.query("select count(*) from t");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<std::int64_t>(0), 1);
  });
}

TEST_P(statements, values_bound_at_run_time_must_match_the_placeholders)
{
  database::access([&](database::database_container& db) {
    // Despite its name it binds however many values it is given, one per placeholder. The returned
    // binder owns a copy, since the list it was made from ends with the call to two_rows.
    const auto two_rows = [](const std::vector<std::int64_t>& values) {
      return [values](database::parameter_binder& bind) {
        for (const auto v : values)
        {
          bind.add(v);
        }
      };
    };
    EXPECT_THROW(db.exec_with("insert into t (i) values (?), (?)", two_rows({1})), std::runtime_error);
    EXPECT_THROW(db.exec_with("insert into t (i) values (?), (?)", two_rows({1, 2, 3})), std::runtime_error);
    EXPECT_EQ(db.exec_with("insert into t (i) values (?), (?)", two_rows({4, 5})).affected_rows, 2u);
    // No row holds 1, so only 5 comes back.
    auto q = db.query_with("select i from t where i in (?, ?) order by i", two_rows({5, 1}));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<std::int64_t>(0), 5);
    EXPECT_FALSE(q.next());
  });
}

TEST_P(statements, a_full_statement_cache_never_drops_a_statement_whose_rows_are_being_read)
{
  database::access([&](database::database_container& db) {
    for (int i = 1; i <= 3; ++i)
    {
      db.exec("insert into t (i) values (?)", i);
    }
    auto reading = db.query("select i from t order by i");
    ASSERT_TRUE(reading.next());
    EXPECT_EQ(reading.get<int>(0), 1);
    // More distinct statements than either backend caches.
    for (int n = 0; n < 600; ++n)
    {
      // The number is part of the SQL text, so each pass prepares a new statement and pushes on
      // the cache. With three rows in t the result is 3 + n.
      auto q = db.query(fmt::format("select count(*) + {} from t", n));
      ASSERT_TRUE(q.next());
      EXPECT_EQ(q.get<int>(0), 3 + n);
    }
    ASSERT_TRUE(reading.next());
    EXPECT_EQ(reading.get<int>(0), 2);
    ASSERT_TRUE(reading.next());
    EXPECT_EQ(reading.get<int>(0), 3);
    EXPECT_FALSE(reading.next());
  });
}

QBX_DATABASE_TEST_SUITE(statements);

TEST(sqlite_datetime, text_form_and_parsing)
{
  const auto when = at(2026, 1, 2, 3, 4, 5, 678901us);
  // The microseconds are cut, not rounded: .678901 becomes .678, although .679 is nearer. Parsing
  // that text therefore gives 678000us.
  EXPECT_EQ(database::format_sqlite_datetime(when), "2026-01-02 03:04:05.678");
  EXPECT_EQ(database::parse_sqlite_datetime("2026-01-02 03:04:05.678"), at(2026, 1, 2, 3, 4, 5, 678000us));
  EXPECT_EQ(database::parse_sqlite_datetime("2026-01-02 03:04:05"), at(2026, 1, 2, 3, 4, 5, 0us));
  EXPECT_EQ(database::parse_sqlite_datetime("2026-01-02"), at(2026, 1, 2, 0, 0, 0, 0us));
  // Malformed text gives nullopt rather than an exception: a month of 13, a point without digits
  // after it and trailing characters are all refused.
  for (const char* bad : {"", "2026-13-01 00:00:00", "2026-01-02 03:04:05.", "2026-01-02x", "yesterday"})
  {
    EXPECT_EQ(database::parse_sqlite_datetime(bad), std::nullopt) << bad;
  }
}

TEST(sqlite_file, a_new_file_is_readable_by_its_owner_only_and_an_existing_one_keeps_its_mode)
{
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("qbx-sqlite-mode-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto fresh = (dir / "new.db").string();
  {
    database::sqlite::connection db(fresh);
    db.execute("CREATE TABLE t (v INT)");
  }
  struct stat info{};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto existing = (dir / "old.db").string();
  {
    // SQLite takes an empty file as a new database. The mode is set by chmod, as the umask affects
    // the one given at creation, and 0640 differs from a new file's 0600, so a change would show.
    std::ofstream touch(existing);
  }
  ::chmod(existing.c_str(), 0640);
  {
    database::sqlite::connection db(existing);
    db.execute("CREATE TABLE t (v INT)");
  }
  ASSERT_EQ(::stat(existing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::filesystem::remove_all(dir);
}

namespace
{
  // The page size and the length of t's texts together of the file at path, read with SQLite alone.
  std::pair<int, int> page_size_and_text_length(const std::string& path)
  {
    ::sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // A query that fails leaves its -1 in place, so the caller's comparison fails with a
    // recognisable value.
    std::pair<int, int> result{-1, -1};
    for (auto [sql, out] :
         {std::pair{"PRAGMA page_size", &result.first}, {"SELECT sum(length(v)) FROM t", &result.second}})
    {
      ::sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      {
        *out = sqlite3_column_int(st, 0);
      }
      // Finalizing a null statement does nothing, so this also holds after a failed prepare. An
      // unfinalized statement would keep sqlite3_close from closing the connection.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
  }
}

TEST(sqlite_file, a_new_file_gets_16_KiB_pages_and_an_older_one_keeps_its_own_and_its_rows_through_a_savepoint)
{
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("qbx-sqlite-pages-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto fresh = (dir / "new.db").string();
  {
    database::sqlite::connection db(fresh);
    db.execute("CREATE TABLE t (v TEXT)");
    // A blob stays a blob in a TEXT column, and length() counts its bytes. As text, the zeros
    // would count as length 0.
    db.execute("INSERT INTO t VALUES (zeroblob(200000))");
  }
  EXPECT_EQ(page_size_and_text_length(fresh), std::pair(16384, 200000));

  // A file of 4 KiB pages, as SQLite makes it, in its own journal mode.
  const auto older = (dir / "old.db").string();
  {
    ::sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
    // The page size must be set before the first table is written, as it is fixed from then on.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA page_size = 4096; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    database::sqlite::connection db(older);
    db.execute("INSERT INTO t VALUES (zeroblob(200000))");
    // A savepoint's journal larger than SQLite keeps in memory by default, rolled back: the rows are as before.
    db.execute("BEGIN");
    db.execute("SAVEPOINT s");
    // Changes both rows, so a rollback that failed to restore them would leave 600000 instead of
    // 200001, the one-letter text plus the blob. ROLLBACK TO keeps the savepoint open, which is
    // why RELEASE follows it.
    db.execute("UPDATE t SET v = zeroblob(300000)");
    db.execute("ROLLBACK TO s");
    db.execute("RELEASE s");
    db.execute("COMMIT");
  }
  EXPECT_EQ(page_size_and_text_length(older), std::pair(4096, 200001));
  std::filesystem::remove_all(dir);
}
