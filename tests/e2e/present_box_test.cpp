/*
 * Checks the present box through the running server: a test writes presents straight into the
 * database, sends a command as a player and compares the whole JSON reply. It then reads the rows
 * again, because a correct reply alone does not show that a present was kept, deleted or granted
 * once. The id returned by seed links the three steps, as requests, replies and row lookups all
 * use it. Database values come back as text, so numbers are compared as strings such as "3".
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/clock.hpp"

namespace
{
  using test_e2e::ask;
  using nlohmann::json;

  // Clearing the new mark takes 2 away and leaves 1, the expiry bit. The tests therefore expect
  // flags "3" for an untouched present and "1" for one whose mark was cleared.
  constexpr std::uint32_t reward = 3; // is_expire | is_new
  constexpr std::uint32_t scrap_metal = 1000001; // a resource of the built-in catalogue

  // Holds the database side of the tests; the commands themselves are sent with ask, so a helper
  // here never depends on the command under test.
  class present_box : public test_e2e::server_suite<present_box>
  {
  protected:
    // A present of the user expiring `offset` from now; its id.
    std::uint64_t seed(const std::uint64_t user_id, const std::uint8_t category, const std::uint32_t code,
                       const std::uint32_t num, const std::chrono::seconds offset, const std::uint32_t flags = reward,
                       const std::uint64_t text_id = 0)
    {
      // Flooring only moves the time back, so an offset of -1 second is in the past at once: 10.7
      // becomes 10 and then 9.
      const auto expire = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset;
      // The generated key is returned as the present's id. The category is widened to 32 bits
      // before binding, since an eight-bit integer is commonly a character type.
      return server()
        .exec("insert into present_box_entries (f_user_id, flags, expire_date, item_category, item_code, item_num, "
              "text_id) values (?, ?, ?, ?, ?, ?, ?)",
              user_id, flags, expire, std::uint32_t{category}, code, num, text_id)
        .last_insert_id;
    }

    // A deleted row reads as "gone", so a test can tell a deletion from a changed flag with one
    // string comparison, and a missing row does not cause an out-of-range access.
    std::string flags_of(const std::uint64_t present_id)
    {
      const auto values = server().column("select flags from present_box_entries where present_id = ?", present_id);
      return values.empty() ? "gone" : values[0];
    }

    // Expired presents are listed too, since the query does not look at the date. The fixed order
    // lets a test compare the whole vector.
    std::vector<std::string> ids_in_box(const std::uint64_t user_id)
    {
      return server().column("select present_id from present_box_entries where f_user_id = ? order by present_id",
                             user_id);
    }

    // An account without a row throws at at(0) and fails the test, instead of passing as a balance
    // of zero.
    std::string balance(const std::uint64_t user_id)
    {
      return server().column("select zq_coin from users where user_id = ?", user_id).at(0);
    }

    static constexpr std::chrono::hours day{24};
  };

  // Coins come back with their number in param1 and zero in param2, a resource with zero in param1
  // and its code in param2. For 100 coins the call is received(id, 100, 0).
  json received(const std::uint64_t id, const std::uint64_t param1, const std::uint64_t param2)
  {
    return {{"id", id}, {"param1", param1}, {"param2", param2}, {"param3", 0}, {"param4", 0}, {"param5", 0}};
  }
}

TEST_P(present_box, a_present_of_another_user_or_expired_is_not_found_and_expired_ones_go_with_get_all)
{
  auto player = server().player_client();
  auto other = server().player_client();
  const auto theirs = seed(other.user_id(), 0, scrap_metal, 5, day);
  const auto expired = seed(player.user_id(), 0, scrap_metal, 5, -std::chrono::seconds(1));
  const auto current = seed(player.user_id(), 8, 0, 100, day, reward, 77);

  // Both refusals carry the same result, so the reply does not tell a player whether the id
  // belongs to someone else or has run out.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ITEM", {{"id", theirs}}), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ITEM", {{"id", expired}}), (json{{"result", "ERR_NOT_FOUND"}}));
  // Flags of "3" show that the refused requests neither deleted the rows nor cleared their new
  // marks. The expired present is still there until everything is collected.
  EXPECT_EQ(flags_of(theirs), "3");
  EXPECT_EQ(flags_of(expired), "3");

  const auto list = ask(player, "CMD_PRESENT_BOX_GET_LIST");
  // The date depends on when the test runs, so it is copied from the reply; every other field is
  // compared with a fixed value. A present_num of 1 shows that the expired present is not counted.
  EXPECT_EQ(list, (json{{"is_organized", 0},
                        {"present_num", 1},
                        {"result", "NOERR"},
                        {"present_list",
                         {{{"expire_date", list.at("present_list").at(0).at("expire_date")},
                           {"id", current},
                           {"is_expire", 1},
                           {"is_new", 1},
                           {"is_purchase", 0},
                           {"item",
                            {{"category", 8},
                             {"code", 0},
                             {"num", 100},
                             {"param1", 0},
                             {"param2", 0},
                             {"param3", 0},
                             {"param4", 0},
                             {"param5", 0}}},
                           {"text_id", 77}}}}}));

  // Collecting everything: the coins arrive (with their grant row under the present's text id), the expired
  // present is deleted, another user's stays.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ALL"),
            (json{{"present_list", {received(current, 100, 0)}}, {"result", "NOERR"}}));
  EXPECT_TRUE(ids_in_box(player.user_id()).empty());
  EXPECT_EQ(balance(player.user_id()), "100");
  EXPECT_EQ(server().column("select lang_id from shop_purchases where f_user_id = ? and event_type = 2",
                            player.user_id()),
            std::vector<std::string>{"77"});
  EXPECT_EQ(flags_of(theirs), "3");
}

TEST_P(present_box, new_marks_are_cleared_by_id_and_only_unexpired_ones_count)
{
  auto player = server().player_client();
  const auto a = seed(player.user_id(), 0, scrap_metal, 1, day);
  const auto b = seed(player.user_id(), 0, scrap_metal, 1, day);
  const auto c = seed(player.user_id(), 0, scrap_metal, 1, day);
  seed(player.user_id(), 0, scrap_metal, 1, -day);

  // Each element is read by itself: the plain number and the fraction count, the latter truncated
  // (3.9 means 3), while the string, null and true are passed over without an error.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_DELETE_NEW_FLAG",
                        {{"id_list", {a, std::to_string(b), static_cast<double>(c) + 0.9, nullptr, true}}}),
            (json{{"result", "NOERR"}}));
  EXPECT_EQ(flags_of(a), "1");
  EXPECT_EQ(flags_of(b), "3");
  EXPECT_EQ(flags_of(c), "1");
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_IS_NEW"), (json{{"is_new", 1}, {"result", "NOERR"}}));

  // The expired present keeps its mark, which no longer counts.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_DELETE_NEW_FLAG", {{"id_list", {b}}}), (json{{"result", "NOERR"}}));
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_IS_NEW"), (json{{"is_new", 0}, {"result", "NOERR"}}));
}

TEST_P(present_box, a_present_that_does_not_fit_stays_where_it_was)
{
  auto player = server().player_client();
  // An item-use item without a hook cannot be granted.
  const auto stuck = seed(player.user_id(), 7, 12345, 1, day);
  const auto resource = seed(player.user_id(), 0, scrap_metal, 7, day);

  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ITEM", {{"id", stuck}}), (json{{"result", "ERR_OVER_CAPACITY"}}));
  // One present that cannot be granted does not stop the rest: the reply names the resource alone
  // and the result is still NOERR.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ALL"),
            (json{{"present_list", {received(resource, 0, scrap_metal)}}, {"result", "NOERR"}}));
  EXPECT_EQ(ids_in_box(player.user_id()), std::vector<std::string>{std::to_string(stuck)});
  EXPECT_EQ(flags_of(stuck), "3");

  // The resource went into the player's list: a second pick-up of it finds nothing.
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ITEM", {{"id", resource}}), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_FALSE(server().column("select inventory_resource_list from players where player_id = ?", player.player_id())
                 .at(0)
                 .empty());
  // Nothing to collect answers only the result.
  seed(player.user_id(), 0, scrap_metal, 1, -day);
  EXPECT_EQ(ask(player, "CMD_PRESENT_BOX_GET_ALL"), (json{{"result", "NOERR"}}));
}

TEST_P(present_box, two_pick_ups_of_one_present_grant_it_once)
{
  auto player = server().player_client();
  auto second = player; // the same session from a second connection
  const auto coins = seed(player.user_id(), 8, 0, 250, day);

  // Both tasks wait on this gate, so neither request leaves before set_value. That makes an
  // overlap likely, though it cannot force one.
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  auto pick = [&](test_game::client& c) {
    // The client is captured by reference, so it must outlive the task. It does: the futures are
    // declared after both clients, and a future from std::async waits for its task when destroyed.
    return std::async(std::launch::async, [&c, started, coins] {
      started.wait();
      return ask(c, "CMD_PRESENT_BOX_GET_ITEM", {{"id", coins}});
    });
  };
  auto first_reply = pick(player);
  auto second_reply = pick(second);
  go.set_value();

  // Which request wins is open, so the results are compared without order. A reply lacking a
  // result becomes an empty string and fails the comparison.
  std::multiset<std::string> results{first_reply.get().value("result", ""), second_reply.get().value("result", "")};
  EXPECT_EQ(results, (std::multiset<std::string>{"ERR_NOT_FOUND", "NOERR"}));
  // A double grant would show as 500 here and as a second purchase row below.
  EXPECT_EQ(balance(player.user_id()), "250");
  EXPECT_EQ(server().column("select count(*) from shop_purchases where f_user_id = ?", player.user_id()),
            std::vector<std::string>{"1"});
}

TEST_P(present_box, wrong_requests_answer_their_error_and_change_nothing)
{
  auto player = server().player_client();
  const auto present = seed(player.user_id(), 8, 0, 10, day);

  struct bad_case
  {
    const char* msgid;
    json fields;
    const char* result;
  };
  // An id must be a JSON number that fits, so text, null, true, an array and 1e30 are invalid,
  // while -1 reads but matches nothing. For the list, 256 and 4294967296 are one past eight and 32
  // bits. An id_list that is no array is accepted and does nothing, but 1025 ids are refused.
  const bad_case cases[] = {
    {"CMD_PRESENT_BOX_GET_ITEM", json::object(), "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", std::to_string(present)}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", true}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", {present}}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", 1e30}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", -1}}, "ERR_NOT_FOUND"},
    {"CMD_PRESENT_BOX_GET_ITEM", {{"id", static_cast<double>(present) + 1.5}}, "ERR_NOT_FOUND"},
    {"CMD_PRESENT_BOX_GET_LIST", {{"num", -1}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_LIST", {{"sort", "a"}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_LIST", {{"start", 1.5}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_LIST", {{"is_expire", 256}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_GET_LIST", {{"num", 4294967296}}, "ERR_INVALIDARG"},
    {"CMD_PRESENT_BOX_DELETE_NEW_FLAG", {{"id_list", present}}, "NOERR"},
    {"CMD_PRESENT_BOX_DELETE_NEW_FLAG", {{"id_list", "x"}}, "NOERR"},
    {"CMD_PRESENT_BOX_DELETE_NEW_FLAG", {{"id_list", std::vector<std::uint64_t>(1025, present)}}, "ERR_INVALIDARG"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.msgid) + " " + c.fields.dump());
    EXPECT_EQ(ask(player, c.msgid, c.fields), (json{{"result", c.result}}));
    // Checked after every case rather than once at the end, so a change is reported under the
    // request that caused it.
    EXPECT_EQ(flags_of(present), "3");
    EXPECT_EQ(balance(player.user_id()), "0");
  }
  // Without a session nothing is read.
  auto anonymous = server().client();
  EXPECT_EQ(ask(anonymous, "CMD_PRESENT_BOX_IS_NEW"), (json{{"result", "ERR_INVALID_SESSION"}}));
}

TEST_P(present_box, the_balance_is_the_accounts_zq_coin)
{
  auto player = server().player_client();
  // The column is set directly, so the reply can only show 1234 if the command reads this
  // account's zq_coin.
  server().exec("update users set zq_coin = ? where user_id = ?", 1234, player.user_id());
  EXPECT_EQ(ask(player, "CMD_ZQCOIN_GET_BALANCE"), (json{{"balance", 1234}, {"result", "NOERR"}}));
}

QBX_SERVER_TEST_SUITE(present_box);
