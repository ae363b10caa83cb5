/*
 * Checks timed boosts from the item that grants them to the two client commands that ask about
 * them. Rows are written either by giving an account the boost item or directly with a chosen
 * expiry, and are then read back as one combined state per kind. Moving the pinned clock makes
 * boosts run out without waiting, so the expected expiry dates are exact.
 */
#include <gtest/gtest.h>

#include "database/tables/boosts.hpp"
#include "database/tables/item_granting.hpp"
#include "defense/defense_fixture.hpp"
#include "emulator/commands/boost.hpp"

namespace
{
  namespace boosts = database::boosts;
  using nlohmann::json;
  using std::chrono::hours;
  using std::chrono::seconds;

  class boost_table : public defense_test::defense_fixture
  {
  protected:
    // Gives the boost item of `hours_each` hours with the magnitudes 150, 250 (kind 0), 120 (kind 1), 300 (kind 2).
    game::item_t use_item(const std::uint32_t hours_each)
    {
      // Granting rewrites the item in place: param1 goes in as hours and comes back as the item
      // code, and param2 to param5 come back as the new expiry dates of the four kinds. Callers
      // therefore check the returned item, not what was set here.
      game::item_t item{.category = game::item_category_item_use_hook, .code = boosts::boost_item_code};
      item.param1 = hours_each;
      item.param2 = 150;
      item.param3 = 250;
      item.param4 = 120;
      item.param5 = 300;
      item.num = 1;
      EXPECT_TRUE(account.give_item(item, {}, nullptr));
      return item;
    }

    // Writes a row directly, which allows expired rows and unknown types that the item never
    // produces.
    void seed(const std::uint32_t type, const std::uint32_t mag1, const std::uint32_t mag2,
              const utils::clock::system_time expire)
    {
      boosts::add_boost(account.user_id, static_cast<std::uint8_t>(type), 1, mag1, mag2, expire);
    }

    json ask(emulator::command_handler& command, json data) const
    {
      return command.execute(data, std::optional<database::users::user>(account));
    }
  };
}

TEST_P(boost_table, the_boost_item_extends_every_kind_from_what_is_left)
{
  // With no rows the list still has its entries, marked inactive with expiry 0, while the single
  // lookup returns nothing.
  for (const auto& boost : boosts::get_active_boosts(account.user_id))
  {
    EXPECT_FALSE(boost.active);
    EXPECT_EQ(boost.expire_date, 0);
  }
  EXPECT_FALSE(boosts::get_active_boost(account.user_id, 0));

  const auto first = use_item(24);
  const auto day = seconds_of(start() + hours(24));
  EXPECT_EQ(first.param1, boosts::boost_item_code);
  EXPECT_EQ((std::array{first.param2, first.param3, first.param4, first.param5}),
            (std::array<std::uint32_t, 4>{std::uint32_t(day), std::uint32_t(day), std::uint32_t(day),
                                          std::uint32_t(day)}));
  auto active = boosts::get_active_boosts(account.user_id);
  EXPECT_EQ(count("SELECT COUNT(1) FROM boosts WHERE f_user_id = ?", account.user_id), 4u);
  EXPECT_EQ(active[0].mag1, 150u);
  EXPECT_EQ(active[0].mag2, 250u);
  EXPECT_EQ(active[1].mag1, 120u);
  EXPECT_EQ(active[1].mag2, 0u);
  EXPECT_EQ(active[2].mag1, 300u);
  // Kind 3 carries no magnitude, so only its active flag and expiry tell that it runs.
  EXPECT_EQ(active[3].mag1, 0u);
  EXPECT_TRUE(active[3].active);

  // Twelve hours later a second item runs on from the first one's end.
  utils::clock::set_now(start() + hours(12));
  const auto second = use_item(24);
  // The base is the later of the old end and now: 24 h were booked at the start, so 24 more end at
  // 48 h, not at 12 + 24 = 36 h.
  EXPECT_EQ(second.param2, std::uint32_t(day + 24 * 3600));
  active = boosts::get_active_boosts(account.user_id);
  EXPECT_EQ(active[0].expire_date, day + 24 * 3600);
  // The duration is that of the latest item, not the sum of 48 hours.
  EXPECT_EQ(active[0].duration, 24u);

  // Once everything has run out a new item counts from now; an expiry equal to now is not active.
  utils::clock::set_now(start() + hours(48));
  EXPECT_FALSE(boosts::get_active_boosts(account.user_id)[0].active);
  const auto third = use_item(1);
  EXPECT_EQ(third.param3, std::uint32_t(seconds_of(start() + hours(49))));
}

