/*
 * Prepares the common ground for shop tests: two accounts and a small item catalogue on top of the
 * accounts fixture. SetUp lets the base prepare the database first, and TearDown undoes the steps
 * in reverse, since the catalogue and the clock outlive a single test.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "accounts/accounts_fixture.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "support/sbm_catalogue.hpp"

// Every table on a fresh database of each backend, the clock pinned, one account and a small item catalogue.
namespace shop_test
{
  namespace codes
  {
    constexpr std::uint32_t resource = 1001;
    constexpr std::uint32_t stackable = 2003;        // countable
    constexpr std::uint32_t weapon = 2001;           // not countable
    constexpr std::uint32_t countable_flag = 2004;   // countable, but only a flag
  }

  // The ids match the constants in codes, so change both together.
  inline const char* catalogue_json = R"({
    "resource": [{"id": 1001, "index": 1}],
    "production": [
      {"id": 2001, "index": 1, "life": 500},
      {"id": 2003, "index": 3, "countable": true},
      {"id": 2004, "index": 4, "countable": true, "only_flag": true}
    ]
  })";

  inline game::item_t item(const std::uint8_t category, const std::uint32_t code, const std::uint32_t num)
  {
    game::item_t i{};
    i.category = category;
    i.code = code;
    i.num = num;
    return i;
  }

  class shop_fixture : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      // A skip or failed assertion in the base returns from the base's SetUp alone; without this
      // check the inserts would still run.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      this->account = database::users::insert(5150);
      this->other = database::users::insert(5151);

      test::bind_sbm_catalogue(catalogue_json);
    }

    void TearDown() override
    {
      test::unbind_sbm_catalogue();
      // Drops the pinned time so that later tests do not inherit it.
      utils::clock::set_now(std::nullopt);
      accounts_test::TearDown();
    }

    static std::int64_t now_seconds()
    {
      return seconds_of(start());
    }

    database::users::user account;
    database::users::user other;
  };
}
