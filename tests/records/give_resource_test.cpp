/*
 * Runs the give_resource console command against a real database and checks both what it prints
 * and what it stores. The fixture creates a user and a player, run() passes a console line to the
 * command, and stored() reads the saved list back as hexadecimal. The last tests go through the
 * registered command and look inside the write itself to see whether the account's lock is held.
 */
#include <gtest/gtest.h>

#include <thread>

#include <sqlite3.h>

#include "components/command.hpp"
#include "database/account_locks.hpp"
#include "database/tables.hpp"
#include "database/tables/player_records/give_resource.hpp"
#include "database/tables/players.hpp"
#include "records/records_fixture.hpp"
#include "support/database_fixture.hpp"
#include "support/hex.hpp"

namespace
{
  using namespace database::players;

  using test::to_hex;

  // The catalogue holds one resource, id 100 at index 5, so any other id is unknown to the
  // command.
  class give_resource : public test::tables_test
  {
  protected:
    records_test::scoped_catalogue catalogue{records_test::json::parse(R"({"resource": [{"id": 100, "index": 5}]})")};
    std::uint64_t player_id = 0;
    std::uint64_t user_id = 0;

    void SetUp() override
    {
      test::tables_test::SetUp();
      // A return from the base SetUp does not end this one, so a skip or failure there has to be
      // checked before the database is used.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      user_id = database::access([&](database::database_container& db) {
        return db.exec("INSERT INTO users (account_id) VALUES (?)", 7001).last_insert_id;
      });
      const auto p = create(user_id);
      ASSERT_TRUE(p);
      player_id = p->player_id;
    }

    // The stored list in hexadecimal, or "NULL".
    std::string stored() const
    {
      return database::access([&](database::database_container& db) {
        auto q = db.query("SELECT inventory_resource_list FROM players WHERE player_id = ?", player_id);
        // A NULL column gives "NULL" and an empty list gives "", so tests can tell a list that was
        // never written from one written empty.
        const auto value = q.next() ? q.get<std::optional<std::string>>(0) : std::nullopt;
        return value ? to_hex(*value) : std::string("NULL");
      });
    }

    // Runs one console line and returns what it printed.
    static std::string run(const std::string& line)
    {
      testing::internal::CaptureStdout();
      command::params params;
      std::istringstream words(line);
      // The command name stays in as the first parameter, so the player, the resource and the
      // count follow from position 1.
      for (std::string word; words >> word;)
      {
        params.push_back(word);
      }
      give_resource_command(params);
      return testing::internal::GetCapturedStdout();
    }
  };
}

TEST_P(give_resource, adds_to_one_stack_and_addresses_players_in_hexadecimal)
{
  EXPECT_EQ(run(fmt::format("give_resource {} 100 10", player_id)), "");
  EXPECT_EQ(stored(), "0100010005000500"); // flag, position 0, obtain order 1; index 5, count 10
  EXPECT_EQ(run(fmt::format("give_resource {} 100 10", player_id)), "");
  EXPECT_EQ(stored(), "0100010005000A00"); // the same stack, count 20
  EXPECT_EQ(run(fmt::format("give_resource 0x{:x} 100 1", player_id)), "");
  // The count's lowest bit is the top bit of the 16-bit word that holds the index, and the next
  // word holds the rest: 0x8005 and 0x000A give 10 x 2 + 1 = 21.
  EXPECT_EQ(stored(), "0100010005800A00"); // count 21
}

TEST_P(give_resource, unknown_players_and_resources_change_nothing)
{
  // The player is checked before the resource, so a line without any arguments reports the player.
  // Cut to 32 bits, 4294967396 would become the valid id 100.
  const std::pair<std::string, std::string> cases[] = {
    {"give_resource", "[*] player not found\n"},
    {"give_resource 999999 100 10", "[*] player not found\n"},
    {fmt::format("give_resource {}", player_id), "[*] resource not found\n"},
    {fmt::format("give_resource {} 123 10", player_id), "[*] resource not found\n"},
    {fmt::format("give_resource {} 4294967396 10", player_id), "[*] resource not found\n"}, // 2^32 + 100
    {fmt::format("give_resource {} 100 -1", player_id), "[-] invalid count \"-1\"\n"},
    {fmt::format("give_resource {} 100 99999999999", player_id), "[-] invalid count \"99999999999\"\n"},
  };
  for (const auto& [line, output] : cases)
  {
    EXPECT_EQ(run(line), output) << line;
    EXPECT_EQ(stored(), "NULL") << line;
  }
}

