#include "emulator/game_endpoint.hpp"

#include "utils/log.hpp"

namespace emulator
{
  void log_invalid_request(std::string_view endpoint, const char* reason)
  {
    console::print(1, "[Endpoint %.*s] invalid request: %s\n", static_cast<int>(endpoint.size()), endpoint.data(),
                   reason);
  }

  bool write_reply(std::string_view endpoint, const envelope::key& common, nlohmann::json& reply,
                   const nlohmann::json& request, const envelope::outer& fields, const envelope::key* session,
                   utils::response_params& response)
  {
    // The reply names the message it answers.
    if (!reply.contains("msgid"))
    {
      if (const auto it = request.find("msgid"); it != request.end())
      {
        reply["msgid"] = *it;
      }
    }

    envelope::encode_options options;
    options.session_crypto = fields.session_crypto;
    options.session_key = fields.session_key;
    options.session = session;
    auto body = envelope::encode(common, reply, options);
    if (body.empty())
    {
      console::print(1, "[Endpoint %.*s] failed to encode the reply\n", static_cast<int>(endpoint.size()),
                     endpoint.data());
      response.status = 500;
      response.body.clear();
      return false;
    }
    response.body = std::move(body);
    return true;
  }
}
