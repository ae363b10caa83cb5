#pragma once

#include <string>
#include <utility>
#include <vector>

// A small blocking HTTP(S) client for tests, on libcurl. Every request gives up after a few seconds.
namespace test_http
{
  struct reply
  {
    long status = 0;        // 0 when no reply arrived
    std::string body;
    std::string headers;    // the raw header block
    std::string error;      // libcurl's text when the transfer failed
  };

  struct request
  {
    std::string url;
    std::string method = "GET";
    std::string body;
    std::vector<std::string> headers; // "Name: value"
    bool chunked = false;             // send the body without Content-Length
    long timeout_ms = 10000;
  };

  reply send(const request& r);
  reply get(const std::string& url);
  reply post(const std::string& url, const std::string& body);

  // A TCP port that was free a moment ago, below the kernel's ephemeral range.
  unsigned short free_port();
}
