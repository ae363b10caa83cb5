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
#include <new>
#include <optional>
#include <strings.h>

#include <microhttpd.h>

#include "utils/clock.hpp"
#include "utils/io.hpp"
#include "utils/log.hpp"

namespace utils
{
  struct http_server::request_context
  {
    http_server* server = nullptr;
    MHD_Connection* connection = nullptr;
    request_params request;
    response_params response;
    request_context* next = nullptr; // in a request queue
    std::uint64_t sequence = 0;      // arrival order across both queues
    std::size_t held = 0;            // body bytes counted in held_body_bytes_
    unsigned refusal = 0;            // status of a refused body (413, 503), answered once the body has arrived
    bool independent = false;
    bool dispatched = false;
    std::atomic<bool> done{false}; // set by the worker before it resumes the connection
    bool answered = false;          // the resumed connection has been given its reply
  };

  struct http_server::connection_entry
  {
    MHD_socket fd = MHD_INVALID_SOCKET;
    std::chrono::steady_clock::time_point deadline{};
    connection_entry* prev = nullptr;
    connection_entry* next = nullptr;
    bool armed = false;
  };

  namespace
  {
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
      else if (reply.body.empty())
      {
        response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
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
    // No C++ exception may leave a callback of the library: one that gets here drops the request (the library
    // closes the connection).
    static enum MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char*, const char* upload_data, std::size_t* upload_data_size,
                                     void** con_cls) noexcept
    {
      try
      {
        return access(*static_cast<http_server*>(cls), connection, url, method, upload_data, upload_data_size,
                      con_cls);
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

    static enum MHD_Result access(http_server& server, MHD_Connection* connection, const char* url,
                                  const char* method, const char* upload_data, std::size_t* upload_data_size,
                                  void** con_cls)
    {
      auto* ctx = static_cast<http_server::request_context*>(*con_cls);
      if (!ctx)
      {
        return begin(server, connection, url, method, con_cls);
      }

      if (*upload_data_size != 0)
      {
        take_body(server, *ctx, upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
      }

      if (ctx->done)
      {
        if (!ctx->answered)
        {
          ctx->answered = true;
          server.suspended_.fetch_sub(1);
        }
        return queue_reply(connection, ctx->response);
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

      ctx->independent = server.independent_selector_ && server.independent_selector_(ctx->request);
      // The request has arrived: its time is the handler's now.
      if (auto* entry = connection_of(connection))
      {
        server.deadlines_.disarm(entry);
      }
      ctx->dispatched = true;
      server.suspended_.fetch_add(1);
      MHD_suspend_connection(connection);
      server.enqueue(ctx);
      return MHD_YES;
    }

    // The headers have arrived: the request is set up from them, or refused before its body is read.
    static enum MHD_Result begin(http_server& server, MHD_Connection* connection, const char* url,
                                 const char* method, void** con_cls)
    {
      auto* ctx = new http_server::request_context;
      *con_cls = ctx;
      ctx->server = &server;
      ctx->connection = connection;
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
      if (scan.content_lengths > 0)
      {
        // Refuse a declared body that cannot be taken before reading it; nothing is reserved for it.
        const auto declared = parse_length(scan.content_length);
        if (!declared)
        {
          ctx->refusal = MHD_HTTP_BAD_REQUEST;
          return queue_empty(connection, MHD_HTTP_BAD_REQUEST, true);
        }
        if (*declared > server.max_body_size_)
        {
          ctx->refusal = MHD_HTTP_CONTENT_TOO_LARGE;
          return queue_empty(connection, MHD_HTTP_CONTENT_TOO_LARGE);
        }
        const auto held = std::min(server.held_body_bytes_.load(), server.max_held_body_bytes_);
        if (*declared > server.max_held_body_bytes_ - held)
        {
          ctx->refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
          return queue_empty(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
        }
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

    // A piece of the body as it arrives. The buffer grows with what arrives; a body over max_body_size, or one
    // that would take the bytes of all bodies past max_held_body_bytes, is dropped and its remainder read to
    // nothing before the refusal is answered.
    static void take_body(http_server& server, http_server::request_context& ctx, const char* data,
                          std::size_t size) noexcept
    {
      if (ctx.refusal != 0)
      {
        return;
      }
      auto& body = ctx.request.body;
      if (size > server.max_body_size_ - body.size())
      {
        ctx.refusal = MHD_HTTP_CONTENT_TOO_LARGE;
        server.release_body(ctx);
        return;
      }
      const auto needed = body.size() + size;
      const auto capacity = body.capacity();
      if (needed > capacity)
      {
        // What the append may allocate: the string at least doubles.
        const auto growth = std::max(needed, 2 * capacity) - capacity;
        const auto held = std::min(server.held_body_bytes_.load(), server.max_held_body_bytes_);
        if (growth > server.max_held_body_bytes_ - held)
        {
          ctx.refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
          server.release_body(ctx);
          return;
        }
      }
      try
      {
        body.append(data, size);
      }
      catch (...)
      {
        ctx.refusal = MHD_HTTP_SERVICE_UNAVAILABLE;
        server.release_body(ctx);
        return;
      }
      const auto now_held = body.capacity();
      server.held_body_bytes_.fetch_add(now_held - ctx.held);
      ctx.held = now_held;
    }

    static http_server::connection_entry* connection_of(MHD_Connection* connection) noexcept
    {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      return info ? static_cast<http_server::connection_entry*>(info->socket_context) : nullptr;
    }

    static void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                             enum MHD_RequestTerminationCode) noexcept
    {
      auto& server = *static_cast<http_server*>(cls);
      if (auto* ctx = static_cast<http_server::request_context*>(*con_cls))
      {
        server.release_body(*ctx);
        delete ctx;
        *con_cls = nullptr;
      }
      // The connection's next request has its own time, from now.
      if (auto* entry = connection_of(connection))
      {
        server.deadlines_.arm(entry, clock::steady_now() + server.request_deadline_);
      }
    }

    static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                              enum MHD_ConnectionNotificationCode code) noexcept
    {
      auto& server = *static_cast<http_server*>(cls);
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
        *socket_context = entry;
        server.deadlines_.arm(entry, clock::steady_now() + server.request_deadline_);
        return;
      }
      if (auto* entry = static_cast<http_server::connection_entry*>(*socket_context))
      {
        server.deadlines_.disarm(entry);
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

  http_server::http_server(std::size_t worker_count)
    : worker_count_(worker_count == 0 ? 1 : worker_count), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
  {
    if (wake_fd_ < 0)
    {
      throw std::system_error(errno, std::generic_category(), "[http_server] eventfd");
    }
    set_ports(80, 443);
  }

  http_server::~http_server()
  {
    stop();
    ::close(wake_fd_);
  }

  std::size_t http_server::worker_count_for(std::size_t connection_count, std::size_t max_worker_threads)
  {
    if (connection_count == 1)
    {
      return 1;
    }
    if (max_worker_threads > connection_count)
    {
      console::print(3, "[config] max_worker_threads is larger than max_database_connections, this is not "
                        "recommended\n");
    }
    return max_worker_threads == 0 ? 1 : max_worker_threads;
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

  void http_server::set_max_held_body_bytes(std::size_t bytes)
  {
    max_held_body_bytes_ = bytes;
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

  MHD_Daemon* http_server::start_daemon(std::uint16_t port, bool tls, std::uint16_t& bound_port)
  {
    const int fd = open_listener(port);
    if (fd < 0)
    {
      return nullptr;
    }
    bound_port = local_port(fd);

    unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (tls)
    {
      flags |= MHD_USE_TLS;
    }
    std::vector<MHD_OptionItem> options{
      {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&http_server_access::on_completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&http_server_access::on_connection), this},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(idle_timeout_seconds_), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connection_limit_), nullptr},
    };
    // Behind a proxy every connection comes from the proxy's address.
    if (per_ip_connection_limit_ > 0 && client_ip_header_.empty())
    {
      options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(per_ip_connection_limit_), nullptr});
    }
    if (tls)
    {
      options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(cert_pem_.c_str())});
      options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key_pem_.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &http_server_access::on_access, this,
                                          MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon)
    {
      const int err = errno;
      ::close(fd);
      errno = err == 0 ? EINVAL : err;
    }
    return daemon;
  }

  bool http_server::start()
  {
    if (http_daemon_)
    {
      return true;
    }
    if (tls_enabled_)
    {
      https_daemon_ = start_daemon(https_port_, true, bound_https_port_);
      if (!https_daemon_)
      {
        const int err = errno;
        console::print(1, "Failed to open the HTTPS listener on %s (%i), serving HTTP only\n", https_address_.c_str(),
                       err);
      }
    }

    http_daemon_ = start_daemon(http_port_, false, bound_http_port_);
    if (!http_daemon_)
    {
      const int err = errno;
      if (https_daemon_)
      {
        MHD_stop_daemon(https_daemon_);
        https_daemon_ = nullptr;
      }
      errno = err;
      return false;
    }

    stopping_ = false;
    draining_ = false;
    workers_.reserve(worker_count_ + 1);
    for (std::size_t i = 0; i < worker_count_; ++i)
    {
      workers_.emplace_back([this] { worker_loop(false); });
    }
    if (independent_selector_)
    {
      workers_.emplace_back([this] { worker_loop(true); });
    }
    return true;
  }

  void http_server::poll(int timeout_ms)
  {
    MHD_Daemon* daemons[2] = {http_daemon_, https_daemon_};
    pollfd fds[3]{};
    nfds_t count = 0;
    int timeout = timeout_ms;
    for (MHD_Daemon* daemon : daemons)
    {
      if (!daemon)
      {
        continue;
      }
      const auto* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
      if (!info)
      {
        continue;
      }
      fds[count].fd = info->epoll_fd;
      fds[count].events = POLLIN;
      ++count;
      MHD_UNSIGNED_LONG_LONG wait = 0;
      if (MHD_get_timeout(daemon, &wait) == MHD_YES && wait < static_cast<MHD_UNSIGNED_LONG_LONG>(timeout))
      {
        timeout = static_cast<int>(wait);
      }
    }
    if (deadlines_.head)
    {
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(deadlines_.head->deadline - clock::steady_now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(until.count(), 0, timeout));
    }
    if (count == 0)
    {
      if (timeout > 0)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      }
      return;
    }
    // Workers ring the wake-up channel after resuming a connection with its reply.
    fds[count].fd = wake_fd_;
    fds[count].events = POLLIN;
    ++count;
    ::poll(fds, count, timeout);
    if (fds[count - 1].revents & POLLIN)
    {
      std::uint64_t rings = 0;
      [[maybe_unused]] const auto n = ::read(wake_fd_, &rings, sizeof(rings));
      // Connections resumed from here on ring again; those resumed before are handled by the runs below.
      wake_pending_.exchange(false, std::memory_order_acq_rel);
    }
    for (MHD_Daemon* daemon : daemons)
    {
      if (daemon)
      {
        MHD_run(daemon);
      }
    }
    close_overdue_connections();
  }

