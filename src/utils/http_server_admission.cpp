// Admission and connection limits: which polling thread accepts the next connection, the listener's and the
// address's connection limits, the connection that makes room when a listener is full, and the deadlines that
// close a connection whose request does not arrive in time.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <new>

#include "utils/clock.hpp"
#include "utils/http_server_internal.hpp"

namespace utils
{
  std::uint32_t http_detail::peer_ipv4(MHD_Connection* connection)
  {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
    {
      return 0;
    }
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET)
    {
      return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr;
    }
    if (sa->sa_family == AF_INET6)
    {
      const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
      if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr))
      {
        std::uint32_t v4;
        std::memcpy(&v4, a6->sin6_addr.s6_addr + 12, 4);
        return v4;
      }
    }
    return 0;
  }

  // A request's line has arrived (its headers are parsed later): a later request of a connection has its
  // header deadline from here.
  void* http_server_access::on_request_line(void* cls, const char*, MHD_Connection* connection) noexcept
  {
    auto& p = *static_cast<poller::slot*>(cls)->owner;
    auto* entry = connection_of(connection);
    if (!entry)
    {
      return nullptr;
    }
    // Past its handshake: the library waits for the socket of a request itself (and may suspend the connection
    // for its reply, so it is parked no more).
    unwatch_handshake(p, *entry);
    if (!entry->closing && !entry->headers.linked && p.server->header_deadline_.count() > 0)
    {
      p.headers.push(entry, clock::steady_now());
    }
    return nullptr;
  }

  void http_server_access::on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                         enum MHD_ConnectionNotificationCode code) noexcept
  {
    const auto& slot = *static_cast<poller::slot*>(cls);
    auto& p = *slot.owner;
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
    {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      auto* entry = new (std::nothrow) connection_entry;
      if (!entry || !info)
      {
        // A connection without a deadline is not served.
        delete entry;
        if (info)
        {
          ::shutdown(info->connect_fd, SHUT_RDWR);
        }
        *socket_context = nullptr;
        return;
      }
      entry->fd = info->connect_fd;
      entry->kind = slot.kind;
      entry->connection = connection;
      *socket_context = entry;
      if (slot.kind == http_server::https)
      {
        watch_handshake(p, *entry);
      }
      p.server->connection_waiting(p, *entry);
      if (p.server->header_deadline_.count() > 0)
      {
        p.headers.push(entry, entry->waiting.since);
      }
      p.server->connection_opened(p, slot.kind, *entry, connection);
      return;
    }
    if (auto* entry = static_cast<connection_entry*>(*socket_context))
    {
      unwatch_handshake(p, *entry);
      p.forget(*entry);
      p.server->connection_closed(p, slot.kind, *entry);
      delete entry;
      *socket_context = nullptr;
    }
  }

  void http_server::accept_one(poller& p, const listener_kind kind)
  {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int fd =
      ::accept4(listeners_[kind].fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
    {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      {
        // Out of descriptors or memory: the waiting connection stays queued; try again a little later, once
        // connections that close meanwhile have freed some (100 ms: well within a client's connect time-out,
        // and the thread does not spin on a failing accept).
        p.accept_paused_until[kind] = clock::steady_now() + std::chrono::milliseconds(100);
      }
      return;
    }
    if (p.connections[kind].load() >= p.shares[kind])
    {
      // The listener is full: the connection that has waited longest without completing its request makes room.
      if (auto* oldest = p.waiting[kind].head)
      {
        close_connection(p, *oldest);
      }
    }
    // The daemon closes the socket when it cannot take it.
    MHD_add_connection(p.daemons[kind], fd, reinterpret_cast<sockaddr*>(&address), length);
    pass_turn(p, kind);
  }

  void http_server::pass_turn(poller& from, const listener_kind kind) noexcept
  {
    auto& turn = listeners_[kind].turn;
    const auto count = pollers_.size();
    const auto has_room = [kind](const poller& p) { return p.connections[kind].load() < p.shares[kind]; };
    const auto waits_since = [kind](const poller& p) { return p.oldest_waiting[kind].load(std::memory_order_relaxed); };
    const auto give = [&](poller& next) {
      turn.store(next.index);
      if (&next != &from)
      {
        next.wake();
      }
    };
    for (std::size_t step = 1; step <= count; ++step)
    {
      auto& next = *pollers_[(from.index + step) % count];
      if (has_room(next))
      {
        give(next);
        return;
      }
    }
    // Every thread is at its share: the one whose connection has waited longest without completing its request
    // closes it for the next connection.
    poller* oldest = nullptr;
    for (auto& p : pollers_)
    {
      if (waits_since(*p) != poller::nobody_waits && (!oldest || waits_since(*p) < waits_since(*oldest)))
      {
        oldest = p.get();
      }
    }
    if (oldest)
    {
      give(*oldest);
      return;
    }
    // Every connection is being answered. A thread that closed a connection, or whose connection began to wait,
    // before the store below did not see that nobody had the turn: look once more after it (connection_closed
    // and connection_waiting do the reverse).
    turn.store(listener::nobody);
    for (auto& p : pollers_)
    {
      std::size_t expected = listener::nobody;
      if ((has_room(*p) || waits_since(*p) != poller::nobody_waits) &&
          turn.compare_exchange_strong(expected, p->index))
      {
        if (p.get() != &from)
        {
          p->wake();
        }
        return;
      }
    }
  }

  void http_server::connection_opened(poller& p, const listener_kind kind, connection_entry& entry,
                                      MHD_Connection* connection)
  {
    p.connections[kind].fetch_add(1);
    // Behind a proxy every connection comes from the proxy's address.
    if (per_ip_connection_limit_ == 0 || !client_ip_header_.empty())
    {
      return;
    }
    entry.address = http_detail::peer_ipv4(connection);
    auto& l = listeners_[kind];
    bool refused = true;
    try
    {
      std::lock_guard lock(l.addresses_mutex);
      auto& open = l.addresses[entry.address];
      if (open < per_ip_connection_limit_)
      {
        ++open;
        entry.address_counted = true;
        refused = false;
      }
    }
    catch (...)
    {
    }
    if (refused)
    {
      // The library sees the end of the socket at once and closes the connection unanswered.
      close_connection(p, entry);
    }
  }

  void http_server::connection_waiting(poller& p, connection_entry& entry) noexcept
  {
    if (entry.closing)
    {
      return;
    }
    // A request refused before its body was read leaves the connection in the lists of its headers and body.
    p.headers.remove(&entry);
    p.bodies.remove(&entry);
    p.waiting[entry.kind].push(&entry, clock::steady_now());
    p.publish_oldest_waiting(entry.kind);
    take_turn_if_nobody_has_it(p, entry.kind);
  }

  void http_server::take_turn_if_nobody_has_it(poller& p, const listener_kind kind) noexcept
  {
    // While every thread was at its share with nothing to close, nobody had the turn: this one can make room.
    auto& turn = listeners_[kind].turn;
    std::size_t expected = listener::nobody;
    if (turn.load(std::memory_order_relaxed) == listener::nobody)
    {
      turn.compare_exchange_strong(expected, p.index);
    }
  }

  void http_server::close_connection(poller& p, connection_entry& entry) noexcept
  {
    if (entry.closing)
    {
      return;
    }
    entry.closing = true;
    p.forget(entry);
    p.connections[entry.kind].fetch_sub(1);
    // The library sees the end of the socket at its next run and closes the connection.
    ::shutdown(entry.fd, SHUT_RDWR);
    take_turn_if_nobody_has_it(p, entry.kind);
  }

  void http_server::connection_closed(poller& p, const listener_kind kind, connection_entry& entry) noexcept
  {
    auto& l = listeners_[kind];
    if (entry.address_counted)
    {
      std::lock_guard lock(l.addresses_mutex);
      const auto it = l.addresses.find(entry.address);
      if (it != l.addresses.end() && --it->second == 0)
      {
        l.addresses.erase(it);
      }
    }
    if (!entry.closing)
    {
      p.connections[kind].fetch_sub(1);
    }
    take_turn_if_nobody_has_it(p, kind);
  }

  void http_server::close_overdue_connections(poller& p) noexcept
  {
    const auto now = clock::steady_now();
    for (auto& waiting : p.waiting)
    {
      while (auto* entry = waiting.joined_by(now - request_deadline_))
      {
        close_connection(p, *entry);
      }
    }
    if (header_deadline_.count() > 0)
    {
      while (auto* entry = p.headers.joined_by(now - header_deadline_))
      {
        close_connection(p, *entry);
      }
    }
    if (body_min_rate_ > 0)
    {
      // A body has had body_min_rate bytes a second on average since the grace after its headers.
      while (auto* entry = p.bodies.joined_by(now - http_detail::body_check_interval))
      {
        const auto counted =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->body_start - body_rate_grace).count();
        const auto due = counted > 0 ? body_min_rate_ * static_cast<std::uint64_t>(counted) / 1000 : 0;
        if (entry->body_bytes < due)
        {
          close_connection(p, *entry);
        }
        else
        {
          p.bodies.push(entry, now);
        }
      }
    }
  }
}
