#include <gtest/gtest.h>

#include <set>

#include "components/player_names.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_client.hpp"
#include "utils/clock.hpp"
#include "utils/http.hpp"

namespace
{
  using namespace std::chrono_literals;

  // The server's own HTTP client, as the component uses it.
  std::optional<std::string> loopback_get(const std::string& url)
  {
    return utils::http::get_data(url);
  }

  // The ids of a steamids list ("1,2,").
  std::vector<std::uint64_t> ids_of(const std::string& list)
  {
    std::vector<std::uint64_t> ids;
    std::size_t start = 0;
    while (start < list.size())
    {
      const auto comma = list.find(',', start);
      ids.push_back(std::stoull(list.substr(start, comma - start)));
      start = comma + 1;
    }
    return ids;
  }

  // A fake player-summaries service that names every id it is asked for, except the ones in `unknown`.
  void answer_names(const utils::request_params& request, utils::response_params& response,
                    const std::set<std::uint64_t>& unknown = {})
  {
    nlohmann::json players = nlohmann::json::array();
    const auto* list = test_http::find_query(request, "steamids");
    for (const auto id : ids_of(list ? *list : ""))
    {
      if (!unknown.count(id))
      {
        players.push_back({{"steamid", std::to_string(id)}, {"personaname", "name" + std::to_string(id)},
                           {"avatar", "x"}});
      }
    }
    response.body = nlohmann::json{{"response", {{"players", players}}}}.dump();
  }

  class player_names_test : public testing::Test
  {
  protected:
    void SetUp() override
    {
      clear_cache();
      utils::clock::set_now(utils::clock::system_time(std::chrono::seconds(1'800'000'000)));
    }

    void TearDown() override
    {
      utils::clock::set_now(std::nullopt);
      clear_cache();
    }

    static void clear_cache()
    {
      std::lock_guard lock(player_names::name_cache_mutex);
      player_names::name_cache.clear();
    }

    player_names::fetcher make_fetcher(std::string key = "K")
    {
      return player_names::fetcher(steam.base_url(), std::move(key),
                                   {[this] { return account_ids; }, &loopback_get});
    }

    std::vector<std::string> asked_lists() const
    {
      std::vector<std::string> lists;
      for (const auto& r : steam.requests())
      {
        const auto* list = test_http::find_query(r, "steamids");
        lists.push_back(list ? *list : "<none>");
      }
      return lists;
    }

    test_http::fake_server steam{[](const utils::request_params& rq, utils::response_params& rs) {
      answer_names(rq, rs);
    }};
    std::vector<std::uint64_t> account_ids;
  };

  TEST_F(player_names_test, asks_the_summaries_path_with_the_key_and_a_comma_terminated_id_list)
  {
    account_ids = {0, 1, 2};
    auto f = make_fetcher("K&x=1 #");
    f.fetch_names();

    const auto requests = steam.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].uri, "/ISteamUser/GetPlayerSummaries/v0002/");
    ASSERT_EQ(requests[0].query.size(), 2u);
    EXPECT_EQ(requests[0].query[0], (std::pair<std::string, std::string>{"key", "K&x=1 #"}));
    EXPECT_EQ(requests[0].query[1], (std::pair<std::string, std::string>{"steamids", "1,2,"}));
    EXPECT_EQ(f.request_url({1, 2}), steam.base_url() + "/ISteamUser/GetPlayerSummaries/v0002/?key=K%26x%3D1%20%23&steamids=1,2,");

    EXPECT_EQ(player_names::find_name(1), "name1");
    EXPECT_EQ(player_names::find_name(2), "name2");
    EXPECT_EQ(player_names::find_name(0), std::nullopt);
    EXPECT_EQ(f.failure_count(), 0u);
  }

