#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_work_dir.hpp"
#include "support/tls_files.hpp"
#include "utils/http.hpp"

namespace
{
  // What the fake peer saw of the last request.
  struct seen_request
  {
    std::mutex mutex;
    std::string method;
    std::string uri;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int count = 0;

    void record(const utils::request_params& request)
    {
      std::lock_guard lock(mutex);
      method = request.method;
      uri = request.uri;
      body = request.body;
      headers = request.headers;
      ++count;
    }

    bool has_header(const std::string& name, const std::string& value)
    {
      std::lock_guard lock(mutex);
      for (const auto& [n, v] : headers)
      {
        if (n == name && v == value)
        {
          return true;
        }
      }
      return false;
    }
  };

  // /missing answers 404 with a text, /moved redirects to `target`, /echo answers the body it got.
  utils::http_server::handler peer(seen_request& seen, const std::string* target = nullptr)
  {
    return [&seen, target](const utils::request_params& request, utils::response_params& response) {
      seen.record(request);
      if (request.uri == "/missing")
      {
        response.status = 404;
        response.body = "no such page";
      }
      else if (request.uri == "/moved")
      {
        response.status = 302;
        response.headers = "Location: " + (target ? *target : std::string()) + "\r\n";
        response.body = "moved away";
      }
      else
      {
        response.body = "echo:" + request.body;
      }
    };
  }
}

TEST(http_client, get_returns_the_body_of_any_status_and_nothing_without_a_transfer)
{
  seen_request seen;
  loopback_server server(peer(seen));
  ASSERT_TRUE(server.started());

  const auto missing = utils::http::get_data(server.url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "no such page");
  EXPECT_EQ(seen.method, "GET");

  // Nothing listens there: no body and no exception.
  const auto closed = utils::http::get_data("http://127.0.0.1:" + std::to_string(test_http::free_port()) + "/");
  EXPECT_FALSE(closed);
  EXPECT_FALSE(utils::http::get_data("not a url"));
}

TEST(http_client, get_does_not_follow_a_redirect)
{
  seen_request seen;
  const std::string target = "http://127.0.0.1:1/elsewhere";
  loopback_server server(peer(seen, &target));
  ASSERT_TRUE(server.started());

  const auto body = utils::http::get_data(server.url("/moved"));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "moved away");
  EXPECT_EQ(seen.count, 1);
}

TEST(http_client, post_sends_the_data_and_headers_and_reports_the_status)
{
  seen_request seen;
  loopback_server server(peer(seen));
  ASSERT_TRUE(server.started());

  const std::string data("a\0b\r\n", 5);
  const auto reply = utils::http::post_data(server.url("/echo"), data,
                                            {{"Content-Type", "application/json"}, {"Connection", "Keep-Alive"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "echo:" + data);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, data);
  EXPECT_TRUE(seen.has_header("Content-Type", "application/json"));

  const auto missing = utils::http::post_data(server.url("/missing"), "");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(seen.body, "");
}

TEST(http_client, post_follows_redirects_to_https_only)
{
  scoped_work_dir dir;
  const auto tls = test_tls::make_self_signed(dir.path());
  utils::http::set_ca_file_for_tests(tls.cert);

  seen_request secure_seen;
  loopback_server secure(peer(secure_seen), [&](utils::http_server& s) { s.set_tls(tls.cert, tls.key); });
  ASSERT_TRUE(secure.started());

  // To https: followed, and the final status is the one reported.
  {
    seen_request seen;
    const std::string target = secure.https_url("/missing");
    loopback_server server(peer(seen, &target));
    const auto reply = utils::http::post_data(server.url("/moved"), "x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "no such page");
    EXPECT_EQ(secure_seen.count, 1);
  }

  // To plain http: refused, the target is never asked.
  {
    seen_request seen;
    seen_request plain_seen;
    loopback_server plain(peer(plain_seen));
    const std::string target = plain.url("/echo");
    loopback_server server(peer(seen, &target));
    EXPECT_FALSE(utils::http::post_data(server.url("/moved"), "x"));
    EXPECT_EQ(plain_seen.count, 0);
  }

  // A redirect loop ends after a few hops.
  {
    seen_request seen;
    const std::string target = secure.https_url("/moved");
    std::string self_target;
    loopback_server looping(peer(secure_seen, &self_target), [&](utils::http_server& s) { s.set_tls(tls.cert, tls.key); });
    self_target = looping.https_url("/moved");
    const int before = secure_seen.count;
    EXPECT_FALSE(utils::http::post_data(looping.https_url("/moved"), "x"));
    EXPECT_LE(secure_seen.count - before, utils::http::max_redirects + 1);
  }

  // Without the test certificate trusted, the self-signed peer is refused.
  utils::http::set_ca_file_for_tests("");
  EXPECT_FALSE(utils::http::post_data(secure.https_url("/echo"), "x"));
}

TEST(http_client, an_exception_of_the_progress_callback_aborts_the_transfer)
{
  seen_request seen;
  loopback_server server(peer(seen));
  ASSERT_TRUE(server.started());
  const utils::http::progress_callback throwing = [](std::int64_t, std::int64_t, std::int64_t) {
    throw std::runtime_error("stop");
  };
  EXPECT_THROW(utils::http::get_data(server.url("/echo"), {}, throwing), std::runtime_error);
  EXPECT_THROW(utils::http::post_data(server.url("/echo"), "x", {}, throwing), std::runtime_error);

  std::int64_t last = -1;
  const auto body = utils::http::get_data(server.url("/echo"), {},
                                          [&](std::int64_t downloaded, std::int64_t, std::int64_t) { last = downloaded; });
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
