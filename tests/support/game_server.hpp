#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/database.hpp"
#include "support/database_fixture.hpp"
#include "support/game_client.hpp"
#include "support/server_process.hpp"

// The server binary for end-to-end tests of game commands: started in a temporary working directory on SQLite or
// on a fresh database of the private MariaDB server (QBX_TEST_MYSQL_*), with "nosteam" logins, so that a test
// gets a logged-in client with a selected player in one call, and reads or seeds rows through its own connection
// to the server's database.
//
// A suite shares one server per backend among its cases (ctest runs each suite of tests/e2e as one process):
//
//   class crafting : public test_e2e::server_suite<crafting>
//   {
//   public:
//     static test_e2e::server_setup setup() { return {.config = {{"vars", {{"some_setting", true}}}}}; }
//   };
//
//   TEST_P(crafting, a_recipe_is_made)
//   {
//     auto player = server().player_client();  // its own account: cases do not see each other's rows
//     const auto reply = player.send("CMD_CRAFT_START", {{"recipe_id", 5}});
//     EXPECT_EQ(reply["result"], "NOERR");
//     EXPECT_EQ(server().column("select count(*) from crafts where player_id = ?", player.player_id()), ...);
//   }
//   QBX_SERVER_TEST_SUITE(crafting);
namespace test_e2e
{
  // The test-only envelope key of every server started here.
  const std::string& common_key();

  struct server_setup
  {
    // Merged over the defaults (ports, database, keys, "nosteam").
    nlohmann::json config = nlohmann::json::object();
    // Files written into the working directory before the start: path relative to it, text.
    std::vector<std::pair<std::string, std::string>> files{};
  };

  class game_server
  {
  public:
    // Starts the binary; serving() tells whether it answers HTTP.
    game_server(database::database_type backend, const database::database_config& mysql, server_setup setup = {});
    ~game_server();
    game_server(const game_server&) = delete;
    game_server& operator=(const game_server&) = delete;

    bool serving() const { return serving_; }
    std::string output() const { return process_->output(); }
    e2e::server_process& process() { return *process_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string base_url() const;
    unsigned short http_port() const { return http_port_; }

    // A client without a session.
    test_game::client client() const;
    // A client logged in under a new account of its own (or the given Steam id), with a new player selected;
    // the test fails when any step does.
    test_game::client player_client(std::optional<std::uint64_t> steam_id = std::nullopt) const;

    // Reads and writes of the server's database, with bound values.
    template <typename... Args>
    database::result query(const std::string_view sql, const Args&... args)
    {
      return db().query(sql, args...);
    }
    template <typename... Args>
    database::exec_result exec(const std::string_view sql, const Args&... args)
    {
      return db().exec(sql, args...);
    }
    // The first column of every row as text (NULL as "").
    template <typename... Args>
    std::vector<std::string> column(const std::string_view sql, const Args&... args)
    {
      auto q = query(sql, args...);
      std::vector<std::string> values;
      while (q.next())
      {
        values.push_back(q.template get<std::optional<std::string>>(0).value_or(""));
      }
      return values;
    }

    // The first column of the first row as text ("" for no row, and for NULL).
    template <typename... Args>
    std::string value(const std::string_view sql, const Args&... args)
    {
      const auto values = column(sql, args...);
      return values.empty() ? "" : values.front();
    }
    // A column of the client's player's row as text; the test fails when there is no such row.
    std::string player_column(const std::string_view name, const test_game::client& player)
    {
      const auto values =
        column(std::string("SELECT ").append(name).append(" FROM players WHERE player_id = ?"), player.player_id());
      if (values.empty())
      {
        ADD_FAILURE() << "no row of player " << player.player_id();
        return "";
      }
      return values.front();
    }

  private:
    database::connection& db();

    e2e::temp_dir dir_;
    database::database_type backend_;
    database::database_config database_;
    std::string mysql_database_;
    unsigned short http_port_ = 0;
    std::optional<e2e::server_process> process_;
    std::unique_ptr<database::connection> db_;
    bool serving_ = false;
  };

  namespace detail
  {
    // The private MariaDB server, or a skip (a failure under CI) when there is none.
    std::optional<database::database_config> mysql_or_skip();
  }

  // Base of a suite whose cases share one server per backend. Suite may define `static server_setup setup()`.
  template <typename Suite>
  class server_suite : public ::testing::TestWithParam<database::database_type>
  {
  public:
    static server_setup setup()
    {
      return {};
    }

    static void TearDownTestSuite()
    {
      servers().clear();
    }

  protected:
    void SetUp() override
    {
      std::optional<database::database_config> mysql;
      if (GetParam() == database::database_type::mysql)
      {
        mysql = detail::mysql_or_skip();
        if (!mysql)
        {
          GTEST_SKIP() << "no MariaDB test server (QBX_TEST_MYSQL_* not set)";
        }
      }
      mysql_ = mysql.value_or(database::database_config{});
      auto& s = servers()[GetParam()];
      if (!s)
      {
        s = std::make_unique<game_server>(GetParam(), mysql_, Suite::setup());
      }
      ASSERT_TRUE(s->serving()) << s->output();
      server_ = s.get();
    }

    void TearDown() override
    {
      if (HasFailure() && server_)
      {
        // What the server logged last, so that a failure seen in CI shows the server's side.
        const auto out = server_->output();
        constexpr std::size_t shown = 8192;
        std::cerr << "server output (last " << shown << " bytes):\n"
                  << out.substr(out.size() > shown ? out.size() - shown : 0) << "\n";
      }
    }

    // The suite's shared server.
    game_server& server()
    {
      return *server_;
    }

    // A server of the case's own on the case's backend, for a case that changes what others would see
    // (settings, list files); the test fails when it does not serve.
    std::unique_ptr<game_server> start_own(server_setup setup) const
    {
      auto s = std::make_unique<game_server>(GetParam(), mysql_, std::move(setup));
      EXPECT_TRUE(s->serving()) << s->output();
      return s;
    }

  private:
    static std::map<database::database_type, std::unique_ptr<game_server>>& servers()
    {
      static std::map<database::database_type, std::unique_ptr<game_server>> map;
      return map;
    }

    game_server* server_ = nullptr;
    database::database_config mysql_;
  };
}

#define QBX_SERVER_TEST_SUITE(suite) QBX_DATABASE_TEST_SUITE(suite)
