#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "database/transaction.hpp"
#include "support/database_fixture.hpp"

namespace
{
  class transactions : public test::id_table_test
  {
  protected:
    // Writes two rows and stops before committing when asked to: the error answer of a command.
    static bool write_two(const bool fail_between)
    {
      return database::access([&](database::database_container& db) {
        database::transaction tx(db);
        insert(db, 1);
        if (fail_between)
        {
          return false;
        }
        insert(db, 2);
        tx.commit();
        return true;
      });
    }
  };
}

TEST_P(transactions, commit_keeps_every_write)
{
  EXPECT_TRUE(write_two(false));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(database::access([](database::database_container& db) { return db.transaction_depth; }), 0);
}

TEST_P(transactions, each_commit_is_counted_and_reads_and_rollbacks_are_not)
{
  const auto commits_of = [](const auto& operation) {
    const auto before = database::commits_on_this_thread();
    operation();
    return database::commits_on_this_thread() - before;
  };
  EXPECT_EQ(commits_of([] { write_two(true); }), 0u);
  EXPECT_EQ(commits_of([] { write_two(false); }), 1u); // two statements, one commit
  EXPECT_EQ(commits_of([] { database::access([](database::database_container& db) { insert(db, 3); }); }), 1u);
  EXPECT_EQ(commits_of([] { rows(); }), 0u);
  EXPECT_EQ(rows(), 3);
}

TEST_P(transactions, an_early_return_rolls_back)
{
  EXPECT_FALSE(write_two(true));
  EXPECT_EQ(rows(), 0);
  // The container is usable for the next transaction.
  EXPECT_TRUE(write_two(false));
  EXPECT_EQ(rows(), 2);
}

TEST_P(transactions, an_exception_rolls_back)
{
  EXPECT_THROW(database::access([](database::database_container& db) {
                 database::transaction tx(db);
                 insert(db, 1);
                 insert(db, 1); // duplicate key: the backend throws
                 tx.commit();
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(database::access([](database::database_container& db) { return db.transaction_depth; }), 0);
}

TEST_P(transactions, a_nested_operation_joins_the_open_transaction)
{
  // A table operation that opens its own transaction, borrowed again from inside the command's.
  const auto operation = [](const int id, const bool succeed) {
    return database::access([&](database::database_container& db) {
      database::transaction tx(db);
      EXPECT_FALSE(tx.owns());
      insert(db, id);
      if (!succeed)
      {
        return false;
      }
      tx.commit();
      return true;
    });
  };

  // Its commit is the outer one's: an outer rollback takes its writes too.
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    EXPECT_TRUE(tx.owns());
    insert(db, 1);
    EXPECT_TRUE(operation(2, true));
  });
  EXPECT_EQ(rows(), 0);

  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    insert(db, 1);
    EXPECT_TRUE(operation(2, true));
    tx.commit();
  });
  EXPECT_EQ(rows(), 2);

  // A nested operation that gives up dooms the whole transaction: commit refuses and everything rolls back.
  EXPECT_THROW(database::access([&](database::database_container& db) {
                 database::transaction tx(db);
                 insert(db, 3);
                 EXPECT_FALSE(operation(4, false));
                 tx.commit();
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 2);

  // The next transaction starts clean.
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    insert(db, 5);
    tx.commit();
  });
  EXPECT_EQ(rows(), 3);
}


// Two transactions that wait for each other: the heavier one (many rows written first) holds row 2 and then
// wants row 1, while the operation under test holds row 1 and wants row 2. The server rolls the lighter one, the
// operation's, back; `first_attempt` runs once on the operation's side before the other takes row 1.
class deadlocks : public transactions
{
protected:
  void SetUp() override
  {
    transactions::SetUp();
    if (!IsSkipped() && !HasFailure() && !is_mysql())
    {
      GTEST_SKIP() << "deadlocks are rolled back by MariaDB only";
    }
  }

  // The other side, on a container of its own, started once the operation holds row 1.
  std::future<void> start_other_side(std::future<void> operation_holds_row_1, std::promise<void> other_holds_row_2)
  {
    return std::async(std::launch::async, [&, wait = std::move(operation_holds_row_1),
                                           ready = std::move(other_holds_row_2)]() mutable {
      database::access([&](database::database_container& db) {
        database::transaction tx(db);
        for (int id = 100; id < 300; ++id)
        {
          insert(db, id);
        }
        db.exec("update t set id = id where id = 2");
        ready.set_value();
        wait.wait();
        db.exec("update t set id = id where id = 1");
        tx.commit();
      });
    });
  }
};

TEST_P(deadlocks, a_deadlocks_victim_is_run_again_and_inside_an_open_transaction_the_error_goes_to_the_caller)
{
  database::access([](database::database_container& db) {
    insert(db, 1);
    insert(db, 2);
  });

  for (const bool enclosed : {false, true})
  {
    SCOPED_TRACE(enclosed ? "inside an open transaction" : "on its own");
    std::promise<void> holds_row_1, other_holds_row_2;
    auto other_ready = other_holds_row_2.get_future();
    auto other = start_other_side(holds_row_1.get_future(), std::move(other_holds_row_2));
    int attempts = 0;
    const auto operation = [&](database::database_container& db) {
      database::transaction tx(db);
      db.exec("update t set id = id where id = 1");
      if (++attempts == 1)
      {
        holds_row_1.set_value();
        other_ready.wait();
      }
      db.exec("update t set id = id where id = 2");
      tx.commit();
      return attempts;
    };
    const auto commits = database::commits_on_this_thread();
    if (enclosed)
    {
      EXPECT_THROW(database::access([&](database::database_container& db) {
                     database::transaction outer(db);
                     database::retry_on_deadlock(operation);
                     outer.commit();
                   }),
                   database::deadlock_error);
      EXPECT_EQ(attempts, 1);
      EXPECT_EQ(database::commits_on_this_thread(), commits);
    }
    else
    {
      EXPECT_EQ(database::retry_on_deadlock(operation), 2);
      // The rolled-back attempt committed nothing.
      EXPECT_EQ(database::commits_on_this_thread(), commits + 1);
    }
    EXPECT_NO_THROW(other.get());
    EXPECT_EQ(rows(), 202);
    database::access([](database::database_container& db) { db.exec("delete from t where id >= 100"); });
  }
}

QBX_DATABASE_TEST_SUITE(deadlocks);

// A savepoint undoes what came after it and keeps what came before, also when a joined operation failed after it;
// one that is released keeps everything; nested ones end innermost first.
TEST_P(transactions, a_savepoint_rolls_back_only_what_was_written_after_it)
{
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    insert(db, 1);
    {
      database::savepoint kept(db);
      insert(db, 2);
      {
        database::savepoint undone(db);
        insert(db, 3);
        {
          database::transaction joined(db); // fails: ends without commit
          insert(db, 4);
        }
        EXPECT_TRUE(db.transaction_doomed);
        undone.rollback();
      }
      EXPECT_FALSE(db.transaction_doomed);
      kept.release();
    }
    {
      database::savepoint left_open(db);
      insert(db, 5);
    } // rolled back by its destructor
    tx.commit();
  });
  const auto ids = database::access([](database::database_container& db) {
    std::vector<std::int64_t> result;
    auto q = db.query("select id from t order by id");
    while (q.next())
    {
      result.push_back(q.get<std::int64_t>(0));
    }
    return result;
  });
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(database::access([](database::database_container& db) { return db.savepoint_depth; }), 0);
  EXPECT_THROW(database::access([](database::database_container& db) { database::savepoint outside(db); }),
               std::logic_error);
}

QBX_DATABASE_TEST_SUITE(transactions);
