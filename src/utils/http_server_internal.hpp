// The HTTP server's internals, shared by its source files and by nothing else: what a polling thread keeps, what
// a connection and a request carry, the callbacks of libmicrohttpd and the helpers that several parts use.
#pragma once

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <strings.h>

#include <microhttpd.h>

#include "utils/http_server.hpp"

namespace utils
{
  namespace http_detail
  {
    using time_point = std::chrono::steady_clock::time_point;

    // How often the progress of a body is checked against the minimum rate.
    inline constexpr std::chrono::milliseconds body_check_interval{1000};

    // A connection's place in one of its polling thread's timed lists.
    template <typename Entry>
    struct timed_link
    {
      Entry* prev = nullptr;
      Entry* next = nullptr;
      time_point since{};
      bool linked = false;
    };

    // Connections in the order in which they joined, with the time each joined. Every entry joins at the time
    // of its joining, so the list is in the order of those times and its head is the one that joined first.
    template <typename Entry, timed_link<Entry> Entry::*Link>
    struct timed_list
    {
      Entry* head = nullptr;
      Entry* tail = nullptr;

      void push(Entry* entry, const time_point since) noexcept
      {
        remove(entry);
        auto& link = entry->*Link;
        link.since = since;
        link.linked = true;
        link.prev = tail;
        (tail ? (tail->*Link).next : head) = entry;
        tail = entry;
      }

      void remove(Entry* entry) noexcept
      {
        auto& link = entry->*Link;
        if (!link.linked)
        {
          return;
        }
        (link.prev ? (link.prev->*Link).next : head) = link.next;
        (link.next ? (link.next->*Link).prev : tail) = link.prev;
        link = {};
      }

      // The head when it joined at or before `at`.
      Entry* joined_by(const time_point at) const noexcept
      {
        return head && (head->*Link).since <= at ? head : nullptr;
      }
    };

    inline bool equals_ignore_case(std::string_view a, std::string_view b)
    {
      return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
    }

    inline std::string_view trim(std::string_view text)
    {
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
      {
        text.remove_prefix(1);
      }
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
      {
        text.remove_suffix(1);
      }
      return text;
    }

    // The peer's IPv4 address (an IPv4-mapped IPv6 one included) in network byte order, 0 for any other.
    std::uint32_t peer_ipv4(MHD_Connection* connection);

    // An empty reply; with `close`, the connection ends after it.
    enum MHD_Result queue_empty(MHD_Connection* connection, unsigned int status, bool close = false);
    // The callback's reply: its body (or shared body) is handed to the library without a copy, a file is sent
    // from its descriptor (404 when it is not a readable regular file).
    enum MHD_Result queue_reply(MHD_Connection* connection, response_params& reply);
  }

  // One request from its headers to its reply. The polling thread of its connection owns it, except while a
  // worker runs it (from the queue until `done`); the library's request context holds it.
  struct http_server::request_context
  {
    poller* owner = nullptr; // the polling thread of the connection
    MHD_Connection* connection = nullptr;
    connection_entry* entry = nullptr; // the connection's, which outlives the request
    request_params request;
    response_params response;
    request_context* next = nullptr; // in a request queue
    std::size_t max_body = 0;        // this request's body limit
    std::size_t declared = 0;        // the declared Content-Length, 0 when none
    std::size_t held = 0;            // body bytes counted in held_bodies_
    unsigned refusal = 0;            // status of a refused body (413, 503), answered once the body has arrived
    bool dispatched = false;
    bool suspended = false;          // counted in its polling thread's suspended requests until answered
    std::atomic<bool> done{false};   // set by the worker before it resumes the connection
  };

  // One open connection, from the library's start notification to its close; only its polling thread touches it.
  struct http_server::connection_entry
  {
    using link = http_detail::timed_link<connection_entry>;

    MHD_socket fd = MHD_INVALID_SOCKET;
    listener_kind kind = http;
    MHD_Connection* connection = nullptr;
    void* tls_session = nullptr; // a TLS connection's, until its first request's line
    bool parked = false;         // suspended until its socket is ready for its handshake's next step
    // Its current request is not complete: since the connection's start or the previous request's end.
    link waiting;
    // Its current request's headers are awaited: since the connection's start or the request's line.
    link headers;
    // Its current request's body is arriving: since the last check of its progress.
    link body;
    std::chrono::steady_clock::time_point body_start{};
    std::uint64_t body_bytes = 0;
    std::uint32_t address = 0;
    bool address_counted = false; // counted against the per-address limit
    bool closing = false;         // shut down by the server, no longer counted as open
  };

  // A polling thread with its daemons, one per listener, and what only it touches (the members that other
  // threads read are atomic, and say so).
  struct http_server::poller
  {
    // What the daemon's callbacks get: the thread and the listener.
    struct slot
    {
      poller* owner = nullptr;
      listener_kind kind = http;
    };

    template <http_detail::timed_link<connection_entry> connection_entry::*Link>
    using timed_list = http_detail::timed_list<connection_entry, Link>;
    static constexpr auto nobody_waits = std::numeric_limits<std::chrono::steady_clock::rep>::max();

