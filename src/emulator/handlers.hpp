#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "database/account_locks.hpp"
#include "database/statement.hpp"
#include "utils/http_server.hpp"
#include "emulator/errors.hpp"
#include "utils/string.hpp"

namespace database::users
{
  struct user;
}

namespace emulator
{
  // A name-to-handler map that owns its handlers.
  template <class T>
  class base_handler
  {
  public:
    T* find(std::string_view name) const
    {
      const auto it = handlers_.find(name);
      return it == handlers_.end() ? nullptr : it->second.get();
    }

    // A second handler under one name is a programming error and ends start-up.
    T& add(std::string name, std::unique_ptr<T> handler)
    {
      auto* raw = handler.get();
      if (!handlers_.emplace(name, std::move(handler)).second)
      {
        throw std::runtime_error("[handlers] duplicate handler " + name);
      }
      return *raw;
    }

    std::size_t size() const { return handlers_.size(); }

  private:
    // FNV-1a lookup, then comparison of the text.
    std::unordered_map<std::string, std::unique_ptr<T>, utils::string::fnv1a_hash, std::equal_to<>> handlers_;
  };

  // One endpoint below a platform, e.g. "main" of "kwtstm". `rest` is the path after the endpoint's name.
  class endpoint_handler
  {
  public:
    virtual ~endpoint_handler() = default;
    virtual void handle_request(const utils::request_params& request, utils::response_params& response,
                                std::string_view rest) = 0;

    // False for an endpoint that never waits for the database: its requests are also served while every
    // database worker is busy.
    virtual bool uses_database() const
    {
      return true;
    }
  };

  // True when the request's method is one of `methods` ("POST", or "GET, HEAD"); otherwise status 405 with an
  // "Allow" header of that list.
  bool allow_methods(const utils::request_params& request, utils::response_params& response,
                     std::string_view methods);

  // One platform: the first path segment, owning its endpoints.
  class platform_handler : public base_handler<endpoint_handler>
  {
  public:
    virtual ~platform_handler() = default;

    // The endpoint for a path whose first segment names no endpoint of the platform, or null. It gets the whole
    // path after the platform as its rest.
    virtual endpoint_handler* fallback() const
    {
      return nullptr;
    }
  };

  // What a command needs of the request's session (get_flags).
  namespace command_flags
  {
    inline constexpr std::uint32_t none = 0;
    inline constexpr std::uint32_t user = 1;           // a session user
    inline constexpr std::uint32_t current_player = 3; // a session user with a current player
  }

  // Base of every game command. User is the account record handed to commands (database::users::user).
  template <class User>
  class basic_command_handler
  {
  public:
    virtual ~basic_command_handler() = default;
    // data: the request's "data" object; user: present when the request carries a valid session.
    virtual nlohmann::json execute(nlohmann::json& data, const std::optional<User>& user) = 0;
    virtual std::uint32_t get_flags() const = 0;
  };

  using command_handler = basic_command_handler<database::users::user>;

  // Commands of one account run one at a time: the mutex of the account's stripe is held around execute.
  using database::account_lock;

  // True when the session meets the command's requirement.
  template <class User>
  bool session_meets(std::uint32_t flags, const std::optional<User>& user)
  {
    if ((flags & command_flags::user) && !user)
    {
      return false;
    }
    if ((flags & 2u) && (!user || !user->current_player))
    {
      return false;
    }
    return true;
  }

  // Log lines of the dispatcher (non-template, so the template stays small).
  void log_missing_handler(std::string_view endpoint, std::string_view msgid);
  void log_command_error(const char* what);

  // Reply completion: a null or non-object reply becomes an object; one without a text "result" gets "NOERR";
  // one whose "result" names an error keeps that key alone.
  void complete_reply(nlohmann::json& reply);

  // A game endpoint ("kwtstm/gate", "kwtstm/main"): its commands by message id and the dispatch around them.
  // The request codec (the game envelope, with the session lookup) is the subclass's handle_request, which
  // decodes the request into its "data" object and session user, calls dispatch and encodes what it returns.
  template <class User>
  class basic_game_endpoint : public endpoint_handler, public base_handler<basic_command_handler<User>>
  {
  public:
    using command = basic_command_handler<User>;

    explicit basic_game_endpoint(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // Runs the command named by data.msgid. The completed reply, or nullopt when nothing is to be sent (no
    // command for the id, or the command threw); both are logged.
    std::optional<nlohmann::json> dispatch(nlohmann::json& data, const std::optional<User>& user) const
    {
      std::string_view msgid;
      if (data.is_object())
      {
        const auto it = data.find("msgid");
        if (it != data.end() && it->is_string())
        {
          msgid = it->template get_ref<const std::string&>();
        }
      }
      command* handler = this->find(msgid);
      if (!handler)
      {
        log_missing_handler(name_, msgid);
        return std::nullopt;
      }
      if (!session_meets(handler->get_flags(), user))
      {
        return make_error_result(error_code::ERR_INVALID_SESSION);
      }
      try
      {
        std::unique_lock<std::mutex> lock;
        if (user)
        {
          lock = std::unique_lock(account_lock(user->user_id));
        }
        auto reply = handler->execute(data, user);
        lock = {};
        complete_reply(reply);
        return reply;
      }
      catch (const database::stored_record_error& e)
      {
        // Nothing was written from the unreadable value; the client is told that its data cannot be served.
        log_command_error(e.what());
        return make_error_result(error_code::ERR_DATABASE);
      }
      catch (const std::exception& e)
      {
        log_command_error(e.what());
        return std::nullopt;
      }
    }

  private:
    std::string name_;
  };
}
