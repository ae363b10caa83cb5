/*
 * Checks that storing a named variable leaves one row per name, with its value written as JSON
 * text. The tests write through set_variable and read the table back with a direct query, so they
 * see the stored text and not a decoded value. The last test plays a second MySQL session against
 * a writer thread to force both to insert the same name.
 */
#include <gtest/gtest.h>

#include <thread>

#include "database/tables.hpp"
#include "database/tables/variables.hpp"
#include "support/database_fixture.hpp"

namespace
{
  class variables : public test::tables_test
  {
  protected:
    // (name, stored text) of every row.
    static std::vector<std::pair<std::string, std::string>> rows()
    {
      return database::access([](database::database_container& db) {
        std::vector<std::pair<std::string, std::string>> out;
        auto q = db.query("select variable_name, variable_value from variables order by id");
        // Rows come in id order, so a list comparison also shows whether a row kept its id.
        while (q.next())
        {
          out.emplace_back(q.get<std::string>(0), q.get<std::string>(1));
        }
        return out;
      });
    }
  };
}

TEST_P(variables, the_first_set_inserts_and_the_next_one_updates_that_row)
{
  database::variables::set_variable("motd_title", "Hello  World");
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"motd_title", "\"Hello  World\""}}));

  database::variables::set_variable("motd_text", nlohmann::json::object({{"a", 1}}));
  database::variables::set_variable("motd_title", "x");
  // motd_title still comes first although it was written last: the second write changed the
  // existing row. Deleting and inserting it again would give it a later id and put it after
  // motd_text.
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"motd_title", "\"x\""},
                                                                     {"motd_text", "{\"a\":1}"}}));
}

TEST_P(variables, quotes_and_backslashes_are_stored_as_json_and_read_back_unchanged)
{
  const std::string value = "it's \"quoted\", back\\slash \\' '' \\\\ \xe2\x82\xac; DROP TABLE variables; --";
  const std::string name = "odd 'name' \\ \"x\"";
  database::variables::set_variable(name, value);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, name);
  EXPECT_EQ(stored[0].second, nlohmann::json(value).dump());
  EXPECT_EQ(nlohmann::json::parse(stored[0].second).get<std::string>(), value);
}

// Another session inserts the same name first and commits while this write waits for its lock: the write must
// update that row, not fail on the name taken meanwhile. SQLite runs one write at a time and has no such race.
TEST_P(variables, a_first_write_racing_another_one_for_the_name_updates_instead_of_colliding)
{
  if (!is_mysql())
  {
    database::variables::set_variable("race", "mine");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"race", "\"mine\""}}));
    return;
  }
  database::mysql::connection other(config.host, config.user, config.password, config.database_name, config.port);
  other.execute("START TRANSACTION");
  // The row stays uncommitted, so the writer's insert of the same name has to wait for this
  // transaction to end.
  other.exec("INSERT INTO variables (variable_name, variable_value) VALUES (?, ?)", "race", "\"theirs\"");

  std::optional<std::string> error;
  std::thread writer([&] {
    try
    {
      database::variables::set_variable("race", "mine");
    }
    catch (const std::exception& e)
    {
      // An exception leaving the thread function would end the whole process, so its text is kept
      // and checked after the join.
      error = e.what();
    }
  });
  database::mysql::connection observer(config.host, config.user, config.password, config.database_name,
                                       config.port);
  // Until the write waits for the lock (other tests share the server: only this database's sessions count).
  for (int polls = 0; polls < 3000; ++polls)
  {
    auto q = observer.query("SELECT COUNT(1) FROM information_schema.PROCESSLIST "
                            "WHERE DB = DATABASE() AND INFO LIKE 'INSERT INTO variables%'");
    if (q.next() && q.get<std::uint64_t>(0) != 0)
    {
      break;
    }
    // At most 3000 polls of 10 ms, about 30 seconds; after that the test goes on without having
    // seen the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The commit must come before the join, because the writer is waiting for the lock held here.
  other.execute("COMMIT");
  writer.join();

  EXPECT_FALSE(error.has_value()) << *error;
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"race", "\"mine\""}}));
}

QBX_DATABASE_TEST_SUITE(variables);
