/*
 * Exercises how database::access lends containers: nested borrows, a pool with everything lent,
 * connections that age, drop, fail to open or sit idle, and an interrupt that ends lending. The
 * pool fixture asks for two containers, and mysql_pool reuses it for the cases that need a server.
 * Tests of the age and wait limits pin the steady clock first, then move it by hand or through the
 * poll hook, so ten minutes pass without real waiting.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "database/database.hpp"
#include "support/database_fixture.hpp"

namespace
{
  using namespace std::chrono_literals;

  // In place of the 50 ms sleep between borrow attempts: the pinned steady clock moves on instead.
  std::atomic<int> waits{0};
  // Stepping the clock by d is what lets a borrow reach its time limit: a hook that only returned
  // would leave the pinned clock still, and the polling would go on for ever.
  void advance_instead_of_sleeping(const std::chrono::milliseconds d)
  {
    ++waits;
    utils::clock::advance(d);
  }

  // An hour ahead puts stamps taken earlier from the real clock in the past. A connection opened
  // before the pin then counts as more than 600 s old.
  void pin_steady_clock()
  {
    utils::clock::set_steady_now(std::chrono::steady_clock::now() + 1h);
  }

  // Holds `count` containers, each on its own thread, until released.
  class holders
  {
  public:
    // Starts the threads one by one and returns only when the last one has its container. The
    // count must not exceed what the pool lends: the extra borrow would throw out of its thread,
    // which ends the program.
    explicit holders(const std::size_t count)
    {
      for (std::size_t i = 0; i < count; ++i)
      {
        std::promise<void> held;
        // The future has to be taken before the promise is moved into the thread's lambda.
        auto ready = held.get_future();
        threads_.emplace_back([this, held = std::move(held)]() mutable {
          database::access([&](database::database_container&) {
            held.set_value();
            // A container stays lent for as long as the operation runs, so blocking here is what
            // keeps it held.
            release_.wait();
          });
        });
        ready.wait();
      }
    }

    ~holders()
    {
      // Must come before the joins, because the threads end only after this value wakes them all.
      done_.set_value();
      for (auto& t : threads_)
      {
        t.join();
      }
    }

  private:
    std::promise<void> done_;
    // Initialised from done_, so done_ has to stay declared above it; threads_ comes last because
    // its threads wait on this future.
    std::shared_future<void> release_{done_.get_future().share()};
    std::vector<std::thread> threads_;
  };

  class pool : public test::database_test
  {
  protected:
    // With a second container free, a nested borrow that wrongly took a new one would be noticed.
    std::uint64_t pool_size() const override
    {
      return 2;
    }
  };

  // Cases that exist on MariaDB only (SQLite always lends one container and has no server).
  class mysql_pool : public pool
  {
  };

  // The server's id tells sessions apart even if a new connection object lands at the address of
  // the old one.
  std::string connection_id(database::database_container& db)
  {
    auto q = db.query("select connection_id()");
    EXPECT_TRUE(q.next());
    return q.get<std::string>(0);
  }
}

TEST(database_type, parsed_in_any_letter_case)
{
  // Only the letter case is ignored: a leading blank or a missing 3 gives none.
  const std::pair<const char*, database::database_type> cases[] = {
    {"mysql", database::database_type::mysql},     {"MySQL", database::database_type::mysql},
    {"sqlite3", database::database_type::sqlite3}, {"SQLITE3", database::database_type::sqlite3},
    {"sqlite", database::database_type::none},     {"Postgres", database::database_type::none},
    {"", database::database_type::none},           {" mysql", database::database_type::none},
  };
  for (const auto& [text, expected] : cases)
  {
    EXPECT_EQ(database::parse_database_type(text), expected) << text;
  }
}

TEST_P(pool, a_nested_borrow_gets_the_same_container_and_connection_without_waiting)
{
  // The counter is shared by the tests, so it is cleared before use.
  waits = 0;
  database::set_poll_wait_for_tests(&advance_instead_of_sleeping);
  database::access([&](database::database_container& outer) {
    auto* outer_connection = &outer.conn();
    database::access([&](database::database_container& inner) {
      EXPECT_EQ(&inner, &outer);
      EXPECT_EQ(&inner.conn(), outer_connection);
    });
  });
  EXPECT_EQ(waits, 0);
}

TEST_P(pool, a_borrow_fails_after_five_seconds_while_every_container_is_held)
{
  // SQLite lends a single container whatever the pool size, so one holder drains it.
  const auto lent = is_mysql() ? pool_size() : 1;
  pin_steady_clock();
  holders held(lent);

  // Cleared and hooked after the holders have borrowed, so the count belongs to the failing borrow
  // alone.
  waits = 0;
  database::set_poll_wait_for_tests(&advance_instead_of_sleeping);
  const auto start = utils::clock::steady_now();
  try
  {
    database::access([](database::database_container&) { ADD_FAILURE() << "the operation must not run"; });
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "[database] out of connections");
  }
  EXPECT_GE(utils::clock::steady_now() - start, 5s);
  // 5000 ms in steps of 50 ms makes 100 waits.
  EXPECT_EQ(waits, 100);
}

TEST_P(mysql_pool, with_no_containers_lent_out_the_first_borrow_times_out)
{
  database::set_for_tests(database::database_type::mysql, config, 0);
  pin_steady_clock();
  database::set_poll_wait_for_tests(&advance_instead_of_sleeping);
  EXPECT_THROW(database::access([](database::database_container&) {}), std::runtime_error);
}

TEST_P(pool, a_connection_is_replaced_at_its_first_borrow_600_seconds_after_it_opened)
{
  pin_steady_clock();
  const auto opened = utils::clock::steady_now();
  database::connection* first = nullptr;
  database::access([&](database::database_container& db) {
    first = &db.conn();
    EXPECT_EQ(db.connected_at, opened);
  });

  // One second short of the limit: the borrow renews last_used but leaves connected_at alone.
  utils::clock::advance(599s);
  database::access([&](database::database_container& db) {
    EXPECT_EQ(&db.conn(), first);
    EXPECT_EQ(db.connected_at, opened);
    EXPECT_EQ(db.last_used, opened + 599s);
  });

  // 599 + 1 = 600 s, and the limit itself counts as reached. Age runs from the opening, so the
  // borrow at 599 s did not extend it.
  utils::clock::advance(1s);
  database::access([&](database::database_container& db) {
    EXPECT_NE(&db.conn(), first);
    EXPECT_EQ(db.connected_at, opened + 600s);
  });
}

TEST_P(mysql_pool, a_connection_that_the_server_dropped_is_replaced_before_the_operation_runs)
{
  std::string before;
  database::access([&](database::database_container& db) {
    before = connection_id(db);
    db.execute("create table kept (v int)");
  });

  // The kill comes from a session outside the pool, so the pool has to find the dead connection by
  // itself.
  database::mysql::connection other(config.host, config.user, config.password, config.database_name, config.port);
  other.execute("KILL CONNECTION " + before);

  database::access([&](database::database_container& db) {
    EXPECT_NE(connection_id(db), before);
    EXPECT_EQ(db.exec("insert into kept (v) values (?)", 1).affected_rows, 1u);
  });
}

TEST_P(pool, a_connection_that_cannot_open_is_reported_and_tried_again_at_the_next_borrow)
{
  auto broken = config;
  std::string expected_prefix;
  if (is_mysql())
  {
    broken.password += "-wrong";
    expected_prefix = "MySQL error: ";
  }
  else
  {
    // SQLite has no login to refuse, but it does not create missing directories, so this path
    // cannot be opened.
    broken.database_name = config.database_name + ".missing/dir/db";
    expected_prefix = "Sqlite3 error: Can't open database: ";
  }
  database::set_for_tests(backend(), broken, 1);
  // The pool has one container. If the first failure did not give it back, the second attempt
  // would report a lack of connections instead of this error.
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    try
    {
      database::access([](database::database_container&) { ADD_FAILURE() << "the operation must not run"; });
      ADD_FAILURE() << "no exception";
    }
    catch (const std::exception& e)
    {
      EXPECT_TRUE(std::string_view(e.what()).starts_with(expected_prefix)) << e.what();
    }
  }

  database::set_for_tests(backend(), config, 1);
  database::access([](database::database_container& db) { db.execute("create table fine (v int)"); });
}

TEST_P(pool, idle_connections_close_on_mysql_only_and_reopen_at_the_next_borrow)
{
  pin_steady_clock();
  database::access([](database::database_container&) {});
  database::close_idle_connections(200s); // the first call only starts the 600 s interval
  utils::clock::advance(600s);
  // The interval has now passed, and the connection has been idle for 600 s, well over the 200 s
  // allowed.
  database::close_idle_connections(200s);

  // Looks into the container directly, since a borrow would reopen the connection and hide that it
  // was closed.
  auto& first = database::get_pool()[0];
  if (is_mysql())
  {
    EXPECT_EQ(first.mysql_connection, nullptr);
  }
  else
  {
    EXPECT_NE(first.sqlite3_connection, nullptr);
  }
  database::access([](database::database_container& db) { db.execute("create table again (v int)"); });
}

TEST_P(mysql_pool, a_statement_past_the_read_timeout_fails_and_its_connection_is_never_lent_again)
{
  auto limited = config;
  // The client gives up after 1 s, while the 3 s sleep below is still running on the server.
  limited.timeouts.read = 1;
  database::set_for_tests(database::database_type::mysql, limited, 1);

  std::string first;
  database::access([&](database::database_container& db) {
    first = connection_id(db);
    // A server error leaves the session as it was: the same connection goes on.
    EXPECT_THROW(db.exec("selec 1"), std::runtime_error);
  });
  database::access([&](database::database_container& db) {
    EXPECT_EQ(connection_id(db), first);
    EXPECT_THROW(db.query("select sleep(3)"), std::runtime_error);
  });
  // Borrowed again at once: the late reply of the sleep must not be read as this statement's.
  database::access([&](database::database_container& db) {
    EXPECT_NE(connection_id(db), first);
    auto q = db.query("select 42");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<int>(0), 42);
  });
}

TEST_P(mysql_pool, an_interrupt_frees_a_thread_stuck_in_a_statement_and_lends_nothing_more)
{
  std::atomic<bool> failed{false};
  std::thread stuck([&] {
    try
    {
      database::access([](database::database_container& db) { db.query("select sleep(120)"); });
    }
    catch (const std::exception&)
    {
      failed = true;
    }
  });

  // Waits until the server runs the statement.
  database::mysql::connection admin(config.host, config.user, config.password, config.database_name, config.port);
  // At 10 ms a poll this waits at least 30 s before giving up.
  for (int polls = 0; polls < 3000; ++polls)
  {
    // The exact match on info keeps this query, whose own text contains the same words, from
    // finding itself.
    auto q = admin.query("select count(1) from information_schema.processlist "
                         "where info = 'select sleep(120)' and db = database()");
    if (q.next() && q.get<std::uint64_t>(0) != 0)
    {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }

  // Called while the other thread is still inside its statement; the join returns only after that
  // statement has ended.
  database::interrupt_connections();
  stuck.join();
  EXPECT_TRUE(failed);
  try
  {
    database::access([](database::database_container&) { ADD_FAILURE() << "the operation must not run"; });
    ADD_FAILURE() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "[database] shutting down");
  }
  database::close_all_connections();
}

QBX_DATABASE_TEST_SUITE(pool);
INSTANTIATE_TEST_SUITE_P(backends, mysql_pool, ::testing::Values(database::database_type::mysql), test::backend_name);
