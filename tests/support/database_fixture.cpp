/*
 * Gives each database test a store of its own and takes it away again. SetUp creates either a
 * uniquely named MariaDB database or a temporary directory for a SQLite file, and hands its
 * settings to the database layer. TearDown undoes the clock and polling overrides, closes the
 * connections and removes whichever store was made. The two private names double as the record of
 * what exists: an empty one means there is nothing to remove.
 */
#include "support/database_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "database/commit_groups.hpp"
#include "database/tables.hpp"

namespace test
{
  namespace
  {
    const char* env(const char* name)
    {
      const char* v = std::getenv(name);
      // A variable set to nothing counts as unset.
      return v && *v ? v : nullptr;
    }

    std::string make_temp_dir()
    {
      const auto base = std::filesystem::temp_directory_path() / "qbx-db-test.XXXXXX";
      std::string path = base.string();
      // mkdtemp replaces the six X characters in place, so path must be a writable buffer and
      // holds the final name afterwards.
      if (!mkdtemp(path.data()))
      {
        throw std::runtime_error("cannot create a temporary directory");
      }
      return path;
    }
  }

  std::optional<database::database_config> mysql_server_from_env()
  {
    const char* host = env("QBX_TEST_MYSQL_HOST");
    const char* port = env("QBX_TEST_MYSQL_PORT");
    const char* user = env("QBX_TEST_MYSQL_USER");
    const char* db = env("QBX_TEST_MYSQL_DB");
    if (!host || !port || !user || !db)
    {
      return std::nullopt;
    }
    database::database_config c;
    c.host = host;
    c.port = static_cast<std::uint16_t>(std::stoul(port));
    c.user = user;
    // Read without env() because an empty password is accepted, and a missing one is no reason to
    // skip the tests.
    const char* password = std::getenv("QBX_TEST_MYSQL_PASSWORD");
    c.password = password ? password : "";
    c.database_name = db;
    return c;
  }

  bool running_in_ci()
  {
    const char* ci = env("CI");
    return ci && std::string_view(ci) != "false" && std::string_view(ci) != "0";
  }

  void create_mysql_database(const database::database_config& server, const std::string& name)
  {
    database::mysql::connection admin(server.host, server.user, server.password, "", server.port);
    admin.execute(fmt::format("DROP DATABASE IF EXISTS `{}`", name));
    admin.execute(fmt::format("CREATE DATABASE `{}`", name));
  }

  void drop_mysql_database(const database::database_config& server, const std::string& name)
  {
    database::mysql::connection admin(server.host, server.user, server.password, "", server.port);
    admin.execute(fmt::format("DROP DATABASE IF EXISTS `{}`", name));
  }

  void database_test::SetUp()
  {
    if (is_mysql())
    {
      const auto server = mysql_server_from_env();
      if (!server)
      {
        if (running_in_ci())
        {
          // This and GTEST_SKIP return from this function only, before mysql_database_ is set; a
          // derived SetUp goes on running and has to check for itself.
          GTEST_FAIL() << "QBX_TEST_MYSQL_* are not set; the MariaDB tests must run in CI";
        }
        GTEST_SKIP() << "no MariaDB test server (QBX_TEST_MYSQL_* not set)";
      }
      static int counter = 0;
      // With prefix qbx and process 4120, the third MariaDB test gets qbx_4120_3; the process id
      // keeps parallel test processes apart. The name is set before the creation, so TearDown also
      // drops a database whose set-up failed halfway.
      mysql_database_ = fmt::format("{}_{}_{}", server->database_name, getpid(), ++counter);
      create_mysql_database(*server, mysql_database_);
      config = *server;
      config.database_name = mysql_database_;
      database::set_for_tests(database::database_type::mysql, config, pool_size());
    }
    else
    {
      sqlite_dir_ = make_temp_dir();
      config = {};
      config.database_name = sqlite_dir_ + "/test.db";
      database::set_for_tests(database::database_type::sqlite3, config, 1);
    }
  }

  void database_test::TearDown()
  {
    utils::clock::set_steady_now(std::nullopt);
    utils::clock::set_now(std::nullopt);
    database::set_poll_wait_for_tests(nullptr);
    // Must come before the removal below, which would otherwise pull the store from under open
    // connections.
    database::close_all_connections();
    // A test's refused sync is final for its database only.
    database::reset_log_failure_for_tests();
    if (!mysql_database_.empty())
    {
      // Under heavy load MariaDB can refuse a drop for a moment ("Directory not empty" while it still removes a
      // table's files); the name is never used again and the server is private to the run, so a drop that keeps
      // failing is reported and left.
      for (int attempt = 1;; ++attempt)
      {
        try
        {
          drop_mysql_database(*mysql_server_from_env(), mysql_database_);
          break;
        }
        catch (const std::exception& e)
        {
          // Three attempts in all, with a wait of 200 ms after the first and the second.
          if (attempt == 3)
          {
            std::cerr << "could not drop " << mysql_database_ << ": " << e.what() << "\n";
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }
      mysql_database_.clear();
    }
    if (!sqlite_dir_.empty())
    {
      std::error_code ec;
      // The error_code form reports a failed removal without throwing, so it cannot fail the test.
      std::filesystem::remove_all(sqlite_dir_, ec);
      sqlite_dir_.clear();
    }
  }

  std::string backend_name(const ::testing::TestParamInfo<database::database_type>& info)
  {
    return info.param == database::database_type::mysql ? "mariadb" : "sqlite";
  }

  void tables_test::SetUp()
  {
    database_test::SetUp();
    if (!IsSkipped() && !HasFailure())
    {
      database::create_tables();
    }
  }
}
