#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/users.hpp"
#include "support/database_fixture.hpp"
#include "utils/clock.hpp"

// Every table created on a fresh database of each backend, the wall clock pinned to a whole second and a session
// time-out of one hour.
class accounts_test : public test::database_test
{
protected:
  static constexpr std::uint32_t session_timeout = 3600;

  static utils::clock::system_time start()
  {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 26} + hours{8};
  }

  static std::int64_t microseconds_of(const utils::clock::system_time t)
  {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  }

  static std::int64_t seconds_of(const utils::clock::system_time t)
  {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }

  void SetUp() override
  {
    test::database_test::SetUp();
    if (IsSkipped() || HasFailure())
    {
      return;
    }
    database::users::session_timeout = session_timeout;
    utils::clock::set_now(start());
    database::create_tables();
  }

  void TearDown() override
  {
    database::users::session_timeout = 200;
    test::database_test::TearDown();
  }

  // The first column of the first row as an unsigned number; nullopt without a row or for NULL.
  template <typename... Args>
  static std::optional<std::uint64_t> scalar(const std::string_view sql, const Args&... args)
  {
    return database::access([&](database::database_container& db) -> std::optional<std::uint64_t> {
      database::result row = db.query(sql, args...);
      if (!row.next() || row.is_null(0))
      {
        return std::nullopt;
      }
      return row.get<std::uint64_t>(0);
    });
  }

  template <typename... Args>
  static std::optional<std::string> text(const std::string_view sql, const Args&... args)
  {
    return database::access([&](database::database_container& db) -> std::optional<std::string> {
      database::result row = db.query(sql, args...);
      if (!row.next() || row.is_null(0))
      {
        return std::nullopt;
      }
      return row.get<std::string>(0);
    });
  }

  template <typename... Args>
  static std::uint64_t count(const std::string_view sql, const Args&... args)
  {
    return scalar(sql, args...).value_or(0);
  }

  template <typename... Args>
  static void exec(const std::string_view sql, const Args&... args)
  {
    database::access([&](database::database_container& db) { db.exec(sql, args...); });
  }
};
