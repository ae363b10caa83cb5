// Floods the running server's front door from loopback addresses while a legitimate client sends requests one
// at a time, each over a new connection, and prints that client's latency and the server's resident memory.
// Every connection goes to 127.0.0.1; the flood's own connections come from addresses of 127.0.0.0/8 (from
// 127.1.0.1 on), and the legitimate client's from 127.0.0.1. Bounded in connections and time; stops by itself.
//
//   bench_flood slow  <http_port> <server_pid> <gate_body> <game_body> [connections=10000] [addresses=1000]
//                     [body_tricklers=200] [seconds=60]
//   bench_flood tls   <https_port> <server_pid> <gate_body> [handshakes=2000] [addresses=200] [seconds=60]
//   bench_flood bombs <http_port> <server_pid> <gate_body> <envelope_key> [bombs=16] [seconds=30]
//   bench_flood partial <https_port> <server_pid> <gate_body> [records=8] [seconds=20]
//
// slow: connections that send a header line every second and never finish their headers, and body tricklers
// that declare a 2 MiB body on the main endpoint and send 256 KiB of it every 0.5 s; each is opened again when
// the server closes it. The legitimate client alternates the gate body and the game body (files holding a
// request body each; of a file of bodies separated by NUL bytes, the first) over HTTP.
// tls: TLS handshakes that stall (nothing sent, garbage, half a ClientHello), opened again when closed; the
// legitimate client sends the gate body over HTTPS, a new TLS connection (and handshake) each time.
// bombs: `bombs` connections send at once, again and again, a request to the main endpoint without a session
// whose data inflates to about 1 GiB (its body just under the main endpoint's 2 MiB); the legitimate client
// sends the gate body.
// partial: `records` connections each send a handshake record's header announcing a 512-byte ClientHello and 96
// bytes of it, then nothing (opened again when closed); the server's CPU time is read over `seconds` without
// them and then over `seconds` with them. No legitimate client runs here.
//
// A legitimate request counts as answered when it gets status 200 and a non-empty body within 10 s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/envelope.hpp"
#include "utils/cryptography.hpp"
#include "utils/string.hpp"

namespace
{
  using clock_type = std::chrono::steady_clock;
  using namespace std::chrono_literals;

  constexpr std::uint32_t target = 0x7f000001; // 127.0.0.1, the only address connected to
  constexpr std::uint32_t flood_base = 0x7f010001; // 127.1.0.1, the first source address of the flood
  constexpr int max_connections = 20000;
  constexpr int max_addresses = 10000;
  constexpr int max_seconds = 300;
  constexpr std::size_t main_body_limit = 2 * 1024 * 1024;

  double ms_since(const clock_type::time_point start)
  {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  }

  std::string read_file(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  sockaddr_in address_of(const std::uint32_t ip, const std::uint16_t port)
  {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);
    return addr;
  }

