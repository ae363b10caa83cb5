#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/commands/event.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/random.hpp"

namespace
{
  using emulator::kwt::cmd_get_daily_reward;

  struct daily_dir
  {
    scoped_work_dir dir;

    explicit daily_dir(const std::string& text)
    {
      std::filesystem::create_directories("resources/data");
      std::ofstream("resources/data/daily_reward_settings.json") << text;
    }
  };

  std::string eight_slots(const std::string& pool = "p")
  {
    std::string s;
    for (int i = 0; i < 8; ++i)
    {
      s += (i ? ", \"" : "\"") + pool + "\"";
    }
    return s;
  }

  std::string file(const std::string& min, const std::string& max, const std::string& pools,
                   const std::string& slots)
  {
    return R"({"reward_min": )" + min + R"(, "reward_max": )" + max + R"(, "reward_interval": 86400, "pools": [)" +
           pools + R"(], "rewards": [)" + slots + "]}";
  }

  const std::string pool = R"({"name": "p", "rewards": [{"category": 1, "codes": [7], "nums": [3]}]})";
}

TEST(daily_reward, bad_settings_stop_the_command_with_their_message)
{
  const struct
  {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
    {"not json", "{", "failed to load resource 214"},
    {"negative number", file("-1", "8", pool, eight_slots()), "[daily reward] failed to parse settings json"},
    {"category out of range", file("1", "1", R"({"name": "p", "rewards": [{"category": 256, "codes": [1], "nums": [1]}]})", R"("p")"),
     "[daily reward] failed to parse settings json"},
    {"null pool", file("1", "1", "null", R"("p")"), "[daily reward] failed to parse settings json"},
    {"minimum above the maximum", file("9", "3", pool, eight_slots()), "[daily reward] invalid reward_min"},
    {"unknown pool", file("1", "1", pool, R"("p", "q")"), "[daily reward] invalid reward type q"},
    {"no pools", file("1", "1", "", R"("p")"), "[daily reward] invalid reward type p"},
    {"a slot's pool without entries", file("1", "1", R"({"name": "p", "rewards": []})", R"("p")"),
     "[daily reward] failed to parse settings json"},
    {"an entry without codes", file("1", "1", R"({"name": "p", "rewards": [{"category": 1, "nums": [1]}]})", R"("p")"),
     "[daily reward] failed to parse settings json"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    daily_dir d(c.text);
    try
    {
      cmd_get_daily_reward command;
      ADD_FAILURE() << "loaded";
    }
    catch (const std::exception& e)
    {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(daily_reward, counts_are_clamped_to_the_slots_and_repeated_codes_are_drawn_again_seven_times)
{
  daily_dir d(file("10", "12", pool, eight_slots()));
  const cmd_get_daily_reward command;
  EXPECT_EQ(command.settings().reward_min, 8u);
  EXPECT_EQ(command.settings().reward_max, 8u);
  // A pool of one code repeats it: every redraw gives it again and the eighth draw is kept.
  const auto gift = command.draw_gift();
  ASSERT_EQ(gift.size(), 8u);
  for (const auto& item : gift)
  {
    EXPECT_EQ(item.category, 1u);
    EXPECT_EQ(item.code, 7u);
    EXPECT_EQ(item.num, 3u);
  }
}

TEST(daily_reward, the_built_in_gift_draws_from_its_slot_pools)
{
  const cmd_get_daily_reward command;
  utils::random::set_seed_for_tests(7);
  for (int round = 0; round < 50; ++round)
  {
    const auto gift = command.draw_gift();
    ASSERT_GE(gift.size(), 2u);
    ASSERT_LE(gift.size(), 3u);
    const bool coins = gift[0].category == 8 && gift[0].code == 0 && (gift[0].num == 20 || gift[0].num == 30);
    const bool production = gift[0].category == 1 && gift[0].num == 3;
    EXPECT_TRUE(coins || production);
    for (std::size_t i = 1; i < gift.size(); ++i)
    {
      EXPECT_EQ(gift[i].category, 1u);
      EXPECT_TRUE(gift[i].code == 2000003 || gift[i].code == 2000008);
    }
  }
  utils::random::set_seed_for_tests(std::nullopt);
}
