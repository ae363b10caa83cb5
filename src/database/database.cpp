/*
 * Keeps a fixed pool of database containers and lends them to threads one at a time. A borrower
 * locks a free container's mutex, check_connection opens or renews its connection, the statements
 * run through conn(), and give_back unlocks it and signals waiting threads. MySQL and SQLite share
 * this path and differ where database_info.type is switched on; the same record splits the pool
 * into writers followed by readers. Shutdown works beside the borrowers: interrupt_connections
 * sets a flag and cuts the sockets without taking the container mutexes, which lets
 * close_all_connections get them afterwards.
 */
#include "database/database.hpp"

#include <condition_variable>
#include <thread>
#include <utility>

#include <sys/socket.h>

#include "utils/string.hpp"

namespace database
{
  database_info_t database_info{};

  namespace
  {
    constexpr auto reconnect_age = std::chrono::seconds(600);
    constexpr auto borrow_timeout = std::chrono::seconds(5);
    constexpr auto poll_interval = std::chrono::milliseconds(50);
    constexpr auto idle_check_interval = std::chrono::seconds(600);
    // A MySQL connection borrowed again within this time is pinged only when its socket shows that the server
    // closed it (or sent something): under load that saves a round trip per borrow.
    constexpr auto ping_after_idle = std::chrono::seconds(1);

    // Only hints for the next borrow, not ownership: the container may be held by another thread
    // by then, so its mutex must still be won. Writers and readers are remembered apart, so that
    // alternating between them loses neither hint.
    thread_local database_container* current_container = nullptr;
    thread_local database_container* current_reader = nullptr;

    // Set by interrupt_connections: nothing is lent or opened any more.
    std::atomic<bool> interrupted{false};

    // Returns of containers: a borrower that found every container held waits for the next one instead of
    // sleeping through its whole poll interval.
    std::atomic<std::uint64_t> returns{0};
    // Lets give_back skip the mutex and the notification while nobody waits.
    std::atomic<int> waiting_borrowers{0};
    std::mutex return_mutex;
    std::condition_variable return_signal;
    // The return count that the borrowing thread saw before its last round of attempts.
    thread_local std::uint64_t returns_seen = 0;

    void wait_for_return(const std::chrono::milliseconds duration)
    {
      std::unique_lock lock(return_mutex);
      // The count was taken before the attempts, so a container given back during them makes this
      // return at once. Example: 7 was seen and one return makes it 8, so there is no sleep.
      return_signal.wait_for(lock, duration, [] { return returns.load() != returns_seen; });
    }

    std::atomic<void (*)(std::chrono::milliseconds)> poll_wait{&wait_for_return};

    bool try_lock(database_container& c)
    {
      return c.mutex.try_lock();
    }
  }

  namespace
  {
    std::mutex config_mutex;
    std::atomic<bool> config_loaded{false};
    database_config config_storage;
  }

  const database_config& get_database_config()
  {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // filled config_storage, without taking the mutex.
    if (!config_loaded.load(std::memory_order_acquire))
    {
      std::lock_guard guard(config_mutex);
      // Another thread may have loaded the settings while this one waited for the mutex. If
      // loading throws, the flag stays false.
      if (!config_loaded.load(std::memory_order_relaxed))
      {
        config_storage = load_database_config();
        config_loaded.store(true, std::memory_order_release);
      }
    }
    return config_storage;
  }

  database_type parse_database_type(const std::string_view text)
  {
    const auto lower = utils::string::to_lower(std::string(text));
    if (lower == "mysql")
    {
      return database_type::mysql;
    }
    if (lower == "sqlite3")
    {
      return database_type::sqlite3;
    }
    return database_type::none;
  }

  database_container::~database_container()
  {
    sqlite3_connection.reset();
    mysql_connection.reset();
  }

