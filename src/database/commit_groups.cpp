#include "database/commit_groups.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/sqlite_log_sync.hpp"
#include "database/transaction.hpp"

namespace database
{
  namespace
  {
    struct queued_operation
    {
      const std::function<bool(database_container&)>* operation = nullptr;
      bool answered = false;
      std::exception_ptr error;
      bool done = false;
      // Its caller waits on it: woken when its group is done, or to lead the next group.
      std::condition_variable woken;
    };

    std::mutex queue_mutex;
    // Woken when groups_durable moves on, or when the log's sync failed.
    std::condition_variable durable;
    std::vector<queued_operation*> queue;
    bool leading = false;

    // Groups are numbered as their commits begin; readers may see a group's writes from then on. Every group
    // up to groups_durable is on disk; groups_written is the last whose commit returned, so its writes and those
    // of every group before it are in the log's file. Both are written under queue_mutex.
    std::atomic<std::uint64_t> groups_begun{0};
    std::atomic<std::uint64_t> groups_durable{0};
    std::uint64_t groups_written = 0;
    std::function<void()> before_log_sync;

    // The error of the first refused sync of the database's files (held here or run in place by any
    // connection), under queue_mutex. It is final: groups_durable moves no further, and no group or read waiting
    // for durability is acknowledged. The file layer sets its own state first, under the lock that orders the
    // syncs, so no sync can succeed between the refusal and this.
    std::exception_ptr log_failure;
    std::function<void(const std::string&)> log_failure_handler;

    // The groups' held syncs one at a time, so that a sync's result covers every group whose commit returned
    // before it began: read, synced and recorded under this lock. The file layer orders them with every other
    // sync under a lock of its own, taken inside this one.
    std::mutex sync_mutex;

    bool failed() noexcept
    {
      return log_failure || sqlite::storage_failed();
    }

    // The failure's error for its waiters, under queue_mutex: the file layer may have set its state before its
    // listener recorded it here.
    std::exception_ptr failure_error()
    {
      return log_failure ? log_failure : std::make_exception_ptr(std::runtime_error(sqlite::storage_failure()));
    }

    std::string message_of(const std::exception_ptr& error)
    {
      try
      {
        std::rethrow_exception(error);
      }
      catch (const std::exception& e)
      {
        return e.what();
      }
      catch (...)
      {
        return "unknown error";
      }
    }

    // Records the first failure and tells the handler once, outside the lock.
    void record_log_failure(const std::exception_ptr& error) noexcept
    {
      std::function<void(const std::string&)> handler;
      {
        std::lock_guard lock(queue_mutex);
        if (log_failure)
        {
          return;
        }
        log_failure = error;
        handler = log_failure_handler;
        durable.notify_all();
      }
      if (handler)
      {
        try
        {
          handler(message_of(error));
        }
        catch (...)
        {
        }
      }
    }

    // The file layer tells of a refused sync on the thread that saw it, wherever it ran.
    void storage_failed_listener(const std::string& error)
    {
      record_log_failure(std::make_exception_ptr(std::runtime_error(error)));
    }

    [[maybe_unused]] const bool listening = (sqlite::set_storage_failure_listener(&storage_failed_listener), true);

    // Gives every operation of the group without an error of its own this one.
    void fail(const std::vector<queued_operation*>& group, const std::exception_ptr& error) noexcept
    {
      for (auto* queued : group)
      {
        if (!queued->error)
        {
          queued->error = error;
        }
      }
    }

    // Runs the group in one transaction; records each operation's answer or error. The commit's sync of the log
    // is held back in `held`; `number` is the group's number once its commit began (0 when it never did);
    // returns whether the commit returned.
    bool run_group(const std::vector<queued_operation*>& group, sqlite::held_log_sync& held,
                   std::uint64_t& number) noexcept
    {
      try
      {
        access([&](database_container& db) {
          transaction tx(db);
          for (auto* queued : group)
          {
            try
            {
              savepoint sp(db);
              queued->answered = (*queued->operation)(db);
              if (queued->answered && !db.transaction_doomed)
              {
                sp.release();
              }
              else
              {
                // Not answered (a command that threw among them), or a command's own transaction ended
                // without committing (its error answer goes out): nothing it wrote is kept.
                sp.rollback();
              }
            }
            catch (...)
            {
              queued->error = std::current_exception();
            }
          }
          number = groups_begun.fetch_add(1) + 1;
          held.hold();
          struct stop_holding
          {
            sqlite::held_log_sync& held;
            ~stop_holding()
            {
              held.stop();
            }
          } const stop{held};
          tx.commit();
        });
        return true;
      }
      catch (...)
      {
        // Not committed: nothing of the group may be acknowledged.
        fail(group, std::current_exception());
        return false;
      }
    }

