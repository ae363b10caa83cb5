#pragma once

#include "database/database.hpp"

namespace database
{
  // One transaction on a borrowed container: begun by the constructor (SQLite "BEGIN IMMEDIATE", so the write
  // lock is taken at once; MySQL "START TRANSACTION"), kept by commit(), rolled back by the destructor when
  // commit() was not reached (an exception, an early return with an error answer).
  //
  //   database::access([&](database::database_container& db) {
  //     database::transaction tx(db);
  //     db.exec("UPDATE users SET zq_coin = zq_coin - ? WHERE user_id = ? AND zq_coin >= ?", price, id, price);
  //     if (!players::add_item(db, ...)) return false; // both writes are rolled back
  //     tx.commit();
  //     return true;
  //   });
  //
  // A transaction opened while one is open on the same container joins it: it begins and commits nothing itself,
  // and the outermost one commits everything. A joined one that ends without commit() marks the whole
  // transaction for rollback, so the outer commit() rolls everything back and throws instead of keeping half of
  // an operation. Like the container whose depth and doom it keeps, it is used only by the thread that holds
  // the container, within one operation; so are read_snapshot and savepoint.
  class transaction
  {
  public:
    explicit transaction(database_container& db);
    ~transaction();

    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    // Outermost: commits (throws when the backend refuses; the destructor then rolls back). Joined: hands its
    // writes to the outer transaction. Throws when a joined operation ended without committing.
    void commit();

    // True for the outermost transaction of the container.
    bool owns() const
    {
      return owner_;
    }

  private:
    database_container& db_;
    bool owner_ = false;
    bool finished_ = false;
  };

  // One state of the database for a read of several statements on an SQLite reader: begun by the constructor
  // ("BEGIN": the snapshot is taken at the first read and holds every commit made before it), ended by the
  // destructor, which lets the file's log move on. A transaction opened inside it joins it, and a write in it
  // fails (the reader refuses writes). On another container it does nothing.
  class read_snapshot
  {
  public:
    explicit read_snapshot(database_container& db);
    ~read_snapshot();

    read_snapshot(const read_snapshot&) = delete;
    read_snapshot& operator=(const read_snapshot&) = delete;

  private:
    database_container& db_;
    bool owner_ = false;
  };

  namespace detail
  {
    // A short pause of random length, longer with each attempt, so that the two sides of a deadlock do not meet
    // again at once.
    void pause_after_deadlock(int attempt);
  }

  // Tries of retry_on_deadlock in all.
  inline constexpr int deadlock_attempts = 4;

  // Runs an operation that is one unit on the database (a single statement, or one transaction of its own) on a
  // borrowed container, and runs it again when the server rolled it back as a deadlock's victim: MySQL ends a
  // deadlock by rolling back one of the transactions that wait for each other, and trying again is the remedy.
  // Inside a transaction that is open already it runs once and the error goes to the caller, as the rollback
  // took the enclosing transaction's earlier writes too and only its owner can run them again.
  template <typename Operation>
  decltype(auto) retry_on_deadlock(Operation&& operation)
  {
    return access([&](database_container& db) -> decltype(auto) {
      for (int attempt = 1;; ++attempt)
      {
        try
        {
          return operation(db);
        }
        catch (const deadlock_error&)
        {
          if (db.transaction_depth > 0 || attempt == deadlock_attempts)
          {
            throw;
          }
        }
        detail::pause_after_deadlock(attempt);
      }
    });
  }

  // A savepoint in the open transaction of the container, for an operation whose failure must undo its own
  // writes and keep those before it:
  //
  //   database::transaction tx(db);
  //   write_what_is_kept();
  //   {
  //     database::savepoint sp(db);
  //     if (apply_rest()) sp.release(); else sp.rollback(); // the writes of apply_rest are undone
  //   }
  //   tx.commit(); // keeps write_what_is_kept
  //
  // rollback() also forgets a joined transaction that failed after the savepoint was set, as its writes are
  // undone with the rest. The destructor rolls back one that was neither released nor rolled back.
  class savepoint
  {
  public:
    // Throws std::logic_error outside a transaction.
    explicit savepoint(database_container& db);
    ~savepoint();

    savepoint(const savepoint&) = delete;
    savepoint& operator=(const savepoint&) = delete;

    void release();
    void rollback();

  private:
    void end(bool undo);

    database_container& db_;
    std::string name_;
    // The held-back writes registered when it was set, which it marked.
    deferred_writes* marked_ = nullptr;
    bool doomed_before_ = false;
    bool finished_ = false;
  };
}
