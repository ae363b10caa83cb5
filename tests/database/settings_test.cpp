/*
 * Checks how the configured settings turn into database_info. load_database_config parses the type
 * and returns the login details, and set_connection_count then derives the pool size from that
 * type and the configured maximum. Both work on global state, which a guard puts back after each
 * test.
 */
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "database/database.hpp"

namespace
{
  struct settings_guard
  {
    // Copied when the guard is built, so the guard has to come before the first change in a test.
    database::database_info_t saved = database::database_info;
    ~settings_guard()
    {
      // The settings go back to their defaults, not to what they were before.
      config::set_for_tests(config::settings{});
      database::database_info = saved;
    }
  };

  // Takes a plain function pointer, so only lambdas without captures fit. An empty result means
  // that nothing was thrown.
  std::string error_of(void (*f)())
  {
    try
    {
      f();
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "";
  }
}

TEST(database_settings, the_type_is_read_in_any_case_and_a_wrong_one_is_reported_as_written)
{
  settings_guard guard;
  config::settings s;
  s.database_type = "Postgres";
  config::set_for_tests(s);
  database::database_info.type = database::database_type::sqlite3;
  EXPECT_EQ(error_of([] { database::load_database_config(); }), "invalid database type specified: Postgres");
  EXPECT_EQ(database::database_info.type, database::database_type::sqlite3) << "nothing is stored";

  s.database_type = "MySQL";
  s.database_user = "u";
  s.database_password = "p";
  s.database_host = "h";
  s.database_port = 3307;
  s.database_name = "n";
  config::set_for_tests(s);
  const auto c = database::load_database_config();
  EXPECT_EQ(database::database_info.type, database::database_type::mysql);
  EXPECT_TRUE(database::database_info.multiple_connections);
  EXPECT_EQ(std::tie(c.user, c.password, c.host, c.port, c.database_name),
            std::make_tuple(std::string("u"), std::string("p"), std::string("h"), std::uint16_t{3307},
                            std::string("n")));
}

TEST(database_settings, the_pool_size_follows_the_backend_and_its_limit)
{
  settings_guard guard;
  struct entry
  {
    const char* type;
    std::uint64_t wanted;
    std::uint64_t expected; // 0 with an error
    const char* error;
  };
  const entry cases[] = {
    {"mysql", 256, 256, ""},
    {"mysql", 0, 0, ""},
    {"mysql", 257, 0, "[config] max_database_connections must not be larger than 256"},
    {"SQLITE3", 1000, 1, ""},
    {"sqlite3", 0, 1, ""},
  };
  for (const auto& c : cases)
  {
    config::settings s;
    s.database_type = c.type;
    s.max_database_connections = c.wanted;
    config::set_for_tests(s);
    database::load_database_config();
    // No case expects this number, so a count that was never set shows up.
    database::database_info.connection_count = 12345;
    EXPECT_EQ(error_of([] { database::set_connection_count(); }), c.error) << c.type << " " << c.wanted;
    if (!*c.error)
    {
      EXPECT_EQ(database::database_info.connection_count, c.expected) << c.type << " " << c.wanted;
    }
  }
}
