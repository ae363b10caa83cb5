#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/byte_budget.hpp"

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
    // A body kept elsewhere and sent in place of `body` without a copy (a stored reply that several answers
    // share); the response holds it until it is sent.
    std::shared_ptr<const std::string> shared_body;
    std::string file_path; // when is_file

    std::string_view body_view() const
    {
      return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
    void clear_body()
    {
      body.clear();
      shared_body.reset();
    }
  };

  // HTTP and HTTPS listeners on libmicrohttpd, read and answered by several polling threads. Each polling thread
  // runs a daemon per listener in external polling mode and takes its turn at accepting connections, so they are
  // spread evenly; a connection stays with the thread that accepted it. A finished request that uses the database
  // goes to the worker pool with its connection suspended, and the worker resumes the connection with the reply;
  // the requests a thread read in one pass are queued together, and only as many idle workers are woken as there
  // are requests. A request the independent lane picks is answered by its polling thread at once.
  //
  // Limits against clients that hold memory or connections: a body is refused with 413 beyond its request's
  // limit (the body limit selector's, at most max_body_size) and with 503 while the buffers of all bodies
  // together would hold more than max_held_body_bytes (counted as allocated; bodies past 64 KiB hold at most a
  // quarter of it together); a request's headers and body must arrive within request_deadline of the
  // connection's start or of its previous request's end, its headers within header_deadline of the
  // connection's start (the first request) or of its request line (a later one), and its body at
  // body_min_rate bytes a second on average from body_rate_grace after the headers (else the connection is
  // closed); each listener holds at most connection_limit connections over all polling threads, and when it is
  // full the connection that has waited longest without completing its request is closed for the next one;
  // per_ip_connection_limit of them may come from one address (more are closed; not applied behind a proxy,
  // when the client's address comes from a header). An ambiguous framing (Content-Length twice with different
  // values, Content-Length beside Transfer-Encoding, a Transfer-Encoding other than chunked) is refused with 400
  // and the connection closed.
  //
  // Threads. The thread that makes the server owns it: that thread calls the setters, start(), serve() and
  // stop(), and destroys it; none of these may run beside another. Every setter comes before start() (or after
  // stop()): the workers and the polling threads read the settings without a lock. The handler runs on the
  // workers, several at once, and for the independent lane on the polling threads; the lane and body limit
  // selectors run on the polling threads, several at once. The accessors may be called from any thread, but not
  // beside a setter, start() or stop() (held_body_bytes() at any time). Inside, each polling thread owns its
  // connections and their requests; a request queued for the workers belongs to the worker that takes it until it
  // hands the reply back. The worker queue is guarded by a mutex, a listener's per-address counts by its own, and
  // the body budget and the turn to accept are atomic.
  class http_server
  {
  public:
    using handler = std::function<void(const request_params&, response_params&)>;
    using lane_selector = std::function<bool(const request_params&)>;
    // The largest body a request may have, from its method, path and headers (its body is empty yet).
    using body_limit_selector = std::function<std::size_t(const request_params&)>;

    static constexpr std::size_t max_headers = 30;
    static constexpr std::size_t default_max_body_size = 16 * 1024 * 1024;
    static constexpr std::size_t default_max_held_body_bytes = 64 * 1024 * 1024;
    static constexpr unsigned default_connection_limit = 10000;
    static constexpr unsigned default_per_ip_connection_limit = 16;
    static constexpr std::chrono::milliseconds default_request_deadline{10000};
    static constexpr std::chrono::milliseconds default_header_deadline{5000};
    static constexpr unsigned default_idle_timeout_seconds = 5;
    // A body's minimum rate is off in this class until it is set; the server's setting defaults to this.
    static constexpr std::size_t default_body_min_rate = 1024;
    static constexpr std::chrono::milliseconds body_rate_grace{2000};
    // What libmicrohttpd keeps per connection to read a request's line and headers (and a body's next piece)
    // and to write a reply's headers; a request whose line and headers do not fit is answered 414 or 431.
    static constexpr std::size_t connection_memory = 8 * 1024;
    static constexpr std::size_t max_polling_threads = 64;
    // A request of the independent lane with a larger body goes to the workers, so that decoding it cannot hold
    // up the other connections of its polling thread.
    static constexpr std::size_t max_inline_body_size = 64 * 1024;

    // polling_threads: 1 to max_polling_threads (a value outside is brought into that range).
    explicit http_server(std::size_t worker_count, std::size_t polling_threads = 1);
    ~http_server();

    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // The worker count for a pool that lends connection_count connections: for one, as many as the cores (2 to
    // 64), as a worker holds it only while the request is in the database; else max_worker_threads (at least
    // one), with a warning when that exceeds the connections.
    static std::size_t worker_count_for(std::size_t connection_count, std::size_t max_worker_threads,
                                        unsigned cores);
    // The polling threads for the setting: the setting itself, or for 0 a quarter of the cores, from 1 to 8.
    static std::size_t polling_threads_for(std::uint64_t setting, unsigned cores);

    // The settings. Each one is set before start() (or after stop()), which a debug build asserts.

    // Before start(). Port 0 binds a free port (tests); bound_http_port() tells which.
    void set_ports(std::uint16_t http_port, std::uint16_t https_port);
    // Before start(). Reads both PEM files whole; an unreadable file leaves empty text, which makes the HTTPS
    // listener fail.
    void set_tls(const std::string& cert_file, const std::string& key_file);
    // Before start().
    void set_tls_pem(std::string cert_pem, std::string key_pem);
    // Before start(). Header whose value names the client's address (a proxy's), empty for the peer address.
    void set_client_ip_header(std::string name);
    // Before start().
    void set_max_body_size(std::size_t bytes);
    // Before start(). It runs on the polling threads.
    void set_body_limit(body_limit_selector selector);
    // Before start().
    void set_max_held_body_bytes(std::size_t bytes);
    // Before start(). 0 for per_ip turns that limit off.
    void set_connection_limits(unsigned total, unsigned per_ip);
    // Before start().
    void set_request_deadline(std::chrono::milliseconds deadline);
    // Before start(). 0 turns the header deadline off.
    void set_header_deadline(std::chrono::milliseconds deadline);
    // Before start(). Bytes a second; 0 turns the rate off.
    void set_body_min_rate(std::size_t bytes_per_second);
    // Before start().
    void set_idle_timeout(unsigned seconds);
    // Before start(). It runs on the workers, and on the polling threads for the independent lane.
    void set_handler(handler h);
    // Before start(). Requests the selector picks (it runs on the polling thread) never wait for the database:
    // they are run by the polling thread that read them, so they are answered while every pool worker is busy,
    // for example waiting for a stalled database.
    void set_independent_lane(lane_selector selector);

    // Opens the HTTPS listener (when TLS is set; a failure is logged and HTTP goes on), then the HTTP listener,
    // then starts the workers. False when the HTTP listener cannot be opened; errno then tells why. Connections
    // wait in the listen queue until serve().
    bool start();
    // Starts the polling threads: requests are read and answered from here on. After a successful start().
    void serve();
    // Stops accepting and answers new requests with 503, stops the workers once their current requests are done,
    // answers what is still queued with 503, lets the polling threads hand out every reply, then stops them and
    // closes every connection.
    void stop();

    // Any thread, but not beside a setter, start() or stop().
    std::size_t worker_count() const { return worker_count_; }
    std::size_t polling_thread_count() const { return pollers_.size(); }
    // Bytes held by the buffers of the bodies of requests in progress; any thread at any time.
    std::size_t held_body_bytes() const { return held_bodies_.held(); }
    // Passes of the polling threads' loop so far, over all of them: what an idle server spends is its passes.
    std::uint64_t polling_passes() const noexcept;
    bool https_running() const { return listeners_[https].fd >= 0; }
    std::uint16_t bound_http_port() const { return bound_http_port_; }
    std::uint16_t bound_https_port() const { return bound_https_port_; }

  private:
    // Defined in http_server_internal.hpp, which only the server's source files include.
    struct request_context;
    struct connection_entry;
    struct poller;

    enum listener_kind : std::size_t
    {
      http = 0,
      https = 1,
    };

    // Requests waiting for a worker, oldest first; linked through the requests, so queueing never allocates.
    struct request_queue
    {
      request_context* head = nullptr;
      request_context* tail = nullptr;
      std::size_t size = 0;

      bool empty() const { return head == nullptr; }
      void push(request_context* ctx) noexcept;
      void append(request_queue& other) noexcept;
      request_context* pop() noexcept;
    };

    // One listening socket shared by the polling threads.
    struct listener
    {
      static constexpr std::size_t nobody = static_cast<std::size_t>(-1);

      int fd = -1;
      // The polling thread that accepts the next connection; nobody while every thread is at its share.
      std::atomic<std::size_t> turn{0};
      // Open connections per client address, over all polling threads (only with a per-address limit).
      std::mutex addresses_mutex;
      std::unordered_map<std::uint32_t, unsigned> addresses;
    };

    // The listeners (http_server.cpp); on the owning thread.
    bool open_listener_on_pollers(listener_kind kind, std::uint16_t port, std::uint16_t& bound_port);
    void close_listener(listener_kind kind) noexcept;

    // The polling threads (http_server_polling.cpp). start_daemon runs on the owning thread, wake_all on any,
    // the others on the polling thread `p`.
    MHD_Daemon* start_daemon(poller& p, listener_kind kind);
    void poll_loop(poller& p);
    void poll_once(poller& p);
    void wake_all() noexcept;
    // Parks the TLS connections whose handshake's read or write would have blocked in this pass; resumes those
    // whose socket is ready (all of them: while stopping, as the library must not stop with one suspended).
    void park_blocked_handshakes(poller& p) noexcept;
    void resume_parked_handshakes(poller& p, bool all) noexcept;

    // Admission, connection limits and deadlines (http_server_admission.cpp); on the polling thread `p`.
    void accept_one(poller& p, listener_kind kind);
    void pass_turn(poller& from, listener_kind kind) noexcept;
    void connection_opened(poller& p, listener_kind kind, connection_entry& entry, MHD_Connection* connection);
    void connection_closed(poller& p, listener_kind kind, connection_entry& entry) noexcept;
    // The connection began to wait for its next request.
    void connection_waiting(poller& p, connection_entry& entry) noexcept;
    // Closes the connection at the library's next run; it counts as gone from now.
    void close_connection(poller& p, connection_entry& entry) noexcept;
    void take_turn_if_nobody_has_it(poller& p, listener_kind kind) noexcept;
    void close_overdue_connections(poller& p) noexcept;

    // The body's share of the budget is given back and its buffer freed (http_server_request.cpp); by the thread
    // that holds the request.
    void release_body(request_context& ctx) noexcept;

    // Running requests (http_server_dispatch.cpp). hand_to_workers runs on the polling thread `p`, worker_loop on
    // each worker, the others on the thread that holds the request.
    void hand_to_workers(poller& p) noexcept;
    // The request's reply is in its context: resume its connection and wake its polling thread.
    void hand_back(request_context& ctx) noexcept;
    void refuse(request_context& ctx) noexcept;
    void worker_loop();
    void run_handler(request_context& ctx);

    // The callbacks of libmicrohttpd (http_server_internal.hpp).
    friend struct http_server_access;

    // Set before start() and read-only while the server runs (the ports bound, by start()).
    std::size_t worker_count_;
    std::uint16_t http_port_ = 80;
    std::uint16_t https_port_ = 443;
    std::uint16_t bound_http_port_ = 0;
    std::uint16_t bound_https_port_ = 0;
    bool tls_enabled_ = false;
    std::string cert_pem_;
    std::string key_pem_;
    std::string client_ip_header_;
    std::size_t max_body_size_ = default_max_body_size;
    body_limit_selector body_limit_;
    // Its limit is set before start(); what it holds is drawn on by every thread that holds a body.
    byte_budget held_bodies_{default_max_held_body_bytes};
    unsigned connection_limit_ = default_connection_limit;
    unsigned per_ip_connection_limit_ = default_per_ip_connection_limit;
    std::chrono::milliseconds request_deadline_ = default_request_deadline;
    std::chrono::milliseconds header_deadline_ = default_header_deadline;
    std::size_t body_min_rate_ = 0;
    unsigned idle_timeout_seconds_ = default_idle_timeout_seconds;
    handler handler_;
    lane_selector independent_selector_;

    // Opened and closed by the owning thread; used by the polling threads in between.
    listener listeners_[2];
    // Made by the constructor; each is run by its own thread from serve() to stop().
    std::vector<std::unique_ptr<poller>> pollers_;
    // The owning thread's.
    bool started_ = false;
    bool serving_ = false;

    // The workers' queue, and their count of idle ones, guarded by queue_mutex_.
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    request_queue queue_;
    std::size_t idle_workers_ = 0;
    bool stopping_ = false;                 // guarded by queue_mutex_: the workers end, nothing more is queued
    std::atomic<bool> draining_{false};     // accept nothing more, refuse new requests with 503
    std::atomic<bool> finishing_{false};    // the polling threads end once they have handed out every reply
    std::vector<std::thread> workers_;
  };
}
