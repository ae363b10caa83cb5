#include <gtest/gtest.h>

#include <future>

#include "accounts_fixture.hpp"
#include "database/tables/users.hpp"

namespace
{
  namespace users = database::users;
  constexpr std::uint32_t max_u32 = 0xFFFFFFFFu;

  class balances : public accounts_test
  {
  };

  // The two spendable balances, driven through the same cases.
  struct balance_kind
  {
    const char* name;
    bool (users::user::*spend)(std::uint32_t) const;
    bool (users::user::*add)(std::uint32_t) const;
    std::uint32_t (*get)(const users::user&);
  };

  const balance_kind kinds[] = {
    {"zq_coin", &users::user::spend_zq_coin, &users::user::add_zq_coin,
     [](const users::user& u) { return users::get_zq_coin(u.user_id); }},
    {"event_point", &users::user::spend_event_points, &users::user::add_event_points,
     [](const users::user& u) { return u.get_event_points(); }},
  };
}

TEST_P(balances, a_spend_beyond_the_balance_is_refused_and_changes_nothing)
{
  for (const auto& k : kinds)
  {
    SCOPED_TRACE(k.name);
    const auto u = users::insert(static_cast<std::uint64_t>(&k - kinds) + 1);
    ASSERT_TRUE((u.*k.add)(100));
    EXPECT_FALSE((u.*k.spend)(101));
    EXPECT_EQ(k.get(u), 100u);
    EXPECT_TRUE((u.*k.spend)(100));
    EXPECT_EQ(k.get(u), 0u);
    EXPECT_FALSE((u.*k.spend)(1));
    EXPECT_EQ(k.get(u), 0u);
  }
}

TEST_P(balances, of_concurrent_spends_of_the_whole_balance_exactly_one_goes_through)
{
  constexpr int spenders = 4;
  for (const auto& k : kinds)
  {
    SCOPED_TRACE(k.name);
    const auto u = users::insert(static_cast<std::uint64_t>(&k - kinds) + 1);
    ASSERT_TRUE((u.*k.add)(250));

    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<bool>> results;
    for (int i = 0; i < spenders; ++i)
    {
      results.push_back(std::async(std::launch::async, [&, started] {
        started.wait();
        return (u.*k.spend)(250);
      }));
    }
    go.set_value();

    int succeeded = 0;
    for (auto& r : results)
    {
      succeeded += r.get() ? 1 : 0;
    }
    EXPECT_EQ(succeeded, 1);
    EXPECT_EQ(k.get(u), 0u);
  }
}

TEST_P(balances, an_add_past_the_32_bit_range_is_refused)
{
  for (const auto& k : kinds)
  {
    SCOPED_TRACE(k.name);
    const auto u = users::insert(static_cast<std::uint64_t>(&k - kinds) + 1);
    ASSERT_TRUE((u.*k.add)(max_u32 - 5));
    EXPECT_FALSE((u.*k.add)(6));
    EXPECT_EQ(k.get(u), max_u32 - 5);
    EXPECT_TRUE((u.*k.add)(5));
    EXPECT_EQ(k.get(u), max_u32);
    EXPECT_FALSE((u.*k.add)(1));
    EXPECT_EQ(k.get(u), max_u32);
  }
}

TEST_P(balances, amounts_of_zero_succeed_without_a_row_and_other_amounts_fail)
{
  users::user missing;
  missing.user_id = 999999;
  for (const auto& k : kinds)
  {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE((missing.*k.spend)(0));
    EXPECT_TRUE((missing.*k.add)(0));
    EXPECT_FALSE((missing.*k.spend)(1));
    EXPECT_FALSE((missing.*k.add)(1));
    EXPECT_EQ(k.get(missing), 0u);
  }
  EXPECT_FALSE(missing.increase_player_capacity());
}

TEST_P(balances, a_null_coin_balance_reads_and_grows_as_zero)
{
  const auto u = users::insert(1);
  exec("UPDATE users SET zq_coin = NULL WHERE user_id = ?", u.user_id);
  EXPECT_EQ(users::get_zq_coin(u.user_id), 0u);
  EXPECT_FALSE(u.spend_zq_coin(1));
  EXPECT_TRUE(u.add_zq_coin(5));
  EXPECT_EQ(users::get_zq_coin(u.user_id), 5u);
}

TEST_P(balances, event_points_raise_the_total_which_spending_keeps_and_a_reset_clears)
{
  const auto a = users::insert(1);
  const auto b = users::insert(2);
  ASSERT_TRUE(a.add_event_points(5));
  ASSERT_TRUE(a.spend_event_points(3));
  EXPECT_EQ(a.get_event_points(), 2u);
  EXPECT_EQ(scalar("SELECT event_point_total FROM users WHERE user_id = ?", a.user_id), 5u);

  // The total stops at the top of its range while the spendable points can still grow.
  ASSERT_TRUE(b.add_event_points(max_u32));
  ASSERT_TRUE(b.spend_event_points(10));
  EXPECT_TRUE(b.add_event_points(10));
  EXPECT_EQ(b.get_event_points(), max_u32);
  EXPECT_EQ(scalar("SELECT event_point_total FROM users WHERE user_id = ?", b.user_id), max_u32);

  users::reset_event_points();
  EXPECT_EQ(count("SELECT COUNT(1) FROM users WHERE event_point <> 0 OR event_point_total <> 0"), 0u);
}

TEST_P(balances, player_capacity_rises_one_slot_at_a_time_up_to_four)
{
  const auto u = users::insert(1);
  EXPECT_TRUE(u.increase_player_capacity());
  EXPECT_TRUE(u.increase_player_capacity());
  EXPECT_TRUE(u.increase_player_capacity());
  EXPECT_FALSE(u.increase_player_capacity());
  EXPECT_EQ(scalar("SELECT player_capacity FROM users WHERE user_id = ?", u.user_id), 4u);
}

QBX_DATABASE_TEST_SUITE(balances);
