/*
 * Checks how tables are registered, created and run: registration keeps a shared list sorted by
 * order number, and creation, start and task passes walk it in that order. Tests of order and
 * failure first swap the list for an empty one, then register fakes that write each call to a log
 * for comparison. A failed creation ends the pass with an exception, while a failed start or task
 * hook is printed and the next table runs. Other tests look at the server's own tables: that each
 * is registered once with its order, and that SQLite finds common lookups through an index.
 */
#include <gtest/gtest.h>

#include "database/tables.hpp"
#include "database/tables/auth_tokens.hpp"
#include "database/tables/boosts.hpp"
#include "database/tables/coop_missions.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/matching.hpp"
#include "database/tables/events.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/rankings.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/users.hpp"
#include "database/tables/variables.hpp"
#include "database/tables/wicked_reports.hpp"
#include "support/database_fixture.hpp"

namespace
{
  // The test's own tables in place of the registered ones, for the life of the object.
  class registry_swap
  {
  public:
    registry_swap()
    {
      // saved_ starts empty, so the swap both keeps the registered tables and leaves an empty
      // registry for the test.
      saved_.swap(database::get_tables());
    }
    ~registry_swap()
    {
      // Runs however the test ends, so later tests find the real tables again. The fakes move into
      // saved_ and are destroyed with it.
      database::get_tables().swap(saved_);
    }

  private:
    std::vector<database::table_entry> saved_;
  };

  struct fake_table : database::table_interface
  {
    fake_table(std::string name, std::vector<std::string>& log, const bool fails = false)
      : name(std::move(name)), log(log), fails(fails)
    {
    }

    void create(database::database_container& db) override
    {
      // Logged before the work, so a failing call appears in the log too.
      log.push_back("create " + name);
      // The misspelt keyword makes the database itself refuse the statement, so the exception
      // takes the path of a real SQL error.
      db.execute(fails ? "create tabel " + name + " (v int)" : "create table if not exists " + name + " (v int)");
    }

    void on_start(database::database_container&) override
    {
      log.push_back("start " + name);
      if (fails)
      {
        throw std::runtime_error("start of " + name + " failed");
      }
    }

    void run_tasks(database::database_container&) override
    {
      log.push_back("tasks " + name);
      if (fails)
      {
        throw std::runtime_error("tasks of " + name + " failed");
      }
    }

    std::string name;
    // The tests declare log after the registry_swap, so it is gone by the time the fakes are
    // destroyed: a destructor added here must not write to it.
    std::vector<std::string>& log;
    bool fails;
  };

  std::vector<std::string> names_in_registry()
  {
    std::vector<std::string> names;
    for (const auto& e : database::get_tables())
    {
      // The cast is unchecked, so this may be called only while a registry_swap is alive and the
      // registry holds nothing but fakes.
      names.push_back(static_cast<fake_table&>(*e.table).name);
    }
    return names;
  }

  bool table_exists(const std::string& name)
  {
    return database::access([&](database::database_container& db) {
      try
      {
        // Both preparing and stepping happen inside the try, and any runtime_error counts as "no
        // such table". The name goes into the SQL as it is, so it must be a plain identifier.
        db.query("select count(*) from " + name).next();
        return true;
      }
      catch (const std::runtime_error&)
      {
        return false;
      }
    });
  }

  class table_registry : public test::database_test
  {
  };
}

TEST(table_registration, sorts_by_order_and_keeps_registration_order_among_equals)
{
  registry_swap swap;
  std::vector<std::string> log;
  // Orders -1, 2 and 3 repeat with other entries between them, so a sort that is not stable could
  // show: coop_missions was registered before events, and must stay before it at order 3.
  const std::pair<int, const char*> registrations[] = {
    {2, "boosts"}, {-1, "auth_tokens"}, {4, "matching"}, {1, "players"}, {-1, "users"}, {3, "coop_missions"},
    {2, "crew_members"}, {-1, "variables"}, {3, "events"},
  };
  for (const auto& [order, name] : registrations)
  {
    database::register_table(order, std::make_unique<fake_table>(name, log));
  }
  EXPECT_EQ(names_in_registry(),
            (std::vector<std::string>{"auth_tokens", "users", "variables", "players", "boosts", "crew_members",
                                      "coop_missions", "events", "matching"}));
}

