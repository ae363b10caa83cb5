// Request reading: a request's headers, query and client address copied for the callback, its framing checked,
// and its body taken piece by piece within its limit and the budget that all bodies share.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>

#include "utils/clock.hpp"
#include "utils/http_server_internal.hpp"
#include "utils/log.hpp"

namespace utils
{
  using http_detail::equals_ignore_case;
  using http_detail::peer_ipv4;
  using http_detail::queue_empty;
  using http_detail::queue_reply;
  using http_detail::trim;

  namespace
  {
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
  }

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

  void http_server::release_body(request_context& ctx) noexcept
  {
    held_bodies_.give_back(ctx.held);
    ctx.held = 0;
    std::string().swap(ctx.request.body);
  }

  // An exception that gets here drops the request (the library closes the connection).
  enum MHD_Result http_server_access::on_access(void* cls, MHD_Connection* connection, const char* url,
                                                const char* method, const char*, const char* upload_data,
                                                std::size_t* upload_data_size, void** con_cls) noexcept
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

  enum MHD_Result http_server_access::access(poller& p, MHD_Connection* connection, const char* url,
                                             const char* method, const char* upload_data,
                                             std::size_t* upload_data_size, void** con_cls)
  {
    auto& server = *p.server;
    auto* ctx = static_cast<request_context*>(*con_cls);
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
    return dispatch(p, connection, *ctx);
  }

  // A suspended request has its reply, or its connection ended.
  void http_server_access::answered(poller& p, request_context& ctx) noexcept
  {
    if (ctx.suspended)
    {
      ctx.suspended = false;
      --p.suspended;
    }
  }

  // The headers have arrived: the request is set up from them, or refused before its body is read.
  enum MHD_Result http_server_access::begin(poller& p, MHD_Connection* connection, const char* url,
                                            const char* method, void** con_cls)
  {
    auto& server = *p.server;
    auto* ctx = new request_context;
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
  std::size_t http_server_access::held_ceiling(const http_server& server, const std::size_t capacity) noexcept
  {
    const auto limit = server.held_bodies_.limit();
    return capacity > http_server::max_inline_body_size ? limit / 4 : limit;
  }

  // A piece of the body as it arrives. The buffer doubles as needed, up to the declared length and the
  // request's limit; a body over its limit, or one whose buffer would take the buffers of all bodies past
  // their budget, is dropped and its remainder read to nothing before the refusal is answered.
  void http_server_access::take_body(http_server& server, request_context& ctx, const char* data,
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

  void http_server_access::on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                                        enum MHD_RequestTerminationCode) noexcept
  {
    auto& p = *static_cast<poller::slot*>(cls)->owner;
    if (auto* ctx = static_cast<request_context*>(*con_cls))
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
}
