#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "accounts/accounts_fixture.hpp"
#include "components/operator_commands.hpp"
#include "components/stats.hpp"
#include "database/tables/auth_tokens.hpp"
#include "database/tables/users.hpp"
#include "utils/string.hpp"
#include "support/capture.hpp"

namespace
{
  using test::captured;

  command::params line(const std::string& text)
  {
    const auto words = utils::string::split(text, ' ');
    return command::params(words.begin(), words.end());
  }

  // Five accounts: three last active two hours before start(), two at start().
  class account_commands : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      utils::clock::set_now(start() - std::chrono::hours(2));
      for (const std::uint64_t id : {1, 2, 3})
      {
        database::users::insert(id);
      }
      utils::clock::set_now(start());
      for (const std::uint64_t id : {4, 5})
      {
        database::users::insert(id);
      }
    }
  };
}

TEST_P(account_commands, the_title_and_player_count_show_active_and_total_accounts)
{
  EXPECT_EQ(stats::title(), "qbx-server-emulator - (2 / 5 active players)");

  const struct
  {
    const char* line;
    const char* output;
  } cases[] = {
    {"player_count", "[*] Active players (within 3600s): 2 / 5\n"},
    {"player_count 7199", "[*] Active players (within 7199s): 2 / 5\n"},
    {"player_count 7200", "[*] Active players (within 7200s): 5 / 5\n"},
    {"player_count abc", "[*] Active players (within 0s): 2 / 5\n"},
    {"player_count 99999999999999999999", "[*] Active players (within 18446744073709551615s): 5 / 5\n"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(captured([&] { stats::player_count(line(c.line)); }), c.output) << c.line;
  }
}

TEST_P(account_commands, delete_user_removes_the_account_with_its_token_and_reports_unknown_ids)
{
  std::string token;
  ASSERT_TRUE(database::auth_tokens::create_token(0, 4, token));

  EXPECT_EQ(captured([] { operator_commands::delete_user(line("delete_user 4")); }), "deleted user 4\n");
  EXPECT_FALSE(database::users::get_user_by_account_id(4));
  EXPECT_FALSE(database::auth_tokens::verify_token(0, 4, token));
  EXPECT_EQ(database::users::get_user_count(), 4);

  EXPECT_EQ(captured([] { operator_commands::delete_user(line("delete_user 4")); }), "[!] user 4 not found\n");
  EXPECT_EQ(captured([] { operator_commands::delete_user(line("delete_user")); }), "[!] user 0 not found\n");
  EXPECT_EQ(captured([] { operator_commands::delete_user(line("delete_user x5")); }), "[!] user 0 not found\n");
  EXPECT_EQ(captured([] { operator_commands::delete_user(line("delete_user 5x")); }), "deleted user 5\n");
  EXPECT_EQ(database::users::get_user_count(), 3);
}

QBX_DATABASE_TEST_SUITE(account_commands);
