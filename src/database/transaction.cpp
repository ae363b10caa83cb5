#include "database/transaction.hpp"

#include <stdexcept>

namespace database
{
  transaction::transaction(database_container& db) : db_(db)
  {
    if (db_.transaction_depth == 0)
    {
      db_.execute(database_info.type == database_type::mysql ? "START TRANSACTION" : "BEGIN IMMEDIATE");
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
      db_.execute("ROLLBACK");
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
    db_.execute("COMMIT");
    finished_ = true;
    --db_.transaction_depth;
  }
}
