#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/config.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/flags.hpp"

namespace
{
  struct accepted_case
  {
    const char* name;
    std::string text;
    std::function<void(config::settings&)> expect; // turns the defaults into the expected record
  };

  const config::settings defaults{};

  std::string failure_of(const std::string& text)
  {
    try
    {
      config::parse(text);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "accepted";
  }
}

TEST(config, accepted_inputs)
{
  const std::vector<accepted_case> cases = {
      {"empty object", "{}", [](auto&) {}},
      {"whitespace around tokens", " \t\r\n{ \"http_port\" :\t8080 ,\n\"vars\" : { } }\r\n",
       [](auto& s) { s.http_port = 8080; }},
      {"vars keys at the top level are ignored",
       R"({"session_timeout":600,"server_version":1,"reference_time":-5,"allow_save_restore":false})", [](auto&) {}},
      {"vars keys inside vars", R"({"vars":{"session_timeout":600}})", [](auto& s) { s.vars.session_timeout = 600; }},
      {"negative reference_time inside vars", R"({"vars":{"reference_time":-5}})",
       [](auto& s) { s.vars.reference_time = -5; }},
      {"unknown keys with any value are skipped whole",
       R"({"extra":{"http_port":1,"a":[1,{"b":null}],"vars":{}},"list":[[],{}],"n":null,"f":1.5,"s":"x","b":true,)"
       R"("neg":-3,"http_port":81})",
       [](auto& s) { s.http_port = 81; }},
      {"unknown keys inside vars are skipped", R"({"vars":{"other":[1,{"x":2}],"server_version":20,"z":null}})",
       [](auto& s) { s.vars.server_version = 20; }},
      {"keys are case-sensitive", R"({"HTTP_PORT":"x","Vars":null})", [](auto&) {}},
      {"a repeated key keeps the later value", R"({"http_port":81,"http_port":82})",
       [](auto& s) { s.http_port = 82; }},
      {"a repeated vars object adds to the earlier one",
       R"({"vars":{"session_timeout":1},"vars":{"server_version":2}})",
       [](auto& s) {
         s.vars.session_timeout = 1;
         s.vars.server_version = 2;
       }},
      {"range limits of every integer width",
       R"({"https_port":65535,"database_port":0,"max_worker_threads":18446744073709551615,)"
       R"("max_database_connections":0,"vars":{"session_heartbeat":4294967295,"session_timeout":0,)"
       R"("reference_time":-9223372036854775808}})",
       [](auto& s) {
         s.https_port = 65535;
         s.database_port = 0;
         s.max_worker_threads = 18446744073709551615ull;
         s.max_database_connections = 0;
         s.vars.session_heartbeat = 4294967295u;
         s.vars.session_timeout = 0;
         s.vars.reference_time = std::numeric_limits<std::int64_t>::min();
       }},
      {"largest reference_time", R"({"vars":{"reference_time":9223372036854775807}})",
       [](auto& s) { s.vars.reference_time = std::numeric_limits<std::int64_t>::max(); }},
      {"escape sequences are decoded", R"({"base_url":"http:\/\/h\u00e9\"\n"})",
       [](auto& s) { s.base_url = "http://h\xC3\xA9\"\n"; }},
      {"every key",
       R"({"base_url":"http://example.test","https_port":8443,"http_port":8080,"database_type":"mysql",)"
       R"("database_user":"u","database_password":"p","database_host":"db","database_port":3307,)"
       R"("database_name":"n","auth_mode":"hybrid","cert_file":"c.pem","key_file":"k.pem","steam_api_key":"K",)"
       R"("steam_public_key":"PK","use_tmp_folder":false,"http_client_ip_header":"X-Real-IP",)"
       R"("http_connections_per_address":0,"http_threads":6,"enable_web_api":false,"steam_shop_free_coins":true,)"
       R"("max_worker_threads":4,"max_database_connections":8,"reply_store_bytes":0,)"
       R"("envelope_key":"","parameter_key":"","official_base_url":"https://official.test",)"
       R"("steam_api_url":"http://127.0.0.1:1","openid_endpoint":"http://127.0.0.1:2/openid",)"
       R"("vars":{"session_heartbeat":30,"session_timeout":90,"server_version":20,"reference_time":0,)"
       R"("disable_tutorial_tips":true,"store_client_ips":true,"allow_save_restore":false}})",
       [](auto& s) {
         s.base_url = "http://example.test";
         s.https_port = 8443;
         s.http_port = 8080;
         s.database_type = "mysql";
         s.database_user = "u";
         s.database_password = "p";
         s.database_host = "db";
         s.database_port = 3307;
         s.database_name = "n";
         s.auth_mode = "hybrid";
         s.cert_file = "c.pem";
         s.key_file = "k.pem";
         s.steam_api_key = "K";
         s.steam_public_key = "PK";
         s.use_tmp_folder = false;
         s.http_client_ip_header = "X-Real-IP";
         s.http_connections_per_address = 0;
         s.http_threads = 6;
         s.enable_web_api = false;
         s.steam_shop_free_coins = true;
         s.max_worker_threads = 4;
         s.max_database_connections = 8;
         s.reply_store_bytes = 0;
         s.official_base_url = "https://official.test";
         s.steam_api_url = "http://127.0.0.1:1";
         s.openid_endpoint = "http://127.0.0.1:2/openid";
         s.vars = {30, 90, 20, 0, true, true, false};
       }},
      {"keys of 16 bytes", R"({"envelope_key":"MDEyMzQ1Njc4OWFiY2RlZg==","parameter_key":"ZmVkY2JhOTg3NjU0MzIxMA"})",
       [](auto& s) {
         s.envelope_key = "MDEyMzQ1Njc4OWFiY2RlZg==";
         s.parameter_key = "ZmVkY2JhOTg3NjU0MzIxMA";
       }},
      {"empty strings and zero ports are taken as they are", R"({"http_port":0,"database_name":"","base_url":""})",
       [](auto& s) {
         s.http_port = 0;
         s.database_name = "";
         s.base_url = "";
       }},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto expected = defaults;
    c.expect(expected);
    config::settings actual;
    ASSERT_NO_THROW(actual = config::parse(c.text));
    EXPECT_TRUE(actual == expected);
  }
}

