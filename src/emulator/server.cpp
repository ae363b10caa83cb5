/*
 * Routes HTTP requests to endpoint handlers by the first two parts of their path. The constructor
 * fills the platforms, start installs three callbacks on the HTTP server, and each callback
 * resolves its path through find_endpoint. The body limit, the choice of lane and the handling
 * itself therefore agree on which endpoint a path means. The callbacks capture the server object,
 * so it has to outlive the HTTP server's threads.
 */
#include "emulator/server.hpp"

#include "emulator/emulator.hpp"
#include "emulator/platforms.hpp"
#include "utils/log.hpp"

namespace emulator
{
  std::uint64_t session_heartbeat = 60;
  std::uint32_t server_version = 19;
  bool disable_tutorial_tips = false;
  std::chrono::system_clock::time_point start_time{};

  namespace
  {
    constexpr std::string_view default_headers = "Keep-Alive: timeout=5, max=100\r\nConnection: Keep-Alive\r\n";

    // "/platform/endpoint/rest..." into its three parts; false when a part is missing.
    bool split_path(std::string_view path, std::string_view& platform, std::string_view& endpoint,
                    std::string_view& rest)
    {
      // "/api/status" gives "api", "status" and an empty rest; "/kwtstmweb/parameter/a.param"
      // gives "a.param" as the rest. "/api" fails for want of a second '/', and "/api/" because
      // its endpoint is empty. The three views point into the caller's path, so they live no
      // longer than it does.
      if (!path.empty() && path.front() == '/')
      {
        path.remove_prefix(1);
      }
      const auto first = path.find('/');
      if (first == std::string_view::npos)
      {
        return false;
      }
      platform = path.substr(0, first);
      path.remove_prefix(first + 1);
      const auto second = path.find('/');
      endpoint = path.substr(0, second);
      rest = second == std::string_view::npos ? std::string_view{} : path.substr(second + 1);
      return !platform.empty() && !endpoint.empty();
    }
  }

  server::server(std::size_t worker_count, const options& opts)
    : options_(opts), http_server_(std::make_unique<utils::http_server>(worker_count, opts.polling_threads))
  {
    platforms_.add("kwtstm", std::make_unique<kwtstm_platform>());
    platforms_.add("kwtstmweb", std::make_unique<kwtstmweb_platform>());
    platforms_.add("api", std::make_unique<api_platform>(opts.enable_web_api));
  }

  server::~server()
  {
    // The callbacks read platforms_ through this, so the HTTP server has to be gone before the
    // platforms are destroyed.
    http_server_.reset();
  }

  bool server::start()
  {
    // All settings and callbacks are in place before the last call opens the listeners, because a
    // request can arrive from then on.
    http_server_->set_ports(options_.http_port, options_.https_port);
    if (!options_.cert_file.empty() && !options_.key_file.empty())
    {
      http_server_->set_tls(options_.cert_file, options_.key_file);
    }
    http_server_->set_client_ip_header(options_.client_ip_header);
    http_server_->set_connection_limits(options_.connections, options_.connections_per_address);
    http_server_->set_header_deadline(options_.header_deadline);
    http_server_->set_body_min_rate(options_.body_min_rate);
    // Each endpoint takes the bodies its requests need; a path without an endpoint, a small one.
    http_server_->set_body_limit([this](const utils::request_params& request) {
      std::string_view platform_name, endpoint_name, rest;
      const auto* endpoint = find_endpoint(request.uri, platform_name, endpoint_name, rest);
      return endpoint ? endpoint->max_body_size() : endpoint_handler::small_body_size;
    });
    http_server_->set_handler(
      [this](const utils::request_params& request, utils::response_params& response) {
        handle_request(request, response);
      });
    // The gate and the files are answered by the polling threads, even while every database worker waits.
    http_server_->set_independent_lane([this](const utils::request_params& request) {
      std::string_view platform_name, endpoint_name, rest;
      const auto* endpoint = find_endpoint(request.uri, platform_name, endpoint_name, rest);
      // A path without an endpoint ends in a plain 404 and needs no database worker either.
      return !endpoint || !endpoint->uses_database();
    });
    return http_server_->start();
  }

  endpoint_handler* server::find_endpoint(std::string_view uri, std::string_view& platform_name,
                                         std::string_view& endpoint_name, std::string_view& rest) const
  {
    if (!split_path(uri, platform_name, endpoint_name, rest))
    {
      return nullptr;
    }
    const auto* platform = platforms_.find(platform_name);
    auto* endpoint = platform ? platform->find(endpoint_name) : nullptr;
    // The assignment inside the condition is intended: a platform that lacks the named endpoint
    // may still offer a fallback. For "/kwtstmweb/img/a.png" the split gives "img" and "a.png"; no
    // endpoint is called "img", so the fallback gets "img/a.png" as its rest. The subtraction is
    // valid because endpoint_name is a view into uri.
    if (!endpoint && platform && (endpoint = platform->fallback()))
    {
      // The path after "/<platform>/", which starts where the endpoint's name does.
      rest = uri.substr(static_cast<std::size_t>(endpoint_name.data() - uri.data()));
    }
    return endpoint;
  }

  void server::handle_request(const utils::request_params& request, utils::response_params& response) const
  {
    response.status = 200;
    // Assigned before the endpoint runs, so endpoints must append their own headers with += or
    // they lose these.
    response.headers = default_headers;

    std::string_view platform_name, endpoint_name, rest;
    auto* endpoint = find_endpoint(request.uri, platform_name, endpoint_name, rest);
    if (!endpoint)
    {
      response.status = 404;
      return;
    }
    // platform_name has matched a registered platform by now, but endpoint_name can be arbitrary
    // request text when a fallback took the path, so it goes through client_text, as the message
    // does.
    const auto fail = [&](const std::string_view what) {
      console::print(1, "[Endpoint %.*s/%s] %s\n", static_cast<int>(platform_name.size()), platform_name.data(),
                     utils::log::client_text(endpoint_name).c_str(),
                     utils::log::client_text(what, utils::log::max_error_text).c_str());
      response.status = 500;
      // The endpoint may have thrown after filling part of its reply, so neither that body nor a
      // chosen file may go out with the 500.
      response.clear_body();
      response.is_file = false;
    };
    try
    {
      endpoint->handle_request(request, response, rest);
    }
    catch (const std::exception& e)
    {
      fail(e.what());
    }
    catch (const account_lookup_failure& e)
    {
      fail(e.reason);
    }
  }
}
