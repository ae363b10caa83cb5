#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "database/commit_groups.hpp"
#include "database/sqlite_log_sync.hpp"
#include "database/transaction.hpp"
#include "support/database_fixture.hpp"

namespace
{
  class commit_groups : public test::database_test
  {
  protected:
    void SetUp() override
    {
      test::database_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      database::access([](database::database_container& db) { db.execute("CREATE TABLE t (v INTEGER)"); });
    }

    static std::vector<std::int64_t> stored()
    {
      return database::access([](database::database_container& db) {
        std::vector<std::int64_t> values;
        auto q = db.query("SELECT v FROM t ORDER BY v");
        while (q.next())
        {
          values.push_back(q.get<std::int64_t>(0));
        }
        return values;
      });
    }

    // An operation that inserts v.
    static std::function<bool(database::database_container&)> insert(int v)
    {
      return [v](database::database_container& db) {
        db.exec("INSERT INTO t (v) VALUES (?)", v);
        return true;
      };
    }

    // Waits up to 10 s until the held syncs counted reach `count`.
    static bool reached_syncs(const std::atomic<int>& syncs, int count)
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (syncs < count && std::chrono::steady_clock::now() < deadline)
      {
        std::this_thread::yield();
      }
      return syncs >= count;
    }

    // Runs `held` as the first group's only operation and, while it waits, queues the others; they then form
    // the next group. The futures give each other operation's answer (or its error).
    std::vector<std::future<bool>> queued_behind_one(
      const std::vector<std::function<bool(database::database_container&)>>& operations)
    {
      std::promise<void> release;
      auto released = release.get_future().share();
      std::atomic<bool> first_running{false};
      auto first = std::async(std::launch::async, [&] {
        return database::run_in_commit_group([&](database::database_container&) {
          first_running = true;
          released.wait();
          return true;
        });
      });
      while (!first_running)
      {
        std::this_thread::yield();
      }
      std::vector<std::future<bool>> answers;
      for (const auto& operation : operations)
      {
        answers.push_back(std::async(std::launch::async, [&operation] {
          return database::run_in_commit_group(operation);
        }));
      }
      while (database::queued_for_commit_group() < operations.size())
      {
        std::this_thread::yield();
      }
      release.set_value();
      EXPECT_TRUE(first.get());
      return answers;
    }
  };
}

TEST_P(commit_groups, operations_queued_meanwhile_commit_together_and_each_keeps_or_undoes_only_its_own_writes)
{
  std::set<std::thread::id> leaders;
  std::mutex leaders_mutex;
  const auto insert = [&](int v, auto&& then) {
    return [&, v, then](database::database_container& db) -> bool {
      {
        std::lock_guard lock(leaders_mutex);
        leaders.insert(std::this_thread::get_id());
      }
      db.exec("INSERT INTO t (v) VALUES (?)", v);
      return then(db);
    };
  };
  const std::vector<std::function<bool(database::database_container&)>> operations = {
    insert(1, [](auto&) { return true; }),
    // Throws: its insert is undone and the error goes to its caller alone.
    insert(2, [](auto&) -> bool { throw std::runtime_error("command failed"); }),
    // Nothing to answer: undone.
    insert(3, [](auto&) { return false; }),
    // A joined transaction that ended without committing: answered, but nothing it wrote is kept.
    insert(4, [](database::database_container& db) {
      database::transaction joined(db);
      return true;
    }),
    insert(5, [](auto&) { return true; }),
  };
  auto answers = queued_behind_one(operations);
  EXPECT_TRUE(answers[0].get());
  EXPECT_THROW(answers[1].get(), std::runtime_error);
  EXPECT_FALSE(answers[2].get());
  EXPECT_TRUE(answers[3].get());
  EXPECT_TRUE(answers[4].get());
  // One group: every operation behind the first ran on one leader, in one transaction.
  EXPECT_EQ(leaders.size(), 1u);
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 5}));
}

TEST_P(commit_groups, a_failed_commit_answers_every_operation_of_the_group_with_its_error)
{
  // An operation that leaves the shared transaction unable to commit: its writes are undone with its savepoint,
  // but the transaction itself was ended underneath the group, so the group's commit fails.
  const std::vector<std::function<bool(database::database_container&)>> operations = {
    [](database::database_container& db) {
      db.exec("INSERT INTO t (v) VALUES (?)", 1);
      return true;
    },
    [](database::database_container& db) {
      db.conn().execute("RELEASE SAVEPOINT qbx_savepoint_0");
      db.conn().execute("COMMIT");
      db.conn().execute("BEGIN");
      db.conn().execute("SAVEPOINT qbx_savepoint_0");
      db.conn().execute("ROLLBACK");
      return true;
    },
  };
  auto answers = queued_behind_one(operations);
  for (auto& answer : answers)
  {
    EXPECT_ANY_THROW(answer.get());
  }
}

TEST_P(commit_groups, many_callers_at_once_are_all_answered_with_their_writes_kept)
{
  constexpr int callers = 64;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < callers; ++i)
  {
    threads.emplace_back([i, &answered] {
      if (database::run_in_commit_group([i](database::database_container& db) {
            db.exec("INSERT INTO t (v) VALUES (?)", i);
            return true;
          }))
      {
        ++answered;
      }
    });
  }
  for (auto& t : threads)
  {
    t.join();
  }
  EXPECT_EQ(answered, callers);
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(callers));
}

