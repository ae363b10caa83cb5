#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "components/command.hpp"
#include "components/operator_commands.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "core/config.hpp"
#include "emulator/remote.hpp"
#include "game/parameters/parameters.hpp"
#include "utils/compression.hpp"
#include "utils/http.hpp"
#include "utils/io.hpp"
#include "utils/string.hpp"
#include "support/capture.hpp"

namespace
{
  using test::captured;

  command::params words(std::initializer_list<std::string> list)
  {
    return command::params(list);
  }

  void run_query(const std::string& sql)
  {
    auto p = words({"query"});
    for (const auto& word : utils::string::split(sql, ' '))
    {
      p.push_back(word);
    }
    operator_commands::query(p);
  }
}

TEST(result_table, columns_are_as_wide_as_their_longest_text_and_values_left_aligned)
{
  EXPECT_EQ(operator_commands::format_result_table({"id", "name"}, {{"1", "abc"}}),
            (std::vector<std::string>{"+----+------+", "| id | name |", "+----+------+", "| 1  | abc  |",
                                      "+----+------+"}));
  EXPECT_EQ(operator_commands::format_result_table({"x"}, {{"longer"}, {""}}),
            (std::vector<std::string>{"+--------+", "| x      |", "+--------+", "| longer |", "|        |",
                                      "+--------+"}));
}

// "query" prints like the MySQL client on MariaDB and refuses SQLite.
class query_command : public test::database_test
{
};

TEST_P(query_command, prints_tables_counts_and_errors_like_the_mysql_client)
{
  if (!is_mysql())
  {
    EXPECT_EQ(captured([] { run_query("SELECT 1"); }), "this command is only supported for mysql\n");
    return;
  }

  auto out = captured([] { run_query("SELECT 1 AS id, 'abc' AS name"); });
  EXPECT_THAT(out, testing::MatchesRegex("> SELECT 1 AS id, 'abc' AS name\n"
                                         "\\+----\\+------\\+\n"
                                         "\\| id \\| name \\|\n"
                                         "\\+----\\+------\\+\n"
                                         "\\| 1  \\| abc  \\|\n"
                                         "\\+----\\+------\\+\n"
                                         "1 rows in set \\([0-9]+\\.[0-9]{4} sec\\)\n"));

  // Two blanks in a row reach the server as they were typed; NULL shows as an empty value.
  out = captured([] { run_query("SELECT 'a  b' AS v, NULL AS n"); });
  EXPECT_THAT(out, testing::HasSubstr("> SELECT 'a  b' AS v, NULL AS n\n"));
  EXPECT_THAT(out, testing::HasSubstr("| v    | n |\n"));
  EXPECT_THAT(out, testing::HasSubstr("| a  b |   |\n"));

  EXPECT_EQ(captured([] { run_query("CREATE TABLE t (id INT, v INT)"); }), "> CREATE TABLE t (id INT, v INT)\n");
  captured([] { run_query("INSERT INTO t VALUES (1, 0), (2, 0), (3, 0)"); });
  EXPECT_THAT(captured([] { run_query("UPDATE t SET v = 5"); }),
              testing::MatchesRegex("> UPDATE t SET v = 5\nQuery OK, 3 row affected \\([0-9]+\\.[0-9]{4} sec\\)\n"));
  EXPECT_EQ(captured([] { run_query("UPDATE t SET v = 1 WHERE id = 9"); }), "> UPDATE t SET v = 1 WHERE id = 9\n");
  EXPECT_EQ(captured([] { run_query("SELECT * FROM t WHERE id > 9"); }), "> SELECT * FROM t WHERE id > 9\n");

  out = captured([] { run_query("SELEC 1"); });
  EXPECT_THAT(out, testing::StartsWith("> SELEC 1\n[-] ERROR 1064: "));

  // The connection stays usable after an error.
  EXPECT_THAT(captured([] { run_query("SELECT COUNT(*) AS c FROM t"); }), testing::HasSubstr("| 3 |\n"));
}

