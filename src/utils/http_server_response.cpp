// Responses: the callback's reply (a body, a shared body or a file) and the server's own empty replies, handed to
// libmicrohttpd to send.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "utils/http_server_internal.hpp"

namespace utils::http_detail
{
  namespace
  {
    void free_string(void* cls)
    {
      delete static_cast<std::string*>(cls);
    }

    void free_shared_string(void* cls)
    {
      delete static_cast<std::shared_ptr<const std::string>*>(cls);
    }

    void add_header_lines(MHD_Response* response, std::string_view text)
    {
      while (!text.empty())
      {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
        {
          line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
        {
          continue;
        }
        // MHD copies the name and the value; they only need terminating here. Short lines stay on the stack.
        const auto name = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        char buffer[256];
        if (name.size() + value.size() + 2 <= sizeof(buffer))
        {
          std::memcpy(buffer, name.data(), name.size());
          buffer[name.size()] = '\0';
          char* value_text = buffer + name.size() + 1;
          std::memcpy(value_text, value.data(), value.size());
          value_text[value.size()] = '\0';
          MHD_add_response_header(response, buffer, value_text);
        }
        else
        {
          MHD_add_response_header(response, std::string(name).c_str(), std::string(value).c_str());
        }
      }
    }
  }

  enum MHD_Result queue_empty(MHD_Connection* connection, unsigned int status, bool close)
  {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!response)
    {
      return MHD_NO;
    }
    if (close)
    {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    }
    const auto result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  enum MHD_Result queue_reply(MHD_Connection* connection, response_params& reply)
  {
    MHD_Response* response = nullptr;
    if (reply.is_file)
    {
      const int fd = ::open(reply.file_path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st{};
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      {
        if (fd >= 0)
        {
          ::close(fd);
        }
        return queue_empty(connection, MHD_HTTP_NOT_FOUND);
      }
      response = MHD_create_response_from_fd64(static_cast<std::uint64_t>(st.st_size), fd);
      if (!response)
      {
        ::close(fd);
        return MHD_NO;
      }
    }
    else if (reply.body_view().empty())
    {
      response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    }
    else if (reply.shared_body)
    {
      auto* body = new std::shared_ptr<const std::string>(std::move(reply.shared_body));
      response = MHD_create_response_from_buffer_with_free_callback_cls((*body)->size(),
                                                                        const_cast<char*>((*body)->data()),
                                                                        &free_shared_string, body);
      if (!response)
      {
        delete body;
      }
    }
    else
    {
      // The response takes the body over without copying it.
      auto* body = new std::string(std::move(reply.body));
      response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), &free_string,
                                                                        body);
      if (!response)
      {
        delete body;
      }
    }
    if (!response)
    {
      return MHD_NO;
    }
    add_header_lines(response, reply.headers);
    const int status = reply.status >= 100 && reply.status <= 999 ? reply.status : 500;
    const auto result = MHD_queue_response(connection, static_cast<unsigned int>(status), response);
    MHD_destroy_response(response);
    return result;
  }
}