  // A non-blocking socket from `source` connecting to 127.0.0.1; -1 when it cannot be made.
  int connect_from(const std::uint32_t source, const std::uint16_t port)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
      return -1;
    }
    const auto from = address_of(source, 0);
    const auto to = address_of(target, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS))
    {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The server's resident memory, sampled until stopped.
  class memory_sampler
  {
  public:
    explicit memory_sampler(const int pid) : path_("/proc/" + std::to_string(pid) + "/status")
    {
      before_ = now_kb();
      thread_ = std::thread([this] {
        while (!stop_)
        {
          peak_ = std::max(peak_.load(), now_kb());
          std::this_thread::sleep_for(20ms);
        }
      });
    }
    ~memory_sampler() { finish(); }

    void finish()
    {
      stop_ = true;
      if (thread_.joinable())
      {
        thread_.join();
      }
    }

    void print()
    {
      finish();
      std::printf("  server RSS: before %.1f MB, peak %.1f MB (+%.1f MB), at the end %.1f MB\n", before_ / 1024.0,
                  peak_ / 1024.0, (peak_ - before_) / 1024.0, now_kb() / 1024.0);
    }

    long peak_growth_kb() const { return peak_ - before_; }
    long peak_kb() const { return peak_; }

  private:
    long now_kb() const
    {
      std::ifstream in(path_);
      for (std::string line; std::getline(in, line);)
      {
        if (line.rfind("VmRSS:", 0) == 0)
        {
          return std::atol(line.c_str() + 6);
        }
      }
      return 0;
    }

    std::string path_;
    long before_ = 0;
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  // The CPU time (user and system, all threads) that the process has used so far, in seconds.
  double cpu_seconds(const int pid)
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's name in parentheses, which may hold spaces: state is the 3rd field,
    // utime the 14th and stime the 15th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
      if (i >= 14)
      {
        ticks += std::strtod(field.c_str(), nullptr);
      }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Latencies of one kind of legitimate request.
  struct latencies
  {
    const char* name;
    std::vector<double> ms;
    std::size_t failed = 0;

    // Of the answered requests; without any, longer than any bound.
    double percentile(double p) const
    {
      if (ms.empty())
      {
        return std::numeric_limits<double>::infinity();
      }
      auto sorted = ms;
      std::sort(sorted.begin(), sorted.end());
      return sorted[static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1))];
    }

    void print() const
    {
      std::printf("  %-5s requests %zu  answered %zu  failed %zu  p50 %.1f ms  p90 %.1f ms  p99 %.1f ms  max %.1f ms\n",
                  name, ms.size() + failed, ms.size(), failed, percentile(50), percentile(90), percentile(99),
                  percentile(100));
    }
  };

  // One HTTP request over a new blocking connection from `source`: true when it is answered with 200 and a body
  // within 10 s. `status`, when given, gets the reply's status (0 without one).
  bool plain_request(const std::uint16_t port, const std::string& request, const std::uint32_t source = target,
                     int* status = nullptr)
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto from = address_of(source, 0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const auto to = address_of(target, port);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string got;
    std::size_t total = 0;
    while (ok)
    {
      char chunk[65536];
      const auto n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0)
      {
        ok = false;
        break;
      }
      got.append(chunk, static_cast<std::size_t>(n));
      const auto end = got.find("\r\n\r\n");
      if (end == std::string::npos)
      {
        continue;
      }
      if (total == 0)
      {
        if (status)
        {
          *status = std::atoi(got.c_str() + 9);
        }
        std::string head = got.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto cl = head.find("content-length:");
        ok = head.rfind("http/1.1 200", 0) == 0 && cl != std::string::npos &&
             std::strtoull(head.c_str() + cl + 15, nullptr, 10) > 0;
        total = ok ? end + 4 + std::strtoull(head.c_str() + cl + 15, nullptr, 10) : 0;
      }
      if (ok && got.size() >= total)
      {
        break;
      }
    }
    ::close(fd);
    return ok;
  }

  std::string post_request(const char* path, const std::string& body)
  {
    return std::string("POST ") + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }

  size_t keep_body(char* data, size_t size, size_t count, void* out)
  {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  // One HTTPS request over a new TLS connection.
  bool tls_request(const std::uint16_t port, const std::string& body)
  {
    CURL* curl = curl_easy_init();
    std::string got;
    const auto url = "https://127.0.0.1:" + std::to_string(port) + "/kwtstm/gate";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    long status = 0;
    const bool sent = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return sent && status == 200 && !got.empty();
  }

  // The legitimate client: one request at a time, each over a new connection, every 50 ms, until `stop`.
  template <typename Send>
  void legitimate_client(std::vector<latencies>& kinds, const std::atomic<bool>& stop, Send send)
  {
    for (std::size_t turn = 0; !stop; ++turn)
    {
      auto& kind = kinds[turn % kinds.size()];
      const auto start = clock_type::now();
      if (send(turn % kinds.size()))
      {
        kind.ms.push_back(ms_since(start));
      }
      else
      {
        ++kind.failed;
      }
      std::this_thread::sleep_until(start + 50ms);
    }
  }

  // The flood's connections on one epoll loop: each is opened, fed by its kind's schedule and opened again once
  // the server closes it (or answers it), until the time is up.
  class flood
  {
  public:
    enum kind
    {
      header_trickler, // a header line every second, never the end of the headers
      body_trickler,   // a 2 MiB body on the main endpoint, 256 KiB every 0.5 s
      tls_stall,       // nothing, garbage or half a ClientHello, then silence
      partial_record,  // the header of a 512-byte ClientHello record and 96 bytes of it, then silence
    };

    flood(const std::uint16_t port, const int addresses) : port_(port), addresses_(addresses)
    {
      epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~flood()
    {
      for (auto& c : connections_)
      {
        if (c.fd >= 0)
        {
          ::close(c.fd);
        }
      }
      ::close(epoll_);
    }

    void add(const kind k, const int count)
    {
      for (int i = 0; i < count; ++i)
      {
        connection c;
        c.what = k;
        c.variant = static_cast<int>(connections_.size());
        c.source = flood_base + static_cast<std::uint32_t>(connections_.size() % static_cast<std::size_t>(addresses_));
        connections_.push_back(c);
      }
    }

    // Runs until `until`; opens at most 200 connections per 10 ms while it ramps up.
    void run(const clock_type::time_point until)
    {
      const std::string trickle_head = "POST /kwtstm/main HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: " + std::to_string(main_body_limit) + "\r\n\r\n";
      const std::string piece(256 * 1024, 'b');
      std::vector<epoll_event> events(1024);
      while (clock_type::now() < until)
      {
        const auto now = clock_type::now();
        int opened = 0;
        for (std::size_t i = 0; i < connections_.size(); ++i)
        {
          auto& c = connections_[i];
          if (c.fd < 0)
          {
            if (now >= c.next && opened < 200)
            {
              open(c, i);
              ++opened;
            }
            continue;
          }
          if (c.connected && now >= c.next)
          {
            feed(c, trickle_head, piece);
          }
        }
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
        for (int e = 0; e < n; ++e)
        {
          auto& c = connections_[events[e].data.u64];
          if (events[e].events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP | EPOLLIN))
          {
            char sink[4096];
            const auto got = ::recv(c.fd, sink, sizeof(sink), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN) || (events[e].events & (EPOLLERR | EPOLLHUP)) ||
                (got > 0 && c.what == body_trickler))
            {
              // Closed by the server, or a body trickler answered: open it again shortly.
              ++(got > 0 ? answered_ : closed_);
              drop(c);
              continue;
            }
          }
          if ((events[e].events & EPOLLOUT) && !c.connected)
          {
            c.connected = true;
            c.next = clock_type::now();
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = events[e].data.u64;
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
          }
        }
      }
    }

    void print() const
    {
      std::size_t open_now = 0;
      for (const auto& c : connections_)
      {
        open_now += c.fd >= 0 && c.connected;
      }
      std::printf("  flood: %zu connections from %d addresses: %zu opened, %zu closed by the server, %zu body "
                  "tricklers answered (refused, or their bodies whole), %zu failed to open, %zu open at the end\n",
                  connections_.size(), addresses_, opened_, closed_, answered_, failed_, open_now);
    }

  private:
    struct connection
    {
      int fd = -1;
      kind what = header_trickler;
      int variant = 0;
      std::uint32_t source = 0;
      bool connected = false;
      clock_type::time_point next{};
      std::size_t sent = 0;    // header lines, or body bytes
      std::size_t pending = 0; // bytes of the current piece still to send
    };

    void open(connection& c, const std::size_t index)
    {
      c.fd = connect_from(c.source, port_);
      if (c.fd < 0)
      {
        ++failed_;
        c.next = clock_type::now() + 100ms;
        return;
      }
      ++opened_;
      c.connected = false;
      c.sent = 0;
      c.pending = 0;
      epoll_event ev{};
      ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
      ev.data.u64 = index;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
    }

    void drop(connection& c)
    {
      ::close(c.fd);
      c.fd = -1;
      c.connected = false;
      c.next = clock_type::now() + 10ms;
    }

    // Sends what the socket takes; false (and the connection dropped) when the server has closed it.
    bool send_some(connection& c, const char* data, const std::size_t size, std::size_t& taken)
    {
      const auto n = ::send(c.fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN)
      {
        ++closed_;
        drop(c);
        return false;
      }
      taken = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      return true;
    }

    void feed(connection& c, const std::string& trickle_head, const std::string& piece)
    {
      std::size_t taken = 0;
      const auto now = clock_type::now();
      switch (c.what)
      {
      case header_trickler:
      {
        const auto line = c.sent == 0 ? std::string("POST /kwtstm/main HTTP/1.1\r\n")
                                      : "X-Slow-" + std::to_string(c.sent) + ": waiting\r\n";
        ++c.sent;
        c.next = now + 1s;
        send_some(c, line.data(), line.size(), taken);
        return;
      }
      case body_trickler:
      {
        if (c.sent == 0 && c.pending == 0 && !send_some(c, trickle_head.data(), trickle_head.size(), taken))
        {
          return;
        }
        // A piece every 0.5 s; what the socket did not take of it goes 10 ms later.
        if (c.pending == 0)
        {
          c.pending = std::min(piece.size(), main_body_limit - c.sent);
        }
        if (c.pending == 0)
        {
          c.next = now + 1h; // the whole body is out: the answer is awaited
          return;
        }
        if (!send_some(c, piece.data(), c.pending, taken))
        {
          return;
        }
        c.sent += taken;
        c.pending -= taken;
        c.next = now + (c.pending ? 10ms : 500ms);
        return;
      }
      case tls_stall:
      {
        // Once: a third of them send nothing, a third garbage, a third half a ClientHello.
        if (c.sent++ == 0 && c.variant % 3 == 1)
        {
          std::string garbage(64, '\0');
          std::mt19937 random(static_cast<unsigned>(c.variant));
          for (auto& b : garbage)
          {
            b = static_cast<char>(random());
          }
          send_some(c, garbage.data(), garbage.size(), taken);
        }
        else if (c.sent == 1 && c.variant % 3 == 2)
        {
          // A handshake record that announces 512 bytes of a ClientHello and brings 100 of them.
          std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
          hello.append(89, '\x2a');
          send_some(c, hello.data(), hello.size(), taken);
        }
        c.next = now + 1h;
        return;
      }
      case partial_record:
      {
        if (c.sent++ == 0)
        {
          std::string record("\x16\x03\x01\x02\x00\x01\x00\x01\xfc", 9);
          record.append(96, '\x2a');
          send_some(c, record.data(), record.size(), taken);
        }
        c.next = now + 1h;
        return;
      }
      }
    }

    std::uint16_t port_;
    int addresses_;
    int epoll_ = -1;
    std::vector<connection> connections_;
    std::size_t opened_ = 0;
    std::size_t closed_ = 0;
    std::size_t answered_ = 0;
    std::size_t failed_ = 0;
  };

  // A zlib stream of zeros just larger than `compressed` bytes (about a thousand times that inflated).
  std::string zlib_bomb(const std::size_t compressed)
  {
    z_stream stream{};
    deflateInit(&stream, 9);
    const std::string zeros(1 << 20, '\0');
    std::string out(compressed + (1 << 20), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    while (stream.total_out < compressed)
    {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = static_cast<uInt>(zeros.size());
      deflate(&stream, Z_NO_FLUSH);
    }
    stream.avail_in = 0;
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

  // The body of a main endpoint request without a session whose data is the bomb, just under `limit`.
  std::string bomb_body(const emulator::envelope::key& common, const std::size_t limit)
  {
    // base64 twice (4/3 each) and the line breaks of the outer one (2 per 76).
    const auto compressed = static_cast<std::size_t>(static_cast<double>(limit) / (16.0 / 9.0 * 78.0 / 76.0)) - 4096;
    const auto data = utils::cryptography::base64::encode(zlib_bomb(compressed));
    const std::string outer = R"({"compress":true,"data":")" + data + R"(","session_crypto":false,"session_key":""})";
    return utils::string::wrap_lines(utils::cryptography::blowfish::encrypt_base64(common, outer));
  }

  void goal(const std::string& text, const bool holds)
  {
    std::printf("  goal: %-66s %s\n", text.c_str(), holds ? "holds" : "MISSED");
  }

  int bounded(const char* text, const int low, const int high, const char* name)
  {
    const int value = std::atoi(text);
    if (value < low || value > high)
    {
      std::fprintf(stderr, "%s must be from %d to %d\n", name, low, high);
      std::exit(2);
    }
    return value;
  }

  const char* arg(const int argc, char** argv, const int i, const char* fallback)
  {
    return i < argc ? argv[i] : fallback;
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: see bench/flood.cpp\n");
    return 2;
  }
  const std::string what = argv[1];
  const auto port = static_cast<std::uint16_t>(bounded(argv[2], 1, 65535, "port"));
  const int pid = bounded(argv[3], 1, 1 << 30, "server_pid");
  const std::string gate_body = read_file(argv[4]);
  if (gate_body.empty())
  {
    std::fprintf(stderr, "no gate body in %s\n", argv[4]);
    return 2;
  }
  const auto gate_request = post_request("/kwtstm/gate", gate_body);
  std::atomic<bool> stop{false};
  curl_global_init(CURL_GLOBAL_DEFAULT);

  if (what == "slow")
  {
    // The first body of a file of bodies separated by NUL bytes (bench_login's).
    auto game_body = read_file(arg(argc, argv, 5, ""));
    game_body.resize(std::min(game_body.size(), game_body.find('\0')));
    const int connections = bounded(arg(argc, argv, 6, "10000"), 0, max_connections, "connections");
    const int addresses = bounded(arg(argc, argv, 7, "1000"), 1, max_addresses, "addresses");
    const int tricklers = bounded(arg(argc, argv, 8, "200"), 0, 1000, "body_tricklers");
    const int seconds = bounded(arg(argc, argv, 9, "60"), 1, max_seconds, "seconds");
    if (game_body.empty())
    {
      std::fprintf(stderr, "no game body\n");
      return 2;
    }
    const auto game_request = post_request("/kwtstm/main", game_body);
    std::printf("slow: %d connections trickling headers and %d trickling bodies from %d addresses, %d s\n",
                connections, tricklers, addresses, seconds);
    memory_sampler memory(pid);
    flood f(port, addresses);
    f.add(flood::header_trickler, connections);
    f.add(flood::body_trickler, tricklers);
    std::vector<latencies> kinds{{"gate", {}, 0}, {"game", {}, 0}};
    std::thread client([&] {
      // Once the flood has had a few seconds to fill the listener.
      std::this_thread::sleep_for(5s);
      legitimate_client(kinds, stop,
                        [&](std::size_t k) { return plain_request(port, k == 0 ? gate_request : game_request); });
    });
    f.run(clock_type::now() + std::chrono::seconds(seconds));
    stop = true;
    client.join();
    f.print();
    for (const auto& k : kinds)
    {
      k.print();
    }
    memory.print();
    goal("legitimate gate and game requests answered with p99 < 1 s",
         kinds[0].percentile(99) < 1000 && kinds[1].percentile(99) < 1000);
    goal("nothing lost: every legitimate request answered", kinds[0].failed + kinds[1].failed == 0);
    goal("server RSS < 256 MB", memory.peak_kb() < 256 * 1024);
  }
  else if (what == "tls")
  {
    const int handshakes = bounded(arg(argc, argv, 5, "2000"), 0, max_connections, "handshakes");
    const int addresses = bounded(arg(argc, argv, 6, "200"), 1, max_addresses, "addresses");
    const int seconds = bounded(arg(argc, argv, 7, "60"), 1, max_seconds, "seconds");
    std::printf("tls: %d stalled handshakes from %d addresses, %d s\n", handshakes, addresses, seconds);
    memory_sampler memory(pid);
    flood f(port, addresses);
    f.add(flood::tls_stall, handshakes);
    std::vector<latencies> kinds{{"tls", {}, 0}};
    std::thread client([&] {
      std::this_thread::sleep_for(5s);
      legitimate_client(kinds, stop, [&](std::size_t) { return tls_request(port, gate_body); });
    });
    f.run(clock_type::now() + std::chrono::seconds(seconds));
    stop = true;
    client.join();
    f.print();
    kinds[0].print();
    memory.print();
    goal("a new TLS client's request answered with p99 < 200 ms", kinds[0].percentile(99) < 200);
    goal("nothing lost: every TLS request answered", kinds[0].failed == 0);
  }
  else if (what == "bombs")
  {
    const auto common = emulator::envelope::make_key(arg(argc, argv, 5, ""));
    const int bombs = bounded(arg(argc, argv, 6, "16"), 1, 64, "bombs");
    const int seconds = bounded(arg(argc, argv, 7, "30"), 1, max_seconds, "seconds");
    if (!common)
    {
      std::fprintf(stderr, "the envelope key is not base64 of 16 bytes\n");
      return 2;
    }
    const auto body = bomb_body(*common, main_body_limit);
    const auto bomb_request = post_request("/kwtstm/main", body);
    std::printf("bombs: %d at once, each a %zu byte body inflating to about %zu MiB, %d s\n", bombs, body.size(),
                body.size() * 9 / 16 * 1030 / (1 << 20), seconds);
    std::vector<latencies> kinds{{"gate", {}, 0}};
    memory_sampler memory(pid);
    std::thread client([&] {
      legitimate_client(kinds, stop, [&](std::size_t) { return plain_request(port, gate_request); });
    });
    std::vector<std::thread> senders;
    std::atomic<std::size_t> decoded{0}; // 200: read whole, and refused as a request that does not decode
    std::atomic<std::size_t> refused{0}; // 503: no room for the body beside the others
    std::atomic<std::size_t> unanswered{0}; // refused at the headers, closed before the answer was read
    const auto until = clock_type::now() + std::chrono::seconds(seconds);
    for (int i = 0; i < bombs; ++i)
    {
      // From addresses of their own, apart from the legitimate client's.
      senders.emplace_back([&, source = flood_base + static_cast<std::uint32_t>(i)] {
        while (clock_type::now() < until)
        {
          int status = 0;
          plain_request(port, bomb_request, source, &status);
          ++(status == 200 ? decoded : status == 503 ? refused : unanswered);
        }
      });
    }
    for (auto& t : senders)
    {
      t.join();
    }
    stop = true;
    client.join();
    std::printf("  bombs: %zu read whole and refused as undecodable (200), %zu refused for want of room (503), %zu "
                "refused so while their bodies were still being sent (closed before the answer was read)\n",
                decoded.load(), refused.load(), unanswered.load());
    kinds[0].print();
    memory.print();
    goal("RSS grows < 64 MB", memory.peak_growth_kb() < 64 * 1024);
    goal("the gate answered within 100 ms meanwhile", kinds[0].failed == 0 && kinds[0].percentile(100) < 100);
  }
  else if (what == "partial")
  {
    const int records = bounded(arg(argc, argv, 5, "8"), 1, max_connections, "records");
    const int seconds = bounded(arg(argc, argv, 6, "20"), 1, max_seconds, "seconds");
    std::printf("partial: %d connections holding 105 bytes of a 517-byte handshake record, %d s\n", records,
                seconds);
    // Of a core: the CPU time the server used over a window, against the window's length.
    const auto share = [pid](const std::function<void()>& window) {
      const double cpu = cpu_seconds(pid);
      const auto start = clock_type::now();
      window();
      return 100.0 * (cpu_seconds(pid) - cpu) / (ms_since(start) / 1000.0);
    };
    const double idle = share([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
    flood f(port, std::min(records, max_addresses));
    f.add(flood::partial_record, records);
    const double held = share([&] { f.run(clock_type::now() + std::chrono::seconds(seconds)); });
    f.print();
    std::printf("  server CPU: %.1f%% of a core idle, %.1f%% with the records held\n", idle, held);
    goal("the records held cost < 5% of a core", held < 5.0);
  }
  else
  {
    std::fprintf(stderr, "unknown case %s\n", what.c_str());
    return 2;
  }
  curl_global_cleanup();
  return 0;
}
