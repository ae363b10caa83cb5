/*
 * Turns a command's result into the HTTP answer of a game endpoint. Before the command runs,
 * stored_reply looks for an earlier answer that still fits the request; afterwards write_reply
 * sends that answer again, encodes a JSON tree, or encodes finished text and may keep it in the
 * store. The body reaches the response either as its own string or as a pointer shared with a
 * store entry.
 */
#include "emulator/game_endpoint.hpp"

#include "utils/log.hpp"

namespace emulator
{
  void log_invalid_request(std::string_view endpoint, const char* reason)
  {
    console::print(1, "[Endpoint %.*s] invalid request: %s\n", static_cast<int>(endpoint.size()), endpoint.data(),
                   reason);
  }

  namespace
  {
    // The view points into the request's JSON, so it must not outlive that object. A missing or
    // non-text id gives an empty view.
    std::string_view msgid_of(const nlohmann::json& request)
    {
      const auto it = request.find("msgid");
      return it != request.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                    : std::string_view();
    }

    bool send_body(std::string_view endpoint, std::string body, utils::response_params& response)
    {
      // An empty body is the sign that encoding failed, so it must not go out as a normal answer.
      if (body.empty())
      {
        console::print(1, "[Endpoint %.*s] failed to encode the reply\n", static_cast<int>(endpoint.size()),
                       endpoint.data());
        response.status = 500;
        response.clear_body();
        return false;
      }
      response.body = std::move(body);
      return true;
    }

    // The reply takes its session layer from the request's outer fields; session is null when the
    // request named no session.
    envelope::encode_options options_of(const envelope::outer& fields, const envelope::key* session)
    {
      envelope::encode_options options;
      options.session_crypto = fields.session_crypto;
      options.session_key = fields.session_key;
      options.session = session;
      return options;
    }
  }

  bool write_reply(std::string_view endpoint, const envelope::key& common, nlohmann::json& reply,
                   const nlohmann::json& request, const envelope::outer& fields, const envelope::key* session,
                   utils::response_params& response)
  {
    // The reply names the message it answers.
    if (!reply.contains("msgid"))
    {
      // An id the command set itself is kept; otherwise the request's value is copied as it is,
      // whatever its JSON type.
      if (const auto it = request.find("msgid"); it != request.end())
      {
        reply["msgid"] = *it;
      }
    }
    return send_body(endpoint, envelope::encode(common, reply, options_of(fields, session)), response);
  }

  bool write_reply(std::string_view endpoint, const envelope::key& common, command_reply& reply,
                   const nlohmann::json& request, const envelope::outer& fields, const envelope::key* session,
                   const std::uint64_t user_id, const std::string_view crypto_key, reply_store& store,
                   const std::shared_ptr<const reply_store::entry>& stored, utils::response_params& response)
  {
    // Tested before the text: a reuse may leave the text empty, and the branch below would then
    // send an empty tree.
    if (reply.reuse && stored)
    {
      // Shared with the store: the entry lives on until this answer is sent, also if the store drops it.
      response.shared_body = std::shared_ptr<const std::string>(stored, &stored->body);
      return true;
    }
    if (reply.text.empty())
    {
      return write_reply(endpoint, common, reply.tree, request, fields, session, response);
    }
    auto body = envelope::encode_text(common, reply.text, options_of(fields, session));
    // Only a session's reply with a source can be matched again later. When encoding failed, the
    // empty body skips the store and send_body answers 500.
    if (!reply.source.empty() && !body.empty() && fields.session_crypto && store.byte_limit() != 0)
    {
      // The answer and the store share the body.
      auto entry = std::make_shared<const reply_store::entry>(
        reply_store::entry{std::string(crypto_key), fields.session_key, std::move(reply.source), std::move(body)});
      // This pointer owns the whole entry but points at its body. It is taken before entry is
      // moved into the store on the next line.
      response.shared_body = std::shared_ptr<const std::string>(entry, &entry->body);
      store.put(user_id, msgid_of(request), std::move(entry));
      return true;
    }
    return send_body(endpoint, std::move(body), response);
  }

  std::shared_ptr<const reply_store::entry> stored_reply(reply_store& store, const std::uint64_t user_id,
                                                         const std::string_view crypto_key,
                                                         const nlohmann::json& request, const envelope::outer& fields)
  {
    if (!fields.session_crypto)
    {
      return nullptr;
    }
    auto entry = store.find(user_id, msgid_of(request));
    // The stored body is already encoded for one session, so both keys must match; after a login
    // that changed the crypto_key, the old entry no longer fits.
    if (!entry || entry->crypto_key != crypto_key || entry->session_key != fields.session_key)
    {
      return nullptr;
    }
    return entry;
  }
}