TEST(config, defaults)
{
  const config::settings s{};
  EXPECT_EQ(s.base_url.size(), 19u);
  EXPECT_EQ(s.http_port, 80);
  EXPECT_EQ(s.https_port, 443);
  EXPECT_EQ(s.database_type, "sqlite3");
  EXPECT_EQ(s.database_password, "qxjv");
  EXPECT_EQ(s.database_name, "zokwt");
  EXPECT_EQ(s.auth_mode, "offline");
  EXPECT_TRUE(s.steam_public_key.empty());
  EXPECT_TRUE(s.envelope_key.empty());
  EXPECT_TRUE(s.parameter_key.empty());
  EXPECT_TRUE(s.official_base_url.empty());
  EXPECT_EQ(s.vars.reference_time, 1519113600);
  EXPECT_TRUE(s.use_tmp_folder);
  EXPECT_TRUE(s.vars.allow_save_restore);
}

TEST(config, refused_inputs)
{
  const std::vector<std::pair<const char*, std::string>> parse_failures = {
      {"empty text", ""},
      {"whitespace only", " \r\n\t"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"other leading space", "\xC2\xA0{}"},
      {"top level array", "[]"},
      {"top level number", "1"},
      {"top level string", R"("x")"},
      {"top level null", "null"},
      {"unterminated object", R"({"http_port":80,)"},
      {"trailing comma", R"({"http_port":80,})"},
      {"trailing text", R"({} x)"},
      {"second value", R"({}{})"},
      // The parser reads a NUL byte as the end of its input: nothing may follow the object but white space.
      {"NUL byte after the object", std::string("{\"http_port\":8080}\0 {", 21)},
      {"NUL byte alone after the object", std::string("{}\0", 3)},
      {"NUL byte before the object", std::string("\0{}", 3)},
      {"NUL byte inside a string", std::string("{\"base_url\":\"a\0b\"}", 18)},
      {"comment", "{/* c */}"},
      {"single quotes", "{'http_port':80}"},
      {"malformed value of an unknown key", R"({"x":[1,}})"},
      {"invalid UTF-8 in an unknown key", "{\"\xFF\":1}"},
      {"port too large", R"({"http_port":70000})"},
      {"port one past the limit", R"({"https_port":65536})"},
      {"negative port", R"({"http_port":-1})"},
      {"negative zero port", R"({"http_port":-0})"},
      {"fraction", R"({"http_port":80.5})"},
      {"zero fraction", R"({"http_port":80.0})"},
      {"exponent", R"({"http_port":8e1})"},
      {"port as a string", R"({"http_port":"80"})"},
      {"port as null", R"({"http_port":null})"},
      {"port as a bool", R"({"http_port":true})"},
      {"32-bit value too large", R"({"vars":{"session_timeout":4294967296}})"},
      {"64-bit value too large", R"({"max_worker_threads":18446744073709551616})"},
      {"negative count", R"({"max_database_connections":-1})"},
      {"reference_time too large", R"({"vars":{"reference_time":9223372036854775808}})"},
      {"reference_time too small", R"({"vars":{"reference_time":-9223372036854775809}})"},
      {"reference_time as a string", R"({"vars":{"reference_time":"0"}})"},
      {"bool as a number", R"({"use_tmp_folder":1})"},
      {"bool as a string", R"({"enable_web_api":"true"})"},
      {"bool as null", R"({"vars":{"store_client_ips":null}})"},
      {"string as a number", R"({"base_url":5})"},
      {"string as null", R"({"database_name":null})"},
      {"string as an array", R"({"database_name":["a"]})"},
      {"string as an object", R"({"auth_mode":{}})"},
      {"vars as null", R"({"vars":null})"},
      {"vars as an array", R"({"vars":[]})"},
      {"vars as a number", R"({"vars":1})"},
      {"vars as a string", R"({"vars":"x"})"},
      {"nested object inside vars", R"({"vars":{"session_timeout":{}}})"},
      {"envelope key of 15 bytes", R"({"envelope_key":"MDEyMzQ1Njc4OWFiY2Rl"})"},
      {"envelope key of 17 bytes", R"({"envelope_key":"MDEyMzQ1Njc4OWFiY2RlZmc="})"},
      {"parameter key that is no base64", R"({"parameter_key":"!!!!"})"},
      {"parameter key that is raw text of 16 characters", R"({"parameter_key":"0123456789abcdef"})"},
      {"repeated key with a bad later value", R"({"http_port":80,"http_port":"x"})"},
      {"repeated key with a bad earlier value", R"({"http_port":"x","http_port":80})"},
  };
  for (const auto& [name, text] : parse_failures)
  {
    EXPECT_EQ(failure_of(text), "failed to parse config") << name;
  }

  // The polling threads: 0 (from the core count) to 64.
  for (const auto& [text, failure] : std::vector<std::pair<const char*, const char*>>{
         {R"({"http_threads":0})", "accepted"},
         {R"({"http_threads":64})", "accepted"},
         {R"({"http_threads":65})", "[config] http_threads must not be larger than 64"},
         {R"({"http_threads":4294967295})", "[config] http_threads must not be larger than 64"},
         {R"({"http_threads":4294967296})", "failed to parse config"},
         {R"({"http_threads":-1})", "failed to parse config"},
         {R"({"http_threads":"4"})", "failed to parse config"},
       })
  {
    EXPECT_EQ(failure_of(text), failure) << text;
  }

  for (const char* mode : {"Offline", "OFFLINE", "", "offline ", "steam", "0"})
  {
    EXPECT_EQ(failure_of(fmt::format(R"({{"auth_mode":"{}"}})", mode)), "invalid auth mode") << mode;
  }
  for (const char* mode : {"offline", "vantor", "custom", "hybrid", "nosteam"})
  {
    EXPECT_EQ(failure_of(fmt::format(R"({{"auth_mode":"{}"}})", mode)), "accepted") << mode;
  }
}

