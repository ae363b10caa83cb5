#include "utils/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <strings.h>

#include <microhttpd.h>

#include "utils/clock.hpp"
#include "utils/io.hpp"
#include "utils/log.hpp"

namespace utils
{
  namespace http_detail
  {
    using time_point = std::chrono::steady_clock::time_point;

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
  }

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

  struct http_server::connection_entry
  {
    using link = http_detail::timed_link<connection_entry>;

    MHD_socket fd = MHD_INVALID_SOCKET;
    listener_kind kind = http;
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

  // A polling thread with its daemons, one per listener, and what only it touches.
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
    std::thread thread;

    poller(http_server& owner_server, std::size_t position)
      : server(&owner_server), index(position), wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
      if (wake_fd < 0)
      {
        throw std::system_error(errno, std::generic_category(), "[http_server] eventfd");
      }
      slots[http] = {this, http};
      slots[https] = {this, https};
    }

    ~poller()
    {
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

  namespace
  {
    // How often the progress of a body is checked against the minimum rate.
    constexpr std::chrono::milliseconds body_check_interval{1000};

    bool equals_ignore_case(std::string_view a, std::string_view b)
    {
      return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
    }

    std::string_view trim(std::string_view text)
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

    // The first address of a forwarding header such as "203.0.113.7, 10.0.0.1", in network byte order.
    bool parse_ipv4(std::string_view value, std::uint32_t& out)
    {
      value = trim(value.substr(0, value.find(',')));
      if (value.empty() || value.size() >= INET_ADDRSTRLEN)
      {
        return false;
      }
      char text[INET_ADDRSTRLEN]{};
      std::memcpy(text, value.data(), value.size());
      in_addr addr{};
      if (::inet_pton(AF_INET, text, &addr) != 1)
      {
        return false;
      }
      out = addr.s_addr;
      return true;
    }

    std::uint32_t peer_ipv4(MHD_Connection* connection)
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

    // One pass over every header: the first max_headers are copied, and the framing headers are checked.
    struct header_scan
    {
      std::vector<std::pair<std::string, std::string>>* headers = nullptr;
      std::string_view content_length;
      unsigned content_lengths = 0;
      unsigned transfer_encodings = 0;
      bool conflicting = false; // two different lengths, or a transfer coding other than chunked
      bool failed = false;      // copying ran out of memory

      // Content-Length beside Transfer-Encoding, or any of the above: the body's end is not certain.
      bool ambiguous() const
      {
        return conflicting || transfer_encodings > 1 || (content_lengths > 0 && transfer_encodings > 0);
      }
    };

    enum MHD_Result scan_header(void* cls, enum MHD_ValueKind, const char* key, const char* value) noexcept
    {
      auto& scan = *static_cast<header_scan*>(cls);
      const std::string_view name = key ? key : "";
      const std::string_view text = value ? value : "";
      if (equals_ignore_case(name, MHD_HTTP_HEADER_CONTENT_LENGTH))
      {
        if (scan.content_lengths++ == 0)
        {
          scan.content_length = text;
        }
        else if (text != scan.content_length)
        {
          scan.conflicting = true;
        }
      }
      else if (equals_ignore_case(name, MHD_HTTP_HEADER_TRANSFER_ENCODING))
      {
        ++scan.transfer_encodings;
        scan.conflicting |= !equals_ignore_case(trim(text), "chunked");
      }
      if (scan.headers->size() < http_server::max_headers)
      {
        try
        {
          scan.headers->emplace_back(name, text);
        }
        catch (...)
        {
          scan.failed = true;
          return MHD_NO;
        }
      }
      return MHD_YES;
    }

    struct argument_copy
    {
      std::vector<std::pair<std::string, std::string>>* query = nullptr;
      bool failed = false;
    };

    enum MHD_Result collect_argument(void* cls, enum MHD_ValueKind, const char* key, const char* value) noexcept
    {
      auto& copy = *static_cast<argument_copy*>(cls);
      try
      {
        copy.query->emplace_back(key ? key : "", value ? value : "");
      }
      catch (...)
      {
        copy.failed = true;
        return MHD_NO;
      }
      return MHD_YES;
    }

    // A decimal length that is the whole text, or nullopt.
    std::optional<std::uint64_t> parse_length(std::string_view text)
    {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (text.empty() || error != std::errc{} || end != text.data() + text.size())
      {
        return std::nullopt;
      }
      return value;
    }

    // The log line of an exception that a callback of the library caught; logging must not throw either.
    void log_callback_error(const char* what) noexcept
    {
      try
      {
        const log::client_scope lines;
        console::print(1, "[http_server] request dropped: %s\n", log::client_text(what, log::max_error_text).c_str());
      }
      catch (...)
      {
      }
    }

    void free_string(void* cls)
    {
      delete static_cast<std::string*>(cls);
    }

    void free_shared_string(void* cls)
    {
      delete static_cast<std::shared_ptr<const std::string>*>(cls);
    }

    void add_header_lines(MHD_Response* response, std::string_view text)
    {
      while (!text.empty())
      {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
        {
          line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
        {
          continue;
        }
        // MHD copies the name and the value; they only need terminating here. Short lines stay on the stack.
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        char buffer[256];
        if (name.size() + value.size() + 2 <= sizeof(buffer))
        {
          std::memcpy(buffer, name.data(), name.size());
          buffer[name.size()] = '\0';
          char* value_text = buffer + name.size() + 1;
          std::memcpy(value_text, value.data(), value.size());
          value_text[value.size()] = '\0';
          MHD_add_response_header(response, buffer, value_text);
        }
        else
        {
          MHD_add_response_header(response, std::string(name).c_str(), std::string(value).c_str());
        }
      }
    }

    // An empty reply; with `close`, the connection ends after it.
    enum MHD_Result queue_empty(MHD_Connection* connection, unsigned int status, bool close = false)
    {
      MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      if (!response)
      {
        return MHD_NO;
      }
      if (close)
      {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
      }
      const auto result = MHD_queue_response(connection, status, response);
      MHD_destroy_response(response);
      return result;
    }

    enum MHD_Result queue_reply(MHD_Connection* connection, response_params& reply)
    {
      MHD_Response* response = nullptr;
      if (reply.is_file)
      {
        const int fd = ::open(reply.file_path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
          if (fd >= 0)
          {
            ::close(fd);
          }
          return queue_empty(connection, MHD_HTTP_NOT_FOUND);
        }
        response = MHD_create_response_from_fd64(static_cast<std::uint64_t>(st.st_size), fd);
        if (!response)
        {
          ::close(fd);
          return MHD_NO;
        }
      }
      else if (reply.body_view().empty())
      {
        response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      }
      else if (reply.shared_body)
      {
        auto* body = new std::shared_ptr<const std::string>(std::move(reply.shared_body));
        response = MHD_create_response_from_buffer_with_free_callback_cls((*body)->size(),
                                                                          const_cast<char*>((*body)->data()),
                                                                          &free_shared_string, body);
        if (!response)
        {
          delete body;
        }
      }
      else
      {
        // The response takes the body over without copying it.
        auto* body = new std::string(std::move(reply.body));
        response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_string,
                                                                          body);
        if (!response)
        {
          delete body;
        }
      }
      if (!response)
      {
        return MHD_NO;
      }
      add_header_lines(response, reply.headers);
      const int status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
      const auto result = MHD_queue_response(connection, static_cast<unsigned int>(status), response);
      MHD_destroy_response(response);
      return result;
    }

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

  struct http_server_access
  {
    using poller = http_server::poller;

    // No C++ exception may leave a callback of the library: one that gets here drops the request (the library
    // closes the connection).
    static enum MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char*, const char* upload_data, std::size_t* upload_data_size,
                                     void** con_cls) noexcept
    {
      try
      {
        return access(*static_cast<poller::slot*>(cls)->owner, connection, url, method, upload_data,
                      upload_data_size, con_cls);
      }
      catch (const std::exception& e)
      {
        log_callback_error(e.what());
      }
      catch (...)
      {
        log_callback_error("unknown exception");
      }
      return MHD_NO;
    }

    static enum MHD_Result access(poller& p, MHD_Connection* connection, const char* url, const char* method,
                                  const char* upload_data, std::size_t* upload_data_size, void** con_cls)
    {
      auto& server = *p.server;
      auto* ctx = static_cast<http_server::request_context*>(*con_cls);
      if (!ctx)
      {
        return begin(p, connection, url, method, con_cls);
      }

      if (*upload_data_size != 0)
      {
        if (ctx->entry)
        {
          ctx->entry->body_bytes += *upload_data_size;
        }
        take_body(server, *ctx, upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
      }

      if (ctx->done)
      {
        answered(p, *ctx);
        return queue_reply(connection, ctx->response);
      }
      // The request has arrived: its time is the reply's now.
      if (ctx->entry)
      {
        p.forget(*ctx->entry);
      }
      if (ctx->refusal != 0)
      {
        return queue_empty(connection, ctx->refusal);
      }
      if (ctx->dispatched)
      {
        return MHD_YES;
      }
      if (server.draining_.load())
      {
        return queue_empty(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
      }

      ctx->dispatched = true;
      if (server.independent_selector_ && ctx->request.body.size() <= http_server::max_inline_body_size &&
          server.independent_selector_(ctx->request))
      {
        server.run_handler(*ctx);
        server.release_body(*ctx);
        return queue_reply(connection, ctx->response);
      }
      ctx->suspended = true;
      ++p.suspended;
      MHD_suspend_connection(connection);
      p.ready.push(ctx);
      return MHD_YES;
    }

    // A suspended request has its reply, or its connection ended.
    static void answered(poller& p, http_server::request_context& ctx) noexcept
    {
      if (ctx.suspended)
      {
        ctx.suspended = false;
        --p.suspended;
      }
    }

    // The headers have arrived: the request is set up from them, or refused before its body is read.
    static enum MHD_Result begin(poller& p, MHD_Connection* connection, const char* url, const char* method,
                                 void** con_cls)
    {
      auto& server = *p.server;
      auto* ctx = new http_server::request_context;
      *con_cls = ctx;
      ctx->owner = &p;
      ctx->connection = connection;
      ctx->entry = connection_of(connection);
      if (auto* entry = ctx->entry)
      {
        // The headers are in; the body's progress counts from now.
        p.headers.remove(entry);
        if (server.body_min_rate_ > 0)
        {
          const auto now = clock::steady_now();
          entry->body_start = now;
          entry->body_bytes = 0;
          p.bodies.push(entry, now);
        }
      }
      auto& request = ctx->request;
      request.uri = url ? url : "";
      request.method = method ? method : "";

      request.headers.reserve(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr), 0)),
        http_server::max_headers));
      header_scan scan;
      scan.headers = &request.headers;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &scan_header, &scan);
      if (scan.failed)
      {
        throw std::bad_alloc();
      }
      if (scan.ambiguous())
      {
        ctx->refusal = MHD_HTTP_BAD_REQUEST;
        return queue_empty(connection, MHD_HTTP_BAD_REQUEST, true);
      }
      ctx->max_body = server.max_body_size_;
      if (server.body_limit_)
      {
        ctx->max_body = std::min(ctx->max_body, server.body_limit_(request));
      }
      if (scan.content_lengths > 0)
      {
        // Refuse a declared body that cannot be taken before reading it; nothing is reserved for it.
        const auto declared = parse_length(scan.content_length);
        if (!declared)
        {
          ctx->refusal = MHD_HTTP_BAD_REQUEST;
          return queue_empty(connection, MHD_HTTP_BAD_REQUEST, true);
        }
        if (*declared > ctx->max_body)
        {
          ctx->refusal = MHD_HTTP_CONTENT_TOO_LARGE;
          return queue_empty(connection, MHD_HTTP_CONTENT_TOO_LARGE);
        }
        if (*declared > server.held_bodies_.left(held_ceiling(server, *declared)))
        {
          ctx->refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
          return queue_empty(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
        }
        ctx->declared = static_cast<std::size_t>(*declared);
      }

      if (const int arguments = MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, nullptr, nullptr);
          arguments > 0)
      {
        request.query.reserve(static_cast<std::size_t>(arguments));
        argument_copy copy{&request.query};
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_argument, &copy);
        if (copy.failed)
        {
          throw std::bad_alloc();
        }
      }
      bool from_header = false;
      if (!server.client_ip_header_.empty())
      {
        if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                            server.client_ip_header_.c_str()))
        {
          from_header = parse_ipv4(value, request.client_ip);
        }
      }
      if (!from_header)
      {
        request.client_ip = peer_ipv4(connection);
      }
      return MHD_YES;
    }

    // What the buffers of all bodies may hold while one grows to `capacity`: bodies past the size of the
    // independent lane's take at most a quarter of the budget together, so that the game's small requests are
    // taken however many large bodies arrive, and what large bodies cost beyond their buffers (decoding them)
    // stays small.
    static std::size_t held_ceiling(const http_server& server, const std::size_t capacity) noexcept
    {
      const auto limit = server.held_bodies_.limit();
      return capacity > http_server::max_inline_body_size ? limit / 4 : limit;
    }

    // A piece of the body as it arrives. The buffer doubles as needed, up to the declared length and the
    // request's limit; a body over its limit, or one whose buffer would take the buffers of all bodies past
    // their budget, is dropped and its remainder read to nothing before the refusal is answered.
    static void take_body(http_server& server, http_server::request_context& ctx, const char* data,
                          std::size_t size) noexcept
    {
      if (ctx.refusal != 0)
      {
        return;
      }
      auto& body = ctx.request.body;
      if (size > ctx.max_body - body.size())
      {
        ctx.refusal = MHD_HTTP_CONTENT_TOO_LARGE;
        server.release_body(ctx);
        return;
      }
      const auto needed = body.size() + size;
      const auto refuse = [&] {
        ctx.refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
        server.release_body(ctx);
      };
      if (needed <= body.capacity())
      {
        // A short body stays in the string's own buffer, which counts from its first byte.
        if (ctx.held == 0 && !server.held_bodies_.take(body.capacity()))
        {
          refuse();
          return;
        }
        ctx.held = body.capacity();
        body.append(data, size);
        return;
      }
      // A new string's reserve allocates exactly what it is asked for (from 30 bytes up). The old buffer is freed
      // once the bytes have moved, and each polling thread grows one buffer at a time: only the new one counts.
      auto capacity = std::min(std::max({needed, 2 * body.capacity(), std::size_t{32}}), ctx.max_body);
      if (ctx.declared >= needed)
      {
        capacity = std::min(capacity, ctx.declared);
      }
      if (!server.held_bodies_.take(capacity - ctx.held, held_ceiling(server, capacity)))
      {
        refuse();
        return;
      }
      try
      {
        std::string grown;
        grown.reserve(capacity);
        grown.append(body).append(data, size);
        body.swap(grown);
      }
      catch (...)
      {
        server.held_bodies_.give_back(capacity - ctx.held);
        refuse();
        return;
      }
      ctx.held = capacity;
    }

    static http_server::connection_entry* connection_of(MHD_Connection* connection) noexcept
    {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      return info ? static_cast<http_server::connection_entry*>(info->socket_context) : nullptr;
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             enum MHD_RequestTerminationCode) noexcept
    {
      auto& p = *static_cast<poller::slot*>(cls)->owner;
      if (auto* ctx = static_cast<http_server::request_context*>(*con_cls))
      {
        answered(p, *ctx);
        p.server->release_body(*ctx);
        delete ctx;
        *con_cls = nullptr;
      }
      // The connection's next request has its own time, from now.
      if (auto* entry = connection_of(connection))
      {
        p.server->connection_waiting(p, *entry);
      }
    }

    // A request's line has arrived (its headers are parsed later): a later request of a connection has its
    // header deadline from here.
    static void* on_request_line(void* cls, const char*, MHD_Connection* connection) noexcept
    {
      auto& p = *static_cast<poller::slot*>(cls)->owner;
      auto* entry = connection_of(connection);
      if (entry && !entry->closing && !entry->headers.linked && p.server->header_deadline_.count() > 0)
      {
        p.headers.push(entry, clock::steady_now());
      }
      return nullptr;
    }

    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              enum MHD_ConnectionNotificationCode code) noexcept
    {
      const auto& slot = *static_cast<poller::slot*>(cls);
      auto& p = *slot.owner;
      if (code == MHD_CONNECTION_NOTIFY_STARTED)
      {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto* entry = new (std::nothrow) http_server::connection_entry;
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
        *socket_context = entry;
        p.server->connection_waiting(p, *entry);
        if (p.server->header_deadline_.count() > 0)
        {
          p.headers.push(entry, entry->waiting.since);
        }
        p.server->connection_opened(p, slot.kind, *entry, connection);
        return;
      }
      if (auto* entry = static_cast<http_server::connection_entry*>(*socket_context))
      {
        p.forget(*entry);
        p.server->connection_closed(p, slot.kind, *entry);
        delete entry;
        *socket_context = nullptr;
      }
    }
  };

  const std::string* request_params::find_header(std::string_view name) const
  {
    for (const auto& [key, value] : headers)
    {
      if (equals_ignore_case(key, name))
      {
        return &value;
      }
    }
    return nullptr;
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
    http_port_ = http_port;
    https_port_ = https_port;
    http_address_ = fmt::format("http://0.0.0.0:{}", http_port);
    https_address_ = fmt::format("https://0.0.0.0:{}", https_port);
  }

  void http_server::set_tls(const std::string& cert_file, const std::string& key_file)
  {
    // read_file leaves the text of an unreadable file empty.
    std::string cert, key;
    io::read_file(cert_file, &cert);
    io::read_file(key_file, &key);
    set_tls_pem(std::move(cert), std::move(key));
  }

  void http_server::set_tls_pem(std::string cert_pem, std::string key_pem)
  {
    cert_pem_ = std::move(cert_pem);
    key_pem_ = std::move(key_pem);
    tls_enabled_ = true;
  }

  void http_server::set_client_ip_header(std::string name)
  {
    client_ip_header_ = std::move(name);
  }

  void http_server::set_max_body_size(std::size_t bytes)
  {
    max_body_size_ = bytes;
  }

  void http_server::set_body_limit(body_limit_selector selector)
  {
    body_limit_ = std::move(selector);
  }

  void http_server::set_max_held_body_bytes(std::size_t bytes)
  {
    held_bodies_.set_limit(bytes);
  }

  void http_server::set_connection_limits(unsigned total, unsigned per_ip)
  {
    connection_limit_ = total;
    per_ip_connection_limit_ = per_ip;
  }

  void http_server::set_request_deadline(std::chrono::milliseconds deadline)
  {
    request_deadline_ = deadline;
  }

  void http_server::set_header_deadline(std::chrono::milliseconds deadline)
  {
    header_deadline_ = deadline;
  }

  void http_server::set_body_min_rate(std::size_t bytes_per_second)
  {
    body_min_rate_ = bytes_per_second;
  }

  void http_server::set_idle_timeout(unsigned seconds)
  {
    idle_timeout_seconds_ = seconds;
  }

  void http_server::set_independent_lane(lane_selector selector)
  {
    independent_selector_ = std::move(selector);
  }

  void http_server::set_handler(handler h)
  {
    handler_ = std::move(h);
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
    // the library's own limit leaves room for those until its next run closes them.
    const auto library_limit =
      std::min<std::size_t>(2 * static_cast<std::size_t>(p.shares[kind]) + 64, std::numeric_limits<unsigned>::max());
    std::vector<MHD_OptionItem> options{
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&http_server_access::on_completed), cls},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&http_server_access::on_connection), cls},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&http_server_access::on_request_line), cls},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idle_timeout_seconds_), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(library_limit), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(connection_memory), nullptr},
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
      console::print(1, "Failed to open the HTTPS listener on %s (%i), serving HTTP only\n", https_address_.c_str(),
                     err);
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

  void http_server::poll_loop(poller& p)
  {
    // While stopping, the passes that hand out the replies still owed; each waits at most 10 ms (poll_once), so
    // the replies owed hold a stop for about a second at most.
    constexpr int max_finishing_passes = 100;
    int finishing_passes = 0;
    bool last_pass = false;
    for (;;)
    {
      if (finishing_.load())
      {
        // Once stopping, the thread hands out the replies still owed (within a bound), then runs once more so
        // that the last of them go out before the connections close.
        const bool owed = p.suspended > 0 && finishing_passes++ < max_finishing_passes;
        if (!owed && std::exchange(last_pass, true))
        {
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
    pollfd fds[5]{};
    nfds_t count = 0;
    nfds_t accept_at[2] = {0, 0}; // index in fds + 1, 0: not accepting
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
      until(p.bodies.head->body.since, body_check_interval);
    }
    if (finishing_.load())
    {
      at_most(10);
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
    for (MHD_Daemon* daemon : p.daemons)
    {
      if (daemon)
      {
        MHD_run(daemon);
      }
    }
    hand_to_workers(p);
    close_overdue_connections(p);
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
        // Out of descriptors or memory: the waiting connection stays queued; try again a little later.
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
    entry.address = peer_ipv4(connection);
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
      while (auto* entry = p.bodies.joined_by(now - body_check_interval))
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

  void http_server::request_queue::push(request_context* ctx) noexcept
  {
    ctx->next = nullptr;
    (tail ? tail->next : head) = ctx;
    tail = ctx;
    ++size;
  }

  void http_server::request_queue::append(request_queue& other) noexcept
  {
    if (other.empty())
    {
      return;
    }
    (tail ? tail->next : head) = other.head;
    tail = other.tail;
    size += other.size;
    other = {};
  }

  http_server::request_context* http_server::request_queue::pop() noexcept
  {
    auto* ctx = head;
    if (ctx)
    {
      head = ctx->next;
      if (!head)
      {
        tail = nullptr;
      }
      ctx->next = nullptr;
      --size;
    }
    return ctx;
  }

  void http_server::release_body(request_context& ctx) noexcept
  {
    held_bodies_.give_back(ctx.held);
    ctx.held = 0;
    std::string().swap(ctx.request.body);
  }

  void http_server::hand_back(request_context& ctx) noexcept
  {
    // Once resumed, the connection may be answered and the context freed at any moment.
    poller& owner = *ctx.owner;
    ctx.done = true;
    MHD_resume_connection(ctx.connection);
    // The daemon's own wake-up channel is not among what its polling thread waits for.
    owner.wake();
  }

  void http_server::refuse(request_context& ctx) noexcept
  {
    release_body(ctx);
    ctx.response = {};
    ctx.response.status = 503;
    hand_back(ctx);
  }

  void http_server::hand_to_workers(poller& p) noexcept
  {
    if (p.ready.empty())
    {
      return;
    }
    // One lock for the whole pass, and a wake-up only for workers that wait and are needed.
    std::size_t wake = 0;
    bool all = false;
    {
      std::lock_guard lock(queue_mutex_);
      if (!stopping_)
      {
        wake = std::min(p.ready.size, idle_workers_);
        all = wake == idle_workers_;
        queue_.append(p.ready);
      }
    }
    while (request_context* ctx = p.ready.pop())
    {
      refuse(*ctx);
    }
    if (all && wake > 0)
    {
      queue_cv_.notify_all();
    }
    else
    {
      for (std::size_t i = 0; i < wake; ++i)
      {
        queue_cv_.notify_one();
      }
    }
  }

  void http_server::run_handler(request_context& ctx)
  {
    // What a request makes the server log counts against the log's budget for client-caused lines.
    const log::client_scope client_lines;
    try
    {
      if (handler_)
      {
        handler_(ctx.request, ctx.response);
      }
      else
      {
        ctx.response.status = 404;
      }
    }
    catch (const std::exception& e)
    {
      console::print(1, "Error handling request %s: %s\n", log::client_text(ctx.request.uri).c_str(),
                     log::client_text(e.what(), log::max_error_text).c_str());
      ctx.response = {};
      ctx.response.status = 500;
    }
    catch (...)
    {
      console::print(1, "Error handling request %s\n", log::client_text(ctx.request.uri).c_str());
      ctx.response = {};
      ctx.response.status = 500;
    }
  }

  void http_server::worker_loop()
  {
    for (;;)
    {
      request_context* ctx = nullptr;
      {
        std::unique_lock lock(queue_mutex_);
        while (!stopping_ && queue_.empty())
        {
          ++idle_workers_;
          queue_cv_.wait(lock);
          --idle_workers_;
        }
        if (stopping_)
        {
          return;
        }
        ctx = queue_.pop();
      }
      run_handler(*ctx);
      release_body(*ctx);
      hand_back(*ctx);
    }
  }

  void http_server::wake_all() noexcept
  {
    for (auto& p : pollers_)
    {
      p->wake();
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
