#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "support/capture.hpp"
#include "support/http_client.hpp"
#include "support/tls_files.hpp"
#include "utils/clock.hpp"
#include "utils/http_server.hpp"
#include "utils/log.hpp"

using utils::request_params;
using utils::response_params;

namespace
{
  // A started server with its polling threads, as the run function starts it.
  class running_server
  {
  public:
    explicit running_server(std::size_t workers, utils::http_server::handler h,
                            const std::function<void(utils::http_server&)>& configure = {},
                            std::size_t polling_threads = 1)
      : server(workers, polling_threads)
    {
      server.set_ports(0, 0);
      server.set_handler(std::move(h));
      if (configure)
      {
        configure(server);
      }
      started = server.start();
      server.serve();
    }

    ~running_server()
    {
      server.stop();
    }

    std::string url(const std::string& path) const
    {
      return "http://127.0.0.1:" + std::to_string(server.bound_http_port()) + path;
    }

    utils::http_server server;
    bool started = false;
  };

  std::string ip_text(std::uint32_t ip)
  {
    char text[INET_ADDRSTRLEN]{};
    in_addr addr{};
    addr.s_addr = ip;
    ::inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
  }

  struct temp_dir
  {
    temp_dir()
    {
      char pattern[] = "/tmp/qbx_http_XXXXXX";
      path = ::mkdtemp(pattern);
    }
    ~temp_dir()
    {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };

