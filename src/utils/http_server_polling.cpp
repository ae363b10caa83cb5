// The polling threads: each one's libmicrohttpd daemons (one per listener, in external polling mode) and the
// loop that waits on their sockets, the listener whose turn it has to accept and its wake-up channel, runs the
// daemons and hands what it read to the workers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/gnutls.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "utils/clock.hpp"
#include "utils/http_server_internal.hpp"
#include "utils/log.hpp"

namespace utils
{
  namespace
  {
    // The polling thread that runs on this thread: the library reads and writes its connections in its runs.
    thread_local http_server_access::poller* running_poller = nullptr;

    void note_blocked(const int fd) noexcept
    {
      if (auto* p = running_poller)
      {
        const int err = errno;
        try
        {
          p->blocked.push_back(fd);
        }
        catch (const std::bad_alloc&)
        {
        }
        errno = err;
      }
    }

    int fd_of(gnutls_transport_ptr_t transport) noexcept
    {
      return static_cast<int>(reinterpret_cast<std::intptr_t>(transport));
    }

    // The TLS library's reads and writes of the socket that libmicrohttpd gave it as its transport, as its own
    // would do them, noting the socket when one would block.
    ssize_t tls_pull(gnutls_transport_ptr_t transport, void* data, std::size_t size) noexcept
    {
      const int fd = fd_of(transport);
      const auto n = ::recv(fd, data, size, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      {
        note_blocked(fd);
      }
      return n;
    }

    ssize_t tls_push(gnutls_transport_ptr_t transport, const giovec_t* iov, int count) noexcept
    {
      const int fd = fd_of(transport);
      msghdr message{};
      message.msg_iov = const_cast<giovec_t*>(iov);
      message.msg_iovlen = static_cast<std::size_t>(count);
      const auto n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      {
        note_blocked(fd);
      }
      return n;
    }
  }

