// A small load generator for the load test: targets driven in turn, in alternating slices, so that each is timed in
// the same minutes as the others (the machine's load and the disk's rate move within minutes). Prints one line per
// target, in the order given.
//
//   bench_load_client [-c connections=16] [-d seconds=10] [-s slice_ms=500] target...
//
// A target is one argument, its words separated by spaces:
//   "http <host> <port> <path> <body | @file> [variants=1]": keep-alive HTTP/1.1 POST requests (GET when the body
//     is empty) back to back on `connections` connections, each on its own thread. "@file" reads the bodies from a
//     file, separated by NUL bytes, in groups of `variants` consecutive bodies (one group an account): connection i
//     takes the groups i, i + connections, i + 2 connections, ... (or group i modulo the group count when there are
//     fewer groups than connections) and sends them in turn, each group's bodies in order (two variants that store
//     different values make every request change what is stored);
//   "exec <program> [args...]": a program that runs its own loop for a slice: it reads "run <ms>" lines and answers
//     each with a line "slice <operations> <elapsed_us>" (bench_sqlite_loop -slices); other lines are skipped.
// Each target runs `seconds` in all: slices of slice_ms in turn, target after target. A slice ends when its time
// is up and every request sent in it is answered; it counts from its start to that point. With one target it runs
// in one piece.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

  int connect_to(const std::string& host, int port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
      ::close(fd);
      return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
  }

  // Reads one response (headers, then Content-Length bytes). False when the connection broke.
  bool read_response(int fd, std::string& buffer, int& status, std::size_t& length)
  {
    char chunk[65536];
    for (;;)
    {
      const auto end = buffer.find("\r\n\r\n");
      if (end != std::string::npos)
      {
        status = std::atoi(buffer.c_str() + 9);
        length = 0;
        std::string head = buffer.substr(0, end);
        for (auto& c : head)
        {
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto cl = head.find("content-length:");
        if (cl != std::string::npos)
        {
          length = std::strtoull(head.c_str() + cl + 15, nullptr, 10);
        }
        const std::size_t total = end + 4 + length;
        while (buffer.size() < total)
        {
          const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
          if (n <= 0)
          {
            return false;
          }
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, total);
        return true;
      }
      const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0)
      {
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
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

  class http_target final : public target
  {
  public:
    http_target(const std::vector<std::string>& words, int connections) : connections_(connections)
    {
      if (words.size() < 5)
      {
        throw std::runtime_error("http takes host, port, path and a body");
      }
      host_ = words[1];
      port_ = std::atoi(words[2].c_str());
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
        std::string request = std::string(post ? "POST " : "GET ") + path + " HTTP/1.1\r\nHost: " + host_ +
                              "\r\nConnection: keep-alive\r\n";
        if (post)
        {
          request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(b.size()) + "\r\n";
        }
        request += "\r\n" + b;
        requests_.push_back(std::move(request));
      }
      results_.resize(static_cast<std::size_t>(connections_));
    }

    void start(turn_state& turns, const int index) override
    {
      for (int i = 0; i < connections_; ++i)
      {
        threads_.emplace_back([this, &turns, index, i] { connection(turns, index, i); });
      }
    }

    double run_slice(turn_state& turns, const int index, const std::chrono::milliseconds length) override
    {
      const auto started = clock_type::now();
      {
        std::lock_guard lock(turns.mutex);
        busy_ = connections_;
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
      for (auto& r : results_)
      {
        all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
        errors += r.errors;
        non_2xx += r.non_2xx;
        empty += r.empty;
      }
      std::sort(all.begin(), all.end());
      const auto pct = [&](double p) {
        return all.empty() ? 0.0 : all[static_cast<std::size_t>(p / 100.0 * static_cast<double>(all.size() - 1))];
      };
      std::printf("requests %zu  errors %zu  non-2xx %zu  empty %zu  rps %.0f  p50 %.0fus  p90 %.0fus  p99 %.0fus  "
                  "max %.0fus\n",
                  all.size(), errors, non_2xx, empty,
                  active_seconds > 0 ? static_cast<double>(all.size()) / active_seconds : 0.0, pct(50), pct(90),
                  pct(99), all.empty() ? 0.0 : all.back());
    }

  private:
    struct result
    {
      std::vector<double> latencies_us;
      std::size_t errors = 0;
      std::size_t non_2xx = 0;
      std::size_t empty = 0;
    };

    void connection(turn_state& turns, const int index, const int i)
    {
      auto& r = results_[static_cast<std::size_t>(i)];
      r.latencies_us.reserve(1 << 16);
      // This connection's groups (accounts), sent in turn; each group's bodies in order.
      std::vector<std::size_t> mine;
      for (auto g = static_cast<std::size_t>(i) % groups_; g < groups_; g += static_cast<std::size_t>(connections_))
      {
        mine.push_back(g);
      }
      std::uint64_t sent = 0;
      int fd = -1;
      std::string buffer;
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
        // A connection idle between slices may have been closed by the server: one new connection is no error.
        bool fresh = true;
        for (;;)
        {
          if (fd < 0)
          {
            fd = connect_to(host_, port_);
            if (fd < 0)
            {
              ++r.errors;
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!still_active(turns, index))
              {
                break;
              }
              continue;
            }
          }
          const auto& request =
            requests_[mine[sent % mine.size()] * variants_ + (sent / mine.size()) % variants_];
          const auto t0 = clock_type::now();
          int status = 0;
          std::size_t length = 0;
          if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
              !read_response(fd, buffer, status, length))
          {
            if (!fresh)
            {
              ++r.errors;
            }
            fresh = false;
            ::close(fd);
            fd = -1;
            buffer.clear();
            if (!still_active(turns, index))
            {
              break;
            }
            continue;
          }
          fresh = false;
          ++sent;
          r.latencies_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
          if (status < 200 || status >= 300)
          {
            ++r.non_2xx;
          }
          else if (length == 0)
          {
            ++r.empty;
          }
          if (!still_active(turns, index))
          {
            break;
          }
        }
        std::lock_guard lock(turns.mutex);
        if (--busy_ == 0)
        {
          idle_.notify_all();
        }
      }
      if (fd >= 0)
      {
        ::close(fd);
      }
    }

    static bool still_active(const turn_state& turns, const int index)
    {
      return turns.active.load(std::memory_order_relaxed) == index;
    }

    int connections_;
    std::string host_;
    int port_ = 0;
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
      if (::pipe(to_child) != 0 || ::pipe(from_child) != 0)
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
  int opt;
  while ((opt = ::getopt(argc, argv, "c:d:s:")) != -1)
  {
    switch (opt)
    {
    case 'c': connections = std::max(1, std::atoi(optarg)); break;
    case 'd': seconds = std::max(1, std::atoi(optarg)); break;
    case 's': slice_ms = std::max(10, std::atoi(optarg)); break;
    default:
      std::fprintf(stderr, "usage: %s [-c connections] [-d seconds] [-s slice_ms] target...\n", argv[0]);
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
        targets.push_back(std::make_unique<http_target>(words, connections));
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
