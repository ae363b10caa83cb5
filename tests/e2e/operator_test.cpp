/*
 * Runs the server as a separate process in a temporary directory on SQLite and works it from
 * outside, with lines sent to its console. The checks read its output, its HTTP replies, the files
 * it writes and its database. Local fake HTTP servers take the place of the download host and of
 * Steam, and count or record the requests they get. Both tests open the database file only after a
 * server has quit on it.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <memory>

#include "support/server_process.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_client.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

namespace
{
  constexpr const char* test_parameter_key = "MDEyMzQ1Njc4OWFiY2RlZg=="; // base64 of "0123456789abcdef"

  // The database name is relative, so the file lands in the directory the server is started in,
  // where the tests open it.
  nlohmann::json base_config(unsigned short http_port)
  {
    return {
      {"http_port", http_port},
      {"https_port", test_http::free_port()},
      {"database_type", "sqlite3"},
      {"database_name", "e2e.db"},
      {"use_tmp_folder", false},
    };
  }

  // Starts the server in dir and waits until it serves. A free port that another process took before the server
  // bound it (errno 98) is replaced and the server started again, as test_e2e::game_server does; the config keeps
  // the ports that served.
  std::unique_ptr<e2e::server_process> start_serving(const std::filesystem::path& dir, nlohmann::json& config)
  {
    for (int attempt = 1;; ++attempt)
    {
      auto server = std::make_unique<e2e::server_process>(dir, config);
      // The last line of start-up comes once the listeners are bound, so another test's server cannot pass for it.
      const bool serving = server->wait_for_output("Registering console command \"download_parameters\"") &&
                           server->wait_until_serving(config["http_port"].get<unsigned short>());
      // The server is also returned when it does not serve: after the third attempt, or when it
      // failed for a reason other than a taken port. Callers therefore check wait_until_serving
      // themselves. The two-second wait for the error is reached only if the server is not serving
      // and attempts are left.
      if (serving || attempt == 3 ||
          !server->wait_for_output("Failed to start server (98)", std::chrono::seconds(2)))
      {
        return server;
      }
      // The next attempt uses the same directory and database file, so the failed process has to
      // be gone first.
      server->wait_for_exit();
      config["http_port"] = test_http::free_port();
      config["https_port"] = test_http::free_port();
    }
  }

  // A file that cannot be opened reads as an empty string, so a missing download shows up as a
  // failed comparison.
  std::string read_file(const std::filesystem::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs one statement on the SQLite file; the first column of the first row, if any.
  std::optional<std::string> sqlite_exec(const std::filesystem::path& file, const std::string& sql)
  {
    // Stays empty when the file does not open, the SQL does not prepare, there is no row or the
    // column is NULL. An INSERT returns no row, so it gives nullopt even when it worked.
    std::optional<std::string> value;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    {
      // The server's database thread writes at its passes (the events): wait for its lock instead of failing.
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      {
        // The text belongs to the statement, so it is copied before the finalize below frees it.
        if (const auto* text = sqlite3_column_text(st, 0))
        {
          value = reinterpret_cast<const char*>(text);
        }
      }
      sqlite3_finalize(st);
    }
    // Needed after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return value;
  }
}

TEST(operator_console, the_operator_commands_answer_on_the_running_server)
{
  e2e::temp_dir dir;
  utils::cryptography::blowfish::key key;
  ASSERT_TRUE(utils::cryptography::blowfish::setup_key(key, "0123456789abcdef"));
  const auto param = utils::cryptography::blowfish::encrypt(key, utils::compression::zlib::compress(R"({"a":[1]})", 9));
  // Only one parameter file exists here; the other requests get a 404. The handler holds param by
  // reference, so param is declared before the server and outlives it.
  test_http::fake_server official([&](const utils::request_params& rq, utils::response_params& rs) {
    if (rq.uri == "/kwtstmweb/parameter/KwtSbmParameters.param")
    {
      rs.body = param;
      return;
    }
    rs.status = 404;
    rs.body = "not here";
  });

  std::filesystem::create_directories(dir.path() / "resources/web");
  std::ofstream(dir.path() / "resources/web/notice.txt") << "maintenance at noon";

  auto config = base_config(test_http::free_port());
  config["parameter_key"] = test_parameter_key;
  // The slash at the end must not be doubled in the download addresses: the one expected in the
  // message below has a single slash after the host.
  config["official_base_url"] = official.base_url() + "/";
  const auto started = start_serving(dir.path(), config);
  auto& server = *started;
  // Read from the config only after the start, because start_serving may have replaced the port.
  const auto http_port = config["http_port"].get<unsigned short>();
  ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();

  // The four operator commands follow "quit" in this order; the last of them is registered last of all.
  ASSERT_TRUE(server.wait_for_output("Registering console command \"download_parameters\"")) << server.output();
  auto out = server.output();
  std::size_t at = 0;
  for (const char* name : {"quit", "query", "reload_lists", "delete_user", "download_parameters"})
  {
    // Each search starts where the previous name was found, so a command registered out of order
    // is not found. The motd commands below are searched from the start, so their order is left
    // open.
    const auto found = out.find(std::string("[*] Registering console command \"") + name + "\"", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << out;
    at = found;
  }
  for (const char* name : {"set_motd_title", "set_motd_text"})
  {
    EXPECT_NE(out.find(std::string("[*] Registering console command \"") + name + "\""), std::string::npos) << name;
  }

  server.send_line("player_count");
  EXPECT_TRUE(server.wait_for_output("[*] Active players (within 200s): 0 / 0\n")) << server.output();
  server.send_line("query SELECT 1");
  EXPECT_TRUE(server.wait_for_output("]query SELECT 1\nthis command is only supported for mysql\n")) << server.output();
  server.send_line("delete_user 42");
  EXPECT_TRUE(server.wait_for_output("[!] user 42 not found\n")) << server.output();
  server.send_line("set_motd_title Hello  World");

  server.send_line("download_parameters");
  const auto last = official.base_url() + "/kwtstmweb/parameter/KwtUiCoopMissionInfo.param";
  // This is the last file of the download, so waiting for its message keeps the checks below from
  // running halfway through.
  EXPECT_TRUE(server.wait_for_output("[-] invalid parameter file " + last + "\n")) << server.output();
  EXPECT_EQ(read_file(dir.path() / "downloads/parameters/KwtSbmParameters.json"), "{\n    \"a\": [\n        1\n    ]\n}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "downloads/parameters/KwtBuildingParameterTable.json"));
  // The failed files do not end the download: it goes on to the last one, and the 30 requests
  // include the 404s.
  EXPECT_EQ(official.request_count(), 30u);

  const auto base = "http://127.0.0.1:" + std::to_string(http_port);
  const auto status = test_http::get(base + "/api/status");
  EXPECT_EQ(status.status, 200);
  const auto counts = nlohmann::json::parse(status.body, nullptr, false);
  // The default of -1 keeps a missing key from passing for a count of 0.
  EXPECT_EQ(counts.value("total_player_count", -1), 0) << status.body;
  const auto notice = test_http::get(base + "/kwtstmweb/notice.txt");
  EXPECT_EQ(notice.status, 200);
  EXPECT_EQ(notice.body, "maintenance at noon");

  server.send_line("quit");
  ASSERT_EQ(server.wait_for_exit(), 0) << server.output();
  // The title is stored as JSON text, hence the quotes. The two spaces show that the rest of the
  // line is kept as typed.
  EXPECT_EQ(sqlite_exec(dir.path() / "e2e.db", "SELECT variable_value FROM variables WHERE variable_name = 'motd_title'"),
            "\"Hello  World\"");
}

TEST(operator_console, the_player_name_thread_asks_steam_for_the_accounts_with_the_key)
{
  e2e::temp_dir dir;
  auto first_config = base_config(test_http::free_port());
  {
    // A first run creates the tables; two accounts are then added behind the server's back.
    const auto started = start_serving(dir.path(), first_config);
    auto& server = *started;
    ASSERT_TRUE(server.wait_until_serving(first_config["http_port"].get<unsigned short>())) << server.output();
    server.send_line("quit");
    ASSERT_EQ(server.wait_for_exit(), 0) << server.output();
  }
  for (const char* id : {"1", "2"})
  {
    // The times are those of the insert, which puts both accounts within the 200 seconds of the
    // player_count line below. The result is not checked here; the Steam request and that line
    // show that the rows exist.
    sqlite_exec(dir.path() / "e2e.db",
                std::string("INSERT INTO users (account_id, last_update, user_creation_date) VALUES (") + id +
                  ", STRFTIME('%Y-%m-%d %H:%M:%f', 'now'), STRFTIME('%Y-%m-%d %H:%M:%f', 'now'))");
  }

  test_http::fake_server steam([](const utils::request_params&, utils::response_params& rs) {
    rs.body = R"({"response":{"players":[{"steamid":"1","personaname":"A"}]}})";
  });
  auto config = base_config(test_http::free_port());
  config["steam_api_key"] = "secret-key";
  config["steam_api_url"] = steam.base_url();
  const auto started = start_serving(dir.path(), config);
  auto& server = *started;
  ASSERT_TRUE(server.wait_until_serving(config["http_port"].get<unsigned short>())) << server.output();
  // The server asks by itself at a time the test does not control, so this polls for up to 200 x
  // 50 ms, about 10 seconds.
  for (int i = 0; i < 200 && steam.request_count() == 0; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto requests = steam.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].uri, "/ISteamUser/GetPlayerSummaries/v0002/");
  // Both accounts go into one request, and each id is followed by a comma, the last one too.
  EXPECT_EQ(requests[0].query, (std::vector<std::pair<std::string, std::string>>{{"key", "secret-key"},
                                                                                  {"steamids", "1,2,"}}));

  server.send_line("player_count");
  EXPECT_TRUE(server.wait_for_output("[*] Active players (within 200s): 2 / 2\n")) << server.output();
  server.send_line("quit");
  ASSERT_EQ(server.wait_for_exit(), 0) << server.output();
  // Checked after the exit, so that the output of the shutdown is covered as well.
  EXPECT_EQ(server.output().find("secret-key"), std::string::npos) << "the key is never printed";
}