  void http_server::close_overdue_connections() noexcept
  {
    const auto now = clock::steady_now();
    while (deadlines_.head && deadlines_.head->deadline <= now)
    {
      // The library sees the end of the socket at its next run and closes the connection.
      auto* entry = deadlines_.head;
      deadlines_.disarm(entry);
      ::shutdown(entry->fd, SHUT_RDWR);
    }
  }

  void http_server::deadline_list::arm(connection_entry* entry, std::chrono::steady_clock::time_point deadline) noexcept
  {
    // Every deadline is a fixed time after its start, so the newest one goes last.
    disarm(entry);
    entry->deadline = deadline;
    entry->armed = true;
    entry->prev = tail;
    entry->next = nullptr;
    (tail ? tail->next : head) = entry;
    tail = entry;
  }

  void http_server::deadline_list::disarm(connection_entry* entry) noexcept
  {
    if (!entry->armed)
    {
      return;
    }
    (entry->prev ? entry->prev->next : head) = entry->next;
    (entry->next ? entry->next->prev : tail) = entry->prev;
    entry->prev = entry->next = nullptr;
    entry->armed = false;
  }

  void http_server::request_queue::push(request_context* ctx) noexcept
  {
    ctx->next = nullptr;
    (tail ? tail->next : head) = ctx;
    tail = ctx;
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
    }
    return ctx;
  }