    http_server* server = nullptr;
    std::size_t index = 0;
    slot slots[2];
    MHD_Daemon* daemons[2]{};
    int epoll_fds[2]{-1, -1};
    // Open connections per listener; read by the other threads when they pass the turn to accept.
    std::atomic<unsigned> connections[2]{};
    unsigned shares[2]{}; // this thread's part of connection_limit_
    std::chrono::steady_clock::time_point accept_paused_until[2]{};
    timed_list<&connection_entry::waiting> waiting[2]; // per listener
    timed_list<&connection_entry::headers> headers;
    timed_list<&connection_entry::body> bodies;
    // When the head of waiting[kind] began to wait (nobody_waits: none), for the other threads to find the
    // connection that has waited longest.
    std::atomic<std::chrono::steady_clock::rep> oldest_waiting[2]{nobody_waits, nobody_waits};
    request_queue ready; // read in this pass, handed to the workers at its end
    unsigned suspended = 0;
    int wake_fd = -1; // eventfd: stop(), or the turn to accept passed to this thread
    std::atomic<bool> wake_pending{false};
    // The library retries a TLS handshake whose read or write would block at once, pass after pass, instead of
    // waiting for its socket: such a connection is parked, suspended with its socket watched by parked_fd (an
    // epoll set) until the socket is ready, then resumed. TLS connections by descriptor from their start to their
    // first request's line (the handshake's end is not told; parking one that is past it but has not sent its
    // request yet only waits as the library would), and the descriptors whose read or write would have blocked
    // in this pass.
    std::vector<connection_entry*> handshakes;
    std::vector<int> blocked;
    int parked_fd = -1;
    unsigned parked = 0;
    std::atomic<std::uint64_t> passes{0}; // read by polling_passes()
    std::thread thread;

    poller(http_server& owner_server, std::size_t position)
      : server(&owner_server), index(position), wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
      if (wake_fd < 0)
      {
        throw std::system_error(errno, std::generic_category(), "[http_server] eventfd");
      }
      parked_fd = ::epoll_create1(EPOLL_CLOEXEC);
      if (parked_fd < 0)
      {
        const int err = errno;
        ::close(wake_fd);
        throw std::system_error(err, std::generic_category(), "[http_server] epoll_create1");
      }
      slots[http] = {this, http};
      slots[https] = {this, https};
    }

    ~poller()
    {
      ::close(parked_fd);
      ::close(wake_fd);
    }

    poller(const poller&) = delete;
    poller& operator=(const poller&) = delete;

    // After waiting[kind] changed.
    void publish_oldest_waiting(const listener_kind kind) noexcept
    {
      const auto* head = waiting[kind].head;
      oldest_waiting[kind].store(head ? head->waiting.since.time_since_epoch().count() : nobody_waits,
                                 std::memory_order_relaxed);
    }

    // Takes the connection out of every timed list.
    void forget(connection_entry& entry) noexcept
    {
      waiting[entry.kind].remove(&entry);
      publish_oldest_waiting(entry.kind);
      headers.remove(&entry);
      bodies.remove(&entry);
    }

    // Any thread.
    void wake() noexcept
    {
      // One ring until the thread takes it.
      if (wake_pending.exchange(true, std::memory_order_acq_rel))
      {
        return;
      }
      const std::uint64_t ring = 1;
      [[maybe_unused]] const auto n = ::write(wake_fd, &ring, sizeof(ring));
    }
  };

  // The callbacks that libmicrohttpd calls on a polling thread, with the daemon's slot as their `cls`. No C++
  // exception may leave one of them.
  struct http_server_access
  {
    using poller = http_server::poller;
    using request_context = http_server::request_context;
    using connection_entry = http_server::connection_entry;

    // Request reading (http_server_request.cpp).
    static enum MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char* version, const char* upload_data, std::size_t* upload_data_size,
                                     void** con_cls) noexcept;
    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             enum MHD_RequestTerminationCode code) noexcept;

    // Admission (http_server_admission.cpp).
    static void* on_request_line(void* cls, const char* uri, MHD_Connection* connection) noexcept;
    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              enum MHD_ConnectionNotificationCode code) noexcept;

    // A TLS connection's handshake: its reads and writes are watched for one that would block, until its first
    // request's line (http_server_polling.cpp).
    static void watch_handshake(poller& p, connection_entry& entry) noexcept;
    static void unwatch_handshake(poller& p, connection_entry& entry) noexcept;

    // A complete request that passed its checks is run: by its polling thread (the independent lane) or by the
    // workers, its connection suspended until the reply (http_server_dispatch.cpp).
    static enum MHD_Result dispatch(poller& p, MHD_Connection* connection, request_context& ctx);

    // The connection's entry, or nullptr when the server could not make one.
    static connection_entry* connection_of(MHD_Connection* connection) noexcept
    {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      return info ? static_cast<connection_entry*>(info->socket_context) : nullptr;
    }

  private:
    static enum MHD_Result access(poller& p, MHD_Connection* connection, const char* url, const char* method,
                                  const char* upload_data, std::size_t* upload_data_size, void** con_cls);
    static enum MHD_Result begin(poller& p, MHD_Connection* connection, const char* url, const char* method,
                                 void** con_cls);
    static void answered(poller& p, request_context& ctx) noexcept;
    static std::size_t held_ceiling(const http_server& server, std::size_t capacity) noexcept;
    static void take_body(http_server& server, request_context& ctx, const char* data, std::size_t size) noexcept;
  };
}
