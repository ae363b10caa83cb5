#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/fake_http_server.hpp"
#include "support/http_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "support/tls_files.hpp"
#include "utils/http.hpp"

namespace
{
  // /missing answers 404 with a text, /moved redirects to `target`, anything else echoes the body it got.
  test_http::fake_server::responder peer(std::string target = "")
  {
    return [target](const utils::request_params& request, utils::response_params& response) {
      if (request.uri == "/missing")
      {
        response.status = 404;
        response.body = "no such page";
      }
      else if (request.uri == "/moved")
      {
        response.status = 302;
        response.headers = "Location: " + target + "\r\n";
        response.body = "moved away";
      }
      else
      {
        response.body = "echo:" + request.body;
      }
    };
  }

  bool has_header(const utils::request_params& request, const std::string& name, const std::string& value)
  {
    for (const auto& [n, v] : request.headers)
    {
      if (n == name && v == value)
      {
        return true;
      }
    }
    return false;
  }

  // An HTTPS-only peer on a free loopback port whose certificate names "localhost".
  class tls_peer
  {
  public:
    tls_peer(const test_tls::files& tls, utils::http_server::handler h) : server_(1)
    {
      server_.set_ports(0, 0);
      server_.set_tls(tls.cert, tls.key);
      server_.set_handler([this, h](const utils::request_params& request, utils::response_params& response) {
        ++count;
        h(request, response);
      });
      if (!server_.start() || !server_.https_running())
      {
        throw std::runtime_error("tls_peer: cannot listen");
      }
      server_.serve();
    }

    ~tls_peer()
    {
      server_.stop();
    }

    std::string url(const std::string& path) const
    {
      return "https://localhost:" + std::to_string(server_.bound_https_port()) + path;
    }

    std::atomic<int> count{0};

  private:
    utils::http_server server_;
  };
}

TEST(http_client, get_returns_the_body_of_any_status_and_nothing_without_a_transfer)
{
  test_http::fake_server server(peer());

  const auto missing = utils::http::get_data(server.base_url() + "/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "no such page");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");

  // Nothing listens there: no body and no exception.
  EXPECT_FALSE(utils::http::get_data("http://127.0.0.1:" + std::to_string(test_http::free_port()) + "/"));
  EXPECT_FALSE(utils::http::get_data("not a url"));
}

TEST(http_client, get_does_not_follow_a_redirect)
{
  test_http::fake_server target(peer());
  test_http::fake_server server(peer(target.base_url() + "/echo"));

  const auto body = utils::http::get_data(server.base_url() + "/moved");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "moved away");
  EXPECT_EQ(target.request_count(), 0u);
}

TEST(http_client, post_sends_the_data_and_headers_and_reports_the_status)
{
  test_http::fake_server server(peer());

  const std::string data("a\0b\r\n", 5);
  const auto reply = utils::http::post_data(server.base_url() + "/echo", data,
                                            {{"Content-Type", "application/json"}, {"Connection", "Keep-Alive"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "echo:" + data);
  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, data);
  EXPECT_TRUE(has_header(seen, "Content-Type", "application/json"));

  const auto missing = utils::http::post_data(server.base_url() + "/missing", "");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such page");
  EXPECT_EQ(server.requests()[1].body, "");
}

TEST(http_client, post_follows_redirects_to_https_only_and_only_a_few_times)
{
  scoped_work_dir dir;
  const auto tls = test_tls::make_self_signed(dir.path());
  utils::http::set_ca_file_for_tests(tls.cert);

  tls_peer secure(tls, peer());

  // To https: followed, and the final status is the one reported.
  {
    test_http::fake_server server(peer(secure.url("/missing")));
    const auto reply = utils::http::post_data(server.base_url() + "/moved", "x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "no such page");
    EXPECT_EQ(secure.count, 1);
  }

  // To plain http: refused, and the target is never asked.
  {
    test_http::fake_server plain(peer());
    test_http::fake_server server(peer(plain.base_url() + "/echo"));
    EXPECT_FALSE(utils::http::post_data(server.base_url() + "/moved", "x"));
    EXPECT_EQ(plain.request_count(), 0u);
  }

  // A redirect loop ends after a few hops.
  {
    std::string self;
    tls_peer looping(tls, [&self](const utils::request_params&, utils::response_params& response) {
      response.status = 302;
      response.headers = "Location: " + self + "\r\n";
    });
    self = looping.url("/again");
    EXPECT_FALSE(utils::http::post_data(looping.url("/again"), "x"));
    EXPECT_EQ(looping.count, utils::http::max_redirects + 1);
  }

  // Without the test certificate trusted, the self-signed peer is refused.
  utils::http::set_ca_file_for_tests("");
  EXPECT_FALSE(utils::http::post_data(secure.url("/echo"), "x"));
}

TEST(http_client, an_exception_of_the_progress_callback_aborts_the_transfer)
{
  test_http::fake_server server(peer());
  const utils::http::progress_callback throwing = [](std::int64_t, std::int64_t, std::int64_t) {
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(utils::http::get_data(server.base_url() + "/echo", {}, throwing), std::runtime_error);
  EXPECT_THROW(utils::http::post_data(server.base_url() + "/echo", "x", {}, throwing), std::runtime_error);

  std::int64_t last = -1;
  const auto body = utils::http::get_data(server.base_url() + "/echo", {},
                                          [&](std::int64_t downloaded, std::int64_t, std::int64_t) {
                                            last = downloaded;
                                          });
  ASSERT_TRUE(body);
  EXPECT_EQ(last, static_cast<std::int64_t>(body->size()));
}

TEST(http_client, escape_keeps_only_unreserved_characters)
{
  const std::pair<std::string, std::string> cases[] = {
    {"", ""},
    {"AZaz09-._~", "AZaz09-._~"},
    {"a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
    {"+%", "%2B%25"},
    {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [in, out] : cases)
  {
    EXPECT_EQ(utils::http::escape(in), out) << in;
  }
}