TEST_P(commit_groups, the_next_group_commits_while_one_is_synced_and_no_reply_shows_a_commit_before_its_sync)
{
  // Every held sync waits until released, and counts itself.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> syncs{0};
  database::set_before_log_sync_for_tests([&] {
    ++syncs;
    released.wait();
  });
  struct unhook
  {
    ~unhook()
    {
      database::set_before_log_sync_for_tests({});
    }
  } const restore;
  const auto reached = [&](int count) { return reached_syncs(syncs, count); };
  // A group of two: one of them leads it, the other waits for its answer.
  const std::vector<std::function<bool(database::database_container&)>> operations = {insert(1), insert(2)};
  auto pair = queued_behind_one(operations);
  ASSERT_TRUE(reached(1));
  // The writer was given back before that group's sync: the next group commits meanwhile.
  auto third = std::async(std::launch::async, [&] { return database::run_in_commit_group(insert(3)); });
  const bool third_committed = reached(2);
  if (!third_committed)
  {
    release.set_value();
  }
  ASSERT_TRUE(third_committed);
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 2, 3}));
  // Every commit can be seen, but no caller is answered yet, nor is a read that may have seen them.
  auto read = std::async(std::launch::async, [] { database::wait_until_durable(); });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  for (auto* answer : {&pair[0], &pair[1], &third})
  {
    EXPECT_EQ(answer->wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  release.set_value();
  EXPECT_TRUE(pair[0].get());
  EXPECT_TRUE(pair[1].get());
  EXPECT_TRUE(third.get());
  read.get();
  // Nothing pending: a read's reply does not wait.
  database::wait_until_durable();
  EXPECT_EQ(syncs, 2);
}

TEST_P(commit_groups, after_a_failed_sync_no_later_group_nor_a_read_that_saw_it_is_acknowledged)
{
  // The first held sync fails as if the disk had refused it; the second waits until released.
  std::promise<void> release_first;
  std::promise<void> release_second;
  auto first_released = release_first.get_future().share();
  auto second_released = release_second.get_future().share();
  std::atomic<int> syncs{0};
  database::set_before_log_sync_for_tests([&] {
    if (++syncs == 1)
    {
      first_released.wait();
      database::sqlite::fail_next_log_sync_for_tests(EIO);
    }
    else
    {
      second_released.wait();
    }
  });
  std::vector<std::string> told;
  database::set_log_failure_handler([&](const std::string& message) { told.push_back(message); });
  struct unhook
  {
    ~unhook()
    {
      database::set_before_log_sync_for_tests({});
      database::set_log_failure_handler({});
      database::reset_log_failure_for_tests();
    }
  } const restore;
  const auto reached = [&](int count) { return reached_syncs(syncs, count); };
  // The answer's error; a future not answered within 10 s counts as such, so a fault shows as a failure.
  const auto sync_error = [](std::future<bool>& answer) {
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
      return std::string("unanswered");
    }
    try
    {
      answer.get();
    }
    catch (const std::exception& e)
    {
      return std::string(e.what());
    }
    return std::string("acknowledged");
  };
  const std::string refused = "Sqlite3 error: the log " + config.database_name +
                              "-wal could not be synced to disk: " + std::string(std::strerror(EIO));

  const std::vector<std::function<bool(database::database_container&)>> operations = {insert(1), insert(2)};
  auto pair = queued_behind_one(operations);
  ASSERT_TRUE(reached(1));
  // The next group commits behind the first one's unsynced frames, and a read sees both.
  auto later = std::async(std::launch::async, [&] { return database::run_in_commit_group(insert(3)); });
  const bool later_committed = reached(2);
  if (!later_committed)
  {
    release_first.set_value();
    release_second.set_value();
  }
  ASSERT_TRUE(later_committed);
  EXPECT_EQ(stored(), (std::vector<std::int64_t>{1, 2, 3}));
  auto read = std::async(std::launch::async, [] {
    database::wait_until_durable();
    return true;
  });

  release_first.set_value();
  EXPECT_EQ(sync_error(pair[0]), refused);
  EXPECT_EQ(sync_error(pair[1]), refused);
  const auto read_answer = sync_error(read);
  // The later group's own sync would succeed on this disk: it is refused all the same.
  release_second.set_value();
  EXPECT_EQ(read_answer, refused);
  EXPECT_EQ(sync_error(later), refused);
  if (read.valid())
  {
    read.wait();
  }
  // Nothing runs after it, and no read is answered.
  bool ran = false;
  auto after = std::async(std::launch::async, [&] {
    return database::run_in_commit_group([&](database::database_container& db) {
      ran = true;
      return insert(4)(db);
    });
  });
  EXPECT_EQ(sync_error(after), refused);
  EXPECT_FALSE(ran);
  auto next_read = std::async(std::launch::async, [] {
    database::wait_until_durable();
    return true;
  });
  EXPECT_EQ(sync_error(next_read), refused);
  EXPECT_EQ(told, (std::vector<std::string>{refused}));
}

INSTANTIATE_TEST_SUITE_P(backends, commit_groups, ::testing::Values(database::database_type::sqlite3),
                         test::backend_name);
