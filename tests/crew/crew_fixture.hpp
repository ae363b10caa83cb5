#pragma once

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "database/tables.hpp"
#include "database/tables/crew_members.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/parameters.hpp"
#include "support/database_fixture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/random.hpp"

namespace crew_test
{
  // The built-in game parameters, loaded once for the whole test binary.
  inline const game::parameters::kwt_crew_generator_table& load_game_data()
  {
    static const bool loaded = [] {
      scoped_work_dir dir;
      config::set_for_tests(config::settings{});
      game::parameters::load_all();
      return true;
    }();
    static_cast<void>(loaded);
    return game::parameters::get<game::parameters::kwt_crew_generator_table>();
  }

  struct seeded_engine
  {
    explicit seeded_engine(const std::uint32_t seed)
    {
      utils::random::set_seed_for_tests(seed);
    }
    ~seeded_engine()
    {
      utils::random::set_seed_for_tests(std::nullopt);
    }
  };

  // Ids of the built-in crew generator table.
  constexpr std::uint32_t farmer_type = 3300001;  // FARM grades 1-3, LIFE and the other stats grades 4-6
  constexpr std::uint32_t soldier_type = 3300002; // COMBAT_DEPLOY grades 1-2
  constexpr std::uint32_t pilot_unique = 3400001; // LIFE 800, face 600, body 25600, race 1, sex 0

  // Every table created on a fresh database of each backend, with the game data loaded.
  class table_test : public test::tables_test
  {
  protected:
    void SetUp() override
    {
      load_game_data();
      test::tables_test::SetUp();
    }

    // A new account with one player; the player's id.
    static std::uint64_t add_player(const std::uint64_t account_id)
    {
      return database::access([&](database::database_container& db) {
        const auto user = db.exec("INSERT INTO users (account_id) VALUES (?)", account_id).last_insert_id;
        return db
          .exec("INSERT INTO players (f_user_id, player_creation_date) VALUES (?, ?)", user, utils::clock::now())
          .last_insert_id;
      });
    }

    template <typename... Args>
    static std::optional<std::uint64_t> scalar(const std::string_view sql, const Args&... args)
    {
      return database::access([&](database::database_container& db) -> std::optional<std::uint64_t> {
        auto rows = db.query(sql, args...);
        if (!rows.next())
        {
          return std::nullopt;
        }
        return rows.template get<std::optional<std::uint64_t>>(0);
      });
    }

    template <typename... Args>
    static void exec(const std::string_view sql, const Args&... args)
    {
      database::access([&](database::database_container& db) { db.exec(sql, args...); });
    }
  };
}
