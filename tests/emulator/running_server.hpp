#pragma once

#include <string>

#include "emulator/server.hpp"

namespace test
{
  // The front end on a free loopback port serving, as the run function starts it.
  struct running_server
  {
    explicit running_server(bool enable_web_api = true)
      : srv(2, [enable_web_api] {
          emulator::server::options o;
          o.http_port = 0;
          o.https_port = 0;
          o.enable_web_api = enable_web_api;
          return o;
        }())
    {
      started = srv.start();
      srv.http().serve();
    }

    ~running_server()
    {
      srv.http().stop();
    }

    std::string url(const std::string& path) const
    {
      return "http://127.0.0.1:" + std::to_string(const_cast<emulator::server&>(srv).http().bound_http_port()) + path;
    }

    emulator::server srv;
    bool started = false;
  };
}