  void http_server::release_body(request_context& ctx) noexcept
  {
    held_body_bytes_.fetch_sub(ctx.held);
    ctx.held = 0;
    std::string().swap(ctx.request.body);
  }

  void http_server::wake()
  {
    // One ring until poll() takes it: the resumptions before it are all handled by the same run.
    if (wake_pending_.exchange(true, std::memory_order_acq_rel))
    {
      return;
    }
    const std::uint64_t ring = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &ring, sizeof(ring));
  }

  void http_server::enqueue(request_context* ctx) noexcept
  {
    std::condition_variable* wake_up = nullptr;
    {
      std::lock_guard lock(queue_mutex_);
      ctx->sequence = next_sequence_++;
      if (ctx->independent)
      {
        independent_queue_.push(ctx);
        // Its own worker when that waits, else any idle pool worker.
        wake_up = idle_independent_workers_ > 0 ? &independent_cv_ : idle_pool_workers_ > 0 ? &pool_cv_ : nullptr;
      }
      else
      {
        pool_queue_.push(ctx);
        wake_up = &pool_cv_;
      }
    }
    if (wake_up)
    {
      wake_up->notify_one();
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

  void http_server::worker_loop(const bool independent)
  {
    auto& idle = independent ? idle_independent_workers_ : idle_pool_workers_;
    auto& cv = independent ? independent_cv_ : pool_cv_;
    for (;;)
    {
      request_context* ctx = nullptr;
      {
        std::unique_lock lock(queue_mutex_);
        for (;;)
        {
          if (stopping_)
          {
            return;
          }
          if (independent || pool_queue_.empty())
          {
            ctx = independent_queue_.pop();
          }
          else if (independent_queue_.empty() || pool_queue_.head->sequence < independent_queue_.head->sequence)
          {
            ctx = pool_queue_.pop();
          }
          else
          {
            ctx = independent_queue_.pop();
          }
          if (ctx)
          {
            break;
          }
          ++idle;
          cv.wait(lock);
          --idle;
        }
      }
      run_handler(*ctx);
      release_body(*ctx);
      ctx->done = true;
      MHD_resume_connection(ctx->connection);
      wake();
    }
  }

  void http_server::stop()
  {
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
    }
    pool_cv_.notify_all();
    independent_cv_.notify_all();
    for (auto& worker : workers_)
    {
      worker.join();
    }
    workers_.clear();

    // Every suspended connection must be resumed before its daemon stops: accept nothing more, answer what
    // is still queued, and let the daemons take the resumed connections back.
    draining_ = true;
    for (MHD_Daemon* daemon : {https_daemon_, http_daemon_})
    {
      if (daemon)
      {
        const MHD_socket listener = MHD_quiesce_daemon(daemon);
        if (listener != MHD_INVALID_SOCKET)
        {
          ::close(listener);
        }
      }
    }
    for (request_queue* queue : {&pool_queue_, &independent_queue_})
    {
      while (request_context* ctx = queue->pop())
      {
        ctx->response = {};
        ctx->response.status = 503;
        ctx->done = true;
        MHD_resume_connection(ctx->connection);
      }
    }

    for (int pass = 0; pass < 1000 && suspended_.load() > 0; ++pass)
    {
      for (MHD_Daemon* daemon : {https_daemon_, http_daemon_})
      {
        if (daemon)
        {
          MHD_run(daemon);
        }
      }
    }
    for (MHD_Daemon** daemon : {&https_daemon_, &http_daemon_})
    {
      if (*daemon)
      {
        MHD_stop_daemon(*daemon);
        *daemon = nullptr;
      }
    }
  }
}
