/*
 * Buys things from a test server and checks the reply, the coin balance and the recorded purchases
 * together. Each test takes a new player, sets coins and other state directly in the database,
 * sends commands with ask, and reads the tables back. A successful purchase lowers zq_coin, adds a
 * shop_purchases row and applies its effect, while a refused one has to leave all of these alone.
 * The fixture's server runs with free Steam coins switched on and with one extra product, limited
 * to a single purchase, at the end of both shop lists.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "game/item.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "support/source_files.hpp"

namespace
{
  using test_e2e::ask;
  using nlohmann::json;
  using test_e2e::now_seconds;

  constexpr std::uint32_t scrap_metal = 1000001; // a resource of the built-in catalogue
  constexpr std::uint32_t limited_resource = 70001; // the fixture product: one scrap metal, 1000 coins, once


  // The shipped product and item shop lists with the fixture product added to both.
  std::string product_list()
  {
    auto products = json::parse(test::source_file("resources/data/shop_product_list.json"));
    // Appended last on purpose: the tests find it at index 62 of the products and right after the
    // shipped entries of the item shop.
    products.push_back({{"product_id", limited_resource},
                        {"price", 1000},
                        {"limit_count", 1},
                        {"lang_id", 0},
                        {"item", {{"category", 0}, {"code", scrap_metal}, {"num", 1}}}});
    return products.dump();
  }

  std::string item_list()
  {
    auto items = json::parse(test::source_file("resources/data/shop_item_list.json"));
    // This list holds bare product ids, so the id needs its full entry in the product list as
    // well.
    items.push_back(limited_resource);
    return items.dump();
  }


  class shop_commands : public test_e2e::server_suite<shop_commands>
  {
  public:
    static test_e2e::server_setup setup()
    {
      // The switch lets CMD_STEAM_SHOP_OPEN credit coins; the last test starts a server without it
      // to see the refusal.
      return {.config = {{"steam_shop_free_coins", true}},
              .files = {{"resources/data/shop_product_list.json", product_list()},
                        {"resources/data/shop_item_list.json", item_list()}}};
    }

  protected:
    // The assignments are pasted into the SQL as written, so several columns can be set at once,
    // as in "zq_coin = 300, loadout_count = 8". Writing past the shop code leaves no purchase row
    // behind.
    void set_users(test_game::client& player, const std::string& assignments)
    {
      server().exec("update users set " + assignments + " where user_id = ?", player.user_id());
    }

    // Values come back as text, so a balance of zero compares equal to "0".
    std::string users_value(test_game::client& player, const std::string& column)
    {
      return server().column("select " + column + " from users where user_id = ?", player.user_id()).at(0);
    }

    // The player's purchase rows in order, each as its columns' values joined by commas.
    std::vector<std::string> purchase_rows(test_game::client& player, const std::vector<std::string>& columns)
    {
      std::string select;
      // The separator goes before every name but the first: event_type and product_type become
      // "event_type, product_type". At least one column is needed, or the select is not valid SQL.
      for (const auto& c : columns)
      {
        select += (select.empty() ? "" : ", ") + c;
      }
      auto rows = server().query("select " + select + " from shop_purchases where f_user_id = ? order by purchase_id",
                                 player.user_id());
      std::vector<std::string> out;
      while (rows.next())
      {
        std::string row;
        for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        {
          // Every value is read as text whatever its column type, giving rows such as
          // "1,20050,1,300,0".
          row += (i == 0 ? "" : ",") + rows.get<std::string>(i);
        }
        out.push_back(row);
      }
      return out;
    }

    // Comparing a whole reply with this also proves that a refusal carries no other field.
    static json error(const char* name)
    {
      return {{"result", name}};
    }
  };

  // The balance is what remains after the payment: 2000 coins less 1000 is paid(1000, 1000).
  json paid(const std::uint64_t balance, const std::uint64_t payment)
  {
    return {{"balance", balance}, {"is_coin", 1}, {"payment", payment}};
  }
}

TEST_P(shop_commands, a_purchase_at_exactly_the_balance_then_its_limit)
{
  auto player = server().player_client();
  // 300 is exactly the price, and 8 is one below the highest loadout count, so this purchase is
  // the last one allowed.
  set_users(player, "zq_coin = 300, loadout_count = 8");

  // The returned index is the zero-based place of the new loadout, which equals the old count of
  // 8.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_LOAD_OUT"),
            (json{{"index", 8}, {"purchase_result", paid(0, 300)}, {"result", "NOERR"}}));
  EXPECT_EQ(users_value(player, "zq_coin"), "0");
  EXPECT_EQ(users_value(player, "loadout_count"), "9");
  // The columns read as event 1, product 20050, one piece, 300 coins paid and none left.
  EXPECT_EQ(purchase_rows(player, {"event_type", "product_type", "purchase_quantity", "coin_quantity", "remaining_coin"}),
            std::vector<std::string>{"1,20050,1,300,0"});
  const auto history = ask(player, "CMD_PURCHASE_GET_HISTORY", {{"num", 10}});
  // Guards the access to the first entry below.
  ASSERT_EQ(history.at("list").size(), 1u);
  EXPECT_EQ(history["history_num"], 1);
  const auto& entry = history["list"][0];
  // 15552000 seconds are 180 days. Taking the difference of the two dates keeps the check
  // independent of the clock.
  EXPECT_EQ(entry["expire_date"].get<std::int64_t>() - entry["date"].get<std::int64_t>(), 15552000);
  EXPECT_EQ(entry["item_type"], 20050);

  // The coins are refilled so that the refusal can only come from the limit and not from a
  // shortage.
  set_users(player, "zq_coin = 300");
  EXPECT_EQ(ask(player, "CMD_PURCHASE_LOAD_OUT"), error("ERR_PURCHASE_LIMIT"));
  EXPECT_EQ(users_value(player, "zq_coin"), "300");
}

TEST_P(shop_commands, a_shortage_or_a_failed_effect_leaves_balance_and_rows_as_they_were)
{
  auto player = server().player_client();
  // One coin short of the price of 300.
  set_users(player, "zq_coin = 299, loadout_count = 0");
  EXPECT_EQ(ask(player, "CMD_PURCHASE_LOAD_OUT"), error("ERR_QPCOIN_SHORTAGE"));
  EXPECT_EQ(users_value(player, "zq_coin"), "299");
  EXPECT_EQ(users_value(player, "loadout_count"), "0");

  // Three players and every slot open: the capacity cannot rise, so nothing is paid and nothing recorded.
  for (int i = 0; i < 2; ++i)
  {
    // Two inserts on top of the player the account already has make three.
    server().exec("insert into players (f_user_id, player_creation_date) values (?, ?)", player.user_id(),
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  }
  set_users(player, "zq_coin = 1000, player_capacity = 4");
  // A slot costs 1000, so the coins would suffice and the failure lies in raising the capacity.
  // The balance checked next shows that the payment did not stay.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_PLAYER_SLOT"), error("ERR_DATABASE"));
  EXPECT_EQ(users_value(player, "zq_coin"), "1000");
  EXPECT_EQ(users_value(player, "player_capacity"), "4");
  EXPECT_TRUE(purchase_rows(player, {"product_type"}).empty());
  // With no purchases the reply leaves out "list" altogether instead of sending an empty one.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_GET_HISTORY", {{"num", 10}}), (json{{"history_num", 0}, {"result", "NOERR"}}));
}

TEST_P(shop_commands, wrong_requests_are_refused_before_anything_is_paid)
{
  auto player = server().player_client();
  // The coins are plentiful so that no case can fail for lack of them. The storage value of 3 sets
  // up the ERR_OVER_CAPACITY case for type 0.
  set_users(player, "zq_coin = 5000, additional_storage_01 = 3");
  struct bad_case
  {
    const char* msgid;
    json fields;
    const char* result;
  };
  // The error tells how far a request got. Gesture 128 is refused as an argument, while radio 128
  // still reaches the lookup and only 129 is refused, so the two ranges differ by one. Product
  // 20050 exists but is sold by its own command, so the item shop does not find it. For a team
  // that is not deployed, asking the price and buying give different errors.
  const bad_case cases[] = {
    {"CMD_PURCHASE_ADDITIONAL_STORAGE", {{"additional_storage_type", 2}}, "ERR_PURCHASE_LIMIT"},
    {"CMD_PURCHASE_ADDITIONAL_STORAGE", {{"additional_storage_type", "0"}}, "ERR_PURCHASE_LIMIT"},
    {"CMD_PURCHASE_ADDITIONAL_STORAGE", {{"additional_storage_type", 0}}, "ERR_OVER_CAPACITY"},
    {"CMD_PURCHASE_GESTURE", {{"id", 129}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_GESTURE", {{"id", 128}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_GESTURE", {{"id", "1"}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_GESTURE", {{"id", 2}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_MARKER", {{"id", 1}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_RADIO", {{"id", 128}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_RADIO", {{"id", 129}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", -1.5e30}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 20050}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 20012}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_GET_HISTORY", {{"num", -1}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE", {{"team_index", "0"}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE", {{"team_index", 4}}, "ERR_NOT_FOUND"},
    {"CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE", {{"team_index", 0}}, "ERR_ALREADY_COMPLETED"},
    {"CMD_PURCHASE_DEPLOY_REDUCTION", {{"team_index", 0}}, "ERR_NOT_DEPLOY"},
    {"CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", json::object(), "ERR_INVALIDARG"},
    {"CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", {{"client_time", "12"}}, "ERR_INVALIDARG"},
    {"CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", {{"client_time", 12}}, "ERR_DEFENSE_MISSION_NOT_IN_MISSION"},
    {"CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE", json::object(), "ERR_DEFENSE_MISSION_NOT_IN_MISSION"},
  };
  for (const auto& c : cases)
  {
    // Adds the command and its fields to a failure of either check below, as the table rows have
    // no names.
    SCOPED_TRACE(std::string(c.msgid) + " " + c.fields.dump());
    EXPECT_EQ(ask(player, c.msgid, c.fields), error(c.result));
    EXPECT_EQ(users_value(player, "zq_coin"), "5000");
  }
  // Rows would pile up over the loop, so one look at the end covers all the cases.
  EXPECT_TRUE(purchase_rows(player, {"product_type"}).empty());

  auto anonymous = server().client();
  EXPECT_EQ(ask(anonymous, "CMD_PURCHASE_LOAD_OUT"), error("ERR_INVALID_SESSION"));
}

TEST_P(shop_commands, reductions_are_priced_by_the_time_left_and_bring_it_to_now)
{
  auto player = server().player_client();
  // Replaces the player's mission with one whose next wave is the given number of seconds from
  // now; a negative number puts it in the past. The delete keeps it to one mission per player,
  // which the later query by player id relies on.
  const auto seed_mission = [&](const std::int64_t next_wave_in) {
    server().exec("delete from defense_missions where f_player_id = ?", player.player_id());
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    server().exec("insert into defense_missions (f_player_id, mission_code, result, start_date, next_wave_date, "
                  "end_date) values (?, 50500, 0, ?, ?, ?)",
                  player.player_id(), now, now + std::chrono::seconds(next_wave_in), now);
  };
  // Shortens the calls below; commands without arguments get an empty object.
  const auto price = [&](const char* msgid, json fields = json::object()) {
    return ask(player, msgid, std::move(fields));
  };

  // The second may turn while the request travels: the price of 3600 s and of 3599 s is 10 alike.
  seed_mission(3600);
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE"),
            (json{{"price_result", {{"price", 10}}}, {"result", "NOERR"}}));
  seed_mission(86400);
  // A day is 24 hours but costs 12 times the price of one, so the price is not proportional to the
  // time.
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE"),
            (json{{"price_result", {{"price", 120}}}, {"result", "NOERR"}}));
  // More than 32 bits of seconds ahead costs what the most 32 bits hold, not what the cut-off low bits would.
  seed_mission(4294967296 + 3600);
  // The low 32 bits of this time are 3600, so a plain cut would have asked 10 coins.
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE"),
            (json{{"price_result", {{"price", game::calc_reduction_price(4294967295u)}}}, {"result", "NOERR"}}));
  seed_mission(-1);
  // The wave was due a second ago, which is an error and not a price of zero.
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE"), error("ERR_DEFENSE_MISSION_ALREADY_STARTED"));

  // Bought: the next wave is due now.
  seed_mission(3600);
  // Exactly the price of one hour, so the purchase ends at zero.
  set_users(player, "zq_coin = 10");
  // Taken before the request, so that the stored date can be held between this moment and the one
  // after it.
  const auto before = now_seconds();
  // A fractional client_time is accepted, whereas the refusal table shows a string being turned
  // down.
  EXPECT_EQ(price("CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", {{"client_time", 1.5}}),
            (json{{"purchase_result", paid(0, 10)}, {"result", "NOERR"}}));
  // Runs at once and lets go of the query result on return, before further requests are sent.
  // Without a row it gives 0, which fails the lower bound below.
  const auto due_s = [&] {
    auto due = server().query("select next_wave_date from defense_missions where f_player_id = ?", player.player_id());
    return due.next()
             ? std::chrono::duration_cast<std::chrono::seconds>(due.get<database::datetime>(0).time_since_epoch()).count()
             : std::int64_t{0};
  }();
  EXPECT_GE(due_s, before);
  EXPECT_LE(due_s, now_seconds());
  EXPECT_EQ(purchase_rows(player, {"product_type"}), std::vector<std::string>{"90020"});
  // A wave that is due has nothing left to reduce: neither priced nor sold again.
  set_users(player, "zq_coin = 100");
  // With 100 coins in hand the refusal cannot be a shortage.
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE"), error("ERR_DEFENSE_MISSION_ALREADY_STARTED"));
  EXPECT_EQ(price("CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", {{"client_time", 1}}),
            error("ERR_DEFENSE_MISSION_ALREADY_STARTED"));
  EXPECT_EQ(users_value(player, "zq_coin"), "100");
  EXPECT_EQ(purchase_rows(player, {"product_type"}), std::vector<std::string>{"90020"});

  // A deployment on its way: priced by its complete date, resolved at once when bought.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Team 0 is put straight into the state of being under way, with one hour left and therefore a
  // price of 10.
  server().exec("update deployment_teams set info_status = 3, mission_id = 146, complete_date = ? "
                "where f_player_id = ? and team_index = 0",
                now + std::chrono::seconds(3600), player.player_id());
  EXPECT_EQ(price("CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE", {{"team_index", 0}}),
            (json{{"price_result", {{"price", 10}}}, {"result", "NOERR"}}));
  // One coin below the price; the status of 3 read back next shows that the team was not resolved.
  set_users(player, "zq_coin = 9");
  EXPECT_EQ(price("CMD_PURCHASE_DEPLOY_REDUCTION", {{"team_index", 0}}), error("ERR_QPCOIN_SHORTAGE"));
  EXPECT_EQ(server().column("select info_status from deployment_teams where f_player_id = ? and team_index = 0",
                            player.player_id()),
            std::vector<std::string>{"3"});
  set_users(player, "zq_coin = 15");
  const auto resolved = price("CMD_PURCHASE_DEPLOY_REDUCTION", {{"team_index", 0}});
  // The empty default turns a reply without a result into a failed comparison instead of an
  // exception.
  EXPECT_EQ(resolved.value("result", ""), "NOERR");
  // Only the presence of the outcome is checked, not what it contains.
  EXPECT_TRUE(resolved.contains("deploy_result"));
  EXPECT_EQ(resolved["purchase_result"], paid(5, 10));
  EXPECT_EQ(server().column("select info_status from deployment_teams where f_player_id = ? and team_index = 0",
                            player.player_id()),
            std::vector<std::string>{"1"});
  // The 5 coins left would not cover the price either, yet the answer is ERR_NOT_DEPLOY, so the
  // team's state is checked before the balance.
  EXPECT_EQ(price("CMD_PURCHASE_DEPLOY_REDUCTION", {{"team_index", 0}}), error("ERR_NOT_DEPLOY"));
  EXPECT_EQ(users_value(player, "zq_coin"), "5");
}

TEST_P(shop_commands, the_item_shop_sells_into_the_present_box_within_the_limit)
{
  auto player = server().player_client();
  // Enough for two at 1000 each, so the second attempt below is stopped by the limit and not by
  // the price.
  set_users(player, "zq_coin = 2000");

  const auto bought = ask(player, "CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", limited_resource}});
  // The id is given out by the server, so it is read from the table first and then expected in the
  // reply.
  const auto presents = server().column("select present_id from present_box_entries where f_user_id = ?",
                                        player.user_id());
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(bought, (json{{"present_id", std::stoull(presents[0])},
                          {"purchase_result", paid(1000, 1000)},
                          {"result", "NOERR"}}));
  {
    // The result is let go before the next request, so the test's connection holds no old snapshot.
    auto row = server().query("select f_user_id, flags, text_id, item_category, item_code, item_num, expire_date "
                              "from present_box_entries where present_id = ?",
                              std::stoull(presents[0]));
    // Without a row there would be nothing for the reads below to fetch.
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.get<std::uint64_t>(0), player.user_id());
    EXPECT_EQ(row.get<std::uint32_t>(1), 7u);
    EXPECT_EQ(row.get<std::uint64_t>(2), 0u);
    EXPECT_EQ(row.get<std::uint32_t>(3), 0u);
    EXPECT_EQ(row.get<std::uint32_t>(4), scrap_metal);
    EXPECT_EQ(row.get<std::uint32_t>(5), 1u);
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                          row.get<database::datetime>(6).time_since_epoch())
                          .count();
    // The present expires after 180 days, the same span as a purchase in the history. Five seconds
    // either way allow for the time the request takes.
    EXPECT_NEAR(static_cast<double>(expiry), static_cast<double>(now_seconds() + 15552000), 5.0);
  }

  EXPECT_EQ(ask(player, "CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", limited_resource}}), error("ERR_PURCHASE_LIMIT"));
  EXPECT_EQ(users_value(player, "zq_coin"), "1000");
  EXPECT_EQ(ask(player, "CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 20050}}), error("ERR_NOT_FOUND"));

  // The offer: the shipped list with the fixture product last, then the next player slot.
  const auto offer = ask(player, "CMD_PURCHASE_SHOP_GET_ITEM_LIST");
  const auto& entries = offer.at("item_list");
  // Seventeen shipped entries, the fixture product and the player slot make 19.
  ASSERT_EQ(entries.size(), 19u);
  EXPECT_EQ(entries[17]["id"], limited_resource);
  // Counts the purchase made above, so it has already reached the limit of 1.
  EXPECT_EQ(entries[17]["current_count"], 1);
  EXPECT_EQ(entries[17]["limit_count"], 1);
  EXPECT_EQ(entries[18]["id"], 20011);
  for (const auto& entry : entries)
  {
    EXPECT_EQ(entry["flag"], 0);
  }
  // 1209600 seconds are 14 days.
  EXPECT_NEAR(offer["next_date"].get<double>(), static_cast<double>(now_seconds() + 1209600), 5.0);

  // The next slot is sold at once, not into the box.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_SHOP_BUY_ITEM", {{"id", 20011}}),
            (json{{"present_id", 0}, {"purchase_result", paid(0, 1000)}, {"result", "NOERR"}}));
  // The reply's present_id of 0 means that nothing went into the box; the effect is the capacity
  // going from 1 to 2.
  EXPECT_EQ(users_value(player, "player_capacity"), "2");
}

TEST_P(shop_commands, the_remaining_commands_answer)
{
  auto player = server().player_client();
  auto anonymous = server().client();

  const auto products = ask(anonymous, "CMD_PURCHASE_GET_PRODUCT_LIST");
  // 62 shipped products and the fixture's one.
  ASSERT_EQ(products.at("product_list").size(), 63u);
  EXPECT_EQ(products["product_list"][0]["product_id"], 10010);
  EXPECT_EQ(products["product_list"][0]["price"], 70);
  EXPECT_EQ(products["product_list"][62]["product_id"], limited_resource);
  // The three transaction commands answer a client without a session, while the Steam approval
  // below needs one.
  EXPECT_EQ(ask(anonymous, "CMD_CHECK_CONSUME_TRANSACTION"), (json{{"in_transaction", 0}, {"result", "NOERR"}}));
  EXPECT_EQ(ask(anonymous, "CMD_START_CONSUME_TRANSACTION"), (json{{"result", "NOERR"}}));
  EXPECT_EQ(ask(anonymous, "CMD_COMMIT_CONSUME_TRANSACTION"), (json{{"result", "NOERR"}}));
  EXPECT_EQ(ask(player, "CMD_STEAM_SHOP_APPROVE"), (json{{"result", "NOERR"}}));
  EXPECT_EQ(ask(anonymous, "CMD_STEAM_SHOP_APPROVE"), error("ERR_INVALID_SESSION"));

  // Storage, gesture and deployment team purchases.
  set_users(player, "zq_coin = 5000");
  EXPECT_EQ(ask(player, "CMD_PURCHASE_ADDITIONAL_STORAGE", {{"additional_storage_type", 1}}),
            (json{{"additional_storage_type", 1}, {"purchase_result", paid(4500, 500)}, {"result", "NOERR"}}));
  // A new account has gestures 0 to 3; 261 is read as 5.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_GESTURE", {{"id", 1}}), error("ERR_PURCHASE_LIMIT"));
  EXPECT_EQ(ask(player, "CMD_PURCHASE_GESTURE", {{"id", 261}}).value("result", ""), "NOERR");
  // 261 is 256 + 5, and the refusal of 5 here proves that the purchase above was stored under that
  // id.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_GESTURE", {{"id", 5}}), error("ERR_PURCHASE_LIMIT"));
  // The default of 99 makes a missing index fail. The new team is the second, so its zero-based
  // index is 1.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_DEPLOY_TEAM").value("index", 99), 1);
  EXPECT_EQ(users_value(player, "team_count"), "2");
  // The account's team count and the player's team rows have to grow together.
  EXPECT_EQ(server().column("select count(*) from deployment_teams where f_player_id = ?", player.player_id()),
            std::vector<std::string>{"2"});
  // Three purchases went through above: storage, gesture and team. Two remain from position 1 on,
  // which fills the page.
  EXPECT_EQ(ask(player, "CMD_PURCHASE_GET_HISTORY", {{"num", 2}, {"start", 1}}).at("list").size(), 2u);
}

TEST_P(shop_commands, the_steam_shop_lists_its_offers_and_credits_them_when_allowed)
{
  auto anonymous = server().client();
  json expected = json::array();
  const std::uint32_t amounts[] = {100, 550, 1150, 3500, 6000};
  // The item id is the position in the amounts, so item 2 stands for 1150 coins.
  for (std::uint32_t i = 0; i < 5; ++i)
  {
    expected.push_back({{"product_name", "ZQ Coins : " + std::to_string(amounts[i])}, {"steam_item_id", i}});
  }
  EXPECT_EQ(ask(anonymous, "CMD_STEAM_SHOP_GET_ITEM_LIST", {{"lang", "EN"}}),
            (json{{"list", expected}, {"result", "NOERR"}}));
  // An unknown language gives the same list and an extra field is ignored, but a negative region
  // is refused.
  EXPECT_EQ(ask(anonymous, "CMD_STEAM_SHOP_GET_ITEM_LIST", {{"lang", "XX"}, {"other", 1}}),
            (json{{"list", expected}, {"result", "NOERR"}}));
  EXPECT_EQ(ask(anonymous, "CMD_STEAM_SHOP_GET_ITEM_LIST", {{"region", -1}}), error("ERR_INVALIDARG"));

  auto player = server().player_client();
  set_users(player, "zq_coin = 7");
  EXPECT_EQ(ask(player, "CMD_STEAM_SHOP_OPEN", {{"steam_item_id", 2}}),
            (json{{"orderid", 0}, {"result", "NOERR"}, {"transid", 0}}));
  // 7 coins plus the 1150 of item 2.
  EXPECT_EQ(users_value(player, "zq_coin"), "1157");
  // A credit is recorded as event 2, where a shop purchase is 1. Its remaining_coin is the 7 from
  // before the credit, whereas a purchase row holds the balance after paying.
  EXPECT_EQ(purchase_rows(player, {"event_type", "product_type", "coin_quantity", "remaining_coin"}),
            std::vector<std::string>{"2,0,1150,7"});
  // Ids run from 0 to 4, so 5 is a valid number that names no offer, while -1 is not a valid
  // argument.
  EXPECT_EQ(ask(player, "CMD_STEAM_SHOP_OPEN", {{"steam_item_id", 5}}), error("ERR_NOT_FOUND"));
  EXPECT_EQ(ask(player, "CMD_STEAM_SHOP_OPEN", {{"steam_item_id", -1}}), error("ERR_INVALIDARG"));
  // A balance that cannot take the amount is refused whole.
  set_users(player, "zq_coin = 4294967200");
  // 4294967200 + 100 is 4294967300, just over the 32-bit maximum of 4294967295. The amount is not
  // cut down to fit.
  EXPECT_EQ(ask(player, "CMD_STEAM_SHOP_OPEN", {{"steam_item_id", 0}}), error("ERR_OVER_CAPACITY"));
  EXPECT_EQ(users_value(player, "zq_coin"), "4294967200");
  // Still the one row from the credit that succeeded.
  EXPECT_EQ(purchase_rows(player, {"coin_quantity"}).size(), 1u);

  // By default no coins are given away.
  const auto closed = start_own({});
  auto buyer = closed->player_client();
  EXPECT_EQ(ask(buyer, "CMD_STEAM_SHOP_OPEN", {{"steam_item_id", 2}}), error("ERR_PERMISSION_DENIED"));
  EXPECT_EQ(closed->column("select zq_coin from users where user_id = ?", buyer.user_id()).at(0), "0");
}

QBX_SERVER_TEST_SUITE(shop_commands);