  void database_container::create_connection()
  {
    const auto& config = get_database_config();
    switch (database_info.type)
    {
    case database_type::mysql:
    {
      // Connecting can take long, so it happens before socket_mutex is taken;
      // interrupt_connections is not held up by it.
      auto fresh = std::make_unique<mysql::connection>(config.host, config.user, config.password,
                                                       config.database_name, config.port, config.timeouts);
      // Declared outside the locked block, so the old connection is destroyed after the mutex is
      // released and after `socket` names the new one.
      std::unique_ptr<mysql::connection> old;
      {
        // Checked under the socket mutex: interrupt_connections either sees this socket or is seen here.
        std::lock_guard lock(socket_mutex);
        if (interrupted.load())
        {
          throw std::runtime_error("[database] shutting down");
        }
        socket = fresh->socket();
        old = std::exchange(mysql_connection, std::move(fresh));
      }
      return;
    }
    case database_type::sqlite3:
      sqlite3_connection = std::make_unique<sqlite::connection>(config.database_name, reader);
      return;
    case database_type::none:
      break;
    }
    throw std::runtime_error("[database_container::create_connection] invalid database type");
  }

  void database_container::check_connection()
  {
    const auto now = utils::clock::steady_now();
    if (transaction_depth > 0)
    {
      last_used = now;
      return;
    }
    bool renew = false;
    switch (database_info.type)
    {
    case database_type::mysql:
      // Evaluated left to right, so a missing or broken connection is never pinged. Example: last
      // used 0.4 s ago with a quiet socket, it is lent without a ping; after 1 s or more the ping
      // decides.
      renew = !mysql_connection || mysql_connection->broken() ||
              ((now - last_used >= ping_after_idle || mysql_connection->has_unexpected_input()) &&
               !mysql_connection->ping());
      break;
    case database_type::sqlite3:
      renew = !sqlite3_connection;
      break;
    case database_type::none:
      renew = true;
      break;
    }
    if (!renew && now - connected_at >= reconnect_age)
    {
      renew = true;
    }
    if (renew)
    {
      // If this throws, neither time is stamped, so a connection that was due by age is still due
      // at the next borrow.
      create_connection();
      connected_at = now;
    }
    last_used = now;
  }

  void database_container::close_connections()
  {
    std::unique_ptr<mysql::connection> old;
    {
      std::lock_guard lock(socket_mutex);
      // Cleared before the connection closes: the system may reuse the descriptor number, and
      // interrupt_connections must not shut down a stranger's socket.
      socket = -1;
      old = std::move(mysql_connection);
    }
    old.reset();
    sqlite3_connection.reset();
  }

  void database_container::close_if_broken() noexcept
  {
    if (mysql_connection && mysql_connection->broken())
    {
      close_connections();
    }
  }

  connection& database_container::conn()
  {
    switch (database_info.type)
    {
    case database_type::mysql:
      if (mysql_connection)
      {
        return *mysql_connection;
      }
      break;
    case database_type::sqlite3:
      if (sqlite3_connection)
      {
        return *sqlite3_connection;
      }
      break;
    case database_type::none:
      throw std::runtime_error("[database_container::execute] invalid database provider");
    }
    throw std::runtime_error("[database_container] not connected");
  }

  void database_container::execute(const std::string_view sql)
  {
    flush_deferred();
    counted([&] { conn().execute(sql); });
  }

  void database_container::run_deferred()
  {
    // Unregistered while they run, so that their own statement does not run them again.
    auto* const writes = std::exchange(deferred, nullptr);
    // Registers the writes again even when the flush throws.
    struct restore
    {
      database_container& db;
      deferred_writes* writes;
      ~restore()
      {
        db.deferred = writes;
      }
    } guard{*this, writes};
    writes->flush(*this);
  }

  std::array<database_container, get_max_connections()>& get_pool()
  {
    static std::array<database_container, get_max_connections()> pool;
    return pool;
  }

  namespace detail
  {
    database_container& borrow(const bool reader)
    {
      auto& pool = get_pool();
      const auto writers = std::min<std::uint64_t>(database_info.connection_count, pool.size());
      // Writers fill the slots from 0 and readers follow. With 1 writer and 4 readers, a writer
      // borrow tries slot 0 and a reader borrow slots 1 to 4.
      const auto first = reader ? writers : 0;
      const auto count = reader ? std::min<std::uint64_t>(writers + database_info.reader_count, pool.size()) : writers;
      auto*& last = reader ? current_reader : current_container;
      const auto deadline = utils::clock::steady_now() + borrow_timeout;
      while (true)
      {
        if (interrupted.load())
        {
          throw std::runtime_error("[database] shutting down");
        }
        // Must be read before the attempts; read after them, a return in between would go
        // unnoticed until the poll interval ends.
        returns_seen = returns.load();
        // The container used last, while it is still one of those lent out.
        if (last && static_cast<std::uint64_t>(last - pool.data()) >= first &&
            static_cast<std::uint64_t>(last - pool.data()) < count && try_lock(*last))
        {
          return *last;
        }
        for (std::uint64_t i = first; i < count; ++i)
        {
          auto& c = pool[i];
          if (&c != last && try_lock(c))
          {
            last = &c;
            return c;
          }
        }
        ++waiting_borrowers;
        poll_wait.load()(poll_interval);
        --waiting_borrowers;
        // Checked after a failed round, so at least one round of attempts is made.
        if (utils::clock::steady_now() >= deadline)
        {
          throw std::runtime_error("[database] out of connections");
        }
      }
    }

