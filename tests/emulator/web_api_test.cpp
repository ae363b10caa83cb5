#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "accounts/accounts_fixture.hpp"
#include "core/config.hpp"
#include "database/tables/auth_tokens.hpp"
#include "database/tables/users.hpp"
#include "emulator/emulator.hpp"
#include "emulator/openid.hpp"
#include "emulator/running_server.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_client.hpp"
#include "utils/http.hpp"

namespace
{
  test_http::reply post_json(const std::string& url, const nlohmann::json& body)
  {
    test_http::request r;
    r.url = url;
    r.method = "POST";
    r.body = body.dump();
    r.headers = {"Content-Type: application/json"};
    return test_http::send(r);
  }

  // An array `levels` deep around 0.
  nlohmann::json nested(int levels)
  {
    nlohmann::json value = 0;
    for (int i = 0; i < levels; ++i)
    {
      value = nlohmann::json::array({std::move(value)});
    }
    return value;
  }

  nlohmann::json json_of(const test_http::reply& reply)
  {
    return nlohmann::json::parse(reply.body, nullptr, false);
  }

  // The front end on both backends, with a fake OpenID provider and a pinned clock.
  class web_api : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      saved_ = config::get();
      config::settings settings = *saved_;
      settings.base_url = "http://game.example:8080";
      settings.openid_endpoint = provider.base_url() + "/openid/login";
      config::set_for_tests(settings);
      emulator::start_time = start() - std::chrono::seconds(90);
      server = std::make_unique<test::running_server>(true);
      ASSERT_TRUE(server->started);
    }

    void TearDown() override
    {
      server.reset();
      if (saved_)
      {
        config::set_for_tests(*saved_);
      }
      accounts_test::TearDown();
    }

    // A positive assertion of the provider for the account, as the browser brings it back.
    openid::query_list assertion(const std::string& account) const
    {
      const auto endpoint = provider.base_url() + "/openid/login";
      const auto id = provider.base_url() + "/openid/id/" + account;
      return {
        {"openid.ns", "http://specs.openid.net/auth/2.0"},
        {"openid.mode", "id_res"},
        {"openid.op_endpoint", endpoint},
        {"openid.claimed_id", id},
        {"openid.identity", id},
        {"openid.return_to", "http://game.example:8080/api/steam_openid"},
        {"openid.response_nonce", "2026-12-26T08:00:00Zx"},
        {"openid.assoc_handle", "1234567890"},
        {"openid.signed", "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
        {"openid.sig", "c2ln+/=="},
      };
    }

    std::string openid_return_url(const openid::query_list& query) const
    {
      std::string url = server->url("/api/steam_openid");
      char separator = '?';
      for (const auto& [k, v] : query)
      {
        url += separator + utils::http::escape(k) + "=" + utils::http::escape(v);
        separator = '&';
      }
      return url;
    }

    test_http::fake_server provider;
    std::unique_ptr<test::running_server> server;

  private:
    std::optional<config::settings> saved_;
  };
}

TEST(web_api_switch, every_api_path_answers_404_when_the_web_api_is_off)
{
  test::running_server off(false);
  ASSERT_TRUE(off.started);
  for (const char* path : {"/api/status", "/api/delete_account", "/api/steam_openid", "/api/steam_openid_url"})
  {
    const auto got = test_http::get(off.url(path));
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.body, "") << path;
  }
  EXPECT_EQ(post_json(off.url("/api/delete_account"), {{"account_id", "1"}, {"auth_token", "x"}}).status, 404);
}

TEST_P(web_api, status_reports_the_counts_version_and_uptime)
{
  database::users::insert(7);
  utils::clock::advance(std::chrono::hours(2));
  database::users::insert(8);

  const auto got = test_http::get(server->url("/api/status"));
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.headers.find("Content-Type: application/json"), std::string::npos) << got.headers;
  EXPECT_EQ(json_of(got), (nlohmann::json{{"online_player_count", 1},
                                          {"total_player_count", 2},
                                          {"server_version", emulator::server_version},
                                          {"uptime", 7290}}));
  EXPECT_EQ(post_json(server->url("/api/status"), {}).status, 405);
}