  TEST_F(player_names_test, reads_steam_ids_in_decimal_only_and_caches_names_without_control_characters)
  {
    test_http::fake_server odd{[](const utils::request_params&, utils::response_params& rs) {
      rs.body = nlohmann::json{{"response",
                                {{"players",
                                  {{{"steamid", "0x10"}, {"personaname", "hex"}},
                                   {{"steamid", "010"}, {"personaname", "octal"}},
                                   {{"steamid", "17 "}, {"personaname", "blank"}},
                                   {{"steamid", "18"}, {"personaname", "\x1b[2J\x1b]0;owned\x07" "bob\r\n\u009b"}}}}}}}
                  .dump();
    }};
    account_ids = {8, 10, 16, 17, 18};
    player_names::fetcher f(odd.base_url(), "K", {[this] { return account_ids; }, &loopback_get});
    f.fetch_names();

    EXPECT_EQ(player_names::find_name(16), std::nullopt);
    EXPECT_EQ(player_names::find_name(8), std::nullopt);
    EXPECT_EQ(player_names::find_name(17), std::nullopt);
    EXPECT_EQ(player_names::find_name(10), "octal"); // "010" is ten in decimal
    EXPECT_EQ(player_names::find_name(18), "[2J]0;ownedbob");
  }

  TEST_F(player_names_test, works_off_a_backlog_in_batches_of_one_hundred_in_id_order)
  {
    for (std::uint64_t id = 1; id <= 250; ++id)
    {
      account_ids.push_back(1000 - id);
    }
    auto f = make_fetcher();
    for (int pass = 0; pass < 4; ++pass)
    {
      f.fetch_names();
    }

    const auto lists = asked_lists();
    ASSERT_EQ(lists.size(), 3u) << "the fourth pass has nothing to ask";
    std::vector<std::uint64_t> asked;
    for (std::size_t i = 0; i < lists.size(); ++i)
    {
      const auto ids = ids_of(lists[i]);
      EXPECT_EQ(ids.size(), i < 2 ? 100u : 50u);
      asked.insert(asked.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(asked, account_ids);
    EXPECT_EQ(player_names::find_name(751), "name751");
  }

  TEST_F(player_names_test, asks_again_only_for_names_older_than_an_hour)
  {
    account_ids = {5};
    auto f = make_fetcher();
    f.fetch_names();
    ASSERT_EQ(steam.request_count(), 1u);

    utils::clock::advance(3600s);
    f.fetch_names();
    EXPECT_EQ(steam.request_count(), 1u) << "exactly 3600 s old is still fresh";

    utils::clock::advance(100ms);
    f.fetch_names();
    EXPECT_EQ(asked_lists(), (std::vector<std::string>{"5,", "5,"}));
  }

  TEST_F(player_names_test, ids_steam_leaves_out_wait_an_hour_instead_of_being_asked_every_pass)
  {
    account_ids = {1, 2, 3};
    steam.set_responder([](const utils::request_params& rq, utils::response_params& rs) { answer_names(rq, rs, {2}); });
    auto f = make_fetcher();
    f.fetch_names();
    f.fetch_names();
    f.fetch_names();
    EXPECT_EQ(asked_lists(), (std::vector<std::string>{"1,2,3,"}));
    EXPECT_EQ(player_names::find_name(2), std::nullopt);

    // A new account is asked for alone; the unknown one waits for its hour.
    account_ids.push_back(4);
    f.fetch_names();
    utils::clock::advance(3601s);
    f.fetch_names();
    EXPECT_EQ(asked_lists(), (std::vector<std::string>{"1,2,3,", "4,", "1,2,3,4,"}));
  }

  TEST_F(player_names_test, counts_failed_passes_and_backs_off_until_a_success)
  {
    account_ids = {7};
    struct failing_reply
    {
      int status;
      const char* body;
    };
    const failing_reply replies[] = {
      {500, "<html>error</html>"},
      {200, ""},
      {200, "{\"response\": []}"},
      {200, "{\"players\": []}"},
      {200, "{\"response\": {\"players\": [{\"steamid\": 7}]}}"},
      {200, "{\"response\": {\"players\": {}}}"},
      {404, "not found"},
    };
    auto f = make_fetcher();
    std::uint64_t expected = 0;
    for (const auto& reply : replies)
    {
      steam.set_responder([reply](const utils::request_params&, utils::response_params& rs) {
        rs.status = reply.status;
        rs.body = reply.body;
      });
      f.fetch_names();
      ++expected;
      EXPECT_EQ(f.failure_count(), expected) << reply.body;
    }
    EXPECT_EQ(f.pause(), 4000ms);

    // A transfer that fails outright (nothing listens) counts the same.
    auto dead = player_names::fetcher("http://127.0.0.1:" + std::to_string(test_http::free_port()), "K",
                                      {[this] { return account_ids; }, &loopback_get});
    const std::chrono::milliseconds pauses[] = {1000ms, 1500ms, 2000ms};
    for (const auto pause : pauses)
    {
      dead.fetch_names();
      EXPECT_EQ(dead.pause(), pause);
    }
    for (int i = 3; i < 12; ++i)
    {
      dead.fetch_names();
    }
    EXPECT_EQ(dead.failure_count(), 12u);
    EXPECT_EQ(dead.pause(), 5000ms);
    EXPECT_EQ(player_names::find_name(7), std::nullopt);

    // An empty list of players is a success: the count goes back to zero and no name changes.
    steam.set_responder([](const utils::request_params&, utils::response_params& rs) {
      rs.body = R"({"response": {"players": [], "extra": 1}, "other": null})";
    });
    f.fetch_names();
    EXPECT_EQ(f.failure_count(), 0u);
    EXPECT_EQ(f.pause(), 500ms);
    EXPECT_EQ(player_names::find_name(7), std::nullopt);
  }

  TEST_F(player_names_test, a_pass_with_nothing_to_ask_sends_nothing_and_keeps_the_count)
  {
    account_ids = {};
    steam.set_responder([](const utils::request_params&, utils::response_params& rs) { rs.body = "garbage"; });
    auto f = make_fetcher();
    account_ids = {9};
    f.fetch_names();
    ASSERT_EQ(f.failure_count(), 1u);
    account_ids = {0};
    f.fetch_names();
    EXPECT_EQ(f.failure_count(), 1u);
    EXPECT_EQ(steam.request_count(), 1u);
  }

  TEST_F(player_names_test, a_database_failure_is_a_failed_pass_not_the_end_of_the_thread)
  {
    auto f = player_names::fetcher(steam.base_url(), "K",
                                   {[]() -> std::vector<std::uint64_t> { throw std::runtime_error("[database] out of connections"); },
                                    &loopback_get});
    f.fetch_names();
    EXPECT_EQ(f.failure_count(), 1u);
    EXPECT_EQ(steam.request_count(), 0u);
  }

  TEST_F(player_names_test, reply_parsing_reads_only_the_players_and_overwrites_entries)
  {
    const auto players = player_names::parse_reply(
      R"({"response":{"players":[{"steamid":"76561197960265729","personaname":"A","x":[1]},{"personaname":"B"}]}})");
    ASSERT_TRUE(players);
    EXPECT_EQ(*players, (std::vector<std::pair<std::string, std::string>>{{"76561197960265729", "A"}, {"", "B"}}));
    EXPECT_EQ(player_names::parse_reply("{\"response\":{}}")->size(), 0u);
    EXPECT_FALSE(player_names::parse_reply("not json"));

    // A newer fetch replaces the stored name.
    account_ids = {3};
    auto f = make_fetcher();
    f.fetch_names();
    steam.set_responder([](const utils::request_params&, utils::response_params& rs) {
      rs.body = R"({"response":{"players":[{"steamid":"3","personaname":"renamed"}]}})";
    });
    utils::clock::advance(3601s);
    f.fetch_names();
    EXPECT_EQ(player_names::find_name(3), "renamed");
  }

  TEST_F(player_names_test, the_runner_passes_on_its_own_thread_and_stop_cuts_the_pause_short)
  {
    account_ids = {11};
    utils::clock::set_now(std::nullopt);
    auto f = std::make_unique<player_names::fetcher>(steam.base_url(), "K",
                                                     player_names::sources{[this] { return account_ids; }, &loopback_get});
    player_names::runner r(std::move(f));
    while (!player_names::find_name(11))
    {
      std::this_thread::yield();
    }
    r.stop();
    EXPECT_EQ(steam.request_count(), 1u);
  }
}
