#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "database/account_locks.hpp"
#include "database/statement.hpp"
#include "database/transaction.hpp"
#include "utils/http_server.hpp"
#include "emulator/errors.hpp"
#include "utils/string.hpp"

namespace database::users
{
  struct user;
}

namespace emulator
{
  // A name-to-handler map that owns its handlers. Filled while the server is built, on one thread; afterwards only
  // read, so find may run on any number of threads at once without a lock.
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

  // One endpoint below a platform, e.g. "main" of "kwtstm". `rest` is the path after the endpoint's name. Owned by
  // its platform; handle_request runs on the HTTP server's workers, several requests at once, so what an
  // endpoint keeps across requests is either fixed after construction or guarded by its own lock.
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

    // The largest request body the endpoint takes; a larger one is refused with 413 before it is read.
    virtual std::size_t max_body_size() const
    {
      return small_body_size;
    }
    // What an endpoint takes unless it says otherwise, and what a path without an endpoint takes.
    static constexpr std::size_t small_body_size = 64 * 1024;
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

  // What a command needs of the request's session and where it runs: the flags of its row in the endpoint's
  // command table. The dispatcher answers "ERR_INVALID_SESSION" without what they ask.
  namespace command_flags
  {
    inline constexpr std::uint32_t none = 0;
    inline constexpr std::uint32_t user = 1;           // a session user
    inline constexpr std::uint32_t current_player = 3; // a session user with a current player
    // The command writes nothing: on SQLite it runs on a reader connection, beside the writer.
    inline constexpr std::uint32_t reads_only = 4;
  }

  template <class User>
  class basic_game_endpoint;

  // What a command answers: a tree (most commands), or the JSON text of the whole reply object, written straight
  // from the records by a command whose reply is large (see basic_text_command).
  struct command_reply
  {
    nlohmann::json tree;
    // When not empty: the reply object's text, its "msgid" and "result" included, keys in sorted order.
    std::string text;

    // Reuse of an unchanged reply. A command whose reply is a pure function of the rows it read puts those
    // bytes, as read, into `source`. The endpoint sets `stored_source` to the source of the reply it sent last
    // for the same account, message and session; when the two are equal the command may leave its reply
    // unwritten and set `reuse`, and that reply is sent again. The rows are read every time: only the encoding
    // is saved, never the database's answer.
    std::string source;
    const std::string* stored_source = nullptr;
    bool reuse = false;

    // True (and `reuse` set) when the source equals the stored reply's.
    bool reuse_if_unchanged()
    {
      reuse = stored_source && !source.empty() && *stored_source == source;
      return reuse;
    }
  };

  // Appends the bytes of a value as read to a reply's source (see command_reply::source).
  template <typename T>
  void append_bytes(std::string& source, const T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    source.append(reinterpret_cast<const char*>(&value), sizeof(value));
  }

  // Base of every game command. User is the account record handed to commands (database::users::user).
  // One object per command, owned by its endpoint and shared by all workers: run and execute may run on several
  // threads at once for different accounts (one account's commands run one at a time, under its lock). A command
  // keeps no request's state in its members; what it keeps is fixed at construction or built once under
  // std::call_once.
  template <class User>
  class basic_command_handler
  {
  public:
    virtual ~basic_command_handler() = default;
    // data: the request's whole message, the object of the envelope's data layer ("msgid" included; a typed
    // request skips it); user: present when the request carries a valid session.
    virtual nlohmann::json execute(nlohmann::json& data, const std::optional<User>& user) = 0;
    // The command's flags (command_flags): those of its table row, set when the endpoint adds the row. A command
    // made outside a table (a test's) overrides this.
    virtual std::uint32_t get_flags() const
    {
      return flags_;
    }

    // The reply as the dispatcher takes it; the tree of execute unless the command writes text.
    virtual void run(nlohmann::json& data, const std::optional<User>& user, command_reply& reply)
    {
      reply.tree = execute(data, user);
    }

  private:
    friend class basic_game_endpoint<User>;
    std::uint32_t flags_ = command_flags::none;
  };

  // Base of the commands that write their reply as JSON text (utils::json::writer) straight from the records.
  // `msgid` is the request's message id, which the text must carry.
  template <class User>
  class basic_text_command : public basic_command_handler<User>
  {
  public:
    virtual void write(nlohmann::json& data, const std::optional<User>& user, std::string_view msgid,
                       command_reply& reply) = 0;

    void run(nlohmann::json& data, const std::optional<User>& user, command_reply& reply) final
    {
      const auto it = data.find("msgid");
      write(data, user, it != data.end() && it->is_string() ? it->template get_ref<const std::string&>() : "",
            reply);
    }