TEST_P(web_api, delete_account_needs_the_accounts_valid_token_and_then_deletes_account_and_token)
{
  database::users::insert(21);
  database::users::insert(22);
  std::string token21, token22;
  ASSERT_TRUE(database::auth_tokens::create_token(0, 21, token21));
  ASSERT_TRUE(database::auth_tokens::create_token(0, 22, token22));
  std::string upper21 = token21;
  for (auto& c : upper21)
  {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  ASSERT_NE(upper21, token21);
  std::string wrong = token21;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';

  const auto url = server->url("/api/delete_account");
  const struct
  {
    const char* what;
    nlohmann::json body;
    int status;
  } refused[] = {
    {"wrong token", {{"account_id", "21"}, {"auth_token", wrong}}, 403},
    {"another account's token", {{"account_id", "21"}, {"auth_token", token22}}, 403},
    {"upper-case token", {{"account_id", "21"}, {"auth_token", upper21}}, 403},
    {"empty token", {{"account_id", "21"}, {"auth_token", ""}}, 403},
    {"no token", {{"account_id", "21"}}, 400},
    {"no account", {{"auth_token", token21}}, 400},
    {"account not a number", {{"account_id", "21a"}, {"auth_token", token21}}, 400},
    {"negative account", {{"account_id", -21}, {"auth_token", token21}}, 400},
    {"not an object", nlohmann::json::array({21, token21}), 400},
    // The body with the whole object is 65 levels deep: refused before it is built.
    {"nested too deeply", {{"account_id", "21"}, {"auth_token", token21}, {"extra", nested(64)}}, 400},
  };
  for (const auto& c : refused)
  {
    const auto got = post_json(url, c.body);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(json_of(got)["result"], false) << c.what;
    EXPECT_TRUE(database::users::get_user_by_account_id(21)) << c.what;
  }
  test_http::request garbage;
  garbage.url = url;
  garbage.method = "POST";
  garbage.body = "{not json";
  EXPECT_EQ(test_http::send(garbage).status, 400);
  EXPECT_EQ(test_http::get(url).status, 405);

  // An expired token is refused too.
  utils::clock::advance(std::chrono::hours(24 * 366));
  EXPECT_EQ(post_json(url, {{"account_id", "22"}, {"auth_token", token22}}).status, 403);
  EXPECT_TRUE(database::users::get_user_by_account_id(22));
  utils::clock::set_now(start());

  const auto got = post_json(url, {{"account_id", 21}, {"auth_token", token21}});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(json_of(got), (nlohmann::json{{"result", true}}));
  EXPECT_FALSE(database::users::get_user_by_account_id(21));
  EXPECT_FALSE(database::auth_tokens::verify_token(0, 21, token21));
  EXPECT_TRUE(database::users::get_user_by_account_id(22));

  // The token went with the account: it cannot be used again.
  EXPECT_EQ(post_json(url, {{"account_id", "21"}, {"auth_token", token21}}).status, 403);
}

TEST_P(web_api, steam_openid_issues_a_token_only_for_an_assertion_the_provider_confirms)
{
  provider.set_responder([](const utils::request_params& rq, utils::response_params& rs) {
    const auto* mode = test_http::find_query(rq, "openid.mode");
    rs.body = mode && *mode == "check_authentication" ? "ns:http://specs.openid.net/auth/2.0\nis_valid:true\n" : "";
  });

  const auto query = assertion("76561197960265729");
  auto got = test_http::get(openid_return_url(query));
  EXPECT_EQ(got.status, 200);
  auto reply = json_of(got);
  EXPECT_EQ(reply["account_id"], "76561197960265729");
  const std::string token = reply.value("auth_token", "");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(database::auth_tokens::verify_token(0, 76561197960265729u, token));

  // The provider was asked with every field of the assertion and the mode check_authentication.
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].uri, "/openid/login");
  auto expected = query;
  expected[1].second = "check_authentication";
  EXPECT_EQ(requests[0].query, expected);

  // The provider says no, or cannot be reached: no token.
  provider.set_responder([](const utils::request_params&, utils::response_params& rs) {
    rs.body = "ns:http://specs.openid.net/auth/2.0\nis_valid:false\n";
  });
  got = test_http::get(openid_return_url(assertion("5")));
  EXPECT_EQ(json_of(got), (nlohmann::json{{"auth_token", ""}}));
  provider.set_responder([](const utils::request_params&, utils::response_params& rs) {
    rs.status = 500;
    rs.body = "<html>is_valid:true</html>";
  });
  EXPECT_EQ(json_of(test_http::get(openid_return_url(assertion("6")))), (nlohmann::json{{"auth_token", ""}}));
  EXPECT_FALSE(database::auth_tokens::verify_token(0, 5, ""));
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM auth_tokens"), 1u);

  // An assertion that this server did not ask for never reaches the provider.
  provider.clear_requests();
  auto foreign = assertion("7");
  foreign[5].second = "http://evil.example/api/steam_openid";
  EXPECT_EQ(json_of(test_http::get(openid_return_url(foreign))), (nlohmann::json{{"auth_token", ""}}));
  EXPECT_EQ(json_of(test_http::get(server->url("/api/steam_openid"))), (nlohmann::json{{"auth_token", ""}}));
  EXPECT_EQ(provider.request_count(), 0u);

  // The victim's id first, then the attacker's own signed assertion: a provider that checks the last copy of
  // each field would confirm it. Refused before the provider is asked, and no token is made for the victim.
  provider.set_responder([](const utils::request_params&, utils::response_params& rs) {
    rs.body = "ns:http://specs.openid.net/auth/2.0\nis_valid:true\n";
  });
  auto forged = assertion("76561197960265999");
  forged.resize(5);
  for (auto& field : assertion("76561197960265000"))
  {
    forged.push_back(field);
  }
  EXPECT_EQ(json_of(test_http::get(openid_return_url(forged))), (nlohmann::json{{"auth_token", ""}}));
  EXPECT_EQ(provider.request_count(), 0u);
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM auth_tokens"), 1u);
}

TEST_P(web_api, steam_openid_url_names_the_provider_and_our_return_address)
{
  const auto got = test_http::get(server->url("/api/steam_openid_url"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(json_of(got),
            (nlohmann::json{{"url", openid::login_url(provider.base_url() + "/openid/login", "http://game.example:8080")}}));
}

QBX_DATABASE_TEST_SUITE(web_api);
