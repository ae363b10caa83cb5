#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "database/transaction.hpp"
#include "support/database_fixture.hpp"

namespace
{
  class transactions : public test::database_test
  {
  protected:
    void SetUp() override
    {
      test::database_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      database::access([&](database::database_container& db) {
        db.execute(is_mysql() ? "create table t (id bigint not null primary key) engine=InnoDB"
                              : "create table t (id integer not null primary key)");
      });
    }

    static void insert(database::database_container& db, const int id)
    {
      db.exec("insert into t (id) values (?)", id);
    }

    static std::int64_t rows()
    {
      return database::access([](database::database_container& db) {
        auto q = db.query("select count(*) from t");
        return q.next() ? q.get<std::int64_t>(0) : -1;
      });
    }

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
