/*
 * Runs a real HTTP server on a port the system picks, records each request and lets a replaceable
 * function answer it. Requests can arrive while the test reads the list or swaps the function, so
 * mutex_ guards both.
 */
#include "support/fake_http_server.hpp"

#include <stdexcept>

namespace test_http
{
  fake_server::fake_server(responder r)
    : responder_(std::move(r)), server_(std::make_unique<utils::http_server>(2))
  {
    // Port 0 asks the system for a free one; port() reads back the real number.
    server_->set_ports(0, 0);
    server_->set_handler([this](const utils::request_params& request, utils::response_params& response) {
      handle(request, response);
    });
    if (!server_->start())
    {
      throw std::runtime_error("fake_server: cannot listen");
    }
    server_->serve();
  }

  fake_server::~fake_server()
  {
    server_->stop();
  }

  void fake_server::set_responder(responder r)
  {
    std::lock_guard lock(mutex_);
    responder_ = std::move(r);
  }

  std::string fake_server::base_url() const
  {
    return "http://127.0.0.1:" + std::to_string(port());
  }

  std::uint16_t fake_server::port() const
  {
    return server_->bound_http_port();
  }

  std::vector<utils::request_params> fake_server::requests() const
  {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::size_t fake_server::request_count() const
  {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  void fake_server::clear_requests()
  {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

  void fake_server::handle(const utils::request_params& request, utils::response_params& response)
  {
    responder r;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // Copied so that it runs without the lock: a responder may then call requests() or
      // set_responder() without blocking on mutex_.
      r = responder_;
    }
    response.headers.clear();
    if (r)
    {
      r(request, response);
    }
    else
    {
      response.status = 404;
    }
  }

  const std::string* find_query(const utils::request_params& request, const std::string& name)
  {
    for (const auto& [key, value] : request.query)
    {
      if (key == name)
      {
        // Points into request, so it is valid only as long as that object is alive and unchanged.
        return &value;
      }
    }
    return nullptr;
  }
}