namespace
{
  void write(const std::string& path, const std::string& text)
  {
    std::ofstream(path, std::ios::binary) << text;
  }

  void parse_flags(std::vector<std::string> words)
  {
    std::vector<char*> argv;
    for (auto& w : words)
    {
      argv.push_back(w.data());
    }
    utils::flags::parse(static_cast<int>(argv.size()), argv.data());
  }
}

TEST(config, load_reads_the_named_file_or_keeps_the_defaults)
{
  scoped_work_dir dir;

  parse_flags({"server"});
  EXPECT_TRUE(config::load() == defaults) << "no file";

  write("config.json", R"({"http_port":8080})");
  EXPECT_EQ(config::load().http_port, 8080);

  write("other.json", R"({"http_port":9090})");
  parse_flags({"server", "-config", "other.json"});
  EXPECT_EQ(config::load().http_port, 9090);

  parse_flags({"server", "-CONFIG"});
  EXPECT_EQ(config::load().http_port, 8080) << "flag without a value";

  parse_flags({"server", "-config", "missing.json"});
  EXPECT_TRUE(config::load() == defaults) << "missing file";

  std::filesystem::create_directory("dir.json");
  parse_flags({"server", "-config", "dir.json"});
  EXPECT_TRUE(config::load() == defaults) << "a directory is no file";

  write("bad.json", "");
  parse_flags({"server", "-config", "bad.json"});
  EXPECT_THROW(config::load(), std::runtime_error);
  parse_flags({});
}

TEST(config, set_for_tests_replaces_the_record_in_place)
{
  const auto* before = &config::get();
  config::settings s{};
  s.http_port = 1234;
  config::set_for_tests(s);
  EXPECT_EQ(&config::get(), before);
  EXPECT_EQ(config::get().http_port, 1234);
}

TEST(config, the_sample_configuration_parses)
{
  std::ifstream in(std::string(QBX_SOURCE_DIR) + "/config.sample.json", std::ios::binary);
  ASSERT_TRUE(in.is_open());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(failure_of(text), "accepted");
}

TEST(config, the_front_doors_limits_default_to_thousands_of_connections_and_short_deadlines)
{
  const config::settings s{};
  EXPECT_EQ(s.http_connections, 10000u);
  EXPECT_EQ(s.http_header_timeout, 5u);
  EXPECT_EQ(s.http_body_min_rate, 1024u);
  const auto read = config::parse(R"({"http_connections":1,"http_header_timeout":0,"http_body_min_rate":0})");
  EXPECT_EQ(read.http_connections, 1u);
  EXPECT_EQ(read.http_header_timeout, 0u);
  EXPECT_EQ(read.http_body_min_rate, 0u);
  EXPECT_EQ(failure_of(R"({"http_connections":0})"), "[config] http_connections must be at least 1");
  EXPECT_EQ(failure_of(R"({"http_connections":-1})"), "failed to parse config");
}
