#pragma once

#include "database/database.hpp"
#include "database/transaction.hpp"

namespace emulator::kwt
{
  // Runs the writes of a command in one transaction on the command's borrowed connection: committed when f
  // returns, rolled back when it throws. f's result is passed on.
  template <typename F>
  decltype(auto) in_transaction(F&& f)
  {
    return database::access([&](database::database_container& db) -> decltype(auto) {
      database::transaction tx(db);
      decltype(auto) result = f();
      tx.commit();
      return result;
    });
  }
}