    // The dispatcher runs such a command through run; its reply has no tree.
    nlohmann::json execute(nlohmann::json&, const std::optional<User>&) final
    {
      throw std::logic_error("[handlers] a text command has no tree reply");
    }
  };

  using text_command = basic_text_command<database::users::user>;

  using command_handler = basic_command_handler<database::users::user>;

// Declares a game command of a family header: its execute() goes in the family's .cpp; its message id and flags
// are its row in the endpoint's command table (emulator/kwt.cpp).
#define QBX_COMMAND(name)                                                                                        \
  class name final : public command_handler                                                                     \
  {                                                                                                              \
  public:                                                                                                        \
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;   \
  };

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
  void log_session_ended(std::string_view endpoint);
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

    using base_handler<command>::add;
    // Adds the command of a table row under its message id, with the row's flags.
    command& add(const std::string_view id, const std::uint32_t flags, std::unique_ptr<command> handler)
    {
      handler->flags_ = flags;
      return add(std::string(id), std::move(handler));
    }

    const std::string& name() const { return name_; }

    // Runs the command named by data.msgid for a request whose user is at hand: none (no session), or a record
    // the caller read (tests). The completed reply, or nullopt when nothing is to be sent (no command for the
    // id, or the command threw); both are logged. A text reply is parsed into a tree.
    std::optional<nlohmann::json> dispatch(nlohmann::json& data, const std::optional<User>& user) const
    {
      command_reply reply;
      if (!dispatch(data, user, reply))
      {
        return std::nullopt;
      }
      if (reply.text.empty())
      {
        return std::move(reply.tree);
      }
      return nlohmann::json::parse(reply.text);
    }

    // The same into `reply` (whose stored_source the caller may have set); false when nothing is to be sent.
    // A tree reply is completed; a text reply (or a reuse) is sent as the command wrote it.
    bool dispatch(nlohmann::json& data, const std::optional<User>& user, command_reply& reply) const
    {
      return dispatch(data, user ? user->user_id : 0, [&] { return user; }, reply);
    }

    // For a request of the session of account user_id (0: no session): the account's lock is taken first, then
    // `load` reads the session user and its current player as the previous command of the account left them,
    // inside the endpoint's database scope (run_in_database). False, as above, also when `load` finds the
    // session gone meanwhile.
    template <class Load>
    bool dispatch(nlohmann::json& data, const std::uint64_t user_id, Load&& load, command_reply& reply) const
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
        return false;
      }
      try
      {
        std::unique_lock<std::mutex> lock;
        if (user_id != 0)
        {
          lock = std::unique_lock(account_lock(user_id));
        }
        return run_in_database(*handler, [&]() -> bool {
          const std::optional<User> user = load();
          if (user_id != 0 && !user)
          {
            log_session_ended(name_);
            return false;
          }
          if (!session_meets(handler->get_flags(), user))
          {
            reply.tree = make_error_result(error_code::ERR_INVALID_SESSION);
            return true;
          }
          try
          {
            run_command(*handler, data, user, reply);
          }
          catch (const database::stored_record_error& e)
          {
            // Nothing was written from the unreadable value; the client is told that its data cannot be served.
            log_command_error(e.what());
            reply = command_reply{};
            reply.tree = make_error_result(error_code::ERR_DATABASE);
            return true;
          }
          if (reply.text.empty() && !reply.reuse)
          {
            complete_reply(reply.tree);
          }
          return true;
        });
      }
      catch (const std::exception& e)
      {
        log_command_error(e.what());
        return false;
      }
    }

  protected:
    // The database scope of one command: the user's load and the command run inside `body`, which tells whether
    // a reply is to be sent. Runs it as it is by default; an endpoint whose commands share one transaction per
    // request opens it here. An exception ends the request without a reply.
    virtual bool run_in_database(const command& handler, const std::function<bool()>& body) const
    {
      return body();
    }

  private:
    // Runs the command; again when the database rolled it back as a deadlock's victim before anything of it was
    // committed (its reply begun anew), at most database::deadlock_attempts times in all. A command that had
    // committed a write before the deadlock ends with the error: running it again would repeat that write.
    static void run_command(command& handler, nlohmann::json& data, const std::optional<User>& user,
                            command_reply& reply)
    {
      for (int attempt = 1;; ++attempt)
      {
        const auto commits = database::commits_on_this_thread();
        try
        {
          handler.run(data, user, reply);
          return;
        }
        catch (const database::deadlock_error&)
        {
          if (attempt == database::deadlock_attempts || database::commits_on_this_thread() != commits)
          {
            throw;
          }
        }
        // Begun anew; the endpoint's stored source stays.
        const auto* stored_source = reply.stored_source;
        reply = command_reply{};
        reply.stored_source = stored_source;
        database::detail::pause_after_deadlock(attempt);
      }
    }

    std::string name_;
  };
}
