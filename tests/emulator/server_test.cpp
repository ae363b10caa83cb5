#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/config.hpp"
#include "emulator/server.hpp"
#include "support/game_client.hpp"
#include "support/http_client.hpp"
#include "utils/cryptography.hpp"

namespace
{
  struct test_user
  {
    std::uint64_t user_id = 0;
    std::optional<int> current_player;
  };

  // A test-only game endpoint speaking plain JSON instead of the envelope. The session comes from the headers
  // "X-Test-User" (user id) and "X-Test-Player" (a current player is selected).
  class plain_json_endpoint final : public emulator::basic_game_endpoint<test_user>
  {
  public:
    using basic_game_endpoint::basic_game_endpoint;

    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view) override
    {
      auto data = nlohmann::json::parse(request.body, nullptr, false);
      if (data.is_discarded())
      {
        return;
      }
      std::optional<test_user> user;
      if (const auto* id = request.find_header("X-Test-User"))
      {
        user = test_user{std::stoull(*id), std::nullopt};
        if (request.find_header("X-Test-Player"))
        {
          user->current_player = 1;
        }
      }
      if (auto reply = dispatch(data, user))
      {
        response.body = reply->dump();
      }
    }
  };

  class echo_command final : public emulator::basic_command_handler<test_user>
  {
  public:
    explicit echo_command(std::uint32_t flags) : flags_(flags) {}
    nlohmann::json execute(nlohmann::json& data, const std::optional<test_user>& user) override
    {
      return {{"echo", data["value"]}, {"user", user ? user->user_id : 0}};
    }
    std::uint32_t get_flags() const override { return flags_; }

  private:
    std::uint32_t flags_;
  };

  // Answers with what it was given, or throws when asked.
  class probe_endpoint final : public emulator::endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override
    {
      if (rest == "throw")
      {
        response.body = "half";
        throw std::runtime_error("probe failed");
      }
      response.body = request.method + " rest=" + std::string(rest);
    }
  };

  struct running
  {
    running()
      : srv(2, [] {
          emulator::server::options o;
          o.http_port = 0;
          o.https_port = 0;
          return o;
        }())
    {
      auto& kwtstm = *srv.find_platform("kwtstm");
      auto& plain = static_cast<plain_json_endpoint&>(
        kwtstm.add("plain", std::make_unique<plain_json_endpoint>("plain")));
      plain.add("CMD_ECHO", std::make_unique<echo_command>(0));
      plain.add("CMD_NEEDS_PLAYER", std::make_unique<echo_command>(3));
      srv.find_platform("api")->add("probe", std::make_unique<probe_endpoint>());
      started = srv.start();
      srv.http().serve();
    }
    ~running()
    {
      srv.http().stop();
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(srv.http().bound_http_port()) + path; }

    emulator::server srv;
    bool started = false;
  };
}

TEST(server, has_the_three_platforms)
{
  emulator::server srv(1, {});
  for (const char* name : {"kwtstm", "kwtstmweb", "api"})
  {
    EXPECT_NE(srv.find_platform(name), nullptr) << name;
  }
  EXPECT_EQ(srv.find_platform("KWTSTM"), nullptr);
}

TEST(server, routes_by_platform_and_endpoint_with_the_default_headers)
{
  running r;
  ASSERT_TRUE(r.started);

  const auto got = test_http::get(r.url("/api/probe/a/b.param"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "GET rest=a/b.param");
  EXPECT_NE(got.headers.find("Keep-Alive: timeout=5, max=100"), std::string::npos) << got.headers;

  EXPECT_EQ(test_http::get(r.url("/api/probe")).body, "GET rest=");
  for (const char* path : {"/", "/api", "/api/", "/nope/probe", "/api/nope", "//probe", "/API/probe"})
  {
    const auto miss = test_http::get(r.url(path));
    EXPECT_EQ(miss.status, 404) << path;
    EXPECT_EQ(miss.body, "") << path;
  }
}

TEST(server, an_exception_in_an_endpoint_gives_500_with_an_empty_body)
{
  running r;
  ASSERT_TRUE(r.started);
  testing::internal::CaptureStdout();
  const auto got = test_http::get(r.url("/api/probe/throw"));
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "");
  EXPECT_NE(out.find("probe failed"), std::string::npos) << out;
}

TEST(server, dispatches_a_game_request_end_to_end)
{
  running r;
  ASSERT_TRUE(r.started);
  struct case_t
  {
    std::string body;
    std::vector<std::string> headers;
    std::string reply;
  };
  const case_t cases[] = {
    {R"({"msgid":"CMD_ECHO","value":3})", {}, R"({"echo":3,"result":"NOERR","user":0})"},
    {R"({"msgid":"CMD_NEEDS_PLAYER","value":3})", {"X-Test-User: 5"}, R"({"result":"ERR_INVALID_SESSION"})"},
    {R"({"msgid":"CMD_NEEDS_PLAYER","value":4})", {"X-Test-User: 5", "X-Test-Player: 1"},
     R"({"echo":4,"result":"NOERR","user":5})"},
    {R"({"msgid":"CMD_MISSING"})", {}, ""},
    {"not json", {}, ""},
  };
  for (const auto& c : cases)
  {
    test_http::request req;
    req.url = r.url("/kwtstm/plain");
    req.method = "POST";
    req.body = c.body;
    req.headers = c.headers;
    const auto got = test_http::send(req);
    EXPECT_EQ(got.status, 200) << c.body;
    EXPECT_EQ(got.body, c.reply) << c.body;
  }
}