TEST_P(query_command, reads_every_result_of_a_procedure_and_never_lends_the_session_again)
{
  if (!is_mysql())
  {
    return;
  }
  database::access([](database::database_container& db) {
    db.execute("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b; END");
  });

  const auto out = captured([] { run_query("CALL two_sets()"); });
  EXPECT_THAT(out, testing::HasSubstr("| a |\n+---+\n| 1 |\n"));
  EXPECT_THAT(out, testing::HasSubstr("| b |\n+---+\n| 2 |\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("ERROR")));

  // What a text leaves on its session (here a variable; a transaction or a lock alike) stays with it: the
  // next operation gets a new session.
  captured([] { run_query("SET @left_behind = 7"); });
  database::access([](database::database_container& db) {
    auto q = db.query("SELECT @left_behind");
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.is_null(0));
  });
}

QBX_DATABASE_TEST_SUITE(query_command);

TEST(reload_lists_command, reads_both_list_files_again)
{
  scoped_work_dir dir;
  utils::io::write_file("deny_list.json", "{\"a\":1}");
  const auto out = captured([] { operator_commands::reload_lists(); });
  EXPECT_THAT(out, testing::HasSubstr("Parsing allow_list.json...\n"));
  EXPECT_THAT(out, testing::HasSubstr("Parsing deny_list.json...\n"));
  EXPECT_THAT(out, testing::HasSubstr("[-] Error parsing list, must be a valid int64 array\n"));
}

namespace
{
  std::optional<std::string> loopback_get(const std::string& url)
  {
    return utils::http::get_data(url);
  }

  class parameter_download : public testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_TRUE(utils::cryptography::blowfish::setup_key(key, "0123456789abcdef"));
      official.set_responder([this](const utils::request_params& rq, utils::response_params& rs) {
        const auto it = files.find(rq.uri);
        if (it == files.end())
        {
          rs.status = 404;
          rs.body = "<html><body>404 Not Found</body></html>";
          return;
        }
        rs.body = it->second;
      });
    }

    std::string encrypted(const std::string& json_text)
    {
      return utils::cryptography::blowfish::encrypt(key, utils::compression::zlib::compress(json_text, 9));
    }

    static std::string read(const std::string& path)
    {
      std::string text;
      return utils::io::read_file(path, &text) ? text : "<missing>";
    }

    scoped_work_dir dir;
    utils::cryptography::blowfish::key key;
    std::map<std::string, std::string> files;
    test_http::fake_server official;
  };

  TEST_F(parameter_download, stores_each_valid_file_re_indented_with_its_members_in_file_order)
  {
    files["/kwtstmweb/parameter/KwtA.param"] = encrypted(R"({"z":1,"a":[true,null,"t"],"m":{}})");
    files["/kwtstmweb/parameter/KwtB.param"] = encrypted("[]");

    const auto out = captured([&] {
      operator_commands::download_parameter_files({"KwtA", "KwtB"}, official.base_url(), key, &loopback_get);
    });

    const auto base = official.base_url();
    EXPECT_EQ(out, "downloading parameter " + base + "/kwtstmweb/parameter/KwtA.param\n"
                   "downloading parameter " + base + "/kwtstmweb/parameter/KwtB.param\n");
    EXPECT_EQ(read("downloads/parameters/KwtA.json"),
              "{\n    \"z\": 1,\n    \"a\": [\n        true,\n        null,\n        \"t\"\n    ],\n    \"m\": {}\n}");
    EXPECT_EQ(read("downloads/parameters/KwtB.json"), "[]");
    const auto requests = official.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].uri, "/kwtstmweb/parameter/KwtB.param");
  }

  TEST_F(parameter_download, a_missing_garbled_or_unreachable_file_is_refused_and_keeps_the_earlier_download)
  {
    struct bad_body
    {
      const char* what;
      std::string body;
    };
    const std::vector<bad_body> cases = {
      {"404 page", ""},
      {"not encrypted", "plain text of 24 bytes!!"},
      {"encrypted, not zlib", utils::cryptography::blowfish::encrypt(key, "just some bytes")},
      {"zlib, not JSON", utils::cryptography::blowfish::encrypt(key, utils::compression::zlib::compress("{oops", 9))},
      {"truncated", encrypted(R"({"a":1})").substr(0, 8)},
    };
    for (const auto& c : cases)
    {
      ASSERT_TRUE(utils::io::write_file("downloads/parameters/KwtA.json", "good"));
      files.clear();
      if (!c.body.empty())
      {
        files["/kwtstmweb/parameter/KwtA.param"] = c.body;
      }
      const auto out = captured([&] {
        operator_commands::download_parameter_files({"KwtA"}, official.base_url(), key, &loopback_get);
      });
      EXPECT_THAT(out, testing::HasSubstr("[-] invalid parameter file " + official.base_url() +
                                          "/kwtstmweb/parameter/KwtA.param\n"))
        << c.what;
      EXPECT_EQ(read("downloads/parameters/KwtA.json"), "good") << c.what;
    }

    // Nothing listening: the transfer fails and the loop goes on with the next file.
    files["/kwtstmweb/parameter/KwtB.param"] = encrypted("{}");
    const auto dead = "http://127.0.0.1:" + std::to_string(test_http::free_port());
    const auto out = captured([&] {
      operator_commands::download_parameter_files({"KwtA", "KwtB"}, dead, key, &loopback_get);
    });
    EXPECT_EQ(out, "downloading parameter " + dead + "/kwtstmweb/parameter/KwtA.param\n"
                   "[-] failed to download parameter " + dead + "/kwtstmweb/parameter/KwtA.param\n"
                   "downloading parameter " + dead + "/kwtstmweb/parameter/KwtB.param\n"
                   "[-] failed to download parameter " + dead + "/kwtstmweb/parameter/KwtB.param\n");
    EXPECT_EQ(read("downloads/parameters/KwtA.json"), "good");
    EXPECT_FALSE(std::filesystem::exists("downloads/parameters/KwtB.json"));
    EXPECT_FALSE(std::filesystem::exists("downloads/parameters/KwtA.json.part"));
  }

  TEST_F(parameter_download, the_command_fetches_every_table_from_the_official_server_in_load_order)
  {
    const auto& names = game::parameters::parameter_names();
    ASSERT_EQ(names.size(), 30u);
    files["/kwtstmweb/parameter/KwtSbmParameters.param"] = encrypted(R"({"ok":true})");

    const auto saved_url = remote::base_url;
    const auto saved_config = config::get();
    auto settings = saved_config;
    settings.parameter_key = "MDEyMzQ1Njc4OWFiY2RlZg=="; // base64 of the test key
    config::set_for_tests(settings);

    remote::base_url.clear();
    EXPECT_EQ(captured([] { operator_commands::download_parameters(); }),
              "[-] download_parameters: official_base_url is not set\n");
    EXPECT_EQ(official.request_count(), 0u);

    remote::base_url = official.base_url();
    const auto out = captured([] { operator_commands::download_parameters(); });
    remote::base_url = saved_url;
    config::set_for_tests(saved_config);

    std::string expected;
    for (const auto name : names)
    {
      const auto url = official.base_url() + "/kwtstmweb/parameter/" + std::string(name) + ".param";
      expected += "downloading parameter " + url + "\n";
      if (name != "KwtSbmParameters")
      {
        expected += "[-] invalid parameter file " + url + "\n";
      }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(read("downloads/parameters/KwtSbmParameters.json"), "{\n    \"ok\": true\n}");
    EXPECT_FALSE(std::filesystem::exists("downloads/parameters/KwtBuildingParameterTable.json"));
    EXPECT_EQ(official.request_count(), 30u);
  }
}
