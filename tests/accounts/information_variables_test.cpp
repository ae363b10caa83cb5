/*
 * Checks the placeholders that information texts may contain: player counts, the build version and
 * the list of online players. The fixture registers the variables and pins the clocks, so a cached
 * count ages only when a test advances time. The tests insert accounts inside and outside the
 * session time-out and compare the expanded text.
 */
#include "accounts/accounts_fixture.hpp"

#include <mutex>

#include "components/player_names.hpp"
#include "emulator/commands/information.hpp"
#include "game/information.hpp"

namespace
{
  namespace info = game::information;
  namespace users = database::users;
  using namespace std::chrono_literals;

  constexpr std::uint64_t named_account = 76561190000000001;

  // The message variables of the information texts over the users table, with the steady clock pinned.
  class information_variables : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      info::clear_for_tests();
      utils::clock::set_steady_now(utils::clock::steady_time{} + 1000h);
      emulator::kwt::register_information_variables();
      player_names::register_message_vars();
    }

    void TearDown() override
    {
      {
        // The inner block releases the lock before the rest of the teardown runs. The name is
        // erased because the cache outlives the test.
        std::lock_guard lock(player_names::name_cache_mutex);
        player_names::name_cache.erase(named_account);
      }
      info::clear_for_tests();
      utils::clock::set_steady_now(std::nullopt);
      accounts_test::TearDown();
    }

    static void insert_stale(const std::uint64_t account_id)
    {
      // One second past the time-out makes the account inactive; the clock then returns to start
      // for the inserts that follow.
      utils::clock::set_now(start() - std::chrono::seconds(session_timeout) - 1s);
      users::insert(account_id);
      utils::clock::set_now(start());
    }
  };
}

TEST_P(information_variables, the_counts_are_taken_once_a_second_and_shared)
{
  insert_stale(1);
  users::insert(2);
  users::insert(3);
  users::insert(4);
  const std::string text = "{online_players} / {total_players} on {version}";
  const std::string version(emulator::kwt::build_identifier);
  // Four accounts exist and one is stale, hence 3 online of 4.
  EXPECT_EQ(info::expand_text(text, 0), "3 / 4 on " + version);

  // Within the second both counts stay as they were taken.
  users::insert(5);
  utils::clock::advance(999ms);
  EXPECT_EQ(info::expand_text(text, 0), "3 / 4 on " + version);
  EXPECT_EQ(info::expand_text("{total_players}", 0), "4");
  utils::clock::advance(1ms);
  // At exactly 1000 ms the counts are taken anew and include account 5.
  EXPECT_EQ(info::expand_text(text, 0), "4 / 5 on " + version);
}

TEST_P(information_variables, the_online_player_list_names_each_active_account)
{
  EXPECT_EQ(info::expand_text("{online_player_list}", 0), "");

  insert_stale(3);
  users::insert(named_account);
  users::insert(2);
  {
    std::lock_guard lock(player_names::name_cache_mutex);
    player_names::name_cache[named_account] = {"Alice", 0};
  }
  std::string expected;
  // Built in the order the query returns, so the test does not depend on which account comes
  // first.
  for (const auto id : users::get_active_users(session_timeout * 1000))
  {
    expected += id == named_account ? "- Alice\n" : "- [unknown]\n";
  }
  // Two lines and no more: the stale account 3 must be missing, while account 2 has no cached name
  // and shows as unknown.
  EXPECT_EQ(expected.size(), std::string("- Alice\n- [unknown]\n").size());
  EXPECT_EQ(info::expand_text("{online_player_list}", 0), expected);
}

QBX_DATABASE_TEST_SUITE(information_variables);