TEST_P(give_resource, a_count_of_zero_stores_an_empty_list)
{
  EXPECT_EQ(run(fmt::format("give_resource {} 100 0", player_id)), "");
  // Empty rather than "NULL": the list is written even though nothing was added.
  EXPECT_EQ(stored(), "");
}

TEST_P(give_resource, large_counts_fill_whole_stacks_without_wrapping)
{
  EXPECT_EQ(run(fmt::format("give_resource {} 100 250000", player_id)), "");
  inventory_resource_list_t list;
  get_inventory_resource_list(*get_player(player_id), list, 0);
  ASSERT_EQ(list.size(), 3u);
  // 250000 = 99999 + 99999 + 50002, so each stack is filled before the next one starts.
  EXPECT_EQ(list[0].count(), 99999u);
  EXPECT_EQ(list[1].count(), 99999u);
  EXPECT_EQ(list[2].count(), 50002u);
}

TEST_P(give_resource, a_full_list_keeps_what_fitted_and_says_what_did_not)
{
  // 512 full stacks of another resource leave no position.
  inventory_resource_list_t list;
  for (std::uint32_t i = 0; i < 512; ++i)
  {
    inventory_resource_t element{};
    element.set_flag(1);
    // Index 9 differs from the catalogue's 5, so the 5 units cannot join one of these stacks.
    element.set_index(9);
    element.set_count(99999);
    element.set_inventory_index(i);
    list.push_back(element);
  }
  ASSERT_TRUE(set_inventory_resource_list(*get_player(player_id), list));
  EXPECT_EQ(run(fmt::format("give_resource {} 100 5", player_id)), "[!] resource list full: 5 not added\n");
  // A stack is 8 bytes, or 16 hexadecimal digits, so all 512 are still there.
  EXPECT_EQ(stored().size(), 512u * 16);
}


TEST_P(give_resource, the_command_component_registers_the_console_command)
{
  // Output printed during registration is captured and dropped. This capture must end before the
  // next begins, because GoogleTest allows only one capture of stdout at a time.
  testing::internal::CaptureStdout();
  command::component().post_start();
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  command::execute(fmt::format("give_resource {} 100 3", player_id));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(stored(), "0100010005800100");
}

namespace
{
  // Called by SQLite inside the statement that writes the list: whether another thread can take the account's
  // lock at that moment.
  struct lock_probe
  {
    // Must stay the first member, because the test sets it through lock_probe{user_id}.
    std::uint64_t user_id = 0;
    int writes = 0;
    int writes_under_lock = 0;
  };

  void probe_lock(sqlite3_context* context, int, sqlite3_value**)
  {
    auto& probe = *static_cast<lock_probe*>(sqlite3_user_data(context));
    bool free = false;
    // The attempt needs a thread of its own, since the writing thread may already own the lock. It
    // must be try_lock: the writer waits in join(), so a blocking lock would never return if the
    // writer held it. The join also makes it valid to read free afterwards.
    std::thread([&] {
      auto& m = database::account_lock(probe.user_id);
      free = m.try_lock();
      if (free)
      {
        m.unlock();
      }
    }).join();
    ++probe.writes;
    probe.writes_under_lock += free ? 0 : 1;
    // A result has to be set for the SELECT in the trigger, which discards it.
    sqlite3_result_null(context);
  }
}

// The lock is no table matter: SQLite lets the test look inside the write, through a function of its own.
TEST_P(give_resource, writes_the_list_under_the_accounts_lock)
{
  if (is_mysql())
  {
    GTEST_SKIP() << "the probe is an SQLite function";
  }
  // SQLite keeps a pointer to this object, so it has to outlive every write that can fire the
  // trigger.
  lock_probe probe{user_id};
  database::access([&](database::database_container& db) {
    // A failed ASSERT leaves only the lambda. The trigger is then missing and the count of writes
    // below fails too.
    ASSERT_EQ(sqlite3_create_function_v2(db.sqlite3_connection->native(), "probe_lock", 0, SQLITE_UTF8, &probe,
                                         &probe_lock, nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A temporary trigger belongs to the connection that created it, so it sees the command's
    // update only on this same connection.
    db.execute("CREATE TEMP TRIGGER probe AFTER UPDATE OF inventory_resource_list ON players "
               "BEGIN SELECT probe_lock(); END");
  });
  EXPECT_EQ(run(fmt::format("give_resource {} 100 10", player_id)), "");
  // Proves that the trigger fired exactly once. Without this, a probe that never ran could not be
  // told from a write made without the lock.
  EXPECT_EQ(probe.writes, 1);
  EXPECT_EQ(probe.writes_under_lock, 1);
}

// Tests written with TEST_P run only once their suite is instantiated, so this line has to stay.
QBX_DATABASE_TEST_SUITE(give_resource);