    void give_back(database_container& container) noexcept
    {
      // Unlocked before the count grows: a borrower that sees the new count must be able to find
      // the container free.
      container.mutex.unlock();
      ++returns;
      if (waiting_borrowers.load() > 0)
      {
        // Under the mutex, so that a borrower between its check and its wait cannot miss the signal.
        std::lock_guard lock(return_mutex);
        return_signal.notify_all();
      }
    }
  }

  void close_idle_connections(const std::chrono::seconds idle_limit)
  {
    if (database_info.type != database_type::mysql)
    {
      return;
    }
    static std::mutex check_mutex;
    static std::optional<utils::clock::steady_time> last_check;
    const auto now = utils::clock::steady_now();
    {
      std::lock_guard guard(check_mutex);
      if (!last_check)
      {
        last_check = now;
        return;
      }
      if (now - *last_check < idle_check_interval)
      {
        return;
      }
      last_check = now;
    }
    for (auto& c : get_pool())
    {
      // A busy container is in use, hence not idle, and waiting for it would stall the sweep.
      if (!c.mutex.try_lock())
      {
        continue;
      }
      std::unique_lock lock(c.mutex, std::adopt_lock);
      if (utils::clock::steady_now() - c.last_used >= idle_limit)
      {
        c.close_connections();
      }
    }
  }

  void close_all_connections()
  {
    for (auto& c : get_pool())
    {
      std::lock_guard lock(c.mutex);
      c.close_connections();
    }
  }

  void interrupt_connections()
  {
    // Set before the walk: a connection being opened meanwhile either has its socket stored in
    // time to be shut down here, or finds the flag under socket_mutex and is dropped.
    interrupted = true;
    for (auto& c : get_pool())
    {
      // Takes socket_mutex and not the container's mutex, which a thread blocked in a statement is
      // holding.
      std::lock_guard lock(c.socket_mutex);
      if (c.socket >= 0)
      {
        ::shutdown(c.socket, SHUT_RDWR);
      }
    }
  }

  void set_for_tests(const database_type type, const database_config& config, const std::uint64_t connection_count)
  {
    close_all_connections();
    interrupted = false;
    for (auto& c : get_pool())
    {
      c.connected_at = {};
      c.last_used = {};
    }
    {
      std::lock_guard guard(config_mutex);
      config_storage = config;
      config_loaded.store(true, std::memory_order_release);
    }
    database_info.type = type;
    database_info.multiple_connections = type == database_type::mysql;
    database_info.connection_count = connection_count;
    // Comes last because it reads the new connection_count to place the readers; 0 turns former
    // reader slots back into plain ones.
    set_reader_count(0);
  }

  void set_reader_count(const std::uint64_t count)
  {
    auto& pool = get_pool();
    const auto writers = database_info.connection_count;
    // The inner minimum keeps the unsigned subtraction from wrapping when there are more writers
    // than slots. Example: 250 writers and a count of 10 in a pool of 256 give 6 readers.
    database_info.reader_count = std::min<std::uint64_t>(count, pool.size() - std::min<std::uint64_t>(writers, pool.size()));
    for (std::uint64_t i = 0; i < pool.size(); ++i)
    {
      const bool reader = i >= writers && i < writers + database_info.reader_count;
      if (pool[i].reader != reader)
      {
        std::lock_guard lock(pool[i].mutex);
        // The role is passed to an SQLite connection when it opens, so one opened under the old
        // role must go; the next borrow opens another.
        pool[i].close_connections();
        pool[i].reader = reader;
      }
    }
  }

  void set_poll_wait_for_tests(void (*wait)(std::chrono::milliseconds))
  {
    poll_wait = wait ? wait : &wait_for_return;
  }
}
