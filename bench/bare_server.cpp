// The baseline of the load test: libmicrohttpd alone on 127.0.0.1, answering every request at once on its
// polling threads with a fixed reply (status, the two keep-alive headers, the body), until SIGINT or SIGTERM.
// Several replies can be given: a request for the path "/<n>" gets the n-th (from 0), any other path the first, so
// that one bare server answers each case of the load test with a reply of that case's size. The threads poll with
// poll(): libmicrohttpd's epoll mode stalls when 128 or more connections are ready at once, which made the
// baseline itself the limit at 256 connections.
//
//   bench_bare_server <port> <threads> <status> <body | @file>...
#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <microhttpd.h>

namespace
{
  struct replies
  {
    unsigned int status;
    std::vector<std::string> bodies;
  };

  enum MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char*, const char*,
                         const char*, size_t* upload_data_size, void** con_cls)
  {
    static int first_call_marker;
    if (*con_cls == nullptr)
    {
      *con_cls = &first_call_marker;
      return MHD_YES;
    }
    if (*upload_data_size != 0)
    {
      *upload_data_size = 0;
      return MHD_YES;
    }
    const auto* r = static_cast<const replies*>(cls);
    std::size_t n = 0;
    if (url[0] == '/' && url[1] >= '0' && url[1] <= '9')
    {
      n = std::strtoul(url + 1, nullptr, 10);
    }
    const auto& body = r->bodies[n < r->bodies.size() ? n : 0];
    MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Keep-Alive", "timeout=5, max=100");
    MHD_add_response_header(response, "Connection", "Keep-Alive");
    const auto result = MHD_queue_response(connection, r->status, response);
    MHD_destroy_response(response);
    return result;
  }
}

int main(int argc, char** argv)
{
  if (argc < 5)
  {
    std::fprintf(stderr, "usage: %s port threads status body...\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto threads = static_cast<unsigned int>(std::clamp(std::atoi(argv[2]), 1, 64));
  replies r{static_cast<unsigned int>(std::atoi(argv[3])), {}};
  for (int i = 4; i < argc; ++i)
  {
    std::string body = argv[i];
    if (!body.empty() && body.front() == '@')
    {
      std::ifstream in(body.substr(1), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      body = text.str();
    }
    r.bodies.push_back(std::move(body));
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Loopback only.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* daemon = MHD_start_daemon(
    MHD_USE_POLL_INTERNAL_THREAD, port, nullptr, nullptr, &answer, &r, MHD_OPTION_SOCK_ADDR, &address,
    MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_END);
  if (!daemon)
  {
    std::fprintf(stderr, "cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("bare server on port %u, %u threads\n", port, threads);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  MHD_stop_daemon(daemon);
  return 0;
}
