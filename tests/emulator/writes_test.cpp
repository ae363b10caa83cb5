#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "emulator/commands/writes.hpp"
#include "support/database_fixture.hpp"

namespace
{
  using emulator::kwt::command_transaction;
  using emulator::kwt::in_transaction;

  class command_writes : public test::database_test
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

    static void insert(const int id)
    {
      database::access([&](database::database_container& db) { db.exec("insert into t (id) values (?)", id); });
    }

    static std::int64_t rows()
    {
      return database::access([](database::database_container& db) {
        auto q = db.query("select count(*) from t");
        return q.next() ? q.get<std::int64_t>(0) : -1;
      });
    }
  };
}

TEST_P(command_writes, a_command_transaction_commits_unless_rolled_back_and_passes_the_answer_on)
{
  // Committed when the operation returns, with or without the transaction's handle.
  EXPECT_EQ(in_transaction([] {
              insert(1);
              return std::string("kept");
            }),
            "kept");
  in_transaction([](command_transaction&) { insert(2); });
  EXPECT_EQ(rows(), 2);

  // A rollback undoes the writes made before and after it; the answer goes out all the same.
  EXPECT_EQ(in_transaction([](command_transaction& tx) {
              insert(3);
              return tx.rollback(std::string("refused"));
            }),
            "refused");
  in_transaction([](command_transaction& tx) {
    tx.rollback();
    insert(4);
  });
  EXPECT_THROW(in_transaction([] {
                 insert(5);
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 2);

  // A savepoint on its connection undoes only what follows it.
  in_transaction([](command_transaction& tx) {
    insert(6);
    database::savepoint rest(tx.db());
    insert(7);
    rest.rollback();
  });
  EXPECT_EQ(rows(), 3);
  EXPECT_EQ(database::access([](database::database_container& db) { return db.transaction_depth; }), 0);
}

TEST_P(command_writes, a_rollback_inside_an_open_transaction_undoes_the_whole_of_it)
{
  // The dispatcher's transaction around a command (SQLite's commit group): the command's rollback takes the
  // writes before it too, and the outer commit refuses.
  EXPECT_THROW(database::access([](database::database_container& db) {
                 database::transaction outer(db);
                 insert(1);
                 in_transaction([](command_transaction& tx) {
                   insert(2);
                   tx.rollback();
                 });
                 outer.commit();
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 0);
}

QBX_DATABASE_TEST_SUITE(command_writes);
