#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "database/mysql_connection.hpp"
#include "database/sqlite_connection.hpp"
#include "database/statement.hpp"
#include "utils/clock.hpp"

// Every table operation runs on a borrowed container:
//
//   database::access([&](database::database_container& db) {
//     auto q = db.query("SELECT user_id, session_id FROM users WHERE account_id = ?", account_id);
//     if (q.next())
//     {
//       id = q.get<std::uint64_t>(0);
//       session = q.get<std::optional<std::string>>(1);
//     }
//     changed = db.exec("UPDATE users SET last_update = ? WHERE user_id = ?", utils::clock::now(), id)
//                 .affected_rows == 1;
//     db.exec("UPDATE users SET user_inventory = ? WHERE user_id = ?", database::blob_view(bytes), id);
//   });
//
// One body serves both backends where the SQL is the same; where the dialects differ, a `_mysql` and a
// `_sqlite3` body are picked by the configured type (database::pick).
namespace database
{
  enum class database_type : int
  {
    none = 0,
    mysql = 1,
    sqlite3 = 2,
  };

  // The process-wide backend record: written during start-up before other threads use the database.
  struct database_info_t
  {
    database_type type = database_type::none;
    bool multiple_connections = false;
    std::uint64_t connection_count = 0;
    // SQLite: read-only connections beside the one writer (WAL lets them read while it writes), in the pool
    // after the connection_count writers; 0 for MySQL and for a database in memory, which one connection holds.
    std::uint64_t reader_count = 0;
  };
  extern database_info_t database_info;

  struct database_config
  {
    std::string user;
    std::string password;
    std::string host;
    std::uint16_t port = 0;
    std::string database_name;
    // MySQL only: connect, read and write time-outs of every pooled connection.
    mysql::timeouts timeouts{};
  };

  // "mysql" -> mysql, "sqlite3" -> sqlite3 in any ASCII letter case, anything else -> none.
  database_type parse_database_type(std::string_view text);

  // The database settings, read from the configuration on the first successful call (which also sets the type in
  // database_info). Throws "invalid database type specified: {}" with the setting as written; a later call tries
  // again.
  const database_config& get_database_config();
  // Reads the settings for get_database_config and stores the type in database_info.
  database_config load_database_config();

  // Sizes the pool from the settings: one container for SQLite, max_database_connections for MySQL (refused with
  // "[config] max_database_connections must not be larger than 256" above the pool's size), and SQLite's readers.
  void set_connection_count();

  // The readers of an SQLite database at that path on a machine of that many cores: half the cores, from 1 to 8;
  // none for a database in memory.
  std::uint64_t sqlite_reader_count(std::string_view path, unsigned cores);
  // Makes that many containers after the writers SQLite readers (at start-up, before other threads use the
  // database; tests too).
  void set_reader_count(std::uint64_t count);

  constexpr std::size_t get_max_connections()
  {
    return 256;
  }

  namespace detail
  {
    // Statements this thread ran outside a transaction through a container, and transactions it committed.
    inline thread_local std::uint64_t commits = 0;
    // Statements this thread ran on a connection (each execution of a prepared one, each SQL text).
    inline thread_local std::uint64_t statements = 0;
  }

  // What this thread has run so far, as a count of statements: the difference over an operation is what it sent.
  inline std::uint64_t statements_on_this_thread()
  {
    return detail::statements;
  }

  // What this thread has committed so far, as a count that grows with each commit (a statement outside a
  // transaction counts as one): equal before and after an operation, the operation committed nothing.
  inline std::uint64_t commits_on_this_thread()
  {
    return detail::commits;
  }

  class database_container;

  // Writes that a table operation holds back to run later as one statement (a player's column batch). Every
  // other statement on the container runs them first, so no statement ever sees the row without them; only a
  // statement that its caller knows reads none of them may run beside them (exec_beside_deferred). A savepoint
  // set while they are held marks them instead of running them: rolled back to it, they are as at the mark.
  class deferred_writes
  {
  public:
    virtual void flush(database_container& db) = 0;
    // The savepoint that the holder's statements are now inside of is set, released, or rolled back to.
    virtual void mark() = 0;
    virtual void release_mark() = 0;
    virtual void rollback_to_mark() = 0;
    // A savepoint set before they were held is rolled back to: none of them is kept.
    virtual void discard() = 0;

  protected:
    ~deferred_writes() = default;
  };

