#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/resource.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/database.hpp"
#include "database/sqlite_connection.hpp"
#include "database/sqlite_log_sync.hpp"
#include "database/transaction.hpp"
#include "support/capture.hpp"
#include "support/database_fixture.hpp"

namespace
{
  // The SQLite case of the database fixture only.
  class sqlite_file : public test::database_test
  {
  protected:
    void SetUp() override
    {
      test::database_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      database::access([](database::database_container& db) {
        db.execute("CREATE TABLE t (v INTEGER)");
        db.execute("INSERT INTO t VALUES (1)");
      });
    }

    template <typename T>
    static T pragma(const char* name)
    {
      return database::access([&](database::database_container& db) {
        auto q = db.query(std::string("PRAGMA ") + name);
        EXPECT_TRUE(q.next());
        return q.get<T>(0);
      });
    }

    // What another process's tool reads: a connection of its own, outside the server's pool.
    std::int64_t read_with_own_connection() const
    {
      ::sqlite3* db = nullptr;
      EXPECT_EQ(sqlite3_open_v2(config.database_name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      ::sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &st, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
      const auto v = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      sqlite3_close(db);
      return v;
    }
  };
}

TEST_P(sqlite_file, runs_write_ahead_logged_synced_and_shared)
{
  EXPECT_EQ(pragma<std::string>("journal_mode"), "wal");
  EXPECT_EQ(pragma<std::int64_t>("synchronous"), 2); // FULL: every commit synced
  EXPECT_EQ(pragma<std::string>("locking_mode"), "normal");
  EXPECT_TRUE(std::filesystem::exists(config.database_name + "-wal"));

  // While the server's write transaction is open, another process reads the last committed state; the commit is
  // what it sees next.
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    db.exec("UPDATE t SET v = ?", 2);
    EXPECT_EQ(read_with_own_connection(), 1);
    tx.commit();
  });
  EXPECT_EQ(read_with_own_connection(), 2);
}

TEST_P(sqlite_file, reads_run_on_readers_beside_the_writer_and_see_what_was_committed_before_them)
{
  database::set_reader_count(2);
  const auto read_v = [] {
    return database::read_access([](database::database_container& db) {
      EXPECT_TRUE(db.reader);
      auto q = db.query("SELECT v FROM t");
      EXPECT_TRUE(q.next());
      return q.get<std::int64_t>(0);
    });
  };

  // While the writer's transaction is open, another thread's read runs at once and sees the last commit.
  database::access([&](database::database_container& db) {
    EXPECT_FALSE(db.reader);
    database::transaction tx(db);
    db.exec("UPDATE t SET v = ?", 2);
    // Nested in the writer's operation, a read runs on the writer and sees its own write.
    EXPECT_EQ(database::read_access([](database::database_container& inner) {
                EXPECT_EQ(&inner, database::detail::held_container);
                auto q = inner.query("SELECT v FROM t");
                EXPECT_TRUE(q.next());
                return q.get<std::int64_t>(0);
              }),
              2);
    std::int64_t seen = 0;
    std::thread([&] { seen = read_v(); }).join();
    EXPECT_EQ(seen, 1);
    tx.commit();
  });
  EXPECT_EQ(read_v(), 2);

  // One snapshot for a read of several statements: a commit made meanwhile shows in the next read only.
  database::read_access([&](database::database_container& db) {
    const database::read_snapshot snapshot(db);
    auto first = db.query("SELECT v FROM t");
    ASSERT_TRUE(first.next());
    EXPECT_EQ(first.get<std::int64_t>(0), 2);
    std::thread([] { database::access([](database::database_container& w) { w.exec("UPDATE t SET v = ?", 3); }); })
      .join();
    auto second = db.query("SELECT v FROM t");
    ASSERT_TRUE(second.next());
    EXPECT_EQ(second.get<std::int64_t>(0), 2);
    // Nested operations run on the reader, and a write there is refused.
    database::access([&](database::database_container& inner) {
      EXPECT_EQ(&inner, &db);
      EXPECT_THROW(inner.exec("UPDATE t SET v = ?", 4), std::runtime_error);
    });
  });
  EXPECT_EQ(read_v(), 3);
  database::set_reader_count(0);
}

TEST_P(sqlite_file, a_commit_can_hold_back_its_log_sync_but_not_the_syncs_of_a_log_copy_or_a_restarted_log)
{
  const auto set_copy_mark = [](int pages) {
    database::access([&](database::database_container& db) {
      db.sqlite3_connection->set_copy_mark(pages);
    });
  };
  // Commits v and reports the log's syncs it ran in place before and after the one it held back.
  struct syncs_t
  {
    std::uint64_t before_held = 0;
    std::uint64_t held = 0;
    std::uint64_t after_held = 0;
  };
  const auto commit = [](std::int64_t v, database::sqlite::held_log_sync& held) {
    const auto before = database::sqlite::log_syncs();
    database::access([&](database::database_container& db) {
      database::transaction tx(db);
      db.exec("UPDATE t SET v = ?", v);
      held.hold();
      tx.commit();
      held.stop();
    });
    const auto after = database::sqlite::log_syncs();
    const auto after_held = after.in_place_after_held - before.in_place_after_held;
    return syncs_t{after.in_place - before.in_place - after_held, after.held - before.held, after_held};
  };
  struct case_t
  {
    const char* what;
    int copy_mark;
    syncs_t syncs;
  };
  const case_t cases[] = {
    // The log passes the mark: it is copied into the file after the commit, which syncs it first.
    {"a commit that copies the log", 1, {0, 1, 1}},
    // The log was copied whole: it starts again from its beginning, its new header synced before the frames.
    {"the commit that restarts the log", 0, {1, 1, 0}},
    {"a plain commit", 0, {0, 1, 0}},
  };
  std::int64_t v = 10;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    set_copy_mark(c.copy_mark);
    database::sqlite::held_log_sync held;
    const auto syncs = commit(++v, held);
    EXPECT_EQ(syncs.before_held, c.syncs.before_held);
    EXPECT_EQ(syncs.held, c.syncs.held);
    EXPECT_EQ(syncs.after_held, c.syncs.after_held);
    // Seen before its sync ran, which is why nothing may be answered before it.
    EXPECT_EQ(read_with_own_connection(), v);
    ASSERT_TRUE(held.held());
    const auto run_before = database::sqlite::log_syncs().run_after;
    held.sync();
    EXPECT_FALSE(held.held());
    EXPECT_EQ(database::sqlite::log_syncs().run_after, run_before + 1);
  }
  // Not holding: a commit syncs in place.
  database::sqlite::held_log_sync unused;
  const auto before = database::sqlite::log_syncs();
  database::access([](database::database_container& db) { db.exec("UPDATE t SET v = ?", 1); });
  EXPECT_EQ(database::sqlite::log_syncs().in_place, before.in_place + 1);
  EXPECT_EQ(database::sqlite::log_syncs().held, before.held);
  EXPECT_FALSE(unused.held());
}