TEST(table_registration, every_table_of_the_server_is_registered)
{
  // How often the registry holds a table of type T, checking its order.
  const auto registrations = []<typename T>(T*, const std::int32_t order) {
    std::size_t found = 0;
    for (const auto& e : database::get_tables())
    {
      if (dynamic_cast<T*>(e.table.get()))
      {
        ++found;
        EXPECT_EQ(e.order, order) << typeid(T).name();
      }
    }
    return found;
  };
  // The null pointer only carries the type to the lambda and is never dereferenced. A result of 1
  // rules out both a missing and a doubled registration; the order decides creation, so users at
  // -1 is made before players at 1.
  EXPECT_EQ(registrations(static_cast<database::auth_tokens::table*>(nullptr), -1), 1u);
  EXPECT_EQ(registrations(static_cast<database::users::table*>(nullptr), -1), 1u);
  EXPECT_EQ(registrations(static_cast<database::variables::table*>(nullptr), -1), 1u);
  EXPECT_EQ(registrations(static_cast<database::wicked_reports::table*>(nullptr), -1), 1u);
  EXPECT_EQ(registrations(static_cast<database::players::table*>(nullptr), 1), 1u);
  EXPECT_EQ(registrations(static_cast<database::rankings::table*>(nullptr), 3), 1u);
  EXPECT_EQ(registrations(static_cast<database::events::table*>(nullptr), 3), 1u);
  EXPECT_EQ(registrations(static_cast<database::shop_purchases::table*>(nullptr), 2), 1u);
  EXPECT_EQ(registrations(static_cast<database::present_box::table*>(nullptr), 2), 1u);
  EXPECT_EQ(registrations(static_cast<database::crew_members::table*>(nullptr), 2), 1u);
  EXPECT_EQ(registrations(static_cast<database::deployments::table*>(nullptr), 3), 1u);
  EXPECT_EQ(registrations(static_cast<database::matching::table*>(nullptr), 4), 1u);
  EXPECT_EQ(registrations(static_cast<database::coop_missions::table*>(nullptr), 3), 1u);
  EXPECT_EQ(registrations(static_cast<database::defense_missions::table*>(nullptr), 2), 1u);
  EXPECT_EQ(registrations(static_cast<database::boosts::table*>(nullptr), 2), 1u);
}

TEST_P(table_registry, creation_runs_in_registry_order_and_stops_at_the_first_failure)
{
  registry_swap swap;
  std::vector<std::string> log;
  database::register_table(2, std::make_unique<fake_table>("second", log));
  database::register_table(3, std::make_unique<fake_table>("after_failure", log));
  database::register_table(-1, std::make_unique<fake_table>("first", log));
  // Has the same order as "second" but is registered later, so it is created after it and before
  // "after_failure" at 3.
  database::register_table(2, std::make_unique<fake_table>("failing", log, true));

  EXPECT_THROW(database::create_tables(), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"create first", "create second", "create failing"}));
  // The failure does not undo what came before it: tables already created stay.
  EXPECT_TRUE(table_exists("first"));
  EXPECT_TRUE(table_exists("second"));
  EXPECT_FALSE(table_exists("after_failure"));
}

TEST_P(table_registry, a_failing_hook_is_logged_on_every_pass_and_the_other_tables_still_run)
{
  registry_swap swap;
  std::vector<std::string> log;
  database::register_table(1, std::make_unique<fake_table>("a", log));
  database::register_table(2, std::make_unique<fake_table>("bad", log, true));
  database::register_table(3, std::make_unique<fake_table>("c", log));

  testing::internal::CaptureStdout();
  database::start_tables();
  database::run_tasks();
  // The second pass shows that a failing table is neither dropped nor silenced after its first
  // error, and that start hooks do not run again.
  database::run_tasks();
  const auto out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(log, (std::vector<std::string>{"start a", "start bad", "start c", "tasks a", "tasks bad", "tasks c",
                                           "tasks a", "tasks bad", "tasks c"}));
  // A failed start hook is printed under the run_tasks prefix as well.
  EXPECT_EQ(out, "[-] database::run_tasks: start of bad failed\n"
                 "[-] database::run_tasks: tasks of bad failed\n"
                 "[-] database::run_tasks: tasks of bad failed\n");
}

TEST_P(table_registry, with_no_tables_each_pass_still_borrows_and_connects)
{
  registry_swap swap;
  database::run_tasks();
  // An empty registry leaves no hook to ask for a connection, so the one found in the pool's first
  // slot comes from the pass itself.
  const auto& first = database::get_pool()[0];
  EXPECT_TRUE(is_mysql() ? first.mysql_connection != nullptr : first.sqlite3_connection != nullptr);
}

QBX_DATABASE_TEST_SUITE(table_registry);

namespace
{
  class schema_lookups : public test::tables_test
  {
  };
}

// The rows of an account or player, and a room's members, are found by an index, in one step: without one SQLite
// reads the whole table for each lookup (every player's row for one account's player list).
TEST_P(schema_lookups, rows_of_one_account_player_or_room_are_read_through_an_index)
{
  if (is_mysql())
  {
    GTEST_SKIP() << "MySQL indexes a foreign key's column itself";
  }
  for (const char* lookup : {
         "SELECT player_id FROM players WHERE f_user_id = 1",
         // An account's players in their order, without sorting their rows (blobs and all) first.
         "SELECT player_id, loadout_list FROM players WHERE f_user_id = 1 ORDER BY player_index, player_id",
         "SELECT member_id FROM crew_members WHERE f_player_id = 1",
         "SELECT team_id FROM deployment_teams WHERE f_player_id = 1",
         "SELECT event_reward_id FROM event_rewards WHERE f_user_id = 1",
         "SELECT member_id FROM matching_members WHERE f_room_id = 1",
       })
  {
    SCOPED_TRACE(lookup);
    database::access([&](database::database_container& db) {
      auto plan = db.query(std::string("EXPLAIN QUERY PLAN ") + lookup);
      ASSERT_TRUE(plan.next());
      // Column 3 of SQLite's query plan holds the step's description.
      const auto step = plan.get<std::string>(3);
      // True only if the text begins with SEARCH; reading a whole table is described as SCAN.
      EXPECT_EQ(step.rfind("SEARCH", 0), 0u) << step;
      // A second row would be a further step, such as a temporary B-tree to sort the rows for
      // ORDER BY.
      EXPECT_FALSE(plan.next());
    });
  }
}

QBX_DATABASE_TEST_SUITE(schema_lookups);