  void http_server_access::watch_handshake(poller& p, connection_entry& entry) noexcept
  {
    const auto* info = MHD_get_connection_info(entry.connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (!info || !info->tls_session || entry.fd < 0)
    {
      return;
    }
    const auto slot = static_cast<std::size_t>(entry.fd);
    try
    {
      if (slot >= p.handshakes.size())
      {
        p.handshakes.resize(std::max<std::size_t>(slot + 1, 2 * p.handshakes.size()), nullptr);
      }
    }
    catch (const std::bad_alloc&)
    {
      // Unwatched, the handshake is still served.
      return;
    }
    auto* session = static_cast<gnutls_session_t>(info->tls_session);
    gnutls_transport_set_pull_function(session, &tls_pull);
    gnutls_transport_set_vec_push_function(session, &tls_push);
    entry.tls_session = session;
    p.handshakes[slot] = &entry;
  }

  void http_server_access::unwatch_handshake(poller& p, connection_entry& entry) noexcept
  {
    if (!entry.tls_session)
    {
      return;
    }
    if (entry.parked)
    {
      ::epoll_ctl(p.parked_fd, EPOLL_CTL_DEL, entry.fd, nullptr);
      entry.parked = false;
      --p.parked;
    }
    p.handshakes[static_cast<std::size_t>(entry.fd)] = nullptr;
    entry.tls_session = nullptr;
  }

  void http_server::park_blocked_handshakes(poller& p) noexcept
  {
    const bool parking = !finishing_.load();
    for (const int fd : p.blocked)
    {
      auto* entry = static_cast<std::size_t>(fd) < p.handshakes.size() ? p.handshakes[fd] : nullptr;
      if (!entry || entry->parked || !parking)
      {
        continue;
      }
      auto* session = static_cast<gnutls_session_t>(entry->tls_session);
      epoll_event event{};
      event.events = (gnutls_record_get_direction(session) == 1 ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP;
      event.data.ptr = entry;
      if (::epoll_ctl(p.parked_fd, EPOLL_CTL_ADD, fd, &event) != 0)
      {
        continue;
      }
      MHD_suspend_connection(entry->connection);
      entry->parked = true;
      ++p.parked;
    }
    p.blocked.clear();
  }

  void http_server::resume_parked_handshakes(poller& p, const bool all) noexcept
  {
    const auto resume = [&p](connection_entry& entry) {
      ::epoll_ctl(p.parked_fd, EPOLL_CTL_DEL, entry.fd, nullptr);
      entry.parked = false;
      --p.parked;
      MHD_resume_connection(entry.connection);
    };
    if (all)
    {
      for (auto* entry : p.handshakes)
      {
        if (p.parked == 0)
        {
          return;
        }
        if (entry && entry->parked)
        {
          resume(*entry);
        }
      }
      return;
    }
    epoll_event events[64];
    int n = 0;
    do
    {
      n = ::epoll_wait(p.parked_fd, events, 64, 0);
      for (int i = 0; i < n; ++i)
      {
        resume(*static_cast<connection_entry*>(events[i].data.ptr));
      }
    } while (n == 64);
  }

  MHD_Daemon* http_server::start_daemon(poller& p, const listener_kind kind)
  {
    // The polling threads accept from the shared socket themselves and add each connection to their daemon.
    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    if (kind == https)
    {
      flags |= MHD_USE_TLS;
    }
    void* cls = &p.slots[kind];
    // The thread's share is kept by the server itself, which counts a connection it closed as gone at once;
    // the library's own limit leaves room for those until its next run closes them (as many again as the share,
    // and 64 more for a small share).
    const auto library_limit =
      std::min<std::size_t>(2 * static_cast<std::size_t>(p.shares[kind]) + 64, std::numeric_limits<unsigned>::max());
    std::vector<MHD_OptionItem> options{
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&http_server_access::on_completed), cls},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&http_server_access::on_connection), cls},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&http_server_access::on_request_line), cls},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idle_timeout_seconds_), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(library_limit), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(connection_memory), nullptr},
      // The read buffer grows in steps of 1 KiB within the limit: request heads are short, and bodies are
      // copied out to the server's own buffer as they come.
      {MHD_OPTION_CONNECTION_MEMORY_INCREMENT, static_cast<intptr_t>(1024), nullptr},
    };
    if (kind == https)
    {
      options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert_pem_.c_str())});
      options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key_pem_.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    errno = 0;
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &http_server_access::on_access, cls,
                                          MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    const auto* info = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
    if (!info)
    {
      const int err = errno;
      if (daemon)
      {
        MHD_stop_daemon(daemon);
      }
      errno = err == 0 ? EINVAL : err;
      return nullptr;
    }
    p.daemons[kind] = daemon;
    p.epoll_fds[kind] = info->epoll_fd;
    return daemon;
  }

  void http_server::poll_loop(poller& p)
  {
    // While stopping, the passes that hand out the replies still owed; each waits at most 10 ms (poll_once), so
    // the replies owed hold a stop for about a second at most.
    constexpr int max_finishing_passes = 100;
    int finishing_passes = 0;
    bool last_pass = false;
    running_poller = &p;
    for (;;)
    {
      if (finishing_.load())
      {
        // The library must not stop with a connection suspended.
        resume_parked_handshakes(p, true);
        // Once stopping, the thread hands out the replies still owed (within a bound), then runs once more so
        // that the last of them go out before the connections close.
        const bool owed = p.suspended > 0 && finishing_passes++ < max_finishing_passes;
        if (!owed && std::exchange(last_pass, true))
        {
          running_poller = nullptr;
          return;
        }
      }
      try
      {
        poll_once(p);
      }
      catch (const std::exception& e)
      {
        console::print(1, "poll thread: %s\n", e.what());
      }
    }
  }

  void http_server::poll_once(poller& p)
  {
    p.passes.fetch_add(1, std::memory_order_relaxed);
    pollfd fds[6]{};
    nfds_t count = 0;
    nfds_t accept_at[2] = {0, 0}; // index in fds + 1, 0: not accepting
    nfds_t parked_at = 0;         // the same for the parked handshakes
    const auto now = clock::steady_now();
    std::int64_t timeout = -1;
    const auto at_most = [&timeout](std::int64_t ms) {
      ms = std::max<std::int64_t>(ms, 0);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    const bool accepting = !draining_.load();
    for (const listener_kind kind : {http, https})
    {
      MHD_Daemon* daemon = p.daemons[kind];
      if (!daemon)
      {
        continue;
      }
      if (accepting && listeners_[kind].turn.load() == p.index)
      {
        if (now >= p.accept_paused_until[kind])
        {
          fds[count] = {listeners_[kind].fd, POLLIN, 0};
          accept_at[kind] = ++count;
        }
        else
        {
          at_most(std::chrono::ceil<std::chrono::milliseconds>(p.accept_paused_until[kind] - now).count());
        }
      }
      fds[count++] = {p.epoll_fds[kind], POLLIN, 0};
      MHD_UNSIGNED_LONG_LONG wait = 0;
      if (MHD_get_timeout(daemon, &wait) == MHD_YES)
      {
        at_most(static_cast<std::int64_t>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, INT32_MAX)));
      }
    }
    // The first time at which a connection of each timed list is due.
    const auto until = [&](const http_detail::time_point since, const std::chrono::milliseconds delay) {
      at_most(std::chrono::ceil<std::chrono::milliseconds>(since + delay - now).count());
    };
    for (const auto& waiting : p.waiting)
    {
      if (waiting.head)
      {
        until(waiting.head->waiting.since, request_deadline_);
      }
    }
    if (header_deadline_.count() > 0 && p.headers.head)
    {
      until(p.headers.head->headers.since, header_deadline_);
    }
    if (body_min_rate_ > 0 && p.bodies.head)
    {
      until(p.bodies.head->body.since, http_detail::body_check_interval);
    }
    if (finishing_.load())
    {
      at_most(10);
    }
    if (p.parked > 0)
    {
      fds[count] = {p.parked_fd, POLLIN, 0};
      parked_at = ++count;
    }
    // A worker that resumed a connection with its reply, stop() and a turn to accept passed to this thread ring
    // the wake-up channel.
    fds[count++] = {p.wake_fd, POLLIN, 0};
    ::poll(fds, count, static_cast<int>(std::min<std::int64_t>(timeout, INT32_MAX)));
    if (fds[count - 1].revents & POLLIN)
    {
      std::uint64_t rings = 0;
      [[maybe_unused]] const auto n = ::read(p.wake_fd, &rings, sizeof(rings));
      // Taking the ring orders this thread after every ring it ends: what those threads resumed before they rang
      // is handled by the runs below. Later resumptions ring again.
      p.wake_pending.exchange(false, std::memory_order_acq_rel);
    }
    for (const listener_kind kind : {http, https})
    {
      if (accept_at[kind] != 0 && (fds[accept_at[kind] - 1].revents & POLLIN))
      {
        accept_one(p, kind);
      }
    }
    if (parked_at != 0 && (fds[parked_at - 1].revents & POLLIN))
    {
      resume_parked_handshakes(p, false);
    }
    for (MHD_Daemon* daemon : p.daemons)
    {
      if (daemon)
      {
        MHD_run(daemon);
      }
    }
    park_blocked_handshakes(p);
    hand_to_workers(p);
    close_overdue_connections(p);
  }

  std::uint64_t http_server::polling_passes() const noexcept
  {
    std::uint64_t total = 0;
    for (const auto& p : pollers_)
    {
      total += p->passes.load(std::memory_order_relaxed);
    }
    return total;
  }

  void http_server::wake_all() noexcept
  {
    for (auto& p : pollers_)
    {
      p->wake();
    }
  }
}
