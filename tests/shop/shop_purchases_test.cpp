/*
 * Buys products through shop::purchase and then reads the balance, the history rows and the
 * present box, to show that the spend, the record and the delivery stand or fall together. The
 * effect callback is the last word: if it returns false or throws, everything written before it
 * must be undone. The last test adds rows with add_purchase under a moved clock instead, to check
 * the history window, its paging and the counts. The closing macro runs it all on SQLite and
 * MariaDB.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "database/tables/shop_purchases.hpp"
#include "shop/shop_fixture.hpp"

namespace
{
  namespace shop = database::shop_purchases;
  namespace box = database::present_box;
  using nlohmann::json;

  // A refused purchase is expected with all three at 0, so the balance there is not the real one;
  // a purchase that worked has is_coin 1, even at price 0.
  json purchase_result(const std::uint64_t balance, const std::uint64_t is_coin, const std::uint64_t payment)
  {
    return {{"balance", balance}, {"is_coin", is_coin}, {"payment", payment}};
  }

  shop::product_t product(const std::uint32_t id, const std::uint32_t price)
  {
    shop::product_t p;
    p.product_id = id;
    p.price = price;
    p.lang_id = 7;
    p.item = shop_test::item(0, shop_test::codes::resource, 3);
    return p;
  }

  class shop_purchases : public shop_test::shop_fixture
  {
  public:
    // Writes the table directly and leaves account.zq_coin as it was, so a test can tell whether a
    // purchase looks at the stored balance or at the loaded record.
    void set_balance(const std::uint32_t coins)
    {
      exec("UPDATE users SET zq_coin = ? WHERE user_id = ?", coins, account.user_id);
    }

    std::uint32_t balance()
    {
      return database::users::get_zq_coin(account.user_id);
    }

    std::uint64_t rows()
    {
      return count("SELECT COUNT(1) FROM shop_purchases WHERE f_user_id = ?", account.user_id);
    }

    // The effect of an item purchase: the item into the present box.
    shop::purchase_effect into_box(const shop::product_t& p)
    {
      // The product is captured by value, so the effect may outlive the argument; the fixture is
      // captured by pointer and must still exist when the effect runs.
      return [this, p](json& reply) {
        const auto id = box::add_item(account.user_id, box::is_expire | box::is_purchase,
                                      now_seconds() + 180 * 86400, p.item, 0);
        // Written even when the id is 0, so a refused purchase has to drop it from its reply.
        // Returning false for id 0 is what turns an item the box did not take into a failed
        // purchase.
        reply["present_id"] = id;
        return id != 0;
      };
    }
  };
}

TEST_P(shop_purchases, a_purchase_spends_records_and_delivers_in_one_go)
{
  set_balance(300);
  const auto p = product(20050, 300);
  const auto reply = shop::purchase(account, p, into_box(p));

  ASSERT_EQ(box::get_entries(account.user_id).size(), 1u);
  const auto present = box::get_entries(account.user_id)[0];
  EXPECT_EQ(reply, (json{{"present_id", present.present_id}, {"purchase_result", purchase_result(0, 1, 300)}}));
  // into_box passes only two of these flags; is_new has to be added on the way into the box.
  EXPECT_EQ(present.flags, box::is_expire | box::is_new | box::is_purchase);
  EXPECT_EQ(balance(), 0u);

  const auto history = shop::get_history(account.user_id, 0, 10);
  ASSERT_EQ(history.size(), 1u);
  const auto& row = history[0];
  EXPECT_EQ(row.f_user_id, account.user_id);
  EXPECT_EQ(row.event_type, 1u);
  EXPECT_EQ(row.product_type, 20050u);
  EXPECT_EQ(row.purchase_quantity, 1u);
  EXPECT_EQ(row.coin_quantity, 300u);
  EXPECT_EQ(row.remaining_coin, 0u);
  EXPECT_EQ(row.lang_id, 7u);
  EXPECT_EQ(row.item, p.item);
  EXPECT_EQ(row.purchase_date, now_seconds());
  EXPECT_EQ(row.expire_date, now_seconds() + 15552000);
}

TEST_P(shop_purchases, what_fails_after_the_spend_leaves_no_trace)
{
  struct failure_case
  {
    const char* what;
    std::uint32_t price;
    std::function<bool(shop_purchases&, const shop::product_t&, json&)> effect;
    bool throws;
  };
  const failure_case cases[] = {
    {"the effect fails after writing", 250,
     [](shop_purchases& t, const shop::product_t& p, json& reply) {
       t.into_box(p)(reply);
       return false;
     },
     false},
    {"the effect throws after writing", 250,
     [](shop_purchases& t, const shop::product_t& p, json& reply) -> bool {
       t.into_box(p)(reply);
       throw std::runtime_error("effect failed");
     },
     true},
    {"a free product whose effect fails", 0,
     [](shop_purchases& t, const shop::product_t& p, json& reply) {
       // At price 0 the balance would look right even without a rollback, so here the row and the
       // present are the proof.
       t.into_box(p)(reply);
       return false;
     },
     false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    set_balance(1000);
    const auto p = product(60001, c.price);
    const shop::purchase_effect effect = [&](json& reply) { return c.effect(*this, p, reply); };
    if (c.throws)
    {
      EXPECT_THROW(shop::purchase(account, p, effect), std::runtime_error);
    }
    else
    {
      EXPECT_EQ(shop::purchase(account, p, effect),
                (json{{"purchase_result", purchase_result(0, 0, 0)}, {"result", "ERR_DATABASE"}}));
    }
    // A spend that stuck would show as 750 in the first two cases. Only the balance is reset
    // between cases, so a leftover row or present would also fail the next one.
    EXPECT_EQ(balance(), 1000u);
    EXPECT_EQ(rows(), 0u);
    EXPECT_EQ(shop::get_purchase_count(account.user_id, 60001), 0u);
    EXPECT_EQ(box::count_entries(account.user_id), 0u);
  }
}

TEST_P(shop_purchases, the_balance_decides_and_the_reply_shows_it_after_the_spend)
{
  bool delivered = false;
  const shop::purchase_effect effect = [&](json&) {
    delivered = true;
    return true;
  };

  // One coin short: nothing happens.
  set_balance(299);
  EXPECT_EQ(shop::purchase(account, product(20050, 300), effect),
            (json{{"purchase_result", purchase_result(0, 0, 0)}, {"result", "ERR_QPCOIN_SHORTAGE"}}));
  EXPECT_FALSE(delivered);
  EXPECT_EQ(balance(), 299u);
  EXPECT_EQ(rows(), 0u);

  // The record loaded with the request says 0 coins; the stored balance counts, and the reply shows what is left.
  ASSERT_EQ(account.zq_coin, 0u);
  set_balance(500);
  EXPECT_EQ(shop::purchase(account, product(20050, 300), effect),
            (json{{"purchase_result", purchase_result(200, 1, 300)}}));
  EXPECT_TRUE(delivered);
  EXPECT_EQ(balance(), 200u);

  // A free product changes no balance and still leaves a row.
  EXPECT_EQ(shop::purchase(account, product(90010, 0), effect), (json{{"purchase_result", purchase_result(200, 1, 0)}}));
  EXPECT_EQ(shop::get_purchase_count(account.user_id, 90010), 1u);
  EXPECT_EQ(shop::get_history(account.user_id, 0, 1)[0].coin_quantity, 0u);

  // A product of the built-in list by id; an id without a product answers alone.
  set_balance(300);
  EXPECT_EQ(shop::purchase_product(account, 20050, effect), (json{{"purchase_result", purchase_result(0, 1, 300)}}));
  EXPECT_EQ(shop::purchase_product(account, 100000, effect), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(balance(), 0u);
}

TEST_P(shop_purchases, a_full_present_box_takes_no_paid_item)
{
  database::access([&](database::database_container& db) {
    // Inserted directly rather than through add_item, so that 250 separate entries arise; equal
    // presents added there can stack into one.
    for (int i = 0; i < 250; ++i)
    {
      db.exec("INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_category) VALUES (?, 3, ?, 4)",
              account.user_id, start());
    }
  });
  // Stops here if the limit is no longer 250, because the purchase below would then not meet a box
  // that is exactly full.
  ASSERT_EQ(box::count_entries(account.user_id), box::max_entries);
  set_balance(1000);
  const auto p = product(60001, 500);
  EXPECT_EQ(shop::purchase(account, p, into_box(p)),
            (json{{"purchase_result", purchase_result(0, 0, 0)}, {"result", "ERR_DATABASE"}}));
  EXPECT_EQ(balance(), 1000u);
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(box::count_entries(account.user_id), 250u);
}

TEST_P(shop_purchases, concurrent_purchases_never_spend_more_than_the_balance)
{
  // Four times 300 is 1200, more than the 1000 in the balance, so exactly one buyer has to lose.
  constexpr int buyers = 4;
  set_balance(1000);
  const auto p = product(60001, 300);

  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::future<json>> replies;
  for (int i = 0; i < buyers; ++i)
  {
    // std::launch::async gives each buyer its own thread; a deferred task would not run until
    // get(), and the purchases would go one after another. Each task holds its own copy of the
    // shared future.
    replies.push_back(std::async(std::launch::async, [&, started] {
      started.wait();
      return shop::purchase(account, p, into_box(p));
    }));
  }
  go.set_value();

  std::multiset<std::uint64_t> balances;
  int refused = 0;
  for (auto& r : replies)
  {
    const auto reply = r.get();
    if (reply.contains("result"))
    {
      EXPECT_EQ(reply["result"], "ERR_QPCOIN_SHORTAGE");
      ++refused;
    }
    else
    {
      balances.insert(reply["purchase_result"]["balance"].get<std::uint64_t>());
    }
  }
  EXPECT_EQ(refused, 1);
  // In some order the buyers leave 700, 400 and 100, and the last one finds 100, less than the
  // price. Two buyers that read the same balance would show up as a repeated value, which a
  // multiset keeps.
  EXPECT_EQ(balances, (std::multiset<std::uint64_t>{100, 400, 700}));
  EXPECT_EQ(balance(), 100u);
  EXPECT_EQ(rows(), 3u);
  // The three presents stack into one entry.
  EXPECT_EQ(count("SELECT SUM(item_num) FROM present_box_entries WHERE f_user_id = ?", account.user_id), 9u);
}

TEST_P(shop_purchases, history_shows_180_days_newest_first_in_pages_and_counts_keep_everything)
{
  using std::chrono::hours;
  shop::new_purchase_t grant{2, 1, 0, 500, 0x35281329, shop_test::item(8, 0, 0)};
  shop::new_purchase_t bought{1, 1, 20050, 300, 0, shop_test::item(99, 0, 1)};

  // 181 days ago, then one row a day for five days, the last two in the same second.
  utils::clock::set_now(start() - hours(24 * 181));
  const auto expired = shop::add_purchase(account.user_id, bought);
  std::vector<std::uint64_t> ids;
  for (int day = 0; day < 5; ++day)
  {
    // The steps fall on days 0, 1, 2, 3 and 3: ids[3] and ids[4] share a second, so their order
    // must come from something other than the date.
    utils::clock::set_now(start() + hours(24 * std::min(day, 3)));
    ids.push_back(shop::add_purchase(account.user_id, day % 2 ? grant : bought));
  }
  shop::add_purchase(other.user_id, bought);
  utils::clock::set_now(start() + hours(24 * 4));

  // The clock now stands four days after start(), so the first row is 185 days old and outside the
  // window.
  EXPECT_EQ(shop::get_history_count(account.user_id), 5u);
  const auto ids_of = [](const std::vector<shop::purchase_t>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows)
    {
      out.push_back(r.purchase_id);
    }
    return out;
  };
  EXPECT_EQ(ids_of(shop::get_history(account.user_id, 0, 2)), (std::vector<std::uint64_t>{ids[4], ids[3]}));
  EXPECT_EQ(ids_of(shop::get_history(account.user_id, 2, 2)), (std::vector<std::uint64_t>{ids[2], ids[1]}));
  EXPECT_EQ(ids_of(shop::get_history(account.user_id, 4, 2)), (std::vector<std::uint64_t>{ids[0]}));
  EXPECT_TRUE(shop::get_history(account.user_id, 5, 2).empty());
  EXPECT_TRUE(shop::get_history(account.user_id, 0, 0).empty());
  // Offset plus limit would wrap in 32 bits here; the page must still come out empty.
  EXPECT_TRUE(shop::get_history(account.user_id, 4294967295u, 4294967295u).empty());

  // The counts behind purchase limits never forget, grants included.
  EXPECT_EQ(shop::get_purchase_count(account.user_id, 20050), 4u);
  // Product 20050 has the expired row plus ids[0], ids[2] and ids[4]; the grants ids[1] and ids[3]
  // count for product 0.
  EXPECT_EQ(shop::get_purchase_counts(account.user_id),
            (std::unordered_map<std::uint32_t, std::uint64_t>{{20050, 4}, {0, 2}}));
  EXPECT_NE(expired, 0u);

  // The history entry of a grant.
  json entry;
  // Newest first, offset 3 is ids[1], the grant added one day after start(); that is the 86400 in
  // the expected dates.
  shop::get_history(account.user_id, 3, 1)[0].to_json(entry);
  json item;
  game::item_to_json(shop_test::item(8, 0, 0), item);
  EXPECT_EQ(entry, (json{{"coin_quantity", 500u},
                         {"date", now_seconds() + 86400},
                         {"event_type", 2u},
                         {"expire_date", now_seconds() + 86400 + 15552000},
                         {"item", item},
                         {"item_quantity", 1u},
                         {"item_type", 0u},
                         {"lang_id", 0x35281329u},
                         {"remaining_coin", 0u}}));

  shop::delete_user_purchases(account.user_id);
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(shop::get_purchase_count(other.user_id, 20050), 1u);
}

QBX_DATABASE_TEST_SUITE(shop_purchases);