    // After the group's commit, with the writer given back: its answers may go out once it and every group
    // before it are on disk. A held sync covers every group whose commit returned before it began. Once a sync
    // was refused nothing more is acknowledged, this group included.
    void make_durable(const std::vector<queued_operation*>& group, sqlite::held_log_sync& held,
                      const std::uint64_t number) noexcept
    {
      if (number == 0)
      {
        return;
      }
      if (held.held())
      {
        std::function<void()> hook;
        {
          std::lock_guard lock(queue_mutex);
          hook = before_log_sync;
        }
        try
        {
          if (hook)
          {
            hook();
          }
          std::lock_guard syncing(sync_mutex);
          std::uint64_t covered = 0;
          {
            std::lock_guard lock(queue_mutex);
            covered = groups_written;
            if (failed() || groups_durable.load() >= number)
            {
              // Failed already, or a sync that began after this commit returned has covered it.
              covered = 0;
            }
          }
          if (covered != 0)
          {
            // A refusal is recorded by the file layer before its lock is given up, and told to the listener
            // above before this throws.
            held.sync();
            std::lock_guard lock(queue_mutex);
            groups_durable = std::max(groups_durable.load(), covered);
            durable.notify_all();
          }
        }
        catch (...)
        {
          record_log_failure(std::current_exception());
        }
      }
      // Its commit wrote nothing to the log, synced it in place, or its sync ran: it counts once every group
      // before it is on disk.
      std::unique_lock lock(queue_mutex);
      durable.wait(lock, [&] { return failed() || groups_durable.load() + 1 >= number; });
      if (failed())
      {
        fail(group, failure_error());
        return;
      }
      if (groups_durable.load() < number)
      {
        groups_durable = number;
        durable.notify_all();
      }
    }
  }

  bool run_in_commit_group(const std::function<bool(database_container&)>& operation)
  {
    queued_operation own;
    own.operation = &operation;
    std::unique_lock lock(queue_mutex);
    queue.push_back(&own);
    while (!own.done)
    {
      if (leading)
      {
        own.woken.wait(lock);
        continue;
      }
      if (failed())
      {
        // Nothing is committed after a refused sync: every operation still queued gets its error.
        const auto error = failure_error();
        for (auto* queued : queue)
        {
          queued->error = error;
          queued->done = true;
          queued->woken.notify_one();
        }
        queue.clear();
        if (!own.done)
        {
          // Its group is with another leader, which wakes it when done.
          own.woken.wait(lock);
        }
        continue;
      }
      leading = true;
      const auto size = std::min(queue.size(), max_commit_group);
      std::vector<queued_operation*> group(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(size));
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(size));
      lock.unlock();
      sqlite::held_log_sync held;
      std::uint64_t number = 0;
      const bool committed = run_group(group, held, number);
      // The caller of the oldest operation still queued leads the next group while this one's log is synced.
      lock.lock();
      leading = false;
      if (committed)
      {
        groups_written = std::max(groups_written, number);
      }
      for (auto* queued : queue)
      {
        if (queued != &own)
        {
          queued->woken.notify_one();
          break;
        }
      }
      lock.unlock();
      make_durable(group, held, number);
      lock.lock();
      for (auto* queued : group)
      {
        queued->done = true;
        queued->woken.notify_one();
      }
    }
    if (own.error)
    {
      std::rethrow_exception(own.error);
    }
    return own.answered;
  }

  void wait_until_durable()
  {
    const auto begun = groups_begun.load();
    if (groups_durable.load() >= begun && !sqlite::storage_failed())
    {
      return;
    }
    std::unique_lock lock(queue_mutex);
    durable.wait(lock, [&] { return failed() || groups_durable.load() >= begun; });
    if (failed())
    {
      std::rethrow_exception(failure_error());
    }
  }

  void set_log_failure_handler(std::function<void(const std::string&)> handler)
  {
    std::exception_ptr already;
    {
      std::lock_guard lock(queue_mutex);
      log_failure_handler = handler;
      already = log_failure;
    }
    // A sync refused before the handler was set (while the tables were prepared) is told now.
    if (already && handler)
    {
      handler(message_of(already));
    }
  }

  void reset_log_failure_for_tests()
  {
    std::lock_guard lock(queue_mutex);
    log_failure = nullptr;
    sqlite::reset_storage_failure_for_tests();
  }

  void set_before_log_sync_for_tests(std::function<void()> hook)
  {
    std::lock_guard lock(queue_mutex);
    before_log_sync = std::move(hook);
  }

  std::size_t queued_for_commit_group()
  {
    std::lock_guard lock(queue_mutex);
    return queue.size();
  }
}