TEST_P(sqlite_file, after_a_held_sync_failed_no_commit_of_that_log_succeeds)
{
  database::access([](database::database_container& db) { db.exec("UPDATE t SET v = ?", 5); });
  database::sqlite::held_log_sync held;
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    db.exec("UPDATE t SET v = ?", 6);
    held.hold();
    tx.commit();
    held.stop();
  });
  database::sqlite::fail_next_log_sync_for_tests(EIO);
  EXPECT_THROW(held.sync(), std::runtime_error);
  // A commit that syncs in place (a login, the console) would cover the lost frames on a disk that now reports
  // success: it is refused, and its write is not seen.
  EXPECT_THROW(database::access([](database::database_container& db) { db.exec("UPDATE t SET v = ?", 7); }),
               std::runtime_error);
  EXPECT_EQ(read_with_own_connection(), 6);
  // Nor does a later held sync succeed.
  database::sqlite::held_log_sync next;
  EXPECT_THROW(database::access([&](database::database_container& db) {
    database::transaction tx(db);
    db.exec("UPDATE t SET v = ?", 8);
    next.hold();
    tx.commit();
    next.stop();
    next.sync();
  }),
               std::runtime_error);
}

namespace
{
  // Files may grow no further than `size` bytes while it lives: a write past that is refused (EFBIG) at the C
  // library's call.
  class file_size_limit
  {
  public:
    explicit file_size_limit(const std::uintmax_t size)
    {
      ::signal(SIGXFSZ, SIG_IGN);
      EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before_), 0);
      rlimit limited = before_;
      limited.rlim_cur = static_cast<rlim_t>(size);
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~file_size_limit()
    {
      ::setrlimit(RLIMIT_FSIZE, &before_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    rlimit before_{};
  };

  // A table of `rows` rows of 16 KiB each: that many pages or more to write.
  std::string create_large(const char* name, const int rows)
  {
    return fmt::format("CREATE TABLE {} AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                       "SELECT randomblob(16384) AS b FROM n",
                       name, rows);
  }
}

TEST_P(sqlite_file, a_refused_write_names_its_file_and_is_not_final)
{
  const std::string log = config.database_name + "-wal";
  std::string error;
  {
    const file_size_limit no_growth(std::filesystem::file_size(log));
    try
    {
      database::access([](database::database_container& db) {
        db.exec("UPDATE t SET v = ?", 2);
        db.execute(create_large("large", 64));
      });
    }
    catch (const std::exception& e)
    {
      error = e.what();
    }
  }
  EXPECT_NE(error.find("(could not write " + log + ": " + std::strerror(EFBIG) + ")"), std::string::npos) << error;
  EXPECT_EQ(read_with_own_connection(), 1);
  // Not final: with room again the same write commits.
  EXPECT_FALSE(database::sqlite::storage_failed());
  database::access([](database::database_container& db) { db.exec("UPDATE t SET v = ?", 2); });
  EXPECT_EQ(read_with_own_connection(), 2);
}

TEST_P(sqlite_file, a_copy_of_the_log_that_the_file_refuses_is_logged_and_its_commit_stands)
{
  // The log grows larger than the next commit's frames and is copied whole: the next commit starts it again
  // from its beginning, within its size, while the copy after it must grow the file.
  database::access([](database::database_container& db) {
    db.execute(create_large("first", 64));
    db.execute("PRAGMA wal_checkpoint(RESTART)");
    db.sqlite3_connection->set_copy_mark(1);
  });
  std::string printed;
  {
    const file_size_limit no_growth(std::filesystem::file_size(config.database_name));
    printed = test::captured([] {
      database::access([](database::database_container& db) {
        db.execute(create_large("second", 8));
        db.exec("UPDATE t SET v = ?", 3);
      });
    });
  }
  EXPECT_NE(printed.find("[database] Sqlite3 error: the log could not be copied into the database file"),
            std::string::npos)
    << printed;
  EXPECT_NE(printed.find("(could not write " + config.database_name + ": " + std::strerror(EFBIG) + ")"),
            std::string::npos)
    << printed;
  EXPECT_EQ(read_with_own_connection(), 3);
  EXPECT_FALSE(database::sqlite::storage_failed());
}

INSTANTIATE_TEST_SUITE_P(backends, sqlite_file, ::testing::Values(database::database_type::sqlite3),
                         test::backend_name);
