/*
 * Runs the purchase command handlers against a real database and checks four things per case: the
 * reply, the coin balance, the number of shop_purchases rows and the delivered effect. The first
 * test walks a table; for each entry the account is reset, set up, loaded as a request would load
 * it, optionally changed behind the request's back, and then passed to the handler. The second
 * test sends two identical requests from two threads. Both work on one account from the fixture,
 * so a case must reset before its setup, and load the user record after it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "database/tables/deployment_teams.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/user_inventory.hpp"
#include "emulator/commands/shop.hpp"
#include "shop/shop_fixture.hpp"

namespace
{
  namespace shop = database::shop_purchases;
  namespace box = database::present_box;
  namespace kwt = emulator::kwt;
  using nlohmann::json;

  // The balance is what is left after the payment, so 300 coins spent on a load-out costing 300
  // give paid(0, 300).
  json paid(const std::uint64_t balance, const std::uint64_t payment)
  {
    return {{"balance", balance}, {"is_coin", 1}, {"payment", payment}};
  }

  // Reply for a shortage of coins or a delivery that failed: the amounts are zero even when the
  // account still holds coins, such as 299 in the short load-out case. Refusals by a limit or a
  // lookup carry the result alone, so the table writes those out directly.
  json unpaid(const char* result)
  {
    return {{"purchase_result", {{"balance", 0}, {"is_coin", 0}, {"payment", 0}}}, {"result", result}};
  }

  // value() throws for an id without a product, so a missing product stops the test instead of
  // counting as price 0.
  std::uint32_t price_of(const std::uint32_t product_id)
  {
    return shop::find_product(product_id).value().price;
  }

  // Public members: the case table's functions reach them through a reference.
  class purchase_commands : public shop_test::shop_fixture
  {
  public:
    using shop_fixture::account;
    using shop_fixture::now_seconds;

    // The account's row as a request loads it.
    database::users::user loaded()
    {
      // 5150 is the account id that the fixture inserts in SetUp. The record is a snapshot: a
      // later set_users does not reach it, and the cases with a stale record depend on that.
      return database::users::get_user_by_account_id(5150).value();
    }

    // The request is taken by value, so the handler works on a copy and the const case table keeps
    // its own.
    json run(emulator::command_handler& command, json data, const database::users::user& user)
    {
      return command.execute(data, std::optional<database::users::user>(user));
    }

    // Counters, balance and rows back to a fresh account.
    void reset()
    {
      const auto id = account.user_id;
      exec("DELETE FROM shop_purchases WHERE f_user_id = ?", id);
      exec("DELETE FROM present_box_entries WHERE f_user_id = ?", id);
      // Teams are found through their players, so they must go before the players do; in the other
      // order the subquery would match nothing and the teams would stay behind.
      exec("DELETE FROM deployment_teams WHERE f_player_id IN (SELECT player_id FROM players WHERE f_user_id = ?)", id);
      exec("DELETE FROM players WHERE f_user_id = ?", id);
      // The users row is updated rather than deleted, so account.user_id stays valid for the next
      // case.
      exec("UPDATE users SET zq_coin = 0, loadout_count = 4, team_count = 0, additional_storage_01 = 0, "
           "additional_storage_02 = 0, player_capacity = 1, user_inventory = NULL WHERE user_id = ?",
           id);
    }

    // The text goes into the statement as it is, so callers pass plain SQL assignments such as
    // "zq_coin = 300, loadout_count = 8". Columns left out keep the values from reset.
    void set_users(const std::string& assignments)
    {
      exec("UPDATE users SET " + assignments + " WHERE user_id = ?", account.user_id);
    }

    void add_players(const int n)
    {
      for (int i = 0; i < n; ++i)
      {
        exec("INSERT INTO players (f_user_id, player_creation_date) VALUES (?, ?)", account.user_id,
             utils::clock::now());
      }
    }

    // Sets one bit in the chosen array of the stored inventory; N is deduced from the member
    // pointer, so arrays of different sizes work. The whole inventory is read, changed and written
    // back, which keeps flags set earlier. Call it after reset, which clears the column.
    template <std::size_t N>
    void own_flag(std::uint8_t (database::users::user_inventory_t::*set)[N], const std::uint32_t bit)
    {
      database::users::user_inventory_t inventory{};
      database::users::get_inventory(account.user_id, inventory);
      database::users::set_bit(inventory.*set, bit);
      database::users::set_inventory(account.user_id, inventory);
    }

    std::uint64_t users_value(const std::string& column)
    {
      // An empty result reads as 0, just like a stored zero.
      return scalar("SELECT " + column + " FROM users WHERE user_id = ?", account.user_id).value_or(0);
    }

    std::uint64_t rows()
    {
      return count("SELECT COUNT(1) FROM shop_purchases WHERE f_user_id = ?", account.user_id);
    }

    database::users::user_inventory_t inventory()
    {
      database::users::user_inventory_t i{};
      database::users::get_inventory(account.user_id, i);
      return i;
    }
  };

  // Bits are counted from the lowest bit of the first byte: n = 26 looks at byte 3 with mask 1 <<
  // 2. There is no range check, so n must lie within the array.
  bool bit(const std::uint8_t* set, const std::uint32_t n)
  {
    return (set[n / 8] & (1u << (n % 8))) != 0;
  }
}

TEST_P(purchase_commands, each_purchase_pays_once_for_what_it_delivers_or_changes_nothing)
{
  // The case table holds references to these handlers, so they are declared before it and outlive
  // it.
  kwt::cmd_purchase_load_out load_out;
  kwt::cmd_purchase_player_slot player_slot;
  kwt::cmd_purchase_additional_storage storage;
  kwt::cmd_purchase_gesture gesture;
  kwt::cmd_purchase_radio radio;
  kwt::cmd_purchase_shop_buy_item buy;
  kwt::cmd_purchase_deploy_team deploy_team;

  using self = purchase_commands;
  struct purchase_case
  {
    const char* what;
    std::function<void(self&)> setup;
    emulator::command_handler& command;
    json request;
    // A null reply means the loop does not compare it; verify then has to, as for a present whose
    // id is known only after the purchase.
    json reply;
    std::uint64_t balance_after;
    // Counts all of the account's rows, including one that setup added: the case with a used-up
    // limit expects 1 although its purchase is refused.
    std::uint64_t rows_after;
    // Changes made after the request's record was loaded (another request's, meanwhile).
    std::function<void(self&)> meanwhile = nullptr;
    // Runs last, after the handler has replied, and checks effects that the balance and row count
    // do not show.
    std::function<void(self&, const json&)> verify = nullptr;
  };

  const auto plate = shop::find_product(60626).value(); // a one-time name plate in the item shop
  // Accepted and refused purchases sit side by side to pin the borders: a load-out is sold at a
  // count of 8 and refused at 9. Four players and no coins give ERR_PURCHASE_LIMIT, not a
  // shortage, so the limit is judged before the balance.
  const purchase_case cases[] = {
    {"a load-out at exactly the balance", [](self& t) { t.set_users("zq_coin = 300, loadout_count = 8"); },
     load_out, json::object(), {{"index", 8}, {"purchase_result", paid(0, 300)}}, 0, 1, nullptr,
     [](self& t, const json&) {
       // The reply's index is the count before the purchase, 8, while the column moves on to 9.
       EXPECT_EQ(t.users_value("loadout_count"), 9u);
       const auto row = shop::get_history(t.account.user_id, 0, 1).at(0);
       EXPECT_EQ(row.product_type, 20050u);
       EXPECT_EQ(row.coin_quantity, 300u);
       EXPECT_EQ(row.remaining_coin, 0u);
     }},
    {"a load-out one coin short", [](self& t) { t.set_users("zq_coin = 299, loadout_count = 0"); }, load_out,
     json::object(), unpaid("ERR_QPCOIN_SHORTAGE"), 299, 0, nullptr,
     [](self& t, const json&) { EXPECT_EQ(t.users_value("loadout_count"), 0u); }},
    {"a load-out past the limit", [](self& t) { t.set_users("zq_coin = 1000, loadout_count = 9"); }, load_out,
     json::object(), {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0},
    {"a load-out whose limit was reached after the request was loaded",
     [](self& t) { t.set_users("zq_coin = 1000, loadout_count = 8"); }, load_out, json::object(),
     {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0, [](self& t) { t.set_users("loadout_count = 9"); }},
    {"a player slot whose capacity cannot rise is refunded",
     [](self& t) {
       // Three players are still below the four that are refused outright, so the request gets as
       // far as raising the capacity, which is already 4. The coins must then be back at 1000 with
       // no history row left.
       t.add_players(3);
       t.set_users("zq_coin = 1000, player_capacity = 4");
     },
     player_slot, json::object(), unpaid("ERR_DATABASE"), 1000, 0, nullptr,
     [](self& t, const json&) { EXPECT_EQ(t.users_value("player_capacity"), 4u); }},
    {"a player slot for the second player",
     [](self& t) {
       t.add_players(1);
       t.set_users("zq_coin = 1000");
     },
     player_slot, json::object(), {{"purchase_result", paid(0, 1000)}}, 0, 1, nullptr,
     [](self& t, const json&) {
       // reset left the capacity at 1, so one purchase makes it 2.
       EXPECT_EQ(t.users_value("player_capacity"), 2u);
       EXPECT_EQ(shop::get_purchase_count(t.account.user_id, 20011), 1u);
     }},
    {"a player slot with four players", [](self& t) { t.add_players(4); }, player_slot, json::object(),
     {{"result", "ERR_PURCHASE_LIMIT"}}, 0, 0},
    {"a second weapon storage", [](self& t) { t.set_users("zq_coin = 500, additional_storage_01 = 2"); }, storage,
     {{"additional_storage_type", 0}}, {{"additional_storage_type", 0}, {"purchase_result", paid(0, 500)}}, 0, 1,
     nullptr, [](self& t, const json&) { EXPECT_EQ(t.users_value("additional_storage_01"), 3u); }},
    {"an accessory storage already full", [](self& t) { t.set_users("zq_coin = 500, additional_storage_02 = 3"); },
     storage, {{"additional_storage_type", 1}}, {{"result", "ERR_OVER_CAPACITY"}}, 500, 0},
    {"a storage of an unknown type", [](self& t) { t.set_users("zq_coin = 500"); }, storage,
     {{"additional_storage_type", "0"}}, {{"result", "ERR_PURCHASE_LIMIT"}}, 500, 0},
    {"a gesture", [](self& t) { t.set_users("zq_coin = 1000"); }, gesture, {{"id", 257}},
     {{"purchase_result", paid(1000 - price_of(50001), price_of(50001))}}, 1000 - price_of(50001), 1, nullptr,
     [](self& t, const json&) {
       // The request's id 257 must act as gesture 1, its low 8 bits (257 - 256), and be charged as
       // product 50001. Both the owned and the new flag are set.
       const auto i = t.inventory();
       EXPECT_TRUE(bit(i.gesture_obtained, 1));
       EXPECT_TRUE(bit(i.gesture_new, 1));
     }},
    {"a gesture already owned",
     [](self& t) {
       t.set_users("zq_coin = 1000");
       t.own_flag(&database::users::user_inventory_t::gesture_obtained, 1);
     },
     gesture, {{"id", 1}}, {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0},
    {"a gesture outside the set", [](self& t) { t.set_users("zq_coin = 1000"); }, gesture, {{"id", 128}},
     {{"result", "ERR_INVALIDARG"}}, 1000, 0},
    {"a radio preset without a product", [](self& t) { t.set_users("zq_coin = 1000"); }, radio, {{"id", 128}},
     {{"result", "ERR_NOT_FOUND"}}, 1000, 0},
    {"an item shop purchase into the present box", [](self& t) { t.set_users("zq_coin = 1000"); }, buy,
     {{"id", 60626}}, json{}, 1000 - plate.price, 1, nullptr,
     [plate](self& t, const json& reply) {
       // The present's id is assigned during the purchase, so the expected reply is built here
       // from the stored entry. The size is asserted first because presents[0] needs an entry.
       const auto presents = box::get_entries(t.account.user_id);
       ASSERT_EQ(presents.size(), 1u);
       EXPECT_EQ(reply, (json{{"present_id", presents[0].present_id},
                              {"purchase_result", paid(1000 - plate.price, plate.price)}}));
       EXPECT_EQ(presents[0].flags, 7u);
       EXPECT_EQ(presents[0].item, plate.item);
       // 15552000 seconds are 180 days. The exact comparison works because the fixture pins the
       // clock.
       EXPECT_EQ(presents[0].expire_date, t.now_seconds() + 15552000);
     }},
    {"a one-time item waiting in the present box",
     [plate](self& t) {
       t.set_users("zq_coin = 1000");
       // The present expires 60 seconds after the pinned time, so it is still waiting and blocks a
       // second one, though no purchase row exists.
       box::add_item(t.account.user_id, box::is_expire, t.now_seconds() + 60, plate.item, 0);
     },
     buy, {{"id", 60626}}, {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0},
    {"a one-time item collected before",
     [](self& t) {
       t.set_users("zq_coin = 1000");
       // Bit 26 is the flag that belongs to product 60626; the box is empty here, so the refusal
       // comes from the inventory.
       t.own_flag(&database::users::user_inventory_t::name_plate_obtained, 26);
     },
     buy, {{"id", 60626}}, {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0},
    {"an item bought as often as its limit allows",
     [](self& t) {
       t.set_users("zq_coin = 5000");
       // One earlier purchase already uses up this product's limit. The row is written directly,
       // so the balance stays at 5000.
       shop::add_purchase(t.account.user_id, {1, 1, 60001, 1000, 0, {}});
     },
     buy, {{"id", 60001}}, {{"result", "ERR_PURCHASE_LIMIT"}}, 5000, 1},
    {"an item into a full present box",
     [](self& t) {
       t.set_users("zq_coin = 1000");
       database::access([&](database::database_container& db) {
         // Fills the box to exactly max_entries. The entries carry the pinned time as their expiry
         // date and must still take up their places.
         for (std::uint64_t i = 0; i < box::max_entries; ++i)
         {
           db.exec("INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_category) VALUES (?, 3, ?, 4)",
                   t.account.user_id, utils::clock::now());
         }
       });
     },
     buy, {{"id", 60626}}, {{"result", "ERR_OVER_CAPACITY"}}, 1000, 0},
    {"a product the item shop does not offer", [](self& t) { t.set_users("zq_coin = 1000"); }, buy,
     {{"id", 20050}}, {{"result", "ERR_NOT_FOUND"}}, 1000, 0},
    {"the next player slot from the item shop", [](self& t) { t.set_users("zq_coin = 1000"); }, buy,
     {{"id", 20011}}, {{"present_id", 0}, {"purchase_result", paid(0, 1000)}}, 0, 1, nullptr,
     [](self& t, const json&) { EXPECT_EQ(t.users_value("player_capacity"), 2u); }},
    {"a deployment team for every player",
     [](self& t) {
       t.add_players(2);
       // team_count is 0 from reset, yet one purchase gives index 1 and a count of 2: the first
       // team is counted as already there. Neither player has a team row beforehand, so both end
       // up with two.
       t.set_users("zq_coin = 1000");
     },
     deploy_team, json::object(), {{"index", 1}, {"purchase_result", paid(0, 1000)}}, 0, 1, nullptr,
     [](self& t, const json&) {
       EXPECT_EQ(t.users_value("team_count"), 2u);
       for (const auto& player : database::players::get_players_by_user(t.account.user_id))
       {
         EXPECT_EQ(database::deployments::count_teams(player.player_id), 2u);
       }
     }},
    {"a deployment team one coin short adds no team",
     [](self& t) {
       t.add_players(1);
       t.set_users("zq_coin = 999, team_count = 2");
     },
     deploy_team, json::object(), unpaid("ERR_QPCOIN_SHORTAGE"), 999, 0, nullptr,
     [](self& t, const json&) {
       EXPECT_EQ(t.users_value("team_count"), 2u);
       // Counts the whole table, not just this account, which works because reset removed this
       // account's teams and the test gives none to another.
       EXPECT_EQ(count("SELECT COUNT(1) FROM deployment_teams"), 0u);
     }},
    {"a sixth deployment team", [](self& t) { t.set_users("zq_coin = 1000, team_count = 5"); }, deploy_team,
     json::object(), {{"result", "ERR_PURCHASE_LIMIT"}}, 1000, 0},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    reset();
    c.setup(*this);
    // Loaded before meanwhile runs, so the handler gets an outdated record. In the load-out case
    // it says 8 while the database says 9, and the purchase must be refused by the database's
    // value.
    const auto user = loaded();
    if (c.meanwhile)
    {
      c.meanwhile(*this);
    }
    const auto reply = run(c.command, c.request, user);
    if (!c.reply.is_null())
    {
      EXPECT_EQ(reply, c.reply);
    }
    EXPECT_EQ(users_value("zq_coin"), c.balance_after);
    EXPECT_EQ(rows(), c.rows_after);
    if (c.verify)
    {
      c.verify(*this, reply);
    }
  }
}

// Both threads hold the same record, in which the purchase is still allowed, so the check on that
// record cannot stop the second one. One request must win, and the other must be refused without a
// charge.
TEST_P(purchase_commands, two_requests_at_once_pay_once_for_one_effect)
{
  kwt::cmd_purchase_load_out load_out;
  kwt::cmd_purchase_gesture gesture;
  struct race_case
  {
    const char* what;
    const char* setup;
    emulator::command_handler& command;
    json request;
  };
  const race_case cases[] = {
    {"the last load-out", "zq_coin = 1000, loadout_count = 8", load_out, json::object()},
    {"one gesture", "zq_coin = 1000", gesture, {{"id", 1}}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    reset();
    set_users(c.setup);
    // Both requests loaded the account before either ran.
    const auto user = loaded();

    // Holds both threads at the same point until set_value, so that they start as close together
    // as possible.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::vector<std::future<json>> replies;
    for (int i = 0; i < 2; ++i)
    {
      // launch::async forces real threads; a deferred task would run inside get(), one after the
      // other. The references stay valid because both replies are collected within this iteration.
      replies.push_back(std::async(std::launch::async, [&, started] {
        started.wait();
        return run(c.command, c.request, user);
      }));
    }
    go.set_value();

    std::multiset<std::string> results;
    for (auto& r : replies)
    {
      // A successful reply has no result key, so it is recorded as NOERR. The multiset makes it
      // irrelevant which thread wins.
      results.insert(r.get().value("result", "NOERR"));
    }
    EXPECT_EQ(results, (std::multiset<std::string>{"ERR_PURCHASE_LIMIT", "NOERR"}));
    EXPECT_EQ(rows(), 1u);
    // The balance must have dropped by the price in the single history row; a second charge would
    // make it lower.
    EXPECT_EQ(users_value("zq_coin"), 1000u - shop::get_history(account.user_id, 0, 1).at(0).coin_quantity);
  }
  // The gesture case ran last and reset runs at the start of an iteration, so its state is still
  // in the database here.
  EXPECT_TRUE(bit(inventory().gesture_obtained, 1));
}

// TEST_P bodies do not run until their suite is instantiated with parameters.
QBX_DATABASE_TEST_SUITE(purchase_commands);
