#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/http_server.hpp"

namespace test_http
{
  // A loopback HTTP server that stands in for an outside service (the Steam Web API, an OpenID provider, the
  // official game server). It records every request and answers through a replaceable responder; without one it
  // answers 404 with an empty body.
  class fake_server
  {
  public:
    using responder = std::function<void(const utils::request_params&, utils::response_params&)>;

    explicit fake_server(responder r = {});
    ~fake_server();

    fake_server(const fake_server&) = delete;
    fake_server& operator=(const fake_server&) = delete;

    void set_responder(responder r);

    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string base_url() const;
    std::uint16_t port() const;

    // Copies of the requests received so far, in arrival order.
    std::vector<utils::request_params> requests() const;
    std::size_t request_count() const;
    void clear_requests();

  private:
    void handle(const utils::request_params& request, utils::response_params& response);

    mutable std::mutex mutex_;
    responder responder_;
    std::vector<utils::request_params> requests_;
    std::unique_ptr<utils::http_server> server_;
  };

  // The value of the first query parameter of that name, or nullptr.
  const std::string* find_query(const utils::request_params& request, const std::string& name);
}
