// A small load generator for the load test: targets driven in turn, in alternating slices, so that each is timed in
// the same minutes as the others (the machine's load and the disk's rate move within minutes). Prints one line per
// target, in the order given.
//
//   bench_load_client [-c connections=16] [-d seconds=10] [-s slice_ms=500] [-t threads=3] target...
//
// A target is one argument, its words separated by spaces:
//   "http <host> <port> <path> <body | @file> [variants=1]": keep-alive HTTP/1.1 POST requests (GET when the body
//     is empty) back to back on `connections` connections, spread over `threads` threads that each run an epoll loop
//     over their share (a thread per connection made the client itself the limit). "@file" reads the bodies from a
//     file, separated by NUL bytes, in groups of `variants` consecutive bodies (one group an account): connection i
//     takes the groups i, i + connections, i + 2 connections, ... (or group i modulo the group count when there are
//     fewer groups than connections) and sends them in turn, each group's bodies in order (two variants that store
//     different values make every request change what is stored);
//   "exec <program> [args...]": a program that runs its own loop for a slice: it reads "run <ms>" lines and answers
//     each with a line "slice <operations> <elapsed_us>" (bench_sqlite_loop -slices); other lines are skipped.
// Each target runs `seconds` in all: slices of slice_ms in turn, target after target. A slice ends when its time
// is up and every request sent in it is answered; it counts from its start to that point. With one target it runs
// in one piece. A target's line ends with the client's own CPU use over its slices ("client_cores"), which shows
// whether the client could have been the limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using clock_type = std::chrono::steady_clock;

  std::vector<std::string> words_of(const std::string& text)
  {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
    {
      words.push_back(w);
    }
    return words;
  }

  // A blocking connect on loopback, then non-blocking for the epoll loop; -1 when it failed.
  int connect_to(const sockaddr_in& addr)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
      return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    {
      ::close(fd);
      return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  double thread_cpu_seconds()
  {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  // Which target runs now: its index, or -1 between slices.
  struct turn_state
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> active{-1}; // written under the mutex, read without it between requests
    bool finished = false;
  };

  class target
  {
  public:
    virtual ~target() = default;
    virtual void start(turn_state& turns, int index) = 0;
    // Runs one slice; the time it took.
    virtual double run_slice(turn_state& turns, int index, std::chrono::milliseconds length) = 0;
    virtual void finish() = 0;
    virtual void print(double active_seconds) = 0;
  };

  // Keep-alive connections driven by a few threads, each an epoll loop over its share of the connections, so that
  // the client costs far less CPU a request than the servers it drives.
  class http_target final : public target
  {
  public:
    http_target(const std::vector<std::string>& words, int connections, int threads)
      : connections_(connections), threads_count_(std::clamp(threads, 1, connections))
    {
      if (words.size() < 5)
      {
        throw std::runtime_error("http takes host, port, path and a body");
      }
      const std::string& host = words[1];
      address_.sin_family = AF_INET;
      address_.sin_port = htons(static_cast<uint16_t>(std::atoi(words[2].c_str())));
      if (::inet_pton(AF_INET, host.c_str(), &address_.sin_addr) != 1)
      {
        throw std::runtime_error("not an IPv4 address: " + host);
      }
      const std::string& path = words[3];
      const std::string& body = words[4];
      variants_ = words.size() > 5 ? static_cast<std::size_t>(std::max(1, std::atoi(words[5].c_str()))) : 1;
      std::vector<std::string> bodies;
      if (!body.empty() && body.front() == '@')
      {
        std::ifstream in(body.substr(1), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        for (std::size_t start = 0; start < all.size();)
        {
          const auto end = std::min(all.find('\0', start), all.size());
          bodies.push_back(all.substr(start, end - start));
          start = end + 1;
        }
        if (bodies.empty())
        {
          throw std::runtime_error("no bodies in " + body.substr(1));
        }
      }
      else
      {
        bodies.push_back(body == "-" ? "" : body);
      }
      if (bodies.size() % variants_ != 0)
      {
        throw std::runtime_error("the bodies are no whole number of groups of " + std::to_string(variants_));
      }
      groups_ = bodies.size() / variants_;
      for (const auto& b : bodies)
      {
        const bool post = !b.empty();
        std::string request = std::string(post ? "POST " : "GET ") + path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: keep-alive\r\n";
        if (post)
        {
          request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(b.size()) + "\r\n";
        }
        request += "\r\n" + b;
        requests_.push_back(std::move(request));
      }
      results_.resize(static_cast<std::size_t>(threads_count_));
    }

    void start(turn_state& turns, const int index) override
    {
      for (int t = 0; t < threads_count_; ++t)
      {
        threads_.emplace_back([this, &turns, index, t] { loop(turns, index, t); });
      }
    }

    double run_slice(turn_state& turns, const int index, const std::chrono::milliseconds length) override
    {
      const auto started = clock_type::now();
      {
        std::lock_guard lock(turns.mutex);
        busy_ = threads_count_;
        turns.active = index;
      }
      turns.changed.notify_all();
      std::this_thread::sleep_for(length);
      std::unique_lock lock(turns.mutex);
      turns.active = -1;
      idle_.wait(lock, [&] { return busy_ == 0; });
      return std::chrono::duration<double>(clock_type::now() - started).count();
    }

    void finish() override
    {
      for (auto& t : threads_)
      {
        t.join();
      }
    }

    void print(const double active_seconds) override
    {
      std::vector<double> all;
      std::size_t errors = 0, non_2xx = 0, empty = 0;
      double cpu = 0;
      for (auto& r : results_)
      {
        all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
        errors += r.errors;
        non_2xx += r.non_2xx;
        empty += r.empty;
        cpu += r.cpu_seconds;
      }
      std::sort(all.begin(), all.end());
      const auto pct = [&](double p) {
        return all.empty() ? 0.0 : all[static_cast<std::size_t>(p / 100.0 * static_cast<double>(all.size() - 1))];
      };
      std::printf("requests %zu  errors %zu  non-2xx %zu  empty %zu  rps %.0f  p50 %.0fus  p90 %.0fus  p99 %.0fus  "
                  "max %.0fus  client_cores %.2f\n",
                  all.size(), errors, non_2xx, empty,
                  active_seconds > 0 ? static_cast<double>(all.size()) / active_seconds : 0.0, pct(50), pct(90),
                  pct(99), all.empty() ? 0.0 : all.back(), active_seconds > 0 ? cpu / active_seconds : 0.0);
    }

  private:
    struct result
    {
      std::vector<double> latencies_us;
      std::size_t errors = 0;
      std::size_t non_2xx = 0;
      std::size_t empty = 0;
      double cpu_seconds = 0; // the thread's CPU time within the slices
    };

    // One keep-alive connection: the request it sends, how far, and the reply read so far.
    struct connection
    {
      std::vector<std::size_t> groups; // its accounts' groups, sent in turn
      std::uint64_t sent = 0;          // requests answered
      int fd = -1;
      bool in_flight = false;
      bool fresh = true;               // no reply yet on this socket: a close is no error
      bool want_write = false;
      const std::string* request = nullptr;
      std::size_t written = 0;
      std::string head;                // the reply's bytes until its headers end
      std::size_t body_left = 0;       // after the headers: body bytes still to come
      bool in_body = false;
      int status = 0;
      std::size_t length = 0;
      clock_type::time_point t0;
    };

    const std::string& next_request(const connection& c) const
    {
      return requests_[c.groups[c.sent % c.groups.size()] * variants_ + (c.sent / c.groups.size()) % variants_];
    }

    void close_connection(const int epoll_fd, connection& c)
    {
      if (c.fd >= 0)
      {
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
      }
      c.want_write = false;
      c.in_body = false;
      c.head.clear();
    }

    // Sends as much of the request as the socket takes; false when the connection broke.
    bool write_some(const int epoll_fd, connection& c, const std::uint32_t id)
    {
      while (c.written < c.request->size())
      {
        const auto n = ::send(c.fd, c.request->data() + c.written, c.request->size() - c.written, MSG_NOSIGNAL);
        if (n < 0)
        {
          if (errno == EAGAIN || errno == EWOULDBLOCK)
          {
            break;
          }
          return false;
        }
        c.written += static_cast<std::size_t>(n);
      }
      const bool want_write = c.written < c.request->size();
      if (want_write != c.want_write)
      {
        epoll_event e{};
        e.events = EPOLLIN | (want_write ? EPOLLOUT : 0u);
        e.data.u32 = id;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &e);
        c.want_write = want_write;
      }
      return true;
    }

    // Starts the connection's next request (a new socket when it has none); false when no socket could be had.
    bool begin(const int epoll_fd, connection& c, const std::uint32_t id, result& r)
    {
      if (c.fd < 0)
      {
        c.fd = connect_to(address_);
        if (c.fd < 0)
        {
          ++r.errors;
          return false;
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = id;
        ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, c.fd, &e);
        c.want_write = false;
      }
      c.request = &next_request(c);
      c.written = 0;
      c.in_body = false;
      c.head.clear();
      c.in_flight = true;
      c.t0 = clock_type::now();
      if (!write_some(epoll_fd, c, id))
      {
        broken(epoll_fd, c, r);
      }
      return true;
    }

    // The connection broke with a request in flight: it is sent again on a new socket. A socket that never
    // answered (one the server closed while it was idle between slices) breaking is no error.
    void broken(const int epoll_fd, connection& c, result& r)
    {
      if (!c.fresh)
      {
        ++r.errors;
      }
      close_connection(epoll_fd, c);
      c.fresh = false;
      c.in_flight = false;
    }

    // Reads what the socket has; returns true when the reply is complete.
    bool read_some(const int epoll_fd, connection& c, result& r, char* chunk, const std::size_t chunk_size)
    {
      for (;;)
      {
        // A body's bytes are counted, not kept: MSG_TRUNC drops them in the kernel without copying them out.
        const auto n = c.in_body ? ::recv(c.fd, nullptr, c.body_left, MSG_TRUNC)
                                 : ::recv(c.fd, chunk, chunk_size, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        {
          broken(epoll_fd, c, r);
          return false;
        }
        if (n < 0)
        {
          return false;
        }
        std::size_t used = static_cast<std::size_t>(n);
        if (!c.in_body)
        {
          const auto scanned = c.head.size();
          c.head.append(chunk, used);
          const auto end = c.head.find("\r\n\r\n", scanned < 3 ? 0 : scanned - 3);
          if (end == std::string::npos)
          {
            continue;
          }
          c.status = std::atoi(c.head.c_str() + 9);
          c.length = 0;
          std::transform(c.head.begin(), c.head.begin() + static_cast<std::ptrdiff_t>(end), c.head.begin(),
                         [](const unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
          const auto cl = c.head.find("content-length:");
          if (cl != std::string::npos && cl < end)
          {
            c.length = std::strtoull(c.head.c_str() + cl + 15, nullptr, 10);
          }
          used = c.head.size() - (end + 4); // body bytes already read
          c.in_body = true;
          c.body_left = c.length;
        }
        c.body_left -= std::min(used, c.body_left);
        if (c.body_left == 0)
        {
          return true;
        }
      }
    }

    void loop(turn_state& turns, const int index, const int t)
    {
      auto& r = results_[static_cast<std::size_t>(t)];
      r.latencies_us.reserve(1 << 18);
      // This thread's connections i = t, t + threads, ...; connection i's groups (accounts) are i, i +
      // connections, ... (or group i modulo the group count when there are fewer groups than connections).
      std::vector<connection> mine;
      for (int i = t; i < connections_; i += threads_count_)
      {
        connection c;
        for (auto g = static_cast<std::size_t>(i) % groups_; g < groups_;
             g += static_cast<std::size_t>(connections_))
        {
          c.groups.push_back(g);
        }
        mine.push_back(std::move(c));
      }
      const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
      std::vector<epoll_event> events(mine.size());
      std::vector<char> chunk(1 << 18);
      for (;;)
      {
        {
          std::unique_lock lock(turns.mutex);
          turns.changed.wait(lock, [&] { return turns.active == index || turns.finished; });
          if (turns.finished)
          {
            break;
          }
        }
        const double cpu_before = thread_cpu_seconds();
        std::size_t in_flight = 0;
        for (std::uint32_t id = 0; id < mine.size(); ++id)
        {
          mine[id].fresh = true;
          if (begin(epoll_fd, mine[id], id, r))
          {
            in_flight += mine[id].in_flight ? 1 : 0;
          }
        }
        bool active = true;
        while (active || in_flight > 0)
        {
          active = still_active(turns, index);
          if (active)
          {
            // Connections that broke (or never connected) start again while the slice runs.
            for (std::uint32_t id = 0; id < mine.size(); ++id)
            {
              if (!mine[id].in_flight && begin(epoll_fd, mine[id], id, r))
              {
                in_flight += mine[id].in_flight ? 1 : 0;
              }
            }
          }
          if (in_flight == 0)
          {
            if (active)
            {
              std::this_thread::sleep_for(std::chrono::milliseconds(1)); // nothing connects: the server is gone
            }
            continue;
          }
          const int n = ::epoll_wait(epoll_fd, events.data(), static_cast<int>(events.size()), 5);
          for (int e = 0; e < n; ++e)
          {
            const auto id = events[static_cast<std::size_t>(e)].data.u32;
            auto& c = mine[id];
            if (!c.in_flight || c.fd < 0)
            {
              continue;
            }
            const auto what = events[static_cast<std::size_t>(e)].events;
            if ((what & EPOLLOUT) && !write_some(epoll_fd, c, id))
            {
              broken(epoll_fd, c, r);
              --in_flight;
              continue;
            }
            if (!(what & (EPOLLIN | EPOLLERR | EPOLLHUP)))
            {
              continue;
            }
            if (!read_some(epoll_fd, c, r, chunk.data(), chunk.size()))
            {
              if (!c.in_flight)
              {
                --in_flight; // broke: begun again below while the slice runs
              }
              continue;
            }
            // A whole reply.
            r.latencies_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - c.t0).count());
            if (c.status < 200 || c.status >= 300)
            {
              ++r.non_2xx;
            }
            else if (c.length == 0)
            {
              ++r.empty;
            }
            ++c.sent;
            c.fresh = false;
            c.in_flight = false;
            --in_flight;
            if (still_active(turns, index))
            {
              begin(epoll_fd, c, id, r);
              in_flight += c.in_flight ? 1 : 0;
            }
          }
        }
        r.cpu_seconds += thread_cpu_seconds() - cpu_before;
        std::lock_guard lock(turns.mutex);
        if (--busy_ == 0)
        {
          idle_.notify_all();
        }
      }
      for (auto& c : mine)
      {
        close_connection(epoll_fd, c);
      }
      ::close(epoll_fd);
    }

    static bool still_active(const turn_state& turns, const int index)
    {
      return turns.active.load(std::memory_order_relaxed) == index;
    }

    int connections_;
    int threads_count_;
    sockaddr_in address_{};
    std::size_t variants_ = 1;
    std::size_t groups_ = 0;
    std::vector<std::string> requests_;
    std::vector<result> results_;
    std::vector<std::thread> threads_;
    int busy_ = 0;
    std::condition_variable idle_;
  };

  class exec_target final : public target
  {
  public:
    explicit exec_target(const std::vector<std::string>& words)
    {
      if (words.size() < 2)
      {
        throw std::runtime_error("exec takes a program");
      }
      program_ = words[1];
      int to_child[2], from_child[2];
      // Close-on-exec: a later child must not hold this one's pipe open, or this one never reads its end.
      if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      {
        throw std::runtime_error("no pipe");
      }
      pid_ = ::fork();
      if (pid_ == 0)
      {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        std::vector<char*> argv;
        for (std::size_t i = 1; i < words.size(); ++i)
        {
          argv.push_back(const_cast<char*>(words[i].c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
      }
      ::close(to_child[0]);
      ::close(from_child[1]);
      to_ = ::fdopen(to_child[1], "w");
      from_ = ::fdopen(from_child[0], "r");
    }

    void start(turn_state&, int) override {}

    double run_slice(turn_state&, int, const std::chrono::milliseconds length) override
    {
      std::fprintf(to_, "run %lld\n", static_cast<long long>(length.count()));
      std::fflush(to_);
      // Other lines (the program's log) are skipped.
      unsigned long long count = 0;
      double elapsed_us = 0;
      char line[512];
      do
      {
        if (!std::fgets(line, sizeof(line), from_))
        {
          std::fprintf(stderr, "bench_load_client: %s ended before its slice\n", program_.c_str());
          std::_Exit(1);
        }
      } while (std::sscanf(line, "slice %llu %lf", &count, &elapsed_us) != 2);
      operations_ += count;
      return elapsed_us / 1e6;
    }

    void finish() override
    {
      std::fclose(to_);
      std::fclose(from_);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }

    void print(const double active_seconds) override
    {
      std::printf("requests %llu  rps %.0f  mean %.0fus\n", operations_,
                  active_seconds > 0 ? static_cast<double>(operations_) / active_seconds : 0.0,
                  operations_ ? active_seconds * 1e6 / static_cast<double>(operations_) : 0.0);
    }

  private:
    std::string program_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    unsigned long long operations_ = 0;
  };
}

int main(int argc, char** argv)
{
  int connections = 16;
  int seconds = 10;
  int slice_ms = 500;
  int threads = 3;
  int opt;
  while ((opt = ::getopt(argc, argv, "c:d:s:t:")) != -1)
  {
    switch (opt)
    {
    case 'c': connections = std::max(1, std::atoi(optarg)); break;
    case 'd': seconds = std::max(1, std::atoi(optarg)); break;
    case 's': slice_ms = std::max(10, std::atoi(optarg)); break;
    case 't': threads = std::clamp(std::atoi(optarg), 1, 64); break;
    default:
      std::fprintf(stderr, "usage: %s [-c connections] [-d seconds] [-s slice_ms] [-t threads] target...\n", argv[0]);
      return 2;
    }
  }
  if (optind >= argc)
  {
    std::fprintf(stderr, "no target\n");
    return 2;
  }
  std::vector<std::unique_ptr<target>> targets;
  try
  {
    for (int i = optind; i < argc; ++i)
    {
      const auto words = words_of(argv[i]);
      if (!words.empty() && words[0] == "http")
      {
        targets.push_back(std::make_unique<http_target>(words, connections, threads));
      }
      else if (!words.empty() && words[0] == "exec")
      {
        targets.push_back(std::make_unique<exec_target>(words));
      }
      else
      {
        std::fprintf(stderr, "a target is \"http ...\" or \"exec ...\": %s\n", argv[i]);
        return 2;
      }
    }

    turn_state turns;
    for (std::size_t t = 0; t < targets.size(); ++t)
    {
      targets[t]->start(turns, static_cast<int>(t));
    }
    const auto total = std::chrono::milliseconds(1000LL * seconds);
    const auto slice = targets.size() == 1 ? total : std::chrono::milliseconds(slice_ms);
    std::vector<double> active(targets.size(), 0.0);
    for (auto done = std::chrono::milliseconds(0); done < total; done += slice)
    {
      const auto length = std::min(slice, total - done);
      for (std::size_t t = 0; t < targets.size(); ++t)
      {
        active[t] += targets[t]->run_slice(turns, static_cast<int>(t), length);
      }
    }
    {
      std::lock_guard lock(turns.mutex);
      turns.finished = true;
    }
    turns.changed.notify_all();
    for (std::size_t t = 0; t < targets.size(); ++t)
    {
      targets[t]->finish();
      targets[t]->print(active[t]);
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "bench_load_client: %s\n", e.what());
    return 1;
  }
  return 0;
}
