// The baseline of the load test: libmicrohttpd alone on 127.0.0.1, answering every request at once on its own
// polling thread with the reply the server gives (status, the two keep-alive headers, the body), until SIGINT or
// SIGTERM. The thread polls with poll(): libmicrohttpd's epoll mode stalls when 128 or more connections are ready
// at once, which made the baseline itself the limit at 256 connections.
//
//   bench_bare_server <port> [status=404] [body | @file]
#include <csignal>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <microhttpd.h>

namespace
{
  struct reply
  {
    unsigned int status;
    std::string body;
  };

  enum MHD_Result answer(void* cls, MHD_Connection* connection, const char*, const char*, const char*,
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
    const auto* r = static_cast<const reply*>(cls);
    MHD_Response* response =
      MHD_create_response_from_buffer(r->body.size(), const_cast<char*>(r->body.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Keep-Alive", "timeout=5, max=100");
    MHD_add_response_header(response, "Connection", "Keep-Alive");
    const auto result = MHD_queue_response(connection, r->status, response);
    MHD_destroy_response(response);
    return result;
  }
}

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s port [status] [body]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  reply r{argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 404u, argc > 3 ? argv[3] : ""};
  if (!r.body.empty() && r.body.front() == '@')
  {
    std::ifstream in(r.body.substr(1), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    r.body = text.str();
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
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD, port, nullptr, nullptr,
                                        &answer, &r, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_TIMEOUT,
                                        5u, MHD_OPTION_END);
  if (!daemon)
  {
    std::fprintf(stderr, "cannot listen on port %u\n", port);
    return 1;
  }
  std::printf("bare server on port %u\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  MHD_stop_daemon(daemon);
  return 0;
}
