#include <gtest/gtest.h>

#include <regex>

#include "accounts_fixture.hpp"
#include "database/tables.hpp"
#include "database/tables/auth_tokens.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace std::chrono_literals;
  namespace tokens = database::auth_tokens;

  class auth_tokens : public accounts_test
  {
  };

  std::string upper(std::string s)
  {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  }
}

TEST_P(auth_tokens, a_token_verifies_only_for_its_account_type_and_exact_text)
{
  std::string token;
  ASSERT_TRUE(tokens::create_token(0, 76561197960265729ull, token));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_EQ(text("SELECT token_hash FROM auth_tokens WHERE account_id = ?", 76561197960265729ull),
            utils::cryptography::sha256::compute(token));

  EXPECT_TRUE(tokens::verify_token(0, 76561197960265729ull, token));
  EXPECT_FALSE(tokens::verify_token(1, 76561197960265729ull, token));
  EXPECT_FALSE(tokens::verify_token(0, 76561197960265730ull, token));
  EXPECT_FALSE(tokens::verify_token(0, 76561197960265729ull, upper(token)));
  EXPECT_FALSE(tokens::verify_token(0, 76561197960265729ull, token.substr(1)));
  EXPECT_FALSE(tokens::verify_token(0, 42, ""));
}

TEST_P(auth_tokens, a_new_token_replaces_the_accounts_previous_one)
{
  std::string first, second, third;
  ASSERT_TRUE(tokens::create_token(0, 9, first));
  ASSERT_TRUE(tokens::create_token(0, 9, second));
  EXPECT_FALSE(tokens::verify_token(0, 9, first));
  EXPECT_TRUE(tokens::verify_token(0, 9, second));

  // Also when it is of another type: the account keeps one row.
  ASSERT_TRUE(tokens::create_token(1, 9, third));
  EXPECT_FALSE(tokens::verify_token(0, 9, second));
  EXPECT_TRUE(tokens::verify_token(1, 9, third));
  EXPECT_EQ(count("SELECT COUNT(1) FROM auth_tokens WHERE account_id = 9"), 1u);
}

TEST_P(auth_tokens, a_token_expires_at_the_end_of_its_types_lifetime)
{
  const std::pair<std::int32_t, std::chrono::seconds> lifetimes[] = {
    {0, 365 * 24h}, {1, 7 * 24h}, {2, 24h}, {1000, 24h},
  };
  for (const auto& [type, lifetime] : lifetimes)
  {
    SCOPED_TRACE(type);
    utils::clock::set_now(start());
    std::string token;
    ASSERT_TRUE(tokens::create_token(type, 5, token));

    utils::clock::set_now(start() + lifetime - 1s);
    EXPECT_TRUE(tokens::verify_token(type, 5, token));
    utils::clock::set_now(start() + lifetime);
    EXPECT_FALSE(tokens::verify_token(type, 5, token));
    utils::clock::set_now(start() + lifetime + 1s);
    EXPECT_FALSE(tokens::verify_token(type, 5, token));
  }
}

TEST_P(auth_tokens, the_database_threads_pass_purges_expired_tokens_at_most_once_a_minute)
{
  // Each run of this case starts well past the last purge of the process.
  static int run = 0;
  const auto steady = std::chrono::steady_clock::now() + 2h * ++run;
  utils::clock::set_steady_now(steady);

  utils::clock::set_now(start());
  std::string day, week;
  ASSERT_TRUE(tokens::create_token(2, 1, day));
  ASSERT_TRUE(tokens::create_token(1, 2, week));

  utils::clock::set_now(start() + 24h);
  database::run_tasks();
  EXPECT_EQ(count("SELECT COUNT(1) FROM auth_tokens WHERE account_id = 1"), 0u);
  EXPECT_TRUE(tokens::verify_token(1, 2, week));

  // Within the minute the next passes leave even an expired token to the next purge.
  utils::clock::set_now(start() + 8 * 24h);
  utils::clock::set_steady_now(steady + 59s);
  database::run_tasks();
  EXPECT_EQ(count("SELECT COUNT(1) FROM auth_tokens WHERE account_id = 2"), 1u);
  utils::clock::set_steady_now(steady + 60s);
  database::run_tasks();
  EXPECT_EQ(count("SELECT COUNT(1) FROM auth_tokens"), 0u);
}

QBX_DATABASE_TEST_SUITE(auth_tokens);
