#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace utils
{
  // One request as the server's request callback sees it.
  struct request_params
  {
    std::string uri;    // path part, e.g. "/kwtstm/main"
    std::string method; // "GET", "POST", ...
    std::string body;   // the whole request body
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order, at most max_headers
    std::vector<std::pair<std::string, std::string>> query;   // query parameters
    std::uint32_t client_ip = 0; // IPv4 in network byte order, 0 when unknown

    // The first header of that name (case-insensitive), or nullptr.
    const std::string* find_header(std::string_view name) const;
  };

  // The reply the callback fills in: a body, or a file to serve.
  struct response_params
  {
    bool is_file = false;
    int status = 200;
    std::string headers; // "Name: value\r\n" lines
    std::string body;
    std::string file_path; // when is_file
  };

  // HTTP and HTTPS listeners on libmicrohttpd in external polling mode. The thread that calls poll() accepts,
  // reads and answers; a finished request goes to the worker pool with its connection suspended, and the worker
  // resumes the connection with the reply.
  class http_server
  {
  public:
    using handler = std::function<void(const request_params&, response_params&)>;

    static constexpr std::size_t max_headers = 30;
    static constexpr std::size_t default_max_body_size = 16 * 1024 * 1024;

    explicit http_server(std::size_t worker_count);
    ~http_server();

    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // The worker count for a pool that lends connection_count connections: one when it lends one, else
    // max_worker_threads (at least one), with a warning when that exceeds the connections.
    static std::size_t worker_count_for(std::size_t connection_count, std::size_t max_worker_threads);

    // Port 0 binds a free port (tests); bound_http_port() tells which.
    void set_ports(std::uint16_t http_port, std::uint16_t https_port);
    // Reads both PEM files whole; an unreadable file leaves empty text, which makes the HTTPS listener fail.
    void set_tls(const std::string& cert_file, const std::string& key_file);
    void set_tls_pem(std::string cert_pem, std::string key_pem);
    // Header whose value names the client's address (a proxy's), empty for the peer address.
    void set_client_ip_header(std::string name);
    void set_max_body_size(std::size_t bytes);
    void set_handler(handler h);

    // Opens the HTTPS listener (when TLS is set; a failure is logged and HTTP goes on), then the HTTP listener,
    // then starts the workers. False when the HTTP listener cannot be opened; errno then tells why.
    bool start();
    // Waits at most timeout_ms for network activity and handles it. Only one thread may poll, and not after stop().
    void poll(int timeout_ms);
    // Ends the wait of a poll() at once; any thread.
    void wake();
    // Stops the workers, answers what is still queued, closes every connection. Call after the last poll().
    void stop();

    std::size_t worker_count() const { return worker_count_; }
    bool https_running() const { return https_daemon_ != nullptr; }
    std::uint16_t bound_http_port() const { return bound_http_port_; }
    std::uint16_t bound_https_port() const { return bound_https_port_; }
    const std::string& http_address() const { return http_address_; }
    const std::string& https_address() const { return https_address_; }

    struct request_context;

  private:
    MHD_Daemon* start_daemon(std::uint16_t port, bool tls, std::uint16_t& bound_port);
    void worker_loop();
    void run_handler(request_context& ctx);
    void enqueue(request_context* ctx);

    friend struct http_server_access;

    std::size_t worker_count_;
    std::uint16_t http_port_ = 80;
    std::uint16_t https_port_ = 443;
    std::uint16_t bound_http_port_ = 0;
    std::uint16_t bound_https_port_ = 0;
    std::string http_address_;
    std::string https_address_;
    bool tls_enabled_ = false;
    std::string cert_pem_;
    std::string key_pem_;
    std::string client_ip_header_;
    std::size_t max_body_size_ = default_max_body_size;
    handler handler_;

    int wake_fd_ = -1; // eventfd: a worker handed a reply back
    std::atomic<bool> wake_pending_{false}; // a ring is in wake_fd_ that poll() has not taken yet
    MHD_Daemon* http_daemon_ = nullptr;
    MHD_Daemon* https_daemon_ = nullptr;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<request_context*> queue_;
    bool stopping_ = false;
    std::atomic<int> suspended_{0};
    std::atomic<bool> draining_{false};
    std::vector<std::thread> workers_;
  };
}
