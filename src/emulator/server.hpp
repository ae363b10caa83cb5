#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "emulator/handlers.hpp"
#include "utils/http_server.hpp"

namespace emulator
{
  // The front end: the platforms "kwtstm", "kwtstmweb" and "api" with their endpoints, behind the HTTP server.
  // Owns both. Built, started and destroyed on the main thread; handle_request runs on the HTTP server's workers,
  // any number at once, over platforms and endpoints that are only read once built.
  class server
  {
  public:
    struct options
    {
      std::uint16_t http_port = 80;
      std::uint16_t https_port = 443;
      std::string cert_file;
      std::string key_file;
      std::string client_ip_header;
      std::uint32_t connections_per_address = utils::http_server::default_per_ip_connection_limit;
      std::uint32_t connections = utils::http_server::default_connection_limit; // per listener
      std::chrono::milliseconds header_deadline = utils::http_server::default_header_deadline;
      std::size_t body_min_rate = utils::http_server::default_body_min_rate;
      bool enable_web_api = true;
      std::size_t polling_threads = 1;
    };

    // worker_count: utils::http_server::worker_count_for applied to the pool.
    server(std::size_t worker_count, const options& opts);
    // The HTTP server goes first (no request runs afterwards), then the platforms with their endpoints.
    ~server();

    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Opens the listeners (HTTPS only when both files are set) and starts the workers. False only when the
    // HTTP listener cannot be opened (errno tells why).
    bool start();

    // The request callback: splits the path into platform, endpoint and rest and hands the request over.
    void handle_request(const utils::request_params& request, utils::response_params& response) const;

    platform_handler* find_platform(std::string_view name) const { return platforms_.find(name); }
    utils::http_server& http() { return *http_server_; }

  private:
    // The endpoint for a path, with the path's parts; null when the path names none.
    endpoint_handler* find_endpoint(std::string_view uri, std::string_view& platform_name,
                                    std::string_view& endpoint_name, std::string_view& rest) const;

    options options_;
    base_handler<platform_handler> platforms_;
    std::unique_ptr<utils::http_server> http_server_;
  };
}
