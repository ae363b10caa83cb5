#include "utils/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <strings.h>

#include <microhttpd.h>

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
    bool too_large = false;
    bool dispatched = false;
    std::atomic<bool> done{false}; // set by the worker before it resumes the connection
    bool answered = false;          // the resumed connection has been given its reply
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

    enum MHD_Result collect_header(void* cls, enum MHD_ValueKind, const char* key, const char* value)
    {
      auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
      if (headers.size() >= http_server::max_headers)
      {
        return MHD_NO;
      }
      headers.emplace_back(key ? key : "", value ? value : "");
      return MHD_YES;
    }

    enum MHD_Result collect_argument(void* cls, enum MHD_ValueKind, const char* key, const char* value)
    {
      auto& query = *static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
      query.emplace_back(key ? key : "", value ? value : "");
      return MHD_YES;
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

    enum MHD_Result queue_empty(MHD_Connection* connection, unsigned int status)
    {
      MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
      if (!response)
      {
        return MHD_NO;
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
    static enum MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                     const char*, const char* upload_data, std::size_t* upload_data_size,
                                     void** con_cls)
    {
      auto* server = static_cast<http_server*>(cls);
      auto* ctx = static_cast<http_server::request_context*>(*con_cls);

      if (!ctx)
      {
        ctx = new http_server::request_context;
        ctx->server = server;
        ctx->connection = connection;
        ctx->request.uri = url ? url : "";
        ctx->request.method = method ? method : "";
        *con_cls = ctx;

        // Refuse a declared oversized body before reading it.
        if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                             MHD_HTTP_HEADER_CONTENT_LENGTH))
        {
          char* end = nullptr;
          errno = 0;
          const unsigned long long declared = std::strtoull(length, &end, 10);
          if (errno == ERANGE || declared > server->max_body_size_)
          {
            ctx->too_large = true;
            return queue_empty(connection, MHD_HTTP_CONTENT_TOO_LARGE);
          }
          ctx->request.body.reserve(static_cast<std::size_t>(declared));
        }
        return MHD_YES;
      }

      if (*upload_data_size != 0)
      {
        if (!ctx->too_large)
        {
          if (ctx->request.body.size() + *upload_data_size > server->max_body_size_)
          {
            ctx->too_large = true;
            std::string().swap(ctx->request.body);
          }
          else
          {
            ctx->request.body.append(upload_data, *upload_data_size);
          }
        }
        *upload_data_size = 0;
        return MHD_YES;
      }

      if (ctx->done)
      {
        if (!ctx->answered)
        {
          ctx->answered = true;
          server->suspended_.fetch_sub(1);
        }
        return queue_reply(connection, ctx->response);
      }
      if (ctx->too_large)
      {
        return queue_empty(connection, MHD_HTTP_CONTENT_TOO_LARGE);
      }
      if (ctx->dispatched)
      {
        return MHD_YES;
      }

      if (server->draining_.load())
      {
        return queue_empty(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
      }

      auto& request = ctx->request;
      request.headers.reserve(std::min<std::size_t>(
        static_cast<std::size_t>(std::max(MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr), 0)),
        http_server::max_headers));
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &request.headers);
      if (const int arguments = MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, nullptr, nullptr);
          arguments > 0)
      {
        request.query.reserve(static_cast<std::size_t>(arguments));
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_argument, &request.query);
      }
      bool from_header = false;
      if (!server->client_ip_header_.empty())
      {
        if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                            server->client_ip_header_.c_str()))
        {
          from_header = parse_ipv4(value, request.client_ip);
        }
      }
      if (!from_header)
      {
        request.client_ip = peer_ipv4(connection);
      }

      ctx->dispatched = true;
      server->suspended_.fetch_add(1);
      MHD_suspend_connection(connection);
      server->enqueue(ctx);
      return MHD_YES;
    }

    static void on_completed(void*, MHD_Connection*, void** con_cls, enum MHD_RequestTerminationCode)
    {
      delete static_cast<http_server::request_context*>(*con_cls);
      *con_cls = nullptr;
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
    MHD_Daemon* daemon = nullptr;
    if (tls)
    {
      daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &http_server_access::on_access, this,
                                MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_HTTPS_MEM_CERT, cert_pem_.c_str(),
                                MHD_OPTION_HTTPS_MEM_KEY, key_pem_.c_str(), MHD_OPTION_NOTIFY_COMPLETED,
                                &http_server_access::on_completed, this, MHD_OPTION_CONNECTION_TIMEOUT, 5u,
                                MHD_OPTION_END);
    }
    else
    {
      daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &http_server_access::on_access, this,
                                MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_NOTIFY_COMPLETED,
                                &http_server_access::on_completed, this, MHD_OPTION_CONNECTION_TIMEOUT, 5u,
                                MHD_OPTION_END);
    }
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
    workers_.reserve(worker_count_);
    for (std::size_t i = 0; i < worker_count_; ++i)
    {
      workers_.emplace_back([this] { worker_loop(); });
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

  void http_server::enqueue(request_context* ctx)
  {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(ctx);
    }
    queue_cv_.notify_one();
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
        queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
        {
          return;
        }
        ctx = queue_.front();
        queue_.pop_front();
      }
      run_handler(*ctx);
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
    queue_cv_.notify_all();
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
    for (request_context* ctx : queue_)
    {
      ctx->response = {};
      ctx->response.status = 503;
      ctx->done = true;
      MHD_resume_connection(ctx->connection);
    }
    queue_.clear();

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
