/*
 * Loads the Steam shop offers from a JSON file in a scratch working directory and checks which
 * entries survive, what is printed about the rest, and which broken files throw. write_offers uses
 * a path relative to the working directory, so a scoped_work_dir has to be alive before it is
 * called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/commands/steam_shop.hpp"
#include "support/capture.hpp"
#include "support/scoped_work_dir.hpp"

namespace
{
  namespace kwt = emulator::kwt;

  constexpr const char* offer_file = "resources/data/steam_shop_item_list.json";

  void write_offers(const std::string& text)
  {
    std::filesystem::create_directories(std::filesystem::path(offer_file).parent_path());
    // The temporary stream closes at the end of this statement, so the loader finds the whole text
    // on disk.
    std::ofstream(offer_file, std::ios::binary) << text;
  }
}

TEST(steam_shop, offers_that_do_not_read_or_of_an_unknown_type_are_reported_and_skipped)
{
  scoped_work_dir dir;
  write_offers(R"([
    {"text": "a", "type": "coin", "num": 100, "param6": 4294967295, "comment": "skipped"},
    {"text": "b", "type": "gem", "num": 5},
    {"text": "c", "type": "coin", "num": -1},
    7,
    {"type": "coin", "num": 1.0e3},
    {"text": 5, "type": "coin"}
  ])");

  std::vector<kwt::steam_shop_item_t> items;
  EXPECT_EQ(test::captured([&] { items = kwt::load_steam_shop_items(); }),
            "[!] [cmd_steam_shop_get_item_list] invalid item type \"gem\"\n"
            "[!] [cmd_steam_shop_get_item_list] invalid item at index 2\n"
            "[!] [cmd_steam_shop_get_item_list] invalid item at index 3\n"
            "[!] [cmd_steam_shop_get_item_list] invalid item at index 5\n");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "a");
  EXPECT_EQ(items[0].num, 100u);
  EXPECT_EQ(items[0].param6, 4294967295u);
  EXPECT_NE(items[0].grant, nullptr);
  // Missing keys are empty or 0; the offers that stay keep consecutive indexes.
  EXPECT_EQ(items[1].text, "");
  // 1.0e3 is written as a floating-point number and still reads as 1000, while the -1 above is
  // refused.
  EXPECT_EQ(items[1].num, 1000u);
}

TEST(steam_shop, a_top_level_that_is_no_array_is_no_offer_or_fails)
{
  // Null, a number, a boolean or something empty counts as no offers; a filled object or string,
  // or text that does not parse, throws.
  for (const auto* empty : {"null", "5", "true", "[]", "{}", "\"\""})
  {
    SCOPED_TRACE(empty);
    scoped_work_dir dir;
    write_offers(empty);
    EXPECT_TRUE(kwt::load_steam_shop_items().empty());
  }
  for (const auto* bad : {R"({"text": "a"})", "\"x\"", "[1"})
  {
    SCOPED_TRACE(bad);
    scoped_work_dir dir;
    write_offers(bad);
    EXPECT_THROW(kwt::load_steam_shop_items(), std::runtime_error);
  }
}

TEST(steam_shop, the_built_in_offers_are_five_packs_of_coins)
{
  scoped_work_dir dir;
  // With no write_offers call the loader falls back on its built-in list.
  const auto items = kwt::load_steam_shop_items();
  std::vector<std::uint32_t> amounts;
  for (const auto& item : items)
  {
    EXPECT_EQ(item.text, "info_product_name_zqcoin");
    EXPECT_EQ(item.type, "coin");
    amounts.push_back(item.num);
  }
  EXPECT_EQ(amounts, (std::vector<std::uint32_t>{100, 550, 1150, 3500, 6000}));
}
