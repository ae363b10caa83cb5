#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace std::chrono_literals;

  // A TCP relay to the MariaDB test server that can stop relaying: a stand-in for a stalled database server. Its
  // connections stay open, and whatever the server under test sends after stall() is left unread.
  class stalling_proxy
  {
  public:
    stalling_proxy(const std::string& host, const unsigned short port)
    {
      upstream_.sin_family = AF_INET;
      upstream_.sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &upstream_.sin_addr);

      listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
      ::listen(listen_fd_, 16);
      socklen_t length = sizeof(address);
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
      acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~stalling_proxy()
    {
      stop_ = true;
      acceptor_.join();
      for (auto& t : relays_)
      {
        t.join();
      }
      ::close(listen_fd_);
    }

    unsigned short port() const
    {
      return port_;
    }

    void stall()
    {
      stalled_ = true;
    }

    // True once the server under test sent something that the stall keeps from the database.
    bool wait_for_held_input(const std::chrono::milliseconds timeout)
    {
      std::unique_lock lock(mutex_);
      return held_signal_.wait_for(lock, timeout, [this] { return held_input_; });
    }

  private:
    void accept_loop()
    {
      while (!stop_)
      {
        pollfd listener{listen_fd_, POLLIN, 0};
        if (::poll(&listener, 1, 50) != 1)
        {
          continue;
        }
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
          continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof(upstream_)) != 0)
        {
          ::close(server);
          ::close(client);
          continue;
        }
        relays_.emplace_back([this, client, server] { relay(client, server); });
      }
    }

    void relay(const int client, const int server)
    {
      char buffer[16384];
      while (!stop_)
      {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (stalled_)
        {
          // Only notes that the client sent something; nothing is read or relayed any more.
          fds[0].events = held_input_seen(client) ? 0 : POLLIN;
          fds[1].events = 0;
          ::poll(fds, 2, 50);
          continue;
        }
        // Checked again after the wait: what arrives once stall() ran is never relayed.
        if (::poll(fds, 2, 50) <= 0 || stalled_)
        {
          continue;
        }
        if (!pump(fds[0], client, server, buffer, sizeof(buffer)) ||
            !pump(fds[1], server, client, buffer, sizeof(buffer)))
        {
          break;
        }
      }
      ::close(client);
      ::close(server);
    }

    bool held_input_seen(const int client)
    {
      pollfd probe{client, POLLIN, 0};
      if (::poll(&probe, 1, 0) == 1)
      {
        std::lock_guard lock(mutex_);
        held_input_ = true;
        held_signal_.notify_all();
        return true;
      }
      return false;
    }

    static bool pump(const pollfd& ready, const int from, const int to, char* buffer, const std::size_t size)
    {
      if (!(ready.revents & (POLLIN | POLLHUP | POLLERR)))
      {
        return true;
      }
      const auto n = ::read(from, buffer, size);
      if (n <= 0)
      {
        return false;
      }
      return ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
    }

    sockaddr_in upstream_{};
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stalled_{false};
    std::mutex mutex_;
    std::condition_variable held_signal_;
    bool held_input_ = false;
    std::thread acceptor_;
    std::vector<std::thread> relays_; // touched by the acceptor only, joined after it
  };

  // The server on the private MariaDB server of scripts/test.sh, through a proxy that stalls on demand.
  class stalled_database : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      const auto mysql = test::mysql_server_from_env();
      if (!mysql)
      {
        GTEST_SKIP() << "no MariaDB test server";
      }
      proxy_ = std::make_unique<stalling_proxy>(mysql->host, mysql->port);
      server_ = std::make_unique<test_e2e::game_server>(
        database::database_type::mysql, *mysql,
        test_e2e::server_setup{.config = {{"database_port", proxy_->port()},
                                          {"max_database_connections", 2},
                                          {"max_worker_threads", 2}}});
      ASSERT_TRUE(server_->serving()) << server_->output();
      // Start-up ends with a player count on the console thread; a console command answered shows that it is
      // done, so a stall catches only the requests' work.
      server_->process().send_line("player_count");
      ASSERT_TRUE(server_->process().wait_for_output("Active players")) << server_->output();
    }

    stalling_proxy& proxy() { return *proxy_; }
    test_e2e::game_server& server() { return *server_; }

  private:
    std::unique_ptr<stalling_proxy> proxy_;
    std::unique_ptr<test_e2e::game_server> server_;
  };
}

TEST_F(stalled_database, quit_ends_the_server_while_its_database_work_waits_on_a_server_that_stopped_answering)
{
  auto& server = this->server();
  auto& proxy = this->proxy();
  proxy.stall();
  // The status counts players in the database: its worker waits for a reply that does not come.
  std::thread request([&] {
    test_http::request r;
    r.url = server.base_url() + "/api/status";
    r.timeout_ms = 60000;
    test_http::send(r);
  });
  EXPECT_TRUE(proxy.wait_for_held_input(20s)) << server.output();

  // Well within the 30 s read time-out: the shutdown interrupts the waiting work after its grace period.
  server.process().send_line("quit");
  EXPECT_EQ(server.process().wait_for_exit(20s), 0) << server.output();
  EXPECT_NE(server.output().find("shutdown: interrupting the database work still running"), std::string::npos)
    << server.output();
  request.join();
}

TEST_F(stalled_database, the_login_steps_answer_status_500_like_a_session_lookup_while_the_database_stalls)
{
  auto& server = this->server();
  const auto player = server.player_client();

  // Sent to the main endpoint with time to wait for the database's time-outs.
  const auto post = [&](const nlohmann::json& message, const test_game::client& from) {
    test_game::envelope_fields fields;
    fields.session_crypto = !from.session_id().empty();
    fields.session_key = from.session_id();
    fields.session_cipher_key = from.crypto_key();
    test_http::request r;
    r.url = server.base_url() + "/kwtstm/main";
    r.method = "POST";
    r.body = test_game::encode(test_e2e::common_key(), message, fields);
    r.timeout_ms = 120000;
    return test_http::send(r);
  };

  proxy().stall();
  // The two login steps that run without a session, beside a command whose session lookup waits.
  const auto ticket = test_tickets::make_ticket(76561198000000042ull, nullptr);
  const std::pair<nlohmann::json, const test_game::client*> requests[] = {
    {{{"msgid", "CMD_AUTH_STEAMTICKET"},
      {"steam_ticket", utils::cryptography::base64::encode(ticket)},
      {"steam_ticket_size", ticket.size()}},
     nullptr},
    {{{"msgid", "CMD_REQAUTH_HTTPS"}, {"user_name", "76561198000000042"}, {"hash", "AAAA"}}, nullptr},
    {{{"msgid", "CMD_CHECKPOINT_LOAD"}}, &player},
  };
  const auto anonymous = server.client();
  std::vector<std::future<test_http::reply>> answers;
  for (const auto& request : requests)
  {
    answers.push_back(std::async(std::launch::async, [&] {
      return post(request.first, request.second ? *request.second : anonymous);
    }));
  }
  for (std::size_t i = 0; i < answers.size(); ++i)
  {
    const auto answer = answers[i].get();
    EXPECT_EQ(answer.status, 500) << requests[i].first["msgid"] << ": " << answer.body;
    EXPECT_TRUE(answer.body.empty()) << requests[i].first["msgid"];
  }

  server.process().send_line("quit");
  EXPECT_EQ(server.process().wait_for_exit(60s), 0) << server.output();
}
