#pragma once

#include <type_traits>

#include "database/database.hpp"
#include "database/transaction.hpp"

namespace emulator::kwt
{
  // The transaction of in_transaction, as its operation sees it.
  class command_transaction
  {
  public:
    explicit command_transaction(database::database_container& db) : db_(db)
    {
    }

    command_transaction(const command_transaction&) = delete;
    command_transaction& operator=(const command_transaction&) = delete;

    // The borrowed connection, for a savepoint inside the transaction.
    database::database_container& db() const
    {
      return db_;
    }

    // Rolls the writes back once the operation returns, and passes its answer on:
    //   return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
    template <typename T>
    T rollback(T answer)
    {
      rolled_back_ = true;
      return answer;
    }

    void rollback()
    {
      rolled_back_ = true;
    }

    bool rolled_back() const
    {
      return rolled_back_;
    }

  private:
    database::database_container& db_;
    bool rolled_back_ = false;
  };

  // Runs the writes of a command, f, in one transaction on the command's borrowed connection and passes f's
  // result on: committed when f returns, rolled back when f throws or returns through tx.rollback(). f takes the
  // command_transaction& when it needs it (to roll back, or for a savepoint), else nothing. Inside the transaction
  // of the dispatcher's commit group (SQLite) it joins that one, and a rollback undoes everything the command
  // wrote.
  template <typename F>
  decltype(auto) in_transaction(F&& f)
  {
    return database::access([&](database::database_container& db) -> decltype(auto) {
      database::transaction tx(db);
      command_transaction writes(db);
      const auto run = [&]() -> decltype(auto) {
        if constexpr (std::is_invocable_v<F&, command_transaction&>)
        {
          return f(writes);
        }
        else
        {
          return f();
        }
      };
      using result_t = decltype(run());
      if constexpr (std::is_void_v<result_t>)
      {
        run();
        if (!writes.rolled_back())
        {
          tx.commit();
        }
      }
      else
      {
        result_t result = run();
        if (!writes.rolled_back())
        {
          tx.commit();
        }
        return result;
      }
    });
  }
}
