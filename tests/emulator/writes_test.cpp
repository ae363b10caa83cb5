#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "emulator/commands/writes.hpp"
#include "support/database_fixture.hpp"

namespace
{
  using emulator::kwt::command_transaction;
  using emulator::kwt::in_transaction;

  class command_writes : public test::id_table_test
  {
  protected:
    // A table operation of the command, on the connection it borrows again.
    static void write(const int id)
    {
      database::access([&](database::database_container& db) { insert(db, id); });
    }
  };
}

TEST_P(command_writes, a_command_transaction_commits_unless_rolled_back_and_passes_the_answer_on)
{
  // Committed when the operation returns, with or without the transaction's handle.
  EXPECT_EQ(in_transaction([] {
              write(1);
              return std::string("kept");
            }),
            "kept");
  in_transaction([](command_transaction&) { write(2); });
  EXPECT_EQ(rows(), 2);

  // A rollback undoes the writes made before and after it; the answer goes out all the same.
  EXPECT_EQ(in_transaction([](command_transaction& tx) {
              write(3);
              return tx.rollback(std::string("refused"));
            }),
            "refused");
  in_transaction([](command_transaction& tx) {
    tx.rollback();
    write(4);
  });
  EXPECT_THROW(in_transaction([] {
                 write(5);
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 2);

  // A savepoint on its connection undoes only what follows it.
  in_transaction([](command_transaction& tx) {
    insert(tx.db(), 6);
    database::savepoint rest(tx.db());
    insert(tx.db(), 7);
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
                 insert(db, 1);
                 in_transaction([](command_transaction& tx) {
                   write(2);
                   tx.rollback();
                 });
                 outer.commit();
               }),
               std::runtime_error);
  EXPECT_EQ(rows(), 0);
}

QBX_DATABASE_TEST_SUITE(command_writes);
