#pragma once

#include <gtest/gtest.h>

#include "accounts/accounts_fixture.hpp"
#include "database/tables/events.hpp"
#include "database/tables/rankings.hpp"
#include "utils/config.hpp"

// Every table on a fresh database of each backend, the clock pinned, and reference_time one day before the
// pinned time, so the built-in rotation's first event (ranking enabled) is the present one with 13 days left.
class events_test : public accounts_test
{
protected:
  static constexpr std::int64_t slot_seconds = 14 * 86400;

  static std::int64_t reference_time()
  {
    return seconds_of(start()) - 86400;
  }

  void SetUp() override
  {
    auto settings = config::get();
    settings.vars.reference_time = reference_time();
    config::set_for_tests(settings);
    database::events::reset_state_for_tests();
    accounts_test::SetUp();
  }

  void TearDown() override
  {
    database::events::reset_state_for_tests();
    config::set_for_tests(config::settings{});
    accounts_test::TearDown();
  }

  static void pass()
  {
    database::access([](database::database_container& db) { database::events::update_events(db); });
  }

  static void set_time(const std::int64_t seconds)
  {
    utils::clock::set_now(utils::clock::system_time(std::chrono::seconds(seconds)));
  }

  static std::optional<database::events::running_event_t> open_event()
  {
    return database::access([](database::database_container& db) { return database::events::read_open_event(db); });
  }

  // A user with a type-0 ranking row holding these points.
  static database::users::user ranked_user(const std::uint64_t account_id, const std::int32_t points)
  {
    auto u = database::users::insert(account_id);
    database::rankings::create_user_entries(u.user_id);
    database::rankings::add_points(u.user_id, points);
    return u;
  }
};
