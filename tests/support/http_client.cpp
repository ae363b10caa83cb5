#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

#include <curl/curl.h>

namespace test_http
{
  namespace
  {
    std::size_t append(char* data, std::size_t size, std::size_t n, void* out)
    {
      static_cast<std::string*>(out)->append(data, size * n);
      return size * n;
    }

    struct upload
    {
      const std::string* body;
      std::size_t offset = 0;
    };

    std::size_t read_body(char* buffer, std::size_t size, std::size_t n, void* cls)
    {
      auto* u = static_cast<upload*>(cls);
      const std::size_t count = std::min(size * n, u->body->size() - u->offset);
      std::memcpy(buffer, u->body->data() + u->offset, count);
      u->offset += count;
      return count;
    }

    struct global_init
    {
      global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    };
  }

  reply send(const request& r)
  {
    static global_init init;
    reply out;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& h : r.headers)
    {
      headers = curl_slist_append(headers, h.c_str());
    }
    upload up{&r.body};
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, r.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    if (r.method == "POST")
    {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      if (r.chunked)
      {
        headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &read_body);
        curl_easy_setopt(curl, CURLOPT_READDATA, &up);
      }
      else
      {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      }
    }
    else if (r.method != "GET")
    {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK)
    {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    }
    else
    {
      out.error = curl_easy_strerror(rc);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
  }

  reply get(const std::string& url)
  {
    request r;
    r.url = url;
    return send(r);
  }

  reply post(const std::string& url, const std::string& body)
  {
    request r;
    r.url = url;
    r.method = "POST";
    r.body = body;
    return send(r);
  }

  unsigned short free_port()
  {
    // Below the kernel's ephemeral range (32768 on), which the tests' own client connections draw their local
    // ports from: a port handed out there could be taken by an outgoing connection before the server binds it.
    constexpr unsigned short first = 20000;
    constexpr unsigned short last = 32767;
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<unsigned short> pick(first, last);
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
      unsigned short port;
      {
        std::lock_guard lock(mutex);
        port = pick(random);
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      addr.sin_port = htons(port);
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      ::close(fd);
      if (bound)
      {
        return port;
      }
    }
    throw std::runtime_error("no free port between 20000 and 32767");
  }
}
