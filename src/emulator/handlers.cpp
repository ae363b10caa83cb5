/*
 * Holds the parts of request dispatch that do not depend on the user type: the HTTP method check,
 * the dispatcher's log lines and the completion of tree replies. The dispatcher calls
 * complete_reply after a command has run and before the endpoint encodes the tree.
 */
#include "emulator/handlers.hpp"

#include "utils/log.hpp"

namespace emulator
{
  bool allow_methods(const utils::request_params& request, utils::response_params& response,
                     const std::string_view methods)
  {
    for (std::string_view rest = methods; !rest.empty();)
    {
      // For "GET, HEAD" the first pass compares "GET", then drops the comma and the space to leave
      // "HEAD". Without a comma, substr takes all that remains.
      const auto comma = rest.find(',');
      if (rest.substr(0, comma) == request.method)
      {
        return true;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      while (!rest.empty() && rest.front() == ' ')
      {
        rest.remove_prefix(1);
      }
    }
    response.status = 405;
    response.headers += "Allow: ";
    response.headers += methods;
    response.headers += "\r\n";
    return false;
  }

  void log_missing_handler(std::string_view endpoint, std::string_view msgid)
  {
    console::print(1, "[Endpoint %.*s] Missing handler for \"%s\"\n", static_cast<int>(endpoint.size()),
                   endpoint.data(), utils::log::client_text(msgid).c_str());
  }

  void log_session_ended(std::string_view endpoint)
  {
    console::print(1, "[Endpoint %.*s] invalid request: the session ended before its command ran\n",
                   static_cast<int>(endpoint.size()), endpoint.data());
  }

  void log_command_error(const char* what)
  {
    console::print(1, "Error handling command: %s\n",
                   utils::log::client_text(what, utils::log::max_error_text).c_str());
  }

  void complete_reply(nlohmann::json& reply)
  {
    if (!reply.is_object())
    {
      reply = nlohmann::json::object();
    }
    const auto it = reply.find("result");
    // A result that is not text, such as the number 7, is replaced too; the other keys stay.
    if (it == reply.end() || !it->is_string())
    {
      reply["result"] = "NOERR";
      return;
    }
    // An error answers its name alone, whatever the command had put into the reply before.
    if (reply.size() > 1 && it->get_ref<const std::string&>() != "NOERR")
    {
      // Moved out first, because the iterator points into the object that the next line replaces.
      // A "msgid" is dropped here as well, and write_reply adds the request's again.
      auto result = std::move(*it);
      reply = nlohmann::json::object();
      reply["result"] = std::move(result);
    }
  }
}