namespace
{
  // An endpoint that waits until released: a stand-in for a database that stopped answering.
  class stuck_endpoint final : public emulator::endpoint_handler
  {
  public:
    void handle_request(const utils::request_params&, utils::response_params& response, std::string_view) override
    {
      std::unique_lock lock(mutex);
      ++inside;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
      response.body = "released";
    }

    std::mutex mutex;
    std::condition_variable cv;
    int inside = 0;
    bool released = false;
  };
}

TEST(server, the_gate_and_the_files_are_answered_while_every_database_worker_is_stuck)
{
  const auto saved = config::get();
  auto settings = saved;
  settings.envelope_key = utils::cryptography::base64::encode("0123456789abcdef");
  config::set_for_tests(settings);
  {
    running r;
    ASSERT_TRUE(r.started);
    auto& stuck = static_cast<stuck_endpoint&>(
      r.srv.find_platform("kwtstm")->add("stuck", std::make_unique<stuck_endpoint>()));

    // Both workers of the pool wait; more database requests queue behind them.
    std::vector<std::future<test_http::reply>> waiting;
    for (int i = 0; i < 3; ++i)
    {
      waiting.push_back(std::async(std::launch::async, [&] { return test_http::post(r.url("/kwtstm/stuck"), "x"); }));
    }
    {
      std::unique_lock lock(stuck.mutex);
      stuck.cv.wait(lock, [&] { return stuck.inside == 2; });
    }

    test_game::client gate(r.url(""), settings.envelope_key);
    const auto time = gate.call("gate", "CMD_GET_SERVER_TIME");
    EXPECT_EQ(time.status, 200);
    EXPECT_EQ(test_game::result_of(time), "NOERR");
    ASSERT_TRUE(time.envelope);
    EXPECT_TRUE(time.envelope->message.contains("server_time"));
    EXPECT_EQ(test_http::get(r.url("/kwtstmweb/parameter/none.param")).status, 404);
    EXPECT_EQ(test_http::get(r.url("/nowhere")).status, 404);

    {
      std::lock_guard lock(stuck.mutex);
      stuck.released = true;
    }
    stuck.cv.notify_all();
    for (auto& w : waiting)
    {
      EXPECT_EQ(w.get().body, "released");
    }
  }
  config::set_for_tests(saved);
}

TEST(server, game_endpoints_take_post_and_file_paths_get)
{
  running r;
  ASSERT_TRUE(r.started);
  struct case_t
  {
    const char* method;
    const char* path;
    const char* allow;
  };
  const case_t cases[] = {
    {"GET", "/kwtstm/gate", "POST"},
    {"PUT", "/kwtstm/main", "POST"},
    {"POST", "/kwtstmweb/parameter/KwtSbmParameters.param", "GET, HEAD"},
    {"DELETE", "/kwtstmweb/parameter/KwtSbmParameters.param", "GET, HEAD"},
    {"POST", "/kwtstmweb/info.txt", "GET, HEAD"},
  };
  for (const auto& c : cases)
  {
    test_http::request req;
    req.url = r.url(c.path);
    req.method = c.method;
    const auto got = test_http::send(req);
    EXPECT_EQ(got.status, 405) << c.method << " " << c.path;
    EXPECT_NE(got.headers.find(std::string("Allow: ") + c.allow + "\r\n"), std::string::npos)
      << c.method << " " << c.path << ": " << got.headers;
  }
}

TEST(server, each_endpoint_takes_the_bodies_that_its_requests_need)
{
  const auto saved = config::get();
  auto settings = saved;
  settings.envelope_key = utils::cryptography::base64::encode("0123456789abcdef");
  config::set_for_tests(settings);
  {
    running r;
    ASSERT_TRUE(r.started);
    struct case_t
    {
      const char* path;
      std::size_t size;
      long status; // the game endpoints answer a body that does not decode with 200 and nothing
    };
    const case_t cases[] = {
      {"/kwtstm/gate", 64 * 1024, 200},       {"/kwtstm/gate", 64 * 1024 + 1, 413},
      {"/kwtstm/main", 2 * 1024 * 1024, 200}, {"/kwtstm/main", 2 * 1024 * 1024 + 1, 413},
      {"/api/probe", 64 * 1024 + 1, 413},     {"/nowhere", 64 * 1024 + 1, 413},
    };
    for (const auto& c : cases)
    {
      const auto got = test_http::post(r.url(c.path), std::string(c.size, 'x'));
      EXPECT_EQ(got.status, c.status) << c.path << " " << c.size << " " << got.error;
    }
  }
  config::set_for_tests(saved);
}
