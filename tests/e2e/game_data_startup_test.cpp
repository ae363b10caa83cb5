#include <gtest/gtest.h>

#include <fstream>

#include "support/server_process.hpp"
#include "support/http_client.hpp"

namespace
{
  // Starts the server in a fresh directory whose resources/data holds the file; start-up must stop with a
  // non-zero status and print the message.
  void expect_start_up_to_stop(const char* file, const char* text, const char* message)
  {
    e2e::temp_dir dir;
    std::filesystem::create_directories(dir.path() / "resources/data");
    std::ofstream(dir.path() / "resources/data" / file) << text;
    const nlohmann::json config = {
      {"http_port", test_http::free_port()}, {"https_port", test_http::free_port()},
      {"database_type", "sqlite3"},          {"database_name", "e2e.db"},
      {"use_tmp_folder", false},
    };
    e2e::server_process server(dir.path(), config);
    const auto status = server.wait_for_exit();
    ASSERT_TRUE(status.has_value()) << file << ": " << text << server.output();
    EXPECT_NE(*status, 0) << file << ": " << text;
    EXPECT_NE(server.output().find(message), std::string::npos) << file << ": " << text << "\n" << server.output();
  }
}

// A static data file with a repeated id or name stops start-up with the message of the component that read it.
TEST(startup, a_data_file_with_a_repeat_stops_start_up_with_its_component_message)
{
  const struct
  {
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
    {"mission_list.json",
     R"({"quest_id_list": [{"id": 10010, "index": 0, "name": "a"}, {"id": 10010, "index": 1, "name": "b"}]})",
     "[-] [mission list] duplicate id 10010 in quest_id_list"},
    {"lang_strings.json", R"({"k": {"EN": "a"}, "k": {"EN": "b"}})", "[-] [lang strings] duplicate key \"k\""},
    {"information_list.json", R"([{"info_id": 1}, {"info_id": 1}])", "[-] [information list] duplicate info_id 1"},
  };
  for (const auto& c : cases)
  {
    expect_start_up_to_stop(c.file, c.text, c.message);
  }
}

// List files holding null, a number, a bool or an empty value are empty lists: the server starts and serves.
TEST(startup, list_files_without_elements_start_the_server)
{
  e2e::temp_dir dir;
  std::filesystem::create_directories(dir.path() / "resources/data");
  const std::pair<const char*, const char*> files[] = {
    {"deployments_mission_list.json", "null"}, {"wicked_report_types.json", "5"},
    {"information_list.json", "true"},         {"base_defense_reward_pools.json", R"("")"},
    {"shop_product_list.json", "{}"},          {"shop_item_list.json", "false"},
    {"steam_shop_item_list.json", "0.5"},
  };
  for (const auto& [file, text] : files)
  {
    std::ofstream(dir.path() / "resources/data" / file) << text;
  }
  const auto http_port = test_http::free_port();
  const nlohmann::json config = {
    {"http_port", http_port},         {"https_port", test_http::free_port()},
    {"database_type", "sqlite3"},     {"database_name", "e2e.db"},
    {"use_tmp_folder", false},
  };
  e2e::server_process server(dir.path(), config);
  ASSERT_TRUE(server.wait_until_serving(http_port)) << server.output();
  server.send_line("quit");
  EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
}

// A deployment mission list that is a non-empty object or text, or no JSON, stops start-up.
TEST(startup, a_bad_deployment_mission_list_stops_start_up)
{
  const char* const not_an_array =
    "[-] Failed to initialize database: [deployments] resources/data/deployments_mission_list.json is not an array";
  const std::pair<const char*, const char*> cases[] = {
    {R"({"a": 1})", not_an_array},
    {R"("text")", not_an_array},
    {"[{\"id\": 1},", "[-] Failed to initialize database: failed to load resource 208"},
  };
  for (const auto& [text, message] : cases)
  {
    expect_start_up_to_stop("deployments_mission_list.json", text, message);
  }
}

// An information list that is a non-empty object, or an entry whose id an event's entry has, stops start-up.
TEST(startup, a_bad_information_list_stops_start_up)
{
  const std::pair<const char*, const char*> cases[] = {
    {R"({"info_id": 2})", "[-] [information list] resources/data/information_list.json is not an array"},
    {R"([{"info_id": 700}])", "[-] [information list] duplicate info_id 700"},
  };
  for (const auto& [text, message] : cases)
  {
    expect_start_up_to_stop("information_list.json", text, message);
  }
}

// Challenge task settings that do not read stop start-up.
TEST(startup, bad_challenge_task_settings_stop_start_up)
{
  expect_start_up_to_stop("challenge_task_settings.json", R"({"task_list": [{"id": -1}]})",
                          "[-] Failed to initialize database: [challenge tasks] failed to parse settings");
}

// A defense reward pools file that does not read stops start-up with the reader's message.
TEST(startup, a_bad_defense_reward_pools_file_stops_start_up)
{
  const std::string empty_tier = R"({"energy": 0})";
  const std::string five_tiers = "[" + empty_tier + "," + empty_tier + "," + empty_tier + "," + empty_tier + "," +
                                 empty_tier + "]";
  const std::pair<std::string, const char*> cases[] = {
    {R"([{"mission_code": 50500, "rank_rewards": )" + five_tiers + "}]",
     "[-] Failed to initialize database: failed to parse reward pool list (rank_rewards)"},
    {R"([{"mission_code": "50500", "rank_rewards": []}])",
     "[-] Failed to initialize database: failed to parse reward pool list (mission_code)"},
  };
  for (const auto& [text, message] : cases)
  {
    expect_start_up_to_stop("base_defense_reward_pools.json", text.c_str(), message);
  }
}

// Co-op reward settings that do not read stop start-up.
TEST(startup, bad_coop_reward_settings_stop_start_up)
{
  for (const char* text : {R"({"min_personal_score": -1})",
                           R"({"levels": [{"personal_reward_pools": [{"min_rewards": 2, "max_rewards": 1}]}]})"})
  {
    expect_start_up_to_stop("coop_mission_reward_settings.json", text,
                            "[-] Failed to initialize database: [coop missions] failed to parse reward settings");
  }
}