  // One pooled connection of the configured backend. The pool (get_pool) owns every container for the process's
  // life; a thread uses one only while it borrows it (access, read_access), holding its mutex for the whole
  // operation, so its fields need no other lock: only `socket` is also read by other threads, under
  // socket_mutex. Shutdown and the idle sweep take the mutex like a borrower (the sweep skips a busy one).
  class database_container
  {
  public:
    database_container() = default;
    ~database_container();
    database_container(const database_container&) = delete;
    database_container& operator=(const database_container&) = delete;

    std::unique_ptr<mysql::connection> mysql_connection;
    std::unique_ptr<sqlite::connection> sqlite3_connection;
    std::recursive_mutex mutex;
    // An SQLite reader: its connection refuses writes (query_only).
    bool reader = false;
    utils::clock::steady_time connected_at{};
    utils::clock::steady_time last_used{};
    // Open database::transaction objects on this container (joined ones included), and whether one of them
    // ended without committing, which dooms the outermost one.
    int transaction_depth = 0;
    bool transaction_doomed = false;
    // Open database::savepoint objects on this container, which name them.
    int savepoint_depth = 0;

    // Opens a new connection of the configured backend in place of the old one (kept when opening fails).
    // Refused once interrupt_connections ran.
    void create_connection();
    // Re-creates the connection when there is none, it is broken, a MySQL ping fails or it is 600 s old; stamps
    // last_used. The ping runs when the connection was last borrowed 1 s ago or longer, or its socket shows that
    // the server closed it. Inside an open transaction the connection is kept as it is: a new one would
    // silently drop the transaction's writes.
    void check_connection();
    // Drops the MySQL connection, then the SQLite one; the times stay.
    void close_connections();
    // Closes a MySQL connection whose session state is unknown after a failure, so it is never lent again.
    void close_if_broken() noexcept;

    // The MySQL connection's socket, for interrupt_connections: written under socket_mutex by the thread that
    // holds the container, read under it by any thread.
    std::mutex socket_mutex;
    int socket = -1;

    // Borrows by the holding thread that have not ended (nested operations borrow the container again). The
    // connection is checked and replaced only by the outermost one, as inner ones may still read its results.
    int lend_depth = 0;

    // Held-back writes of the holding thread, run before the next statement; set and cleared by their owner.
    deferred_writes* deferred = nullptr;
    // Runs the held-back writes now (they stay registered for more).
    void flush_deferred()
    {
      if (deferred)
      {
        run_deferred();
      }
    }

    // Runs one SQL text without parameters or rows.
    void execute(std::string_view sql);

    // Runs the named query of the configured backend, its text formatted with the arguments ("{}" placeholders;
    // literal braces doubled).
    template <typename... Args>
    void execute_query(std::string_view name, const Args&... args);

    // The open connection of the configured backend.
    connection& conn();

    template <typename... Args>
    result query(const std::string_view sql, const Args&... args)
    {
      flush_deferred();
      return conn().query(sql, args...);
    }

    template <typename... Args>
    exec_result exec(const std::string_view sql, const Args&... args)
    {
      flush_deferred();
      return counted([&] { return conn().exec(sql, args...); });
    }

    template <typename Binder>
    result query_with(const std::string_view sql, Binder&& bind)
    {
      flush_deferred();
      return conn().query_with(sql, std::forward<Binder>(bind));
    }

    template <typename Binder>
    exec_result exec_with(const std::string_view sql, Binder&& bind)
    {
      flush_deferred();
      return counted([&] { return conn().exec_with(sql, std::forward<Binder>(bind)); });
    }

    // exec for a statement that reads none of the held-back writes' columns, nor do its triggers: they stay held.
    template <typename... Args>
    exec_result exec_beside_deferred(const std::string_view sql, const Args&... args)
    {
      return counted([&] { return conn().exec(sql, args...); });
    }

  private:
    void run_deferred();

    // A statement outside a transaction commits by itself: counted when it ran, and when it failed otherwise
    // than by a deadlock's rollback (a statement that fails may have changed rows all the same).
    template <typename Statement>
    auto counted(Statement&& statement) -> decltype(statement())
    {
      if (transaction_depth > 0)
      {
        return statement();
      }
      try
      {
        if constexpr (std::is_void_v<decltype(statement())>)
        {
          statement();
          ++detail::commits;
        }
        else
        {
          auto result = statement();
          ++detail::commits;
          return result;
        }
      }
      catch (const deadlock_error&)
      {
        throw;
      }
      catch (...)
      {
        ++detail::commits;
        throw;
      }
    }
  };

