// The server's life: construction, the settings given before start(), opening the listeners, starting the
// workers and the polling threads, and the stop that answers everything still owed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>

#include "utils/http_server_internal.hpp"
#include "utils/io.hpp"
#include "utils/log.hpp"

namespace utils
{
  namespace
  {
    // A listening socket of our own, so a failed bind leaves its errno for the caller.
    int open_listener(std::uint16_t port)
    {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0)
      {
        return -1;
      }
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, SOMAXCONN) != 0)
      {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      return fd;
    }

    std::uint16_t local_port(int fd)
    {
      sockaddr_in addr{};
      socklen_t len = sizeof(addr);
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      {
        return 0;
      }
      return ntohs(addr.sin_port);
    }
  }

  http_server::http_server(std::size_t worker_count, std::size_t polling_threads)
    : worker_count_(worker_count == 0 ? 1 : worker_count)
  {
    const auto count = std::clamp<std::size_t>(polling_threads, 1, max_polling_threads);
    pollers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
    {
      pollers_.push_back(std::make_unique<poller>(*this, i));
    }
    set_ports(80, 443);
  }

  http_server::~http_server()
  {
    stop();
  }

  std::size_t http_server::worker_count_for(std::size_t connection_count, std::size_t max_worker_threads,
                                           unsigned cores)
  {
    if (connection_count == 1)
    {
      // The workers decode and encode beside the one connection (SQLite), which each holds only for the
      // database's part of a request.
      return std::clamp<std::size_t>(cores, 2, 64);
    }
    if (max_worker_threads > connection_count)
    {
      console::print(3, "[config] max_worker_threads is larger than max_database_connections, this is not "
                        "recommended\n");
    }
    return max_worker_threads == 0 ? 1 : max_worker_threads;
  }

  std::size_t http_server::polling_threads_for(std::uint64_t setting, unsigned cores)
  {
    if (setting != 0)
    {
      return static_cast<std::size_t>(std::min<std::uint64_t>(setting, max_polling_threads));
    }
    return std::clamp<std::size_t>(cores / 4, 1, 8);
  }

  void http_server::set_ports(std::uint16_t http_port, std::uint16_t https_port)
  {
    assert(!started_);
    http_port_ = http_port;
    https_port_ = https_port;
  }

  void http_server::set_tls(const std::string& cert_file, const std::string& key_file)
  {
    assert(!started_);
    // read_file leaves the text of an unreadable file empty.
    std::string cert, key;
    io::read_file(cert_file, &cert);
    io::read_file(key_file, &key);
    set_tls_pem(std::move(cert), std::move(key));
  }

  void http_server::set_tls_pem(std::string cert_pem, std::string key_pem)
  {
    assert(!started_);
    cert_pem_ = std::move(cert_pem);
    key_pem_ = std::move(key_pem);
    tls_enabled_ = true;
  }

  void http_server::set_client_ip_header(std::string name)
  {
    assert(!started_);
    client_ip_header_ = std::move(name);
  }

  void http_server::set_max_body_size(std::size_t bytes)
  {
    assert(!started_);
    max_body_size_ = bytes;
  }

  void http_server::set_body_limit(body_limit_selector selector)
  {
    assert(!started_);
    body_limit_ = std::move(selector);
  }

  void http_server::set_max_held_body_bytes(std::size_t bytes)
  {
    assert(!started_);
    held_bodies_.set_limit(bytes);
  }

  void http_server::set_connection_limits(unsigned total, unsigned per_ip)
  {
    assert(!started_);
    connection_limit_ = total;
    per_ip_connection_limit_ = per_ip;
  }

  void http_server::set_request_deadline(std::chrono::milliseconds deadline)
  {
    assert(!started_);
    request_deadline_ = deadline;
  }

  void http_server::set_header_deadline(std::chrono::milliseconds deadline)
  {
    assert(!started_);
    header_deadline_ = deadline;
  }

  void http_server::set_body_min_rate(std::size_t bytes_per_second)
  {
    assert(!started_);
    body_min_rate_ = bytes_per_second;
  }

  void http_server::set_idle_timeout(unsigned seconds)
  {
    assert(!started_);
    idle_timeout_seconds_ = seconds;
  }

  void http_server::set_independent_lane(lane_selector selector)
  {
    assert(!started_);
    independent_selector_ = std::move(selector);
  }

  void http_server::set_handler(handler h)
  {
    assert(!started_);
    handler_ = std::move(h);
  }

  // A listener with a daemon on every polling thread; false (errno set) when one of them fails.
  bool http_server::open_listener_on_pollers(const listener_kind kind, const std::uint16_t port,
                                             std::uint16_t& bound_port)
  {
    auto& l = listeners_[kind];
    l.fd = open_listener(port);
    if (l.fd < 0)
    {
      return false;
    }
    bound_port = local_port(l.fd);
    l.turn.store(0);
    const auto count = pollers_.size();
    for (auto& p : pollers_)
    {
      p->shares[kind] = static_cast<unsigned>(connection_limit_ / count + (p->index < connection_limit_ % count));
      p->connections[kind].store(0);
    }
    for (auto& p : pollers_)
    {
      if (!start_daemon(*p, kind))
      {
        const int err = errno;
        close_listener(kind);
        errno = err;
        return false;
      }
    }
    return true;
  }

  void http_server::close_listener(const listener_kind kind) noexcept
  {
    for (auto& p : pollers_)
    {
      if (p->daemons[kind])
      {
        MHD_stop_daemon(p->daemons[kind]);
        p->daemons[kind] = nullptr;
        p->epoll_fds[kind] = -1;
      }
    }
    auto& l = listeners_[kind];
    if (l.fd >= 0)
    {
      ::close(l.fd);
      l.fd = -1;
    }
    std::lock_guard lock(l.addresses_mutex);
    l.addresses.clear();
  }

  bool http_server::start()
  {
    if (started_)
    {
      return true;
    }
    if (tls_enabled_ && !open_listener_on_pollers(https, https_port_, bound_https_port_))
    {
      const int err = errno;
      console::print(1, "Failed to open the HTTPS listener on https://0.0.0.0:%u (%i), serving HTTP only\n",
                     static_cast<unsigned>(https_port_), err);
    }
    if (!open_listener_on_pollers(http, http_port_, bound_http_port_))
    {
      const int err = errno;
      close_listener(https);
      errno = err;
      return false;
    }

    stopping_ = false;
    draining_ = false;
    finishing_ = false;
    workers_.reserve(worker_count_);
    for (std::size_t i = 0; i < worker_count_; ++i)
    {
      workers_.emplace_back([this] { worker_loop(); });
    }
    started_ = true;
    return true;
  }

  void http_server::serve()
  {
    if (!started_ || serving_)
    {
      return;
    }
    serving_ = true;
    for (auto& p : pollers_)
    {
      p->thread = std::thread([this, raw = p.get()] { poll_loop(*raw); });
    }
  }

  void http_server::stop()
  {
    // Nothing more is queued for the workers, then no new connection or request is taken; the polling threads
    // go on handing out replies. In this order, a thread that saw a request refused for the stop also sees that
    // no worker starts another one.
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
    }
    queue_cv_.notify_all();
    draining_ = true;
    wake_all();
    for (auto& worker : workers_)
    {
      worker.join();
    }
    workers_.clear();
    {
      std::lock_guard lock(queue_mutex_);
      while (request_context* ctx = queue_.pop())
      {
        refuse(*ctx);
      }
    }

    // Every suspended connection must be resumed and answered before its daemon stops.
    finishing_ = true;
    wake_all();
    for (auto& p : pollers_)
    {
      if (p->thread.joinable())
      {
        p->thread.join();
      }
    }
    serving_ = false;
    started_ = false;
    close_listener(https);
    close_listener(http);
  }
}
