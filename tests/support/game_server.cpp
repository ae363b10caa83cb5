#include "support/game_server.hpp"

#include <atomic>
#include <fstream>

#include <unistd.h>

#include "database/mysql_connection.hpp"
#include "database/sqlite_connection.hpp"
#include "support/http_client.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

namespace test_e2e
{
  const std::string& common_key()
  {
    static const std::string key = utils::cryptography::base64::encode("0123456789abcdef");
    return key;
  }

  namespace detail
  {
    std::optional<database::database_config> mysql_or_skip()
    {
      const auto server = test::mysql_server_from_env();
      if (!server && test::running_in_ci())
      {
        ADD_FAILURE() << "QBX_TEST_MYSQL_* are not set; the MariaDB tests must run in CI";
      }
      return server;
    }
  }

  game_server::game_server(const database::database_type backend, const database::database_config& mysql,
                           server_setup setup)
    : backend_(backend), http_port_(test_http::free_port())
  {
    nlohmann::json config{{"http_port", http_port_},
                          {"https_port", test_http::free_port()},
                          {"base_url", base_url()},
                          {"envelope_key", common_key()},
                          {"auth_mode", "nosteam"},
                          {"use_tmp_folder", false}};
    if (backend_ == database::database_type::mysql)
    {
      static int counter = 0;
      mysql_database_ = fmt::format("{}_e2e_{}_{}", mysql.database_name, getpid(), ++counter);
      test::create_mysql_database(mysql, mysql_database_);
      database_ = mysql;
      database_.database_name = mysql_database_;
      config.update({{"database_type", "mysql"},
                     {"database_host", database_.host},
                     {"database_port", database_.port},
                     {"database_user", database_.user},
                     {"database_password", database_.password},
                     {"database_name", database_.database_name}});
    }
    else
    {
      database_.database_name = (dir_.path() / "e2e.db").string();
      config.update({{"database_type", "sqlite3"}, {"database_name", "e2e.db"}});
    }
    config.update(setup.config, true);
    for (const auto& [name, text] : setup.files)
    {
      const auto path = dir_.path() / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << text;
    }
    const bool own_ports = !setup.config.contains("http_port") && !setup.config.contains("https_port");
    for (int attempt = 1;; ++attempt)
    {
      process_.emplace(dir_.path(), config);
      // The last line of start-up comes once the listeners are bound: a server of another test that took the
      // free port meanwhile cannot pass for this one.
      serving_ = process_->wait_for_output("Registering console command \"download_parameters\"") &&
                 process_->wait_until_serving(http_port_);
      // A free port can be taken by another process before the server binds it (errno 98, EADDRINUSE): the
      // server starts again on other ports.
      if (serving_ || !own_ports || attempt == 3 ||
          !process_->wait_for_output("Failed to start server (98)", std::chrono::seconds(2)))
      {
        break;
      }
      process_->wait_for_exit();
      http_port_ = test_http::free_port();
      config["http_port"] = http_port_;
      config["https_port"] = test_http::free_port();
      config["base_url"] = base_url();
    }
  }

  game_server::~game_server()
  {
    db_.reset();
    process_.reset();
    if (!mysql_database_.empty())
    {
      try
      {
        test::drop_mysql_database(database_, mysql_database_);
      }
      catch (const std::exception&)
      {
        // The MariaDB server is private to the run and removed with its data afterwards.
      }
    }
  }

  std::string game_server::base_url() const
  {
    return "http://127.0.0.1:" + std::to_string(http_port_);
  }

  test_game::client game_server::client() const
  {
    return test_game::client(base_url(), common_key());
  }

  test_game::client game_server::player_client(const std::optional<std::uint64_t> steam_id) const
  {
    // Accounts of one process never repeat; the process id keeps two runs on one database apart.
    static std::atomic<std::uint64_t> next{0};
    const std::uint64_t id = steam_id.value_or(76561198100000000ull + (static_cast<std::uint64_t>(getpid()) << 16) +
                                               next.fetch_add(1));
    auto c = client();
    const auto ticket = test_tickets::make_ticket(id, nullptr);
    EXPECT_TRUE(c.enter_game(utils::cryptography::base64::encode(ticket), ticket.size())) << output();
    return c;
  }

  database::connection& game_server::db()
  {
    if (!db_)
    {
      if (backend_ == database::database_type::mysql)
      {
        db_ = std::make_unique<database::mysql::connection>(database_.host, database_.user, database_.password,
                                                            database_.database_name, database_.port);
      }
      else
      {
        db_ = std::make_unique<database::sqlite::connection>(database_.database_name);
        // The server writes the same file.
        db_->execute("PRAGMA busy_timeout = 5000");
      }
    }
    return *db_;
  }
}
