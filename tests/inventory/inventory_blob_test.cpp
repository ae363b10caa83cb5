#include <gtest/gtest.h>

#include <cstring>

#include "database/tables.hpp"
#include "database/tables/user_inventory.hpp"
#include "support/database_fixture.hpp"

namespace
{
  using database::users::user_inventory_t;

  class inventory_blob : public test::database_test
  {
  protected:
    void SetUp() override
    {
      test::database_test::SetUp();
      if (!IsSkipped() && !HasFailure())
      {
        // Stand-in for the accounts table until it lands: the two columns these operations touch.
        database::access([](database::database_container& db) {
          db.execute("CREATE TABLE users (user_id bigint unsigned primary key, user_inventory blob)");
          db.exec("INSERT INTO users (user_id) VALUES (?)", user_id);
        });
      }
    }

    static void store_raw(const std::optional<std::string>& bytes)
    {
      database::access([&](database::database_container& db) {
        if (bytes)
        {
          db.exec("UPDATE users SET user_inventory = ? WHERE user_id = ?", database::blob_view(*bytes), user_id);
        }
        else
        {
          db.exec("UPDATE users SET user_inventory = NULL WHERE user_id = ?", user_id);
        }
      });
    }

    static std::string stored_bytes()
    {
      return database::access([](database::database_container& db) {
        auto q = db.query("SELECT user_inventory FROM users WHERE user_id = ?", user_id);
        return q.next() ? q.get<std::string>(0) : std::string("no row");
      });
    }

    static constexpr std::uint64_t user_id = 7;
  };

  user_inventory_t patterned()
  {
    user_inventory_t inventory{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&inventory);
    for (std::size_t i = 0; i < sizeof(inventory); ++i)
    {
      bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return inventory;
  }

  bool is_zero(const user_inventory_t& inventory)
  {
    const user_inventory_t zero{};
    return std::memcmp(&inventory, &zero, sizeof(zero)) == 0;
  }
}

TEST_P(inventory_blob, StoresTheWholeRecordAndLoadsItBack)
{
  const auto inventory = patterned();
  EXPECT_TRUE(database::users::set_inventory(user_id, inventory));
  EXPECT_EQ(stored_bytes(), std::string(reinterpret_cast<const char*>(&inventory), sizeof(inventory)));

  user_inventory_t loaded;
  std::memset(&loaded, 0xEE, sizeof(loaded));
  database::users::get_inventory(user_id, loaded);
  EXPECT_EQ(std::memcmp(&loaded, &inventory, sizeof(inventory)), 0);

  // Storing the same bytes again still reports the row (found rows on both backends).
  EXPECT_TRUE(database::users::set_inventory(user_id, inventory));
}

TEST_P(inventory_blob, ABlobOfAnotherSizeNullOrNoRowLoadsAsZero)
{
  const auto good = patterned();
  const std::string full(reinterpret_cast<const char*>(&good), sizeof(good));
  const std::optional<std::string> stored[] = {
    std::nullopt, std::string(), full.substr(0, 2344), full + '\x01', std::string(4096, '\x55'),
  };
  for (const auto& bytes : stored)
  {
    SCOPED_TRACE(bytes ? bytes->size() : -1);
    store_raw(bytes);
    user_inventory_t loaded;
    std::memset(&loaded, 0xEE, sizeof(loaded));
    database::users::get_inventory(user_id, loaded);
    EXPECT_TRUE(is_zero(loaded));
  }

  user_inventory_t loaded;
  std::memset(&loaded, 0xEE, sizeof(loaded));
  database::users::get_inventory(user_id + 1, loaded);
  EXPECT_TRUE(is_zero(loaded));
}

TEST_P(inventory_blob, StoringForAMissingAccountReportsFalse)
{
  EXPECT_FALSE(database::users::set_inventory(user_id + 1, patterned()));
  EXPECT_EQ(stored_bytes(), "");
}

QBX_DATABASE_TEST_SUITE(inventory_blob);