  std::array<database_container, get_max_connections()>& get_pool();

  namespace detail
  {
    // The container this thread holds while an operation runs on it (nested operations run on it too).
    inline thread_local database_container* held_container = nullptr;

    // Locks a free container (the thread's last one first); while every one is held it tries again whenever one
    // is given back, at the latest every 50 ms, for up to 5 s (steady clock); throws "[database] out of
    // connections" after that. The writers of the pool, or with `reader` its SQLite readers.
    database_container& borrow(bool reader = false);
    // Unlocks a borrowed container and wakes the borrowers waiting for one.
    void give_back(database_container& container) noexcept;

    // Gives the container back when the operation ends, also by an exception.
    struct lent_container
    {
      database_container& container;
      ~lent_container()
      {
        held_container = nullptr;
        if (--container.lend_depth == 0)
        {
          container.close_if_broken();
        }
        give_back(container);
      }
    };

    template <typename Operation>
    decltype(auto) run_on(database_container& container, Operation&& operation)
    {
      const lent_container lent{container};
      held_container = &container;
      if (++container.lend_depth == 1)
      {
        container.check_connection();
      }
      return std::forward<Operation>(operation)(container);
    }
  }

  // Lends the calling thread a container for the operation. A nested call on the same thread runs on the same
  // container.
  template <typename Operation>
  decltype(auto) access(Operation&& operation)
  {
    if (auto* held = detail::held_container)
    {
      return std::forward<Operation>(operation)(*held);
    }
    return detail::run_on(detail::borrow(), std::forward<Operation>(operation));
  }

  // The same for an operation that only reads: on SQLite it runs on a reader, beside the writer, and sees every
  // commit made before it started (a reader's transaction keeps one snapshot; see read_snapshot). Nested in an
  // operation, on that operation's container (which sees its uncommitted writes).
  template <typename Operation>
  decltype(auto) read_access(Operation&& operation)
  {
    if (auto* held = detail::held_container)
    {
      return std::forward<Operation>(operation)(*held);
    }
    return detail::run_on(detail::borrow(database_info.reader_count != 0), std::forward<Operation>(operation));
  }

  // MySQL only: closes the connections that were last borrowed idle_limit ago or longer, every 600 s (the first
  // pass 600 s after the first call). Busy containers are skipped.
  void close_idle_connections(std::chrono::seconds idle_limit);

  // Shutdown: waits for each container in turn and closes its connection.
  void close_all_connections();

  // Shutdown, MySQL: shuts down the socket of every open connection, so that a thread blocked in a statement
  // gets an error at once instead of waiting for the server; from then on no container is lent and no connection
  // opened (until set_for_tests). Any thread; the containers' owners still close their connections.
  void interrupt_connections();

  // Picks the body of a backend twin by the configured type. The choice is made at each call (one load and a
  // branch), so tests can run one process on both backends.
  template <typename Function>
  Function* pick(Function* mysql_body, Function* sqlite3_body)
  {
    return database_info.type == database_type::mysql ? mysql_body : sqlite3_body;
  }

  // A SELECT that locks the rows it reads until the transaction ends. MySQL needs the clause ("FOR UPDATE", or
  // "LOCK IN SHARE MODE" for a shared lock); SQLite's write transaction holds the whole file already. Like pick,
  // the text is chosen at each call.
  class locking_read
  {
  public:
    explicit locking_read(const std::string_view sql, const std::string_view mysql_clause = "FOR UPDATE")
      : sql_(sql), mysql_(fmt::format("{} {}", sql, mysql_clause))
    {
    }

    std::string_view text() const
    {
      return database_info.type == database_type::mysql ? std::string_view(mysql_) : sql_;
    }

  private:
    std::string_view sql_; // a literal
    std::string mysql_;
  };

  // Tests only: closes every connection and sets the backend, its settings and the pool size.
  void set_for_tests(database_type type, const database_config& config, std::uint64_t connection_count);
  // Tests only: replaces the wait of up to 50 ms between borrow attempts (nullptr restores it).
  void set_poll_wait_for_tests(void (*wait)(std::chrono::milliseconds));

  // Named-query text of the configured backend (defined with the query store).
  std::string get_query(std::string_view name);

  template <typename... Args>
  void database_container::execute_query(const std::string_view name, const Args&... args)
  {
    const auto text = get_query(name);
    execute(fmt::format(fmt::runtime(text), args...));
  }
}
