#include "database/transaction.hpp"

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace database
{
  transaction::transaction(database_container& db) : db_(db)
  {
    if (db_.transaction_depth == 0)
    {
      // Not a commit: bypasses the container's count of them.
      db_.conn().execute(database_info.type == database_type::mysql ? "START TRANSACTION" : "BEGIN IMMEDIATE");
      owner_ = true;
      db_.transaction_doomed = false;
    }
    ++db_.transaction_depth;
  }

  transaction::~transaction()
  {
    if (finished_)
    {
      return;
    }
    --db_.transaction_depth;
    if (!owner_)
    {
      db_.transaction_doomed = true;
      return;
    }
    db_.transaction_doomed = false;
    try
    {
      db_.conn().execute("ROLLBACK");
    }
    catch (...)
    {
      // The connection's state is unknown: drop it, which ends the transaction on the server, and let the next
      // borrow open a new one.
      db_.close_connections();
    }
  }

  void transaction::commit()
  {
    if (finished_)
    {
      throw std::logic_error("[database] transaction committed twice");
    }
    if (!owner_)
    {
      finished_ = true;
      --db_.transaction_depth;
      return;
    }
    if (db_.transaction_doomed)
    {
      // The destructor rolls back.
      throw std::runtime_error("[database] a joined operation failed, the transaction is rolled back");
    }
    // Counted like a statement outside a transaction: also when it fails, unless by a deadlock's rollback.
    try
    {
      db_.conn().execute("COMMIT");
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
    ++detail::commits;
    finished_ = true;
    --db_.transaction_depth;
  }

  read_snapshot::read_snapshot(database_container& db) : db_(db)
  {
    if (db_.reader && db_.transaction_depth == 0)
    {
      db_.conn().execute("BEGIN");
      owner_ = true;
      db_.transaction_doomed = false;
      ++db_.transaction_depth;
    }
  }

  read_snapshot::~read_snapshot()
  {
    if (!owner_)
    {
      return;
    }
    --db_.transaction_depth;
    db_.transaction_doomed = false;
    try
    {
      // Nothing was written: ending the read releases its snapshot.
      db_.conn().execute("COMMIT");
    }
    catch (...)
    {
      db_.close_connections();
    }
  }

  void detail::pause_after_deadlock(const int attempt)
  {
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int> microseconds(500, 2000 * attempt);
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds(random)));
  }

  savepoint::savepoint(database_container& db) : db_(db)
  {
    if (db_.transaction_depth == 0)
    {
      throw std::logic_error("[database] a savepoint needs an open transaction");
    }
    // One name per nesting level: MySQL replaces a savepoint of the same name instead of nesting it.
    name_ = fmt::format("qbx_savepoint_{}", db_.savepoint_depth);
    // Held-back writes stay held: a savepoint reads nothing. Marked after the statement ran, so that a failing
    // one leaves no mark.
    db_.conn().execute("SAVEPOINT " + name_);
    marked_ = db_.deferred;
    if (marked_)
    {
      marked_->mark();
    }
    ++db_.savepoint_depth;
    doomed_before_ = db_.transaction_doomed;
  }

  savepoint::~savepoint()
  {
    if (finished_)
    {
      return;
    }
    try
    {
      rollback();
    }
    catch (...)
    {
      // The transaction's state is unknown: it must not commit.
      finished_ = true;
      db_.transaction_doomed = true;
    }
  }

  void savepoint::release()
  {
    end(false);
  }

  void savepoint::rollback()
  {
    end(true);
    db_.transaction_doomed = doomed_before_;
  }

  void savepoint::end(const bool undo)
  {
    if (finished_)
    {
      throw std::logic_error("[database] savepoint ended twice");
    }
    finished_ = true;
    --db_.savepoint_depth;
    // The held-back writes made since the savepoint was set are undone with the rest, or kept held for the
    // transaction around it.
    auto* const held = db_.deferred;
    if (held && held == marked_)
    {
      undo ? held->rollback_to_mark() : held->release_mark();
    }
    else if (held && undo)
    {
      held->discard();
    }
    if (undo)
    {
      // Rolling back to a savepoint keeps it set on both backends; the release then removes it.
      db_.conn().execute("ROLLBACK TO SAVEPOINT " + name_);
    }
    db_.conn().execute("RELEASE SAVEPOINT " + name_);
  }
}
