// A small HTTP/1.1 load generator: C keep-alive connections, each on its own thread, send requests back to back
// for a fixed time. Prints requests per second and latency percentiles.
//
//   bench_load_client <host> <port> <path> [connections=16] [seconds=10] [method=GET] [body | @file] [variants=1]
//
// "@file" reads the bodies from a file, separated by NUL bytes, in groups of `variants` consecutive bodies:
// connection i takes group i modulo the group count and sends the group's bodies in turn (with two variants that
// set different values, every request changes what is stored).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
  using clock_type = std::chrono::steady_clock;

  int connect_to(const char* host, int port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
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
          char chunk[65536];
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
      char chunk[65536];
      const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0)
      {
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  struct worker_result
  {
    std::vector<double> latencies_us;
    std::size_t errors = 0;
    std::size_t non_2xx = 0;
    std::size_t empty = 0;
  };
}

int main(int argc, char** argv)
{
  if (argc < 4)
  {
    std::fprintf(stderr, "usage: %s host port path [connections] [seconds] [method] [body]\n", argv[0]);
    return 2;
  }
  const char* host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::string path = argv[3];
  const int connections = argc > 4 ? std::atoi(argv[4]) : 16;
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 10;
  const std::string method = argc > 6 ? argv[6] : "GET";
  const std::string body = argc > 7 ? argv[7] : "";
  const std::size_t variants = argc > 8 ? std::max(1, std::atoi(argv[8])) : 1;

  std::vector<std::string> bodies;
  if (!body.empty() && body.front() == '@')
  {
    std::ifstream in(body.substr(1), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    for (std::size_t start = 0; start < all.size();)
    {
      const auto end = std::min(all.find('\0', start), all.size());
      bodies.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (bodies.empty())
    {
      std::fprintf(stderr, "no bodies in %s\n", body.c_str() + 1);
      return 2;
    }
  }
  else
  {
    bodies.push_back(body);
  }
  if (bodies.size() % variants != 0)
  {
    std::fprintf(stderr, "%zu bodies are no whole number of groups of %zu\n", bodies.size(), variants);
    return 2;
  }
  const std::size_t groups = bodies.size() / variants;

  std::vector<std::string> requests;
  for (const auto& b : bodies)
  {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n";
    if (method != "GET")
    {
      request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(b.size()) + "\r\n";
    }
    request += "\r\n" + b;
    requests.push_back(std::move(request));
  }

  std::vector<worker_result> results(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  const auto started = clock_type::now();
  for (int i = 0; i < connections; ++i)
  {
    threads.emplace_back([&, i] {
      auto& r = results[static_cast<std::size_t>(i)];
      const std::size_t group = (static_cast<std::size_t>(i) % groups) * variants;
      std::size_t turn = 0;
      r.latencies_us.reserve(1 << 16);
      int fd = connect_to(host, port);
      std::string buffer;
      while (!stop)
      {
        if (fd < 0)
        {
          ++r.errors;
          fd = connect_to(host, port);
          if (fd < 0)
          {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          continue;
        }
        const auto& request = requests[group + turn];
        turn = (turn + 1) % variants;
        const auto t0 = clock_type::now();
        int status = 0;
        std::size_t length = 0;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !read_response(fd, buffer, status, length))
        {
          ++r.errors;
          ::close(fd);
          buffer.clear();
          fd = connect_to(host, port);
          continue;
        }
        r.latencies_us.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
        if (status < 200 || status >= 300)
        {
          ++r.non_2xx;
        }
        else if (length == 0)
        {
          ++r.empty;
        }
      }
      if (fd >= 0)
      {
        ::close(fd);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads)
  {
    t.join();
  }
  const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();

  std::vector<double> all;
  std::size_t errors = 0, non_2xx = 0, empty = 0;
  for (auto& r : results)
  {
    all.insert(all.end(), r.latencies_us.begin(), r.latencies_us.end());
    errors += r.errors;
    non_2xx += r.non_2xx;
    empty += r.empty;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) {
    if (all.empty())
    {
      return 0.0;
    }
    const auto idx = static_cast<std::size_t>(p / 100.0 * static_cast<double>(all.size() - 1));
    return all[idx];
  };
  std::printf("requests %zu  errors %zu  non-2xx %zu  empty %zu  rps %.0f  p50 %.0fus  p90 %.0fus  p99 %.0fus  "
              "max %.0fus\n",
              all.size(), errors, non_2xx, empty, static_cast<double>(all.size()) / elapsed, pct(50), pct(90), pct(99),
              all.empty() ? 0.0 : all.back());
  return 0;
}
