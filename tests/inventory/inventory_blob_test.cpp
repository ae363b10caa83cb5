/*
 * Checks how a user's inventory record travels to and from its blob column in the users table. The
 * tests write through the account or put raw bytes straight into the column, then load and compare
 * whole records byte by byte. The plain load turns a blob of the wrong size into a zero record,
 * while the load for an update throws on it, and the tests hold the two apart.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "database/tables.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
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
        database::create_tables();
        account = database::users::insert(4242);
        user_id = account.user_id;
      }
    }

    // Goes around set_inventory, so a test can store bytes of a size that it would not write;
    // nullopt becomes SQL NULL, which differs from an empty blob.
    void store_raw(const std::optional<std::string>& bytes)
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

    std::string stored_bytes() const
    {
      return database::access([&](database::database_container& db) {
        auto q = db.query("SELECT user_inventory FROM users WHERE user_id = ?", user_id);
        // The text "no row" keeps a missing account distinct from an empty blob in a failed
        // comparison.
        return q.next() ? q.get<std::string>(0) : std::string("no row");
      });
    }

    database::users::user account;
    std::uint64_t user_id = 0;
  };

  // Byte i is i * 7 + 1 modulo 256, so 1, 8, 15 and so on. As 7 is odd, values repeat only after
  // 256 bytes, and a shifted or cut record compares unequal.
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

TEST_P(inventory_blob, ANewAccountStartsWithTheDefaultRecord)
{
  user_inventory_t loaded;
  // Filled with 0xEE first, so a byte the load leaves alone shows up in the comparison.
  std::memset(&loaded, 0xEE, sizeof(loaded));
  account.get_inventory(loaded);
  EXPECT_EQ(std::memcmp(&loaded, &database::users::get_default_inventory(), sizeof(loaded)), 0);
}

TEST_P(inventory_blob, StoresTheWholeRecordAndLoadsItBack)
{
  const auto inventory = patterned();
  EXPECT_TRUE(account.set_inventory(inventory));
  // The blob is the memory image of the struct, so a change to its layout also changes what stored
  // rows mean.
  EXPECT_EQ(stored_bytes(), std::string(reinterpret_cast<const char*>(&inventory), sizeof(inventory)));

  user_inventory_t loaded;
  std::memset(&loaded, 0xEE, sizeof(loaded));
  account.get_inventory(loaded);
  EXPECT_EQ(std::memcmp(&loaded, &inventory, sizeof(inventory)), 0);

  // Storing the same bytes again still reports the row (found rows on both backends).
  EXPECT_TRUE(account.set_inventory(inventory));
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
    // Both branches convert to std::size_t, so NULL appears in the trace as the largest value
    // rather than -1.
    SCOPED_TRACE(bytes ? bytes->size() : -1);
    store_raw(bytes);
    user_inventory_t loaded;
    std::memset(&loaded, 0xEE, sizeof(loaded));
    database::users::get_inventory(user_id, loaded);
    EXPECT_TRUE(is_zero(loaded));
  }

  user_inventory_t loaded;
  std::memset(&loaded, 0xEE, sizeof(loaded));
  // SetUp inserts a single account, so the next id has no row.
  database::users::get_inventory(user_id + 1, loaded);
  EXPECT_TRUE(is_zero(loaded));
}

// A caller that updates would write its record back; a zero record in place of an unreadable one
// would then wipe the stored bits. Hence the exception, with the column left as it was.
TEST_P(inventory_blob, TheLoadForAnUpdateRefusesABlobOfAnotherSize)
{
  const auto good = patterned();
  const std::string full(reinterpret_cast<const char*>(&good), sizeof(good));
  for (const auto& bytes : {full.substr(0, 2344), full + '\x01'})
  {
    SCOPED_TRACE(bytes.size());
    store_raw(bytes);
    user_inventory_t loaded;
    EXPECT_THROW(database::users::get_inventory_for_update(user_id, loaded), database::stored_record_error);
    EXPECT_EQ(stored_bytes(), bytes);
  }

  // NULL and an empty blob hold nothing that could be lost, so here the update load also starts
  // from zero.
  const std::optional<std::string> zero[] = {std::nullopt, std::string()};
  for (const auto& bytes : zero)
  {
    store_raw(bytes);
    user_inventory_t loaded;
    std::memset(&loaded, 0xEE, sizeof(loaded));
    database::users::get_inventory_for_update(user_id, loaded);
    EXPECT_TRUE(is_zero(loaded));
  }
  store_raw(full);
  user_inventory_t loaded;
  database::users::get_inventory_for_update(user_id, loaded);
  EXPECT_EQ(std::memcmp(&loaded, &good, sizeof(good)), 0);
}

// The UPDATE matches no row for this id, which is how the store reports false, and the
// neighbouring account keeps its bytes.
TEST_P(inventory_blob, StoringForAMissingAccountReportsFalse)
{
  const auto before = stored_bytes();
  EXPECT_FALSE(database::users::set_inventory(user_id + 1, patterned()));
  EXPECT_EQ(stored_bytes(), before);
}

// TEST_P bodies run only once their suite is instantiated.
QBX_DATABASE_TEST_SUITE(inventory_blob);
