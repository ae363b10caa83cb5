#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "utils/http_server.hpp"

// A utils::http_server on free loopback ports with its own poll thread, for fake peers in tests (an official
// server, a redirecting host). Stops when destroyed.
class loopback_server
{
public:
  // configure runs before start (TLS, for instance).
  explicit loopback_server(utils::http_server::handler h,
                           const std::function<void(utils::http_server&)>& configure = {})
    : server_(2)
  {
    server_.set_ports(0, 0);
    server_.set_handler(std::move(h));
    if (configure)
    {
      configure(server_);
    }
    started_ = server_.start();
    if (started_)
    {
      poller_ = std::thread([this] {
        while (!quit_)
        {
          server_.poll(50);
        }
      });
    }
  }

  ~loopback_server()
  {
    quit_ = true;
    if (poller_.joinable())
    {
      poller_.join();
    }
    server_.stop();
  }

  loopback_server(const loopback_server&) = delete;
  loopback_server& operator=(const loopback_server&) = delete;

  bool started() const { return started_; }

  std::string url(const std::string& path = "") const
  {
    return "http://127.0.0.1:" + std::to_string(server_.bound_http_port()) + path;
  }

  // The certificate names "localhost".
  std::string https_url(const std::string& path = "") const
  {
    return "https://localhost:" + std::to_string(server_.bound_https_port()) + path;
  }

private:
  utils::http_server server_;
  bool started_ = false;
  std::atomic<bool> quit_{false};
  std::thread poller_;
};
