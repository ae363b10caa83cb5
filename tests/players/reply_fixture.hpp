#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "database/tables/users.hpp"
#include "emulator/handlers.hpp"
#include "support/database_fixture.hpp"

// The fixture of the tests of a reply written straight: an account with room for four players, and one run of
// the command over it, with the source of a stored reply when one is given.
namespace test_records
{
  template <typename Command>
  class reply_test : public test::tables_test
  {
  protected:
    reply_test(const std::uint64_t steam_id, const char* msgid) : steam_id_(steam_id), msgid_(msgid) {}

    void SetUp() override
    {
      test::tables_test::SetUp();
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      account.user_id = database::users::insert(steam_id_).user_id;
      database::access([&](database::database_container& db) {
        db.exec("UPDATE users SET player_capacity = 4 WHERE user_id = ?", account.user_id);
      });
    }

    emulator::command_reply run(const std::string* stored_source = nullptr)
    {
      nlohmann::json data{{"msgid", msgid_}};
      emulator::command_reply reply;
      reply.stored_source = stored_source;
      command.run(data, account, reply);
      return reply;
    }

    database::users::user account;
    Command command;

  private:
    std::uint64_t steam_id_;
    const char* msgid_;
  };
}
