#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/database.hpp"

// Runs a table test on both backends: each test gets a fresh SQLite file, or a fresh MariaDB database on the
// server that scripts/mariadb-test-server.sh started (QBX_TEST_MYSQL_*). Without that server the MariaDB cases
// skip, except under CI, where they fail.
//
//   class my_table : public test::database_test {};
//   TEST_P(my_table, does_something) { database::create_tables(); ... }
//   QBX_DATABASE_TEST_SUITE(my_table);
namespace database
{
  inline void PrintTo(const database_type type, std::ostream* os)
  {
    *os << (type == database_type::mysql ? "mariadb" : type == database_type::sqlite3 ? "sqlite" : "none");
  }
}

namespace test
{
  // The server from the environment (its database field names the prefix for per-test databases).
  std::optional<database::database_config> mysql_server_from_env();
  bool running_in_ci();
  // A fresh, empty database of that name on the server (an old one of the name is dropped first), and its removal.
  void create_mysql_database(const database::database_config& server, const std::string& name);
  void drop_mysql_database(const database::database_config& server, const std::string& name);

  class database_test : public ::testing::TestWithParam<database::database_type>
  {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Containers lent out; SQLite always uses one.
    virtual std::uint64_t pool_size() const
    {
      return 4;
    }

    database::database_type backend() const
    {
      return GetParam();
    }

    bool is_mysql() const
    {
      return GetParam() == database::database_type::mysql;
    }

    // The settings of this test's database.
    database::database_config config;

  private:
    std::string sqlite_dir_;
    std::string mysql_database_;
  };

  std::string backend_name(const ::testing::TestParamInfo<database::database_type>& info);

  // A database_test whose database holds every registered table.
  class tables_test : public database_test
  {
  protected:
    void SetUp() override;
  };

  // A database_test with one table, t (id primary key), whose rows count what a transaction kept.
  class id_table_test : public database_test
  {
  protected:
    void SetUp() override
    {
      database_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      database::access([&](database::database_container& db) {
        db.execute(is_mysql() ? "create table t (id bigint not null primary key) engine=InnoDB"
                              : "create table t (id integer not null primary key)");
      });
    }

    static void insert(database::database_container& db, const int id)
    {
      db.exec("insert into t (id) values (?)", id);
    }

    static std::int64_t rows()
    {
      return database::access([](database::database_container& db) {
        auto q = db.query("select count(*) from t");
        return q.next() ? q.get<std::int64_t>(0) : -1;
      });
    }
  };
}

#define QBX_DATABASE_TEST_SUITE(suite)                                                                              \
  INSTANTIATE_TEST_SUITE_P(backends, suite,                                                                         \
                           ::testing::Values(::database::database_type::sqlite3, ::database::database_type::mysql), \
                           ::test::backend_name)
