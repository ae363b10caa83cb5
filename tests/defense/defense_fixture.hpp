/*
 * Prepares the state that the defense tests start from and removes it afterwards. SetUp runs the
 * base fixture first, then loads the parameter tables from the source tree into their shared
 * instances, and finally creates two accounts in the database. TearDown clears the instances and
 * the clock before the base fixture cleans up.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/accounts_fixture.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "game/parameters/kwt_base_defense_settings.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "support/source_files.hpp"

// Every table on a fresh database of each backend, the clock pinned, the built-in defense settings and item
// catalogue, and one account with a selected player.
namespace defense_test
{
  inline nlohmann::json built_in_parameter(const std::string& name)
  {
    return nlohmann::json::parse(test::source_file("resources/data/parameter/" + name + ".json"));
  }

  template <typename Table>
  void bind_built_in()
  {
    // The table is filled before it is put in place, so a failed load leaves the shared instance
    // as it was.
    auto table = std::make_shared<Table>();
    table->load_json(built_in_parameter(std::string(Table::table_name)));
    game::parameters::detail::instance<Table> = std::move(table);
  }

  class defense_fixture : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
      // checked here before the database is used.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      bind_built_in<game::parameters::kwt_base_defense_settings>();
      bind_built_in<game::parameters::kwt_sbm_parameters>();
      this->account = new_account(7100);
      this->other = new_account(7101);
    }

    void TearDown() override
    {
      // The instances outlive the test object; without the reset a later test would see these
      // settings.
      game::parameters::detail::instance<game::parameters::kwt_base_defense_settings>.reset();
      game::parameters::detail::instance<game::parameters::kwt_sbm_parameters>.reset();
      utils::clock::set_now(std::nullopt);
      accounts_test::TearDown();
    }

    // An account with a new player selected, read back as a request would see it.
    static database::users::user new_account(const std::uint64_t account_id)
    {
      const auto u = database::users::insert(account_id);
      const auto player = database::players::create(u.user_id);
      EXPECT_TRUE(player);
      EXPECT_TRUE(database::users::set_current_player(u.user_id, player->player_id));
      // The user returned by insert predates the player selection, so it is read again.
      return reload(u);
    }

    static database::users::user reload(const database::users::user& u)
    {
      auto fresh = database::users::get_user_by_account_id(u.account_id);
      EXPECT_TRUE(fresh && fresh->current_player);
      return *fresh;
    }

    std::uint64_t player_id() const
    {
      // Relies on the selected player that new_account set up.
      return this->account.current_player->player_id;
    }

    static std::int64_t now_s()
    {
      return seconds_of(utils::clock::now());
    }

    // Both are copies read during SetUp; later changes in the database do not show in them. The
    // second account serves to check that an operation leaves others alone.
    database::users::user account;
    database::users::user other;
  };
}
