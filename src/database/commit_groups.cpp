#include "database/commit_groups.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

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
    };

    std::mutex queue_mutex;
    std::condition_variable group_done;
    std::vector<queued_operation*> queue;
    bool leading = false;

    // Runs the group in one transaction; records each operation's answer or error.
    void run_group(const std::vector<queued_operation*>& group) noexcept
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
          tx.commit();
        });
      }
      catch (...)
      {
        // Not committed: nothing of the group may be acknowledged.
        for (auto* queued : group)
        {
          if (!queued->error)
          {
            queued->error = std::current_exception();
          }
        }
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
        group_done.wait(lock);
        continue;
      }
      leading = true;
      const auto size = std::min(queue.size(), max_commit_group);
      std::vector<queued_operation*> group(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(size));
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(size));
      lock.unlock();
      run_group(group);
      lock.lock();
      leading = false;
      for (auto* queued : group)
      {
        queued->done = true;
      }
      group_done.notify_all();
    }
    if (own.error)
    {
      std::rethrow_exception(own.error);
    }
    return own.answered;
  }

  std::size_t queued_for_commit_group()
  {
    std::lock_guard lock(queue_mutex);
    return queue.size();
  }
}
