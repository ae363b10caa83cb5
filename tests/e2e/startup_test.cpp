#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <mysql.h>
#include <sqlite3.h>

#include "support/server_process.hpp"
#include "support/http_client.hpp"
#include "support/tls_files.hpp"

namespace
{
  nlohmann::json base_config(unsigned short http_port, unsigned short https_port)
  {
    return {
      {"http_port", http_port},
      {"https_port", https_port},
      {"database_type", "sqlite3"},
      {"database_name", "e2e.db"},
      {"use_tmp_folder", false},
    };
  }

  std::set<std::string> sqlite_tables(const std::filesystem::path& file)
  {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
      // The server's database thread writes from its first passes on (the events), so the read may wait a moment.
      sqlite3_busy_timeout(db, 5000);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table'", -1, &st, nullptr);
      while (st && sqlite3_step(st) == SQLITE_ROW)
      {
        names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
  }

  // A socket listening on every address, as another program holding the port would.
  struct busy_port
  {
    busy_port()
    {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      ::listen(fd, 1);
      socklen_t len = sizeof(addr);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      port = ntohs(addr.sin_port);
    }
    ~busy_port() { ::close(fd); }
    int fd;
    unsigned short port;
  };

  constexpr const char* worker_warning =
    "[config] max_worker_threads is larger than max_database_connections, this is not recommended";
}

TEST(startup, serves_http_and_https_creates_the_database_and_quits_cleanly)
{
  e2e::temp_dir dir;
  const auto tls = test_tls::make_self_signed(dir.path());
  const auto http_port = test_http::free_port();
  const auto https_port = test_http::free_port();
  auto config = base_config(http_port, https_port);
  config["cert_file"] = tls.cert;
  config["key_file"] = tls.key;
  // SQLite lends one connection: one worker and no warning, whatever the thread setting.
  config["max_worker_threads"] = 150;
  config["max_database_connections"] = 1;
  // Both listeners on several polling threads, whatever the machine's core count.
  config["http_threads"] = 3;

  e2e::server_process server(dir.path(), config);
  ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
  // Printed before the listener serves; the pipe may still hold it.
  ASSERT_TRUE(server.wait_for_output("Parsing deny_list.json...")) << server.output();
  const auto out = server.output();
  EXPECT_NE(out.find("Working dir: " + dir.path().string()), std::string::npos) << out;
  EXPECT_NE(out.find("Parsing allow_list.json..."), std::string::npos) << out;
  EXPECT_NE(out.find("Parsing deny_list.json..."), std::string::npos) << out;
  EXPECT_EQ(out.find(worker_warning), std::string::npos) << out;

  // Every start-up line carries its type prefix, up to the events' first steps on the database thread.
  ASSERT_TRUE(server.wait_for_output("[events] event state changed: RUNNING\n")) << server.output();
  const auto started = server.output();
  std::istringstream lines(started.substr(0, started.rfind('\n') + 1));
  for (std::string line; std::getline(lines, line);)
  {
    EXPECT_TRUE(line.starts_with("[-] ") || line.starts_with("[+] ") || line.starts_with("[!] ") ||
                line.starts_with("[*] "))
      << line;
  }

  // Unknown paths are refused by the router, over both listeners; connections one after another go to every
  // polling thread in turn.
  for (int i = 0; i < 4; ++i)
  {
    const auto plain = test_http::get("http://127.0.0.1:" + std::to_string(http_port) + "/kwtstm/none");
    EXPECT_EQ(plain.status, 404) << plain.error;
    const auto secure = test_http::get("https://127.0.0.1:" + std::to_string(https_port) + "/kwtstm/none");
    EXPECT_EQ(secure.status, 404) << secure.error;
  }

  const auto tables = sqlite_tables(dir.path() / "e2e.db");
  for (const char* table : {"users", "auth_tokens", "variables", "players"})
  {
    EXPECT_EQ(tables.count(table), 1u) << table;
  }

  server.send_line("quit");
  EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
}

TEST(startup, sigterm_shuts_down_cleanly)
{
  e2e::temp_dir dir;
  const auto http_port = test_http::free_port();
  e2e::server_process server(dir.path(), base_config(http_port, test_http::free_port()));
  ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
}

TEST(startup, failures_print_their_message_and_exit_non_zero)
{
  busy_port taken;
  struct case_t
  {
    const char* name;
    nlohmann::json changes;
    std::string message;
  };
  const case_t cases[] = {
    {"busy port", {{"http_port", taken.port}}, "[-] Failed to start server (98)"},
    {"database type", {{"database_type", "Postgres"}},
     "[-] Failed to initialize database: invalid database type specified: Postgres"},
    {"pool size", {{"database_type", "mysql"}, {"max_database_connections", 257}},
     "[-] Failed to initialize database: [config] max_database_connections must not be larger than 256"},
    {"config", {{"http_port", 70000}}, "[-] failed to parse config"},
    {"polling threads", {{"http_threads", 65}}, "[-] [config] http_threads must not be larger than 64"},
  };
  for (const auto& c : cases)
  {
    e2e::temp_dir dir;
    auto config = base_config(test_http::free_port(), test_http::free_port());
    config.update(c.changes);
    e2e::server_process server(dir.path(), config);
    const auto status = server.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << c.name << server.output();
    EXPECT_NE(*status, 0) << c.name;
    EXPECT_NE(server.output().find(c.message), std::string::npos) << c.name << "\n" << server.output();
  }
}

TEST(startup, with_mysql_the_built_in_password_is_warned_about)
{
  constexpr const char* warning = "[!] [database] database_password is the built-in default";
  for (const bool own_password : {false, true})
  {
    e2e::temp_dir dir;
    auto config = base_config(test_http::free_port(), test_http::free_port());
    // Nothing listens there: start-up ends at the first connection, after the warnings.
    config.update({{"database_type", "mysql"}, {"database_host", "127.0.0.1"}, {"database_port", test_http::free_port()}});
    if (own_password)
    {
      config["database_password"] = "an own one";
    }
    e2e::server_process server(dir.path(), config);
    ASSERT_TRUE(server.wait_for_exit().has_value()) << server.output();
    EXPECT_NE(server.output().find("[-] Failed to initialize database: MySQL error: "), std::string::npos)
      << server.output();
    EXPECT_EQ(server.output().find(warning) != std::string::npos, !own_password) << server.output();
  }
}

TEST(startup, a_bad_list_file_stops_start_up)
{
  e2e::temp_dir dir;
  std::ofstream(dir.path() / "deny_list.json") << "{\"a\":1}";
  e2e::server_process server(dir.path(), base_config(test_http::free_port(), test_http::free_port()));
  const auto status = server.wait_for_exit();
  ASSERT_TRUE(status.has_value()) << server.output();
  EXPECT_NE(*status, 0);
  EXPECT_NE(server.output().find("Error parsing list, must be a valid int64 array"), std::string::npos)
    << server.output();
}

// Needs the private MariaDB server of scripts/test.sh; each case gets a database of its own.
TEST(startup, with_mysql_the_worker_count_warning_follows_the_pool)
{
  const char* host = std::getenv("QBX_TEST_MYSQL_HOST");
  const char* port = std::getenv("QBX_TEST_MYSQL_PORT");
  const char* user = std::getenv("QBX_TEST_MYSQL_USER");
  const char* password = std::getenv("QBX_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password)
  {
    GTEST_SKIP() << "no MariaDB test server";
  }
  struct case_t
  {
    int connections;
    int threads;
    bool warning;
  };
  for (const case_t c : {case_t{100, 150, true}, case_t{1, 150, false}, case_t{100, 100, false}})
  {
    const std::string db_name = "qbx_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(c.connections) +
                                "_" + std::to_string(c.threads);
    MYSQL* admin = mysql_init(nullptr);
    ASSERT_TRUE(mysql_real_connect(admin, host, user, password, nullptr, static_cast<unsigned>(std::atoi(port)),
                                   nullptr, 0))
      << mysql_error(admin);
    ASSERT_EQ(mysql_query(admin, ("create database if not exists " + db_name).c_str()), 0) << mysql_error(admin);

    e2e::temp_dir dir;
    const auto http_port = test_http::free_port();
    auto config = base_config(http_port, test_http::free_port());
    config.update({{"database_type", "mysql"},
                   {"database_host", host},
                   {"database_port", std::atoi(port)},
                   {"database_user", user},
                   {"database_password", password},
                   {"database_name", db_name},
                   {"max_database_connections", c.connections},
                   {"max_worker_threads", c.threads}});
    {
      e2e::server_process server(dir.path(), config);
      ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
      EXPECT_EQ(server.output().find(worker_warning) != std::string::npos, c.warning)
        << c.connections << "/" << c.threads << "\n" << server.output();
      server.send_line("quit");
      EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
    }
    mysql_query(admin, ("drop database " + db_name).c_str());
    mysql_close(admin);
  }
}

TEST(startup, the_sample_configuration_warns_of_the_missing_keys_alone)
{
  std::ifstream in(std::string(QBX_SOURCE_DIR) + "/config.sample.json");
  auto config = nlohmann::json::parse(in);
  const auto http_port = test_http::free_port();
  config["http_port"] = http_port;
  config["https_port"] = test_http::free_port();

  e2e::temp_dir dir;
  e2e::server_process server(dir.path(), config);
  ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
  // The last line of start-up.
  ASSERT_TRUE(server.wait_for_output("Registering console command \"download_parameters\"")) << server.output();
  const auto out = server.output();

  std::set<std::string> warnings;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
  {
    EXPECT_FALSE(line.starts_with("[-] ")) << out;
    if (line.starts_with("[!] "))
    {
      warnings.insert(line);
    }
  }
  EXPECT_EQ(warnings, (std::set<std::string>{
                        "[!] [auth] steam_public_key is not set or does not decode: offline tickets are refused",
                        "[!] [game::parameters] parameter_key is not set: no parameter files are served",
                        "[!] [config] envelope_key is not set: game requests are answered with status 500",
                      }))
    << out;

  server.send_line("quit");
  EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
}

namespace
{
  // The soft limit of open files of a running process, from /proc.
  std::optional<unsigned long long> open_file_limit_of(pid_t pid)
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
    {
      if (line.rfind("Max open files", 0) == 0)
      {
        return std::stoull(line.substr(std::string_view("Max open files").size()));
      }
    }
    return std::nullopt;
  }
}

TEST(startup, the_open_file_limit_is_raised_for_the_connections_or_its_shortfall_is_told)
{
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // 3000 connections on the HTTP listener, one SQLite connection and what the server keeps beside them.
  constexpr unsigned long long needed = 3000 + 1 + 256;
  if (own.rlim_max < needed)
  {
    GTEST_SKIP() << "the hard limit of open files is " << own.rlim_max;
  }
  constexpr const char* shortfall = "[http] the open file limit is ";
  {
    // The server starts with a soft limit of 1024, as a login shell gives it.
    rlimit low = own;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    e2e::temp_dir dir;
    const auto http_port = test_http::free_port();
    auto config = base_config(http_port, test_http::free_port());
    config["http_connections"] = 3000;
    e2e::server_process server(dir.path(), config);
    ::setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
    EXPECT_EQ(open_file_limit_of(server.pid()), needed);
    EXPECT_EQ(server.output().find(shortfall), std::string::npos) << server.output();
    server.send_line("quit");
    EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
  }
  {
    // More than any hard limit allows: told, and the server serves with what it has.
    e2e::temp_dir dir;
    const auto http_port = test_http::free_port();
    auto config = base_config(http_port, test_http::free_port());
    config["http_connections"] = 4294967295u;
    e2e::server_process server(dir.path(), config);
    ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
    const auto line = server.wait_for_line(shortfall);
    ASSERT_TRUE(line) << server.output();
    EXPECT_NE(line->find("below the 4294967552 that 4294967295 connections per listener need"), std::string::npos)
      << *line;
    server.send_line("quit");
    EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
  }
}