  // A raw client connection for what a well-behaved client would not send. Reads give up after 30 s, which
  // only a failing test reaches.
  class raw_connection
  {
  public:
    explicit raw_connection(std::uint16_t port)
    {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval timeout{30, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~raw_connection()
    {
      ::close(fd_);
    }

    bool connected() const { return connected_; }

    // Whether the server has not closed the connection (nothing is waiting to be read, or something is).
    bool still_open()
    {
      char byte;
      const auto n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

    void send(std::string_view bytes)
    {
      ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // What arrives until `end` has been read (then true), or until the server closes (false).
    bool read_until(std::string_view end, std::string& got)
    {
      char buffer[4096];
      while (got.find(end) == std::string::npos)
      {
        const auto n = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (n <= 0)
        {
          closed_ = n == 0 || errno == ECONNRESET;
          return false;
        }
        got.append(buffer, static_cast<std::size_t>(n));
      }
      return true;
    }

    // Everything until the server closes the connection; "timed out" when it does not.
    std::string read_to_close()
    {
      std::string got;
      read_until(std::string_view("\0never", 6), got);
      return closed_ ? got : got + "timed out";
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
  };

  std::size_t count_of(const std::string& text, std::string_view what)
  {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
    {
      ++n;
    }
    return n;
  }

  std::string echo_of(const request_params& req)
  {
    std::string query;
    for (const auto& [k, v] : req.query)
    {
      query += k + "=" + v + ";";
    }
    return req.method + " " + req.uri + " [" + query + "] " + req.body;
  }
}

TEST(http_server, hands_method_uri_query_and_body_to_the_handler_and_sends_its_reply)
{
  running_server s(1, [](const request_params& req, response_params& res) {
    res.headers = "Keep-Alive: timeout=5, max=100\r\nConnection: Keep-Alive\r\nX-Test: yes\r\n";
    res.status = req.uri == "/missing" ? 404 : 200;
    res.body = echo_of(req);
  });
  ASSERT_TRUE(s.started);

  const auto got = test_http::get(s.url("/kwtstm/main?a=1&b=two"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "GET /kwtstm/main [a=1;b=two;] ");
  EXPECT_NE(got.headers.find("X-Test: yes"), std::string::npos) << got.headers;
  EXPECT_NE(got.headers.find("Keep-Alive: timeout=5, max=100"), std::string::npos) << got.headers;

  const auto posted = test_http::post(s.url("/kwtstm/gate"), std::string("body\0with nul", 13));
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, std::string("POST /kwtstm/gate [] body\0with nul", 34));

  const auto missing = test_http::get(s.url("/missing"));
  EXPECT_EQ(missing.status, 404);
}

TEST(http_server, a_shared_body_is_sent_as_it_stands_and_held_until_it_is_out)
{
  // The handler lets go of its reference at once, as a reply store does that drops the entry.
  std::weak_ptr<const std::string> last;
  std::mutex mutex;
  {
    running_server s(1, [&](const request_params& req, response_params& res) {
      auto shared = std::make_shared<const std::string>(std::string(200'000, 'x') + req.uri);
      {
        std::lock_guard lock(mutex);
        last = shared;
      }
      res.shared_body = std::move(shared);
    });
    ASSERT_TRUE(s.started);
    for (const auto* path : {"/a", "/b"})
    {
      const auto got = test_http::get(s.url(path));
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body, std::string(200'000, 'x') + path);
    }
  }
  // Released with the response, at the latest when the server stops.
  std::lock_guard lock(mutex);
  EXPECT_TRUE(last.expired());
}

TEST(http_server, a_reply_goes_out_when_the_worker_hands_it_back_not_at_the_next_poll_timeout)
{
  // A polling thread waits for network activity or a time-out of a connection (5 s idle here), with no polling
  // interval of its own: only the wake-up channel can end its wait for the reply.
  running_server s(1, [](const request_params&, response_params& res) { res.body = "awake"; });
  ASSERT_TRUE(s.started);
  for (int i = 0; i < 3; ++i)
  {
    test_http::request r;
    r.url = s.url("/wake");
    r.timeout_ms = 3000; // idle connections expire after 5 s, which would also end the wait
    const auto got = test_http::send(r);
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, "awake");
  }
}

TEST(http_server, runs_requests_on_every_worker_at_once)
{
  constexpr int workers = 4;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  running_server s(workers, [&](const request_params&, response_params& res) {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    // Each request waits until all four are in the handler, which only a pool of four can reach.
    const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= workers; });
    res.body = all ? "together" : "alone";
  });
  ASSERT_TRUE(s.started);
  EXPECT_EQ(s.server.worker_count(), 4u);

  std::vector<std::future<test_http::reply>> replies;
  for (int i = 0; i < workers; ++i)
  {
    replies.push_back(std::async(std::launch::async, [&] { return test_http::get(s.url("/x")); }));
  }
  for (auto& r : replies)
  {
    const auto got = r.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "together");
  }
}

TEST(http_server, copies_at_most_thirty_headers_in_arrival_order)
{
  std::vector<std::pair<std::string, std::string>> seen;
  running_server s(1, [&](const request_params& req, response_params&) { seen = req.headers; });
  ASSERT_TRUE(s.started);

  test_http::request r;
  r.url = s.url("/h");
  for (int i = 0; i < 40; ++i)
  {
    r.headers.push_back("X-H-" + std::to_string(i) + ": v" + std::to_string(i));
  }
  ASSERT_EQ(test_http::send(r).status, 200);
  ASSERT_EQ(seen.size(), utils::http_server::max_headers);
  // The client's own headers come first, then ours in order.
  std::vector<int> ours;
  for (const auto& [name, value] : seen)
  {
    if (name.rfind("X-H-", 0) == 0)
    {
      ours.push_back(std::stoi(name.substr(4)));
      EXPECT_EQ(value, "v" + name.substr(4));
    }
  }
  ASSERT_FALSE(ours.empty());
  for (std::size_t i = 0; i < ours.size(); ++i)
  {
    EXPECT_EQ(ours[i], static_cast<int>(i));
  }
}

TEST(http_server, takes_the_client_address_from_the_configured_header_else_the_peer)
{
  struct case_t
  {
    const char* configured;
    const char* sent;
    const char* expected;
  };
  const case_t cases[] = {
    {"X-Forwarded-For", "X-Forwarded-For: 203.0.113.7, 10.0.0.1", "203.0.113.7"},
    {"x-real-ip", "X-Real-IP:  198.51.100.2 ", "198.51.100.2"},
    {"X-Forwarded-For", "X-Forwarded-For: not-an-address", "127.0.0.1"},
    {"X-Forwarded-For", "X-Forwarded-For: 2001:db8::1", "127.0.0.1"},
    {"X-Forwarded-For", "X-Other: 203.0.113.7", "127.0.0.1"},
    {"", "X-Forwarded-For: 203.0.113.7", "127.0.0.1"},
  };
  for (const auto& c : cases)
  {
    std::uint32_t ip = 0;
    running_server s(
      1, [&](const request_params& req, response_params&) { ip = req.client_ip; },
      [&](utils::http_server& server) { server.set_client_ip_header(c.configured); });
    ASSERT_TRUE(s.started);
    test_http::request r;
    r.url = s.url("/ip");
    r.headers.push_back(c.sent);
    ASSERT_EQ(test_http::send(r).status, 200);
    EXPECT_EQ(ip_text(ip), c.expected) << c.configured << " / " << c.sent;
  }
}

TEST(http_server, refuses_a_body_over_the_limit_with_413_without_calling_the_handler)
{
  std::atomic<int> calls{0};
  running_server s(
    1, [&](const request_params& req, response_params& res) {
      ++calls;
      res.body = std::to_string(req.body.size());
    },
    [](utils::http_server& server) { server.set_max_body_size(1024); });
  ASSERT_TRUE(s.started);

  struct case_t
  {
    std::size_t size;
    bool chunked;
    long status;
  };
  for (const case_t c : {case_t{1024, false, 200}, case_t{1025, false, 413}, case_t{1024, true, 200},
                         case_t{4096, true, 413}})
  {
    test_http::request r;
    r.url = s.url("/upload");
    r.method = "POST";
    r.body.assign(c.size, 'x');
    r.chunked = c.chunked;
    const auto got = test_http::send(r);
    EXPECT_EQ(got.status, c.status) << c.size << (c.chunked ? " chunked" : "") << " " << got.error;
    if (c.status == 200)
    {
      EXPECT_EQ(got.body, std::to_string(c.size));
    }
  }
  EXPECT_EQ(calls, 2);
}

TEST(http_server, serves_a_file_reply_and_404_for_a_missing_file)
{
  temp_dir dir;
  const auto file = dir.path / "KwtSbmParameters.param";
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string("\x01\x02param bytes\x00\xff", 15);
  }
  running_server s(1, [&](const request_params& req, response_params& res) {
    res.is_file = true;
    res.headers = "Content-Type: application/octet-stream\r\n";
    res.file_path = req.uri == "/file" ? file.string() : (dir.path / "none.param").string();
  });
  ASSERT_TRUE(s.started);

  const auto got = test_http::get(s.url("/file"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, std::string("\x01\x02param bytes\x00\xff", 15));
  EXPECT_NE(got.headers.find("Content-Type: application/octet-stream"), std::string::npos);

  EXPECT_EQ(test_http::get(s.url("/other")).status, 404);
}

TEST(http_server, answers_500_when_the_handler_throws_and_keeps_serving)
{
  running_server s(1, [](const request_params& req, response_params& res) {
    if (req.uri == "/throw")
    {
      res.body = "partial";
      throw std::runtime_error("boom");
    }
    res.body = "fine";
  });
  ASSERT_TRUE(s.started);
  const auto failed = test_http::get(s.url("/throw"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(test_http::get(s.url("/ok")).body, "fine");
}

TEST(http_server, what_a_request_logs_is_escaped_and_counts_against_the_client_line_budget)
{
  utils::clock::set_steady_now(utils::clock::steady_now());
  utils::log::reset_budget_for_tests();
  running_server s(1, [](const request_params& req, response_params&) {
    throw std::runtime_error("bad data \x1b[2J\n[+] forged " + req.uri);
  });
  ASSERT_TRUE(s.started);
  const auto out = test::captured([&] {
    EXPECT_EQ(test_http::get(s.url("/first")).status, 500);
    {
      // The rest of this second's budget.
      const utils::log::client_scope scope;
      for (std::uint32_t i = 1; i < utils::log::max_client_lines_per_second; ++i)
      {
        console::print(0, "filler");
      }
    }
    EXPECT_EQ(test_http::get(s.url("/dropped")).status, 500);
    utils::clock::advance(std::chrono::seconds(1));
    EXPECT_EQ(test_http::get(s.url("/later")).status, 500);
  });
  utils::clock::set_steady_now(std::nullopt);
  utils::log::reset_budget_for_tests();

  EXPECT_NE(out.find("[-] Error handling request /first: bad data \\x1b[2J\\n[+] forged /first\n"), std::string::npos)
    << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find("/dropped"), std::string::npos);
  EXPECT_NE(out.find("[!] [log] 1 messages dropped\n[-] Error handling request /later: "), std::string::npos);
}

TEST(http_server, start_fails_with_errno_when_the_http_port_is_taken)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  utils::http_server server(1);
  server.set_ports(ntohs(addr.sin_port), 0);
  errno = 0;
  EXPECT_FALSE(server.start());
  EXPECT_EQ(errno, EADDRINUSE);
  server.stop();
  ::close(fd);
}

TEST(http_server, serves_https_with_a_certificate_and_http_alone_when_tls_fails)
{
  temp_dir dir;
  const auto tls = test_tls::make_self_signed(dir.path);
  {
    running_server s(1, [](const request_params& req, response_params& res) { res.body = "over " + req.uri; },
                     [&](utils::http_server& server) { server.set_tls(tls.cert, tls.key); });
    ASSERT_TRUE(s.started);
    ASSERT_TRUE(s.server.https_running());
    const auto got =
      test_http::get("https://127.0.0.1:" + std::to_string(s.server.bound_https_port()) + "/secure");
    EXPECT_EQ(got.status, 200) << got.error;
    EXPECT_EQ(got.body, "over /secure");
    EXPECT_EQ(test_http::get(s.url("/plain")).body, "over /plain");
  }
  {
    // An unreadable key: the HTTPS listener fails and is reported, HTTP goes on.
    testing::internal::CaptureStdout();
    running_server s(1, [](const request_params&, response_params& res) { res.body = "plain"; },
                     [&](utils::http_server& server) { server.set_tls(tls.cert, (dir.path / "none.pem").string()); });
    const auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.started);
    EXPECT_FALSE(s.server.https_running());
    EXPECT_NE(out.find("HTTPS"), std::string::npos) << out;
    EXPECT_EQ(test_http::get(s.url("/")).body, "plain");
  }
  {
    // A busy HTTPS port: the same.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    testing::internal::CaptureStdout();
    running_server s(1, [](const request_params&, response_params& res) { res.body = "plain"; },
                     [&](utils::http_server& server) {
                       server.set_tls(tls.cert, tls.key);
                       server.set_ports(0, ntohs(addr.sin_port));
                     });
    const auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s.started);
    EXPECT_FALSE(s.server.https_running());
    EXPECT_NE(out.find("(98)"), std::string::npos) << out;
    EXPECT_EQ(test_http::get(s.url("/")).body, "plain");
    ::close(fd);
  }
}

TEST(http_server, worker_count_follows_the_pool_size_with_a_warning_when_larger)
{
  struct case_t
  {
    std::size_t connections;
    std::size_t max_threads;
    unsigned cores;
    std::size_t workers;
    bool warning;
  };
  const case_t cases[] = {
    // SQLite, or MySQL lending one connection: as many as the cores, from 2 to 64.
    {1, 150, 12, 12, false}, {1, 150, 1, 2, false}, {1, 150, 200, 64, false},
    {100, 150, 12, 150, true}, {100, 100, 12, 100, false}, {100, 8, 12, 8, false},
    {256, 0, 12, 1, false},   // never a pool without a worker
  };
  for (const auto& c : cases)
  {
    testing::internal::CaptureStdout();
    const auto workers = utils::http_server::worker_count_for(c.connections, c.max_threads, c.cores);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(workers, c.workers) << c.connections << "/" << c.max_threads;
    EXPECT_EQ(out.find("[config] max_worker_threads is larger than max_database_connections, this is not "
                       "recommended\n") != std::string::npos,
              c.warning)
      << out;
  }
}

TEST(http_server, stop_answers_the_request_in_progress_and_refuses_what_is_queued_or_new)
{
  for (const std::size_t polling_threads : {1u, 3u})
  {
    SCOPED_TRACE(polling_threads);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    running_server s(
      1,
      [&](const request_params& req, response_params& res) {
        if (req.uri == "/first")
        {
          entered.set_value();
          released.wait();
        }
        res.body = "done " + req.uri;
      },
      [](utils::http_server& server) {
        server.set_independent_lane([](const request_params& req) { return req.uri == "/probe"; });
      },
      polling_threads);
    ASSERT_TRUE(s.started);
    const auto port = s.server.bound_http_port();

    // A connection that the polling threads answer themselves, open before the stop.
    raw_connection probe(port);
    const std::string probe_request = "GET /probe HTTP/1.1\r\nHost: a\r\n\r\n";
    probe.send(probe_request);
    std::string got;
    ASSERT_TRUE(probe.read_until("done /probe", got)) << got;

    auto first = std::async(std::launch::async, [&] { return test_http::get(s.url("/first")); });
    entered.get_future().wait();
    // The only worker is busy: this one waits in the queue with its connection suspended (its body has arrived).
    auto queued = std::async(std::launch::async, [&] { return test_http::post(s.url("/queued"), "body"); });
    while (s.server.held_body_bytes() == 0)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    auto stopped = std::async(std::launch::async, [&] { s.server.stop(); });
    // Once stopping, a new request on an open connection is refused at once.
    for (;;)
    {
      got.clear();
      probe.send(probe_request);
      ASSERT_TRUE(probe.read_until("\r\n\r\n", got)) << got;
      if (got.rfind("HTTP/1.1 503", 0) == 0)
      {
        break;
      }
      ASSERT_TRUE(probe.read_until("done /probe", got)) << got;
    }
    release.set_value();
    stopped.get();
    const auto answered = first.get();
    EXPECT_EQ(answered.status, 200) << answered.error;
    EXPECT_EQ(answered.body, "done /first");
    EXPECT_EQ(queued.get().status, 503);
    EXPECT_EQ(s.server.held_body_bytes(), 0u);
  }
}

TEST(http_server, every_polling_thread_takes_its_turn_at_connections_and_answers_them)
{
  constexpr std::size_t polling_threads = 4;
  std::mutex m;
  std::map<std::thread::id, int> inline_threads;
  running_server s(
    2,
    [&](const request_params& req, response_params& res) {
      if (req.uri == "/inline")
      {
        std::lock_guard lock(m);
        ++inline_threads[std::this_thread::get_id()];
      }
      res.body = "answered " + req.uri + " " + req.body;
    },
    [](utils::http_server& server) {
      server.set_independent_lane([](const request_params& req) { return req.uri == "/inline"; });
    },
    polling_threads);
  ASSERT_TRUE(s.started);
  EXPECT_EQ(s.server.polling_thread_count(), polling_threads);

  // Connections opened one after another go to the polling threads in turn. Each sends a request that its
  // polling thread answers itself (which tells the thread) and one that goes through the workers.
  std::vector<std::unique_ptr<raw_connection>> open;
  for (std::size_t i = 0; i < 2 * polling_threads; ++i)
  {
    open.push_back(std::make_unique<raw_connection>(s.server.bound_http_port()));
    auto& c = *open.back();
    ASSERT_TRUE(c.connected());
    const auto n = std::to_string(i);
    c.send("GET /inline HTTP/1.1\r\nHost: a\r\n\r\n"
           "POST /pooled HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n.size()) + "\r\n\r\n" + n);
    std::string got;
    ASSERT_TRUE(c.read_until("answered /pooled " + n, got)) << got;
    EXPECT_NE(got.find("answered /inline "), std::string::npos) << got;
  }
  ASSERT_EQ(inline_threads.size(), polling_threads);
  for (const auto& [thread, requests] : inline_threads)
  {
    EXPECT_EQ(requests, 2);
  }

  // All of them at once, many times over, on every connection.
  std::vector<std::future<bool>> clients;
  for (auto& c : open)
  {
    clients.push_back(std::async(std::launch::async, [&c] {
      for (int i = 0; i < 50; ++i)
      {
        const auto n = std::to_string(i);
        c->send("POST /pooled HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(n.size()) + "\r\n\r\n" + n);
        std::string got;
        if (!c->read_until("answered /pooled " + n, got))
        {
          return false;
        }
      }
      return true;
    }));
  }
  for (auto& c : clients)
  {
    EXPECT_TRUE(c.get());
  }
}

TEST(http_server, the_polling_threads_follow_the_setting_or_the_core_count)
{
  struct case_t
  {
    std::uint64_t setting;
    unsigned cores;
    std::size_t threads;
  };
  const case_t cases[] = {
    {0, 0, 1}, {0, 1, 1}, {0, 7, 1}, {0, 8, 2}, {0, 15, 3}, {0, 32, 8}, {0, 256, 8}, // a quarter, 1 to 8
    {1, 64, 1}, {12, 2, 12}, {64, 2, 64},
    {65, 2, 64}, {std::numeric_limits<std::uint64_t>::max(), 2, 64}, // brought into range
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(utils::http_server::polling_threads_for(c.setting, c.cores), c.threads) << c.setting << "/" << c.cores;
  }
}

TEST(http_server, refuses_ambiguous_framings_with_400_and_closes_the_connection)
{
  std::atomic<int> calls{0};
  running_server s(1, [&](const request_params& req, response_params& res) {
    ++calls;
    res.body = req.body;
  });
  ASSERT_TRUE(s.started);

  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n";
  const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
  struct case_t
  {
    const char* name;
    std::string request;
    int handled; // 0: refused with 400
  };
  const case_t cases[] = {
    {"two lengths", head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", 0},
    {"length and chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 0},
    {"chunked and length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked_body, 0},
    {"chunked twice", head + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 0},
    {"another coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body, 0},
    {"the same length twice", head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", 1},
    {"chunked alone", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked_body, 1},
  };
  for (const auto& c : cases)
  {
    calls = 0;
    raw_connection conn(s.server.bound_http_port());
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    const auto got = conn.read_to_close();
    // One reply at most, whatever follows the first request's end.
    EXPECT_EQ(count_of(got, "HTTP/1.1 "), 1u) << c.name << ": " << got;
    EXPECT_EQ(got.rfind(c.handled ? "HTTP/1.1 200" : "HTTP/1.1 400", 0), 0u) << c.name << ": " << got;
    EXPECT_EQ(calls, c.handled) << c.name;
  }
}

TEST(http_server, bodies_grow_with_what_arrives_and_all_bodies_together_stay_within_their_bound)
{
  constexpr std::size_t bound = 64 * 1024;
  std::atomic<int> calls{0};
  running_server s(
    1, [&](const request_params& req, response_params& res) {
      ++calls;
      res.body = std::to_string(req.body.size());
    },
    [&](utils::http_server& server) { server.set_max_held_body_bytes(bound); });
  ASSERT_TRUE(s.started);
  const auto port = s.server.bound_http_port();
  const auto wait_for_held = [&](std::size_t at_least) {
    while (s.server.held_body_bytes() < at_least)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  // A declared length is not reserved: 1 KiB of a declared 30 KiB holds about 1 KiB.
  raw_connection slow(port);
  ASSERT_TRUE(slow.connected());
  slow.send("POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 30720\r\n\r\n" + std::string(1024, 'a'));
  wait_for_held(1024);
  EXPECT_LT(s.server.held_body_bytes(), 4096u);

  // A declared body larger than what is left is refused at once; a chunked one when it reaches the bound.
  {
    raw_connection big(port);
    big.send("POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: 65536\r\n\r\n");
    std::string got;
    EXPECT_TRUE(big.read_until("\r\n\r\n", got));
    EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  }
  {
    test_http::request r;
    r.url = s.url("/chunked");
    r.method = "POST";
    r.chunked = true;
    r.body.assign(bound, 'b');
    EXPECT_EQ(test_http::send(r).status, 503);
  }
  // A body that fits is taken beside the slow one, and the slow one completes.
  EXPECT_EQ(test_http::post(s.url("/small"), std::string(8 * 1024, 'c')).body, std::to_string(8 * 1024));
  slow.send(std::string(30720 - 1024, 'a'));
  std::string got;
  ASSERT_TRUE(slow.read_until("30720", got)) << got;
  EXPECT_EQ(calls, 2);
  // What the finished requests held is given back.
  EXPECT_EQ(s.server.held_body_bytes(), 0u);
}

TEST(http_server, a_request_must_arrive_whole_within_the_deadline_whatever_trickles_in)
{
  // The steady clock is pinned; the idle time-out is longer than any wait here, so only the deadline can close.
  utils::clock::set_steady_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  std::atomic<int> calls{0};
  running_server s(
    1, [&](const request_params& req, response_params& res) {
      ++calls;
      res.body = "got " + req.body;
    },
    [](utils::http_server& server) {
      server.set_request_deadline(std::chrono::seconds(10));
      server.set_idle_timeout(600);
    });
  ASSERT_TRUE(s.started);
  const auto port = s.server.bound_http_port();
  // "100 Continue" tells that the server has read the headers, so the connection's deadline has started.
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";

  raw_connection trickling(port);
  raw_connection keeping(port);
  std::string got;
  trickling.send(head);
  keeping.send(head);
  ASSERT_TRUE(trickling.read_until("100 Continue\r\n\r\n", got)) << got;
  ASSERT_TRUE(keeping.read_until("100 Continue\r\n\r\n", got)) << got;

  // A byte every 6 s: each one within the idle time, but the whole request past its 10 s.
  trickling.send("a");
  utils::clock::advance(std::chrono::seconds(6));
  keeping.send("abcd");
  got.clear();
  ASSERT_TRUE(keeping.read_until("got abcd", got)) << got;
  trickling.send("b");
  utils::clock::advance(std::chrono::seconds(5));
  EXPECT_EQ(trickling.read_to_close(), "");

  // Each request of a connection has its own time: 11 s after the connection's start, 5 s after its previous
  // request ended.
  keeping.send(head);
  got.clear();
  ASSERT_TRUE(keeping.read_until("100 Continue\r\n\r\n", got)) << got;
  keeping.send("efgh");
  got.clear();
  EXPECT_TRUE(keeping.read_until("got efgh", got)) << got;
  EXPECT_EQ(calls, 2);
  utils::clock::set_steady_now(std::nullopt);
}

TEST(http_server, one_address_gets_at_most_its_share_of_connections)
{
  // With several polling threads the connections of one address land on different threads: the count is shared.
  for (const std::size_t polling_threads : {1u, 3u})
  {
    for (const bool behind_proxy : {false, true})
    {
      SCOPED_TRACE(std::to_string(polling_threads) + (behind_proxy ? " behind a proxy" : ""));
      running_server s(
        1, [](const request_params&, response_params& res) { res.body = "ok"; },
        [&](utils::http_server& server) {
          server.set_connection_limits(16, 2);
          if (behind_proxy)
          {
            server.set_client_ip_header("X-Forwarded-For");
          }
        },
        polling_threads);
      ASSERT_TRUE(s.started);
      const std::string request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
      std::vector<std::unique_ptr<raw_connection>> open;
      for (int i = 0; i < 2; ++i)
      {
        open.push_back(std::make_unique<raw_connection>(s.server.bound_http_port()));
        open.back()->send(request);
        std::string got;
        ASSERT_TRUE(open.back()->read_until("ok", got)) << got;
      }
      // The third connection from 127.0.0.1 is closed unanswered, unless every connection comes from a proxy.
      raw_connection third(s.server.bound_http_port());
      third.send(request);
      std::string got;
      if (behind_proxy)
      {
        EXPECT_TRUE(third.read_until("ok", got)) << got;
        continue;
      }
      EXPECT_FALSE(third.read_until("ok", got)) << got;
      EXPECT_EQ(got, "");
      // A connection that ends gives its place back (once the server has seen it end).
      open.pop_back();
      for (bool answered = false; !answered;)
      {
        raw_connection next(s.server.bound_http_port());
        next.send(request);
        got.clear();
        answered = next.read_until("ok", got);
      }
    }
  }
}

TEST(http_server, requests_of_the_independent_lane_are_answered_while_every_pool_worker_is_busy)
{
  constexpr int workers = 2;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool released = false;
  running_server s(
    workers,
    [&](const request_params& req, response_params& res) {
      if (req.uri == "/stuck")
      {
        // A stand-in for a database read that does not return.
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
      res.body = "answered " + req.uri;
    },
    [](utils::http_server& server) {
      server.set_independent_lane([](const request_params& req) { return req.uri == "/gate"; });
    });
  ASSERT_TRUE(s.started);

  std::vector<std::future<test_http::reply>> stuck;
  for (int i = 0; i < workers + 1; ++i)
  {
    stuck.push_back(std::async(std::launch::async, [&] { return test_http::get(s.url("/stuck")); }));
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside == workers; });
  }
  // Every pool worker waits and a third request waits behind them; the independent lane still answers.
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_EQ(test_http::get(s.url("/gate")).body, "answered /gate");
  }
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  for (auto& r : stuck)
  {
    EXPECT_EQ(r.get().body, "answered /stuck");
  }
  // Without a busy pool, the pool's workers take independent requests as well.
  EXPECT_EQ(test_http::get(s.url("/gate")).body, "answered /gate");
}

namespace
{
  // A keep-alive connection whose answered request shows that the server's single polling thread has finished a
  // pass after everything sent before it: that pass took those bytes in and checked every deadline.
  class pass_probe
  {
  public:
    explicit pass_probe(std::uint16_t port) : connection_(port) {}

    void await_pass()
    {
      connection_.send("GET /probe HTTP/1.1\r\nHost: a\r\n\r\n");
      std::string got;
      ASSERT_TRUE(connection_.read_until("/probe", got)) << got;
    }

  private:
    raw_connection connection_;
  };

  std::string answer_uri_and_body_size(const request_params& req)
  {
    return "answered " + req.uri + " " + std::to_string(req.body.size());
  }

  // Pins the steady clock for the test's life.
  struct pinned_clock
  {
    pinned_clock() { utils::clock::set_steady_now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)); }
    ~pinned_clock() { utils::clock::set_steady_now(std::nullopt); }
  };
}

TEST(http_server, a_full_listener_closes_the_connection_that_has_waited_longest_for_a_new_one)
{
  struct case_t
  {
    std::size_t polling_threads;
    unsigned limit;
  };
  for (const auto c : {case_t{1, 2}, case_t{3, 3}})
  {
    SCOPED_TRACE(c.polling_threads);
    running_server s(
      1, [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); },
      [&](utils::http_server& server) {
        server.set_connection_limits(c.limit, 0);
        server.set_idle_timeout(600);
      },
      c.polling_threads);
    ASSERT_TRUE(s.started);
    const auto port = s.server.bound_http_port();
    // The listener fills with connections whose requests have not arrived whole, the first one the oldest.
    std::vector<std::unique_ptr<raw_connection>> held;
    for (unsigned i = 0; i < c.limit; ++i)
    {
      held.push_back(std::make_unique<raw_connection>(port));
      held.back()->send("GET /held" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n");
    }
    // A new client gets in: the oldest is closed unanswered for it, the others stay.
    raw_connection next(port);
    next.send("GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
    std::string got;
    EXPECT_TRUE(next.read_until("answered /next", got)) << got;
    EXPECT_EQ(held.front()->read_to_close(), "");
    for (unsigned i = 1; i < c.limit; ++i)
    {
      held[i]->send("\r\n");
      got.clear();
      EXPECT_TRUE(held[i]->read_until("answered /held" + std::to_string(i), got)) << got;
    }
  }
}

TEST(http_server, a_requests_headers_must_arrive_within_their_own_deadline)
{
  const pinned_clock clock;
  running_server s(
    1, [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); },
    [](utils::http_server& server) {
      server.set_header_deadline(std::chrono::seconds(5));
      // Neither the whole request's deadline nor the idle time closes anything here.
      server.set_request_deadline(std::chrono::seconds(60));
      server.set_idle_timeout(600);
    });
  ASSERT_TRUE(s.started);
  const auto port = s.server.bound_http_port();
  std::string got;

  // A first request's headers count from the connection's start, however steadily they trickle in.
  raw_connection trickling(port);
  trickling.send("GET /trickling HTTP/1.1\r\n");
  // A later request's from its request line: one whose line came at once and whose headers stall...
  raw_connection stalling(port);
  stalling.send("GET /first HTTP/1.1\r\nHost: a\r\n\r\nGET /second HTTP/1.1\r\nHost: a\r\n");
  ASSERT_TRUE(stalling.read_until("answered /first", got)) << got;
  // ...and one that idles between its requests longer than the header deadline.
  raw_connection idling(port);
  idling.send("GET /first HTTP/1.1\r\nHost: a\r\n\r\n");
  got.clear();
  ASSERT_TRUE(idling.read_until("answered /first", got)) << got;
  pass_probe probe(port);
  probe.await_pass();

  utils::clock::advance(std::chrono::seconds(4));
  trickling.send("X-One: 1\r\n");
  probe.await_pass();
  EXPECT_TRUE(trickling.still_open());
  EXPECT_TRUE(stalling.still_open());

  utils::clock::advance(std::chrono::seconds(2));
  trickling.send("X-Two: 2\r\n");
  probe.await_pass();
  EXPECT_EQ(trickling.read_to_close(), "");
  EXPECT_EQ(stalling.read_to_close(), "");
  idling.send("GET /second HTTP/1.1\r\nHost: a\r\n\r\n");
  got.clear();
  EXPECT_TRUE(idling.read_until("answered /second", got)) << got;
}

TEST(http_server, a_handshake_record_that_stops_half_way_waits_for_its_socket_without_spinning)
{
  const pinned_clock clock;
  temp_dir dir;
  const auto tls = test_tls::make_self_signed(dir.path);
  // Still waiting when the server stops (which must not stop its library with a connection set aside).
  std::unique_ptr<raw_connection> at_stop;
  running_server s(
    1, [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); },
    [&](utils::http_server& server) {
      server.set_tls(tls.cert, tls.key);
      server.set_header_deadline(std::chrono::seconds(5));
      server.set_request_deadline(std::chrono::seconds(60));
      server.set_idle_timeout(600);
    });
  ASSERT_TRUE(s.started);
  ASSERT_TRUE(s.server.https_running());
  pass_probe probe(s.server.bound_http_port());
  // A record header announcing a 512-byte ClientHello, then 96 bytes of it, then silence.
  const std::string partial = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9) + std::string(96, '\x2a');
  std::vector<std::unique_ptr<raw_connection>> held;
  for (int i = 0; i < 8; ++i)
  {
    held.push_back(std::make_unique<raw_connection>(s.server.bound_https_port()));
    held.back()->send(partial);
    // One connection is accepted a pass; the next pass reads what it sent.
    probe.await_pass();
    probe.await_pass();
  }

  // While nothing more arrives, the polling thread waits: spinning, it made thousands of passes in this time.
  const auto before = s.server.polling_passes();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(s.server.polling_passes() - before, 20u);

  // A new TLS client is served meanwhile.
  const auto got = test_http::get("https://127.0.0.1:" + std::to_string(s.server.bound_https_port()) + "/new");
  EXPECT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.body, "answered /new 0");

  // The rest of a record is read as it comes (this one is no ClientHello: the handshake fails and the
  // connection closes), and the others close at the header deadline.
  for (int i = 0; i < 4; ++i)
  {
    held[i]->send(std::string(512 - 4 - 96, '\x2a'));
    EXPECT_NE(held[i]->read_to_close(), "timed out") << i;
  }
  utils::clock::advance(std::chrono::seconds(6));
  probe.await_pass();
  for (int i = 4; i < 8; ++i)
  {
    EXPECT_NE(held[i]->read_to_close(), "timed out") << i;
  }
  at_stop = std::make_unique<raw_connection>(s.server.bound_https_port());
  at_stop->send(partial);
  probe.await_pass();
  probe.await_pass();
}

TEST(http_server, a_body_must_keep_arriving_at_the_minimum_rate_on_average)
{
  const pinned_clock clock;
  running_server s(
    1, [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); },
    [](utils::http_server& server) {
      server.set_body_min_rate(1024);
      server.set_request_deadline(std::chrono::seconds(60));
      server.set_idle_timeout(600);
    });
  ASSERT_TRUE(s.started);
  const auto port = s.server.bound_http_port();
  // "100 Continue" tells that the server has read the headers: the body's time starts.
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 10000\r\nExpect: 100-continue\r\n\r\n";
  raw_connection slow(port);
  raw_connection steady(port);
  std::string got;
  for (auto* c : {&slow, &steady})
  {
    c->send(head);
    got.clear();
    ASSERT_TRUE(c->read_until("100 Continue\r\n\r\n", got)) << got;
  }
  pass_probe probe(port);

  // Nothing is due within the grace after the headers.
  slow.send(std::string(10, 's'));
  utils::clock::advance(utils::http_server::body_rate_grace);
  probe.await_pass();
  EXPECT_TRUE(slow.still_open());
  EXPECT_TRUE(steady.still_open());

  // A second later 1 KiB is due: 4 KiB arrived, 20 bytes did not.
  steady.send(std::string(4096, 'a'));
  slow.send(std::string(10, 's'));
  probe.await_pass();
  utils::clock::advance(std::chrono::seconds(1));
  probe.await_pass();
  EXPECT_EQ(slow.read_to_close(), "");
  EXPECT_TRUE(steady.still_open());

  // Two more seconds without a byte: 3 KiB are due, and 4 KiB came on average.
  utils::clock::advance(std::chrono::seconds(2));
  probe.await_pass();
  EXPECT_TRUE(steady.still_open());
  steady.send(std::string(10000 - 4096, 'a'));
  got.clear();
  EXPECT_TRUE(steady.read_until("answered /x 10000", got)) << got;
}

TEST(http_server, a_body_is_counted_by_its_buffer_which_grows_no_larger_than_the_declared_length)
{
  running_server s(1,
                   [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); });
  ASSERT_TRUE(s.started);
  const auto wait_for_held = [&](std::size_t at_least) {
    while (s.server.held_body_bytes() < at_least)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // The buffer doubles from its first 1000 bytes as pieces of at most a few KiB arrive: were it not capped at
  // the declared 20000 bytes, it would hold 32000 for the last of them.
  raw_connection slow(s.server.bound_http_port());
  slow.send("POST /slow HTTP/1.1\r\nHost: a\r\nContent-Length: 20000\r\n\r\n" + std::string(1000, 'a'));
  wait_for_held(1000);
  slow.send(std::string(18999, 'a'));
  wait_for_held(19999);
  EXPECT_LE(s.server.held_body_bytes(), 20000u);
  slow.send("a");
  std::string got;
  EXPECT_TRUE(slow.read_until("answered /slow 20000", got)) << got;
  EXPECT_EQ(s.server.held_body_bytes(), 0u);

}

TEST(http_server, bodies_past_64_kib_take_at_most_a_quarter_of_the_budget_together)
{
  constexpr std::size_t bound = 512 * 1024;
  running_server s(
    1, [](const request_params& req, response_params& res) { res.body = answer_uri_and_body_size(req); },
    [](utils::http_server& server) { server.set_max_held_body_bytes(bound); });
  ASSERT_TRUE(s.started);
  const auto port = s.server.bound_http_port();

  // A large body holds 100 KiB of the 128 KiB that large bodies may take.
  raw_connection large(port);
  large.send("POST /large HTTP/1.1\r\nHost: a\r\nContent-Length: 102400\r\n\r\n" + std::string(100 * 1024 - 1, 'l'));
  while (s.server.held_body_bytes() < 100 * 1024 - 1)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  struct case_t
  {
    std::size_t size;
    long status;
  };
  for (const auto c : {case_t{80 * 1024, 503}, case_t{64 * 1024, 200}, case_t{28 * 1024, 200}})
  {
    const auto got = test_http::post(s.url("/next"), std::string(c.size, 'n'));
    EXPECT_EQ(got.status, c.status) << c.size << " " << got.error;
  }
  large.send("l");
  std::string got;
  EXPECT_TRUE(large.read_until("answered /large 102400", got)) << got;
}

TEST(http_server, each_request_takes_the_body_limit_that_the_selector_gives_it)
{
  std::atomic<int> calls{0};
  running_server s(
    1,
    [&](const request_params& req, response_params& res) {
      ++calls;
      res.body = answer_uri_and_body_size(req);
    },
    [](utils::http_server& server) {
      server.set_max_body_size(8192);
      server.set_body_limit(
        [](const request_params& req) -> std::size_t { return req.uri == "/large" ? 1 << 20 : 1024; });
    });
  ASSERT_TRUE(s.started);
  struct case_t
  {
    const char* path;
    std::size_t size;
    bool chunked;
    long status;
  };
  const case_t cases[] = {
    {"/small", 1024, false, 200}, {"/small", 1025, false, 413}, {"/small", 2048, true, 413},
    {"/large", 8192, true, 200},
    // The server's own limit still holds.
    {"/large", 8193, false, 413}, {"/large", 8193, true, 413},
  };
  for (const auto& c : cases)
  {
    test_http::request r;
    r.url = s.url(c.path);
    r.method = "POST";
    r.chunked = c.chunked;
    r.body.assign(c.size, 'x');
    const auto got = test_http::send(r);
    EXPECT_EQ(got.status, c.status) << c.path << " " << c.size << (c.chunked ? " chunked" : "") << " " << got.error;
  }
  EXPECT_EQ(calls, 2);
}

// The polling threads and the workers read the settings without a lock, so a setting changed while the server
// runs is a mistake that a debug build stops at.
TEST(http_server, a_debug_build_stops_at_any_setting_changed_after_start)
{
#ifdef NDEBUG
  GTEST_SKIP() << "the check is an assertion";
#else
  using setting = std::function<void(utils::http_server&)>;
  const std::pair<const char*, setting> settings[] = {
    {"ports", [](utils::http_server& s) { s.set_ports(0, 0); }},
    {"tls", [](utils::http_server& s) { s.set_tls("cert.pem", "key.pem"); }},
    {"tls_pem", [](utils::http_server& s) { s.set_tls_pem("cert", "key"); }},
    {"client_ip_header", [](utils::http_server& s) { s.set_client_ip_header("X-Forwarded-For"); }},
    {"max_body_size", [](utils::http_server& s) { s.set_max_body_size(1); }},
    {"body_limit", [](utils::http_server& s) { s.set_body_limit([](const request_params&) { return 1; }); }},
    {"max_held_body_bytes", [](utils::http_server& s) { s.set_max_held_body_bytes(1); }},
    {"connection_limits", [](utils::http_server& s) { s.set_connection_limits(1, 1); }},
    {"request_deadline", [](utils::http_server& s) { s.set_request_deadline(std::chrono::milliseconds(1)); }},
    {"header_deadline", [](utils::http_server& s) { s.set_header_deadline(std::chrono::milliseconds(1)); }},
    {"body_min_rate", [](utils::http_server& s) { s.set_body_min_rate(1); }},
    {"idle_timeout", [](utils::http_server& s) { s.set_idle_timeout(1); }},
    {"handler", [](utils::http_server& s) { s.set_handler({}); }},
    {"independent_lane", [](utils::http_server& s) { s.set_independent_lane({}); }},
  };
  for (const auto& [name, set] : settings)
  {
    // The server starts in the child, so this process holds no threads when it forks.
    EXPECT_DEATH(
      {
        running_server s(1, {});
        set(s.server);
      },
      "started_")
      << name;
  }
  // After stop() the settings are open again.
  running_server s(1, {});
  s.server.stop();
  s.server.set_max_body_size(1);
#endif
}
