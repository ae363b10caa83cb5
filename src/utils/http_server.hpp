#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  //
  // Limits against clients that hold memory or connections: a body is refused with 413 beyond max_body_size and
  // with 503 while the bodies of all requests together hold max_held_body_bytes; a request's headers and body
  // must arrive within request_deadline of the connection's start or of its previous request's end (else the
  // connection is closed); each listener takes at most connection_limit connections (more wait to be accepted),
  // per_ip_connection_limit of them from one address (more are closed; not applied behind a proxy, when the
  // client's address comes from a header). An
  // ambiguous framing (Content-Length twice with different values, Content-Length beside Transfer-Encoding, a
  // Transfer-Encoding other than chunked) is refused with 400 and the connection closed.
  class http_server
  {
  public:
    using handler = std::function<void(const request_params&, response_params&)>;
    using lane_selector = std::function<bool(const request_params&)>;

    static constexpr std::size_t max_headers = 30;
    static constexpr std::size_t default_max_body_size = 16 * 1024 * 1024;
    static constexpr std::size_t default_max_held_body_bytes = 128 * 1024 * 1024;
    static constexpr unsigned default_connection_limit = 512;
    static constexpr unsigned default_per_ip_connection_limit = 16;
    static constexpr std::chrono::milliseconds default_request_deadline{10000};
    static constexpr unsigned default_idle_timeout_seconds = 5;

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
    void set_max_held_body_bytes(std::size_t bytes);
    // Set before start(). 0 for per_ip turns that limit off.
    void set_connection_limits(unsigned total, unsigned per_ip);
    void set_request_deadline(std::chrono::milliseconds deadline);
    void set_idle_timeout(unsigned seconds);
    void set_handler(handler h);
    // Requests the selector picks (it runs on the polling thread) are also run by a worker of their own, so they
    // are answered while every pool worker is busy, for example waiting for a stalled database. Set before
    // start().
    void set_independent_lane(lane_selector selector);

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
    // Bytes held by the bodies of requests in progress.
    std::size_t held_body_bytes() const { return held_body_bytes_.load(); }
    bool https_running() const { return https_daemon_ != nullptr; }
    std::uint16_t bound_http_port() const { return bound_http_port_; }
    std::uint16_t bound_https_port() const { return bound_https_port_; }
    const std::string& http_address() const { return http_address_; }
    const std::string& https_address() const { return https_address_; }

    struct request_context;
    struct connection_entry;

  private:
    // Requests waiting for a worker, oldest first; linked through the requests, so queueing never allocates.
    struct request_queue
    {
      request_context* head = nullptr;
      request_context* tail = nullptr;

      bool empty() const { return head == nullptr; }
      void push(request_context* ctx) noexcept;
      request_context* pop() noexcept;
    };

    // Connections whose current request is still arriving, in the order of their deadlines.
    struct deadline_list
    {
      connection_entry* head = nullptr;
      connection_entry* tail = nullptr;

      void arm(connection_entry* entry, std::chrono::steady_clock::time_point deadline) noexcept;
      void disarm(connection_entry* entry) noexcept;
    };

    MHD_Daemon* start_daemon(std::uint16_t port, bool tls, std::uint16_t& bound_port);
    void worker_loop(bool independent);
    void run_handler(request_context& ctx);
    void enqueue(request_context* ctx) noexcept;
    void release_body(request_context& ctx) noexcept;
    void close_overdue_connections() noexcept;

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
    std::size_t max_held_body_bytes_ = default_max_held_body_bytes;
    std::atomic<std::size_t> held_body_bytes_{0};
    unsigned connection_limit_ = default_connection_limit;
    unsigned per_ip_connection_limit_ = default_per_ip_connection_limit;
    std::chrono::milliseconds request_deadline_ = default_request_deadline;
    unsigned idle_timeout_seconds_ = default_idle_timeout_seconds;
    handler handler_;
    lane_selector independent_selector_;
    deadline_list deadlines_; // polling thread only

    int wake_fd_ = -1; // eventfd: a worker handed a reply back
    std::atomic<bool> wake_pending_{false}; // a ring is in wake_fd_ that poll() has not taken yet
    MHD_Daemon* http_daemon_ = nullptr;
    MHD_Daemon* https_daemon_ = nullptr;

    // Pool workers take the oldest request of both queues; the independent worker takes independent ones only.
    std::mutex queue_mutex_;
    std::condition_variable pool_cv_;
    std::condition_variable independent_cv_;
    request_queue pool_queue_;
    request_queue independent_queue_;
    std::uint64_t next_sequence_ = 0;
    std::size_t idle_pool_workers_ = 0;
    std::size_t idle_independent_workers_ = 0;
    bool stopping_ = false;
    std::atomic<int> suspended_{0};
    std::atomic<bool> draining_{false};
    std::vector<std::thread> workers_;
  };
}