TEST_P(boost_table, a_kind_takes_the_largest_values_of_its_unexpired_rows)
{
  seed(0, 50, 300, start() + hours(10));
  seed(0, 100, 200, start() + hours(5));
  seed(0, 900, 900, start() - seconds(1));
  seed(1, 7, 7, start());
  seed(6, 7, 7, start() + hours(1)); // not a kind of this table
  const auto active = boosts::get_active_boosts(account.user_id);
  // Each value is chosen on its own: mag1 is 100 from the second row, mag2 is 300 and the expiry
  // 10 h from the first. The row with 900 has expired and does not count.
  EXPECT_EQ(active[0].mag1, 100u);
  EXPECT_EQ(active[0].mag2, 300u);
  EXPECT_EQ(active[0].expire_date, seconds_of(start() + hours(10)));
  EXPECT_FALSE(active[1].active);
  const auto one = boosts::get_active_boost(account.user_id, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->mag1, 100u);
  EXPECT_FALSE(boosts::get_active_boost(account.user_id, 1));
  boosts::delete_user_boosts(other.user_id);
  // Deleting the other account's boosts leaves all five rows, the expired ones and type 6
  // included.
  EXPECT_EQ(count("SELECT COUNT(1) FROM boosts"), 5u);
}

TEST_P(boost_table, more_time_is_confirmed_only_below_ninety_days)
{
  emulator::kwt::cmd_boost_add_confirm confirm;
  // Without a running boost the answer is the number 1, not true, and the hours are not limited.
  // JSON comparison tells the two apart.
  EXPECT_EQ(ask(confirm, {{"type", 0}, {"hour", 5000}}), (json{{"enable", 1}}));

  seed(0, 100, 100, start() + seconds(864000));
  // 864000 s are 240 h and ninety days are 2160 h: 240 + 1919 = 2159 is still below the limit, 240
  // + 1920 = 2160 is not.
  EXPECT_EQ(ask(confirm, {{"type", 0}, {"hour", 1919}}), (json{{"enable", true}}));
  EXPECT_EQ(ask(confirm, {{"type", 0}, {"hour", 1920}}), (json{{"enable", false}}));
  // A day later the same hours fit.
  utils::clock::set_now(start() + hours(24));
  // 216 h are left now, and 216 + 1920 = 2136 fits.
  EXPECT_EQ(ask(confirm, {{"type", 0}, {"hour", 1920}}), (json{{"enable", true}}));
  // Once expired the type has no boost.
  utils::clock::set_now(start() + seconds(864000));
  EXPECT_EQ(ask(confirm, {{"type", 0}, {"hour", 1}}), (json{{"enable", 1}}));

  for (const auto& bad : {json{{"type", 300}}, json{{"hour", -1}}, json{{"hour", 1.5}}, json{{"type", "0"}},
                          json::array()})
  {
    EXPECT_EQ(ask(confirm, bad), (json{{"result", "ERR_INVALIDARG"}})) << bad;
  }
}

TEST_P(boost_table, the_active_check_compares_types_and_multipliers)
{
  emulator::kwt::cmd_boost_check_active check;
  const auto inactive = json{{"result", "ERR_INACTIVE"}};
  EXPECT_EQ(ask(check, {{"flag", 0}, {"rate", 16843009}}), json::object());
  // The flag is right here and only the rate differs; both must match.
  EXPECT_EQ(ask(check, {{"flag", 0}, {"rate", 0}}), inactive);

  seed(0, 150, 250, start() + hours(1));
  EXPECT_EQ(ask(check, {{"flag", 1}, {"rate", 16843265}}), json::object());
  EXPECT_EQ(ask(check, {{"flag", 0}, {"rate", 16843265}}), inactive);
  seed(3, 0, 0, start() + hours(1));
  // The flag has one bit per active kind: kind 0 gives 1 and kind 3 gives 8, together 9. Kind 3
  // has no magnitude, so the rate stays the same.
  EXPECT_EQ(ask(check, {{"flag", 9}, {"rate", 16843265}}), json::object());

  // After the expiry the client's view no longer matches.
  utils::clock::set_now(start() + hours(1));
  // Now equals the expiry, which already counts as expired.
  EXPECT_EQ(ask(check, {{"flag", 9}, {"rate", 16843265}}), inactive);
  EXPECT_EQ(ask(check, {{"flag", 256}}), (json{{"result", "ERR_INVALIDARG"}}));
}

QBX_DATABASE_TEST_SUITE(boost_table);
