#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/wicked_reports.hpp"
#include "emulator/commands/steam_shop.hpp"
#include "game/information.hpp"
#include "support/capture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/resources.hpp"

// Every data file that holds a list reads null, a number, a bool, an empty object, text or array, and a file
// that is empty or only white space as an empty list without a message; a non-empty object or text stops the
// load with the reader's tag.
TEST(list_files, a_top_level_that_is_no_array_is_an_empty_list_or_stops_the_load)
{
  using utils::resources::load_json_resource;
  const struct
  {
    const char* file;
    const char* tag;
    std::function<std::size_t()> load; // the number of elements read
  } loaders[] = {
    {"deployments_mission_list.json", "[deployments]",
     [] { return database::deployments::load_mission_list(load_json_resource(208)).size(); }},
    {"wicked_report_types.json", "[wicked_reports]",
     [] { return database::wicked_reports::load_report_types(load_json_resource(213)).size(); }},
    {"information_list.json", "[information list]",
     [] {
       game::information::clear_for_tests();
       game::information::load_information_file();
       return game::information::get_information_list().size();
     }},
    {"base_defense_reward_pools.json", "failed to parse reward pool list",
     [] { return database::defense_missions::load_reward_pools().size(); }},
    {"shop_product_list.json", "[shop purchases]", [] { return database::shop_purchases::load_product_list().size(); }},
    {"shop_item_list.json", "[shop purchases]", [] { return database::shop_purchases::load_item_list().size(); }},
    {"steam_shop_item_list.json", "[cmd_steam_shop_get_item_list]",
     [] { return emulator::kwt::load_steam_shop_items().size(); }},
  };
  const struct
  {
    const char* text;
    bool stops;
  } shapes[] = {
    {"null", false},  {"5", false},  {"-2.5", false}, {"true", false},          {"false", false},
    {R"("")", false}, {"{}", false}, {"[]", false},   {R"({"id": 1})", true}, {R"("text")", true},
    {"", false},      {" \r\n\t ", false},
  };

  for (const auto& loader : loaders)
  {
    for (const auto& shape : shapes)
    {
      SCOPED_TRACE(std::string(loader.file) + " holding " + shape.text);
      scoped_work_dir dir;
      std::filesystem::create_directories("resources/data");
      std::ofstream(std::string("resources/data/") + loader.file, std::ios::binary) << shape.text;

      std::string error;
      std::size_t count = 1;
      const auto output = test::captured([&] {
        try
        {
          count = loader.load();
        }
        catch (const std::runtime_error& e)
        {
          error = e.what();
        }
      });
      if (shape.stops)
      {
        EXPECT_EQ(error.rfind(loader.tag, 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(" is not an array")) << error;
      }
      else
      {
        EXPECT_EQ(error, "");
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(output, "");
      }
    }
  }
  game::information::clear_for_tests();
}
