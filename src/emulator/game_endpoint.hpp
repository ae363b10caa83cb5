#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/tables/users.hpp"
#include "emulator/envelope.hpp"
#include "emulator/handlers.hpp"
#include "emulator/reply_store.hpp"
#include "utils/config.hpp"

namespace emulator
{
  // Log lines and reply steps of the game endpoints that do not depend on the user type.
  void log_invalid_request(std::string_view endpoint, const char* reason);
  // The reply body under the request's layers; false (and status 500, logged) when encoding failed.
  bool write_reply(std::string_view endpoint, const envelope::key& common, nlohmann::json& reply,
                   const nlohmann::json& request, const envelope::outer& fields, const envelope::key* session,
                   utils::response_params& response);
  // The same for a command's reply: a tree as above, a text as it was written. A reply with a source is kept in
  // `store` for the account; a reuse sends the stored body.
  bool write_reply(std::string_view endpoint, const envelope::key& common, command_reply& reply,
                   const nlohmann::json& request, const envelope::outer& fields, const envelope::key* session,
                   std::uint64_t user_id, std::string_view crypto_key, reply_store& store,
                   const std::shared_ptr<const reply_store::entry>& stored, utils::response_params& response);
  // The stored reply to the request's message for the account under this session, or null.
  std::shared_ptr<const reply_store::entry> stored_reply(reply_store& store, std::uint64_t user_id,
                                                         std::string_view crypto_key, const nlohmann::json& request,
                                                         const envelope::outer& fields);

  // The session a request's outer layer names, as the envelope needs it before the command runs: its account and
  // the key of its data layer.
  using session_ref = database::users::session_ref;

  // What one request of a game endpoint may take: its body as it arrives, and its message once inflated.
  // Decoding a large body draws on envelope::request_budget(): its layers while the request is handled, its
  // message's buffer while it inflates.
  struct request_limits
  {
    std::size_t max_body_size = utils::http_server::default_max_body_size;
    std::size_t max_message_size = envelope::max_message_size;
  };

  // A game endpoint behind the game envelope. With session lookups (the main endpoint) a request whose outer
  // layer says "session_crypto" is resolved to its account, whose crypto_key opens the data layer; the session
  // user itself is read under the account's lock when the command runs. Without them (the gate) such a request
  // is refused. A request that does not decode, whose session is unknown or expired, or that no command answers
  // gets status 200 and an empty body; a missing common key, or a reply that cannot be encoded, status 500; a
  // method other than POST, 405.
  //
  // Its key, callbacks and limits are fixed at construction; it owns the reply store of its accounts (see
  // reply_store), so handle_request runs on any number of workers at once.
  template <class User>
  class envelope_endpoint : public basic_game_endpoint<User>
  {
  public:
    // The account and key of a session, or nothing for an unknown or expired one.
    using session_lookup = std::function<std::optional<session_ref>(const std::string& session_id)>;
    // The session user with its current player as stored now, or nothing when the session ended.
    using user_loader = std::function<std::optional<User>(const std::string& session_id)>;

    envelope_endpoint(std::string name, std::shared_ptr<const envelope::key> common, session_lookup lookup = {},
                      user_loader load = {}, request_limits limits = {})
      : basic_game_endpoint<User>(std::move(name)), common_(std::move(common)), lookup_(std::move(lookup)),
        load_(std::move(load)), limits_(limits), replies_(config::get().reply_store_bytes)
    {
    }

    std::size_t max_body_size() const override
    {
      return limits_.max_body_size;
    }

    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view) override
    {
      if (!allow_methods(request, response, "POST"))
      {
        return;
      }
      if (!common_)
      {
        response.status = 500;
        return;
      }
      // Beside the body, decoding holds its layers: the outer text, then the data and the data's bytes, about
      // one and a half times the body.
      const utils::budget_share layers(envelope::request_budget(), request.body.size() > envelope::unbudgeted_size
                                                                     ? request.body.size() / 2 * 3
                                                                     : 0);
      if (!layers)
      {
        log_invalid_request(this->name(), "too many large requests decode at once");
        return;
      }
      const char* reason = "the request does not decode";
      const auto fields = envelope::decode_outer(*common_, request.body, &reason);
      if (!fields)
      {
        log_invalid_request(this->name(), reason);
        return;
      }

      std::optional<session_ref> account;
      std::shared_ptr<const envelope::key> session;
      if (fields->session_crypto)
      {
        if (!lookup_ || !load_)
        {
          log_invalid_request(this->name(), "no session on this endpoint");
          return;
        }
        account = lookup_(fields->session_key);
        if (account)
        {
          session = envelope::session_cipher(account->crypto_key);
        }
        if (!session)
        {
          log_invalid_request(this->name(), "unknown or expired session");
          return;
        }
      }

      auto data = envelope::decode_data(*fields, session.get(), &reason,
                                        {limits_.max_message_size, &envelope::request_budget()});
      if (!data)
      {
        log_invalid_request(this->name(), reason);
        return;
      }
      command_reply reply;
      std::shared_ptr<const reply_store::entry> stored;
      if (account)
      {
        stored = stored_reply(replies_, account->user_id, account->crypto_key, *data, *fields);
        reply.stored_source = stored ? &stored->source : nullptr;
      }
      const bool answered =
        account ? this->dispatch(*data, account->user_id, [&]() -> std::optional<User> {
          std::optional<User> user;
          try
          {
            user = load_(fields->session_key);
          }
          catch (const std::exception& e)
          {
            // Answered as a failed session lookup is, with status 500.
            throw account_lookup_failure{e.what()};
          }
          // A new login meanwhile gave the account another key: this request's layers no longer fit it.
          if (user && (user->user_id != account->user_id || user->crypto_key != account->crypto_key))
          {
            return std::nullopt;
          }
          return user;
        }, reply)
                : this->dispatch(*data, std::optional<User>{}, reply);
      if (!answered)
      {
        return;
      }
      write_reply(this->name(), *common_, reply, *data, *fields, session.get(), account ? account->user_id : 0,
                  account ? std::string_view(account->crypto_key) : std::string_view(), replies_, stored, response);
    }

  private:
    std::shared_ptr<const envelope::key> common_;
    session_lookup lookup_;
    user_loader load_;
    request_limits limits_;
    reply_store replies_;
  };
}
