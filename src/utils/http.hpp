#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Blocking HTTP(S) client calls on libcurl, for the times the server is itself the client of another server.
// Each call uses its own handle on the calling thread, so calls from several threads run at once (libcurl's
// global set-up runs once, before the first handle). Every transfer is bounded: it gives up after
// connect_timeout_ms without a connection and after total_timeout_ms in all. TLS peers are verified.
namespace utils::http
{
  using headers = std::unordered_map<std::string, std::string>;
  // (bytes downloaded so far, total bytes expected, bytes per second); an exception thrown by it aborts the
  // transfer and leaves the call.
  using progress_callback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

  struct result
  {
    std::string body;
    std::int32_t status = 0; // HTTP status of the last response
  };

  inline constexpr long connect_timeout_ms = 10'000;
  inline constexpr long total_timeout_ms = 30'000;
  // POST follows at most this many redirects, and only to https addresses.
  inline constexpr long max_redirects = 3;

  // GET without following redirects. The body when the transfer completed (whatever the status), empty when it
  // failed.
  std::optional<std::string> get_data(const std::string& url, const headers& request_headers = {},
                                      const progress_callback& progress = {});

  // POST of `data` byte for byte; redirects are followed (see max_redirects). Body and status when the transfer
  // completed, empty when it failed (also when a redirect leads elsewhere than to https).
  std::optional<result> post_data(const std::string& url, const std::string& data,
                                  const headers& request_headers = {}, const progress_callback& progress = {});

  // Percent-encoding of a value for a URL's path or query: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX.
  std::string escape(std::string_view value);

  // Test seam: a PEM file of certificates trusted in place of the system's store (empty: the system's store).
  void set_ca_file_for_tests(std::string path);
}
