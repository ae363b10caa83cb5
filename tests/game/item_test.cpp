#include <gtest/gtest.h>

#include <cstring>

#include "game/item.hpp"

namespace
{
  using json = nlohmann::json;

  game::item_t sample()
  {
    game::item_t item{};
    item.category = 9;
    item.code = 0x01020304;
    item.param1 = 1;
    item.param2 = 2;
    item.param3 = 3;
    item.param4 = 4;
    item.param5 = 0xFFFFFFFF;
    item.num = 100;
    return item;
  }
}

TEST(item, is_stored_as_its_32_bytes_with_little_endian_values)
{
  const auto item = sample();
  unsigned char bytes[32];
  std::memcpy(bytes, &item, sizeof(bytes));

  const unsigned char expected[32] = {9, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0, 2, 0, 0, 0,
                                      3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));
}

TEST(item, item_to_json_sets_the_eight_members_as_unsigned_numbers_and_keeps_other_keys)
{
  json out; // null becomes an object
  game::item_to_json(sample(), out);
  EXPECT_EQ(out, json::parse(R"({"category": 9, "code": 16909060, "param1": 1, "param2": 2, "param3": 3,
                                 "param4": 4, "param5": 4294967295, "num": 100})"));
  for (const auto& [key, value] : out.items())
  {
    EXPECT_TRUE(value.is_number_unsigned()) << key;
  }

  json other = {{"rate", 50}, {"num", -1}};
  game::item_to_json(game::item_t{}, other);
  EXPECT_EQ(other["rate"], 50);
  EXPECT_EQ(other["num"], 0u);
  EXPECT_EQ(other.size(), 9u);
}

TEST(item, read_item_json_round_trips_and_skips_unknown_keys)
{
  json value;
  game::item_to_json(sample(), value);
  value["rate"] = {{"nested", true}};

  game::item_t read{};
  ASSERT_EQ(game::read_item_json(read, value), game::read_error::none);
  EXPECT_EQ(read, sample());

  // A missing key keeps the start value; a repeated key takes its last value.
  game::item_t partial = sample();
  ASSERT_EQ(game::read_item_json(partial, json::parse(R"({"num": 1, "code": 7, "num": 2})")), game::read_error::none);
  EXPECT_EQ(partial.num, 2u);
  EXPECT_EQ(partial.code, 7u);
  EXPECT_EQ(partial.param5, 0xFFFFFFFFu);
  EXPECT_EQ(partial.category, 9);
}

TEST(item, read_item_json_refuses_wrong_kinds_signs_fractions_and_ranges)
{
  const char* cases[] = {
    R"({"category": 256})",      R"({"category": -1})",    R"({"code": 4294967296})", R"({"num": -1})",
    R"({"param1": 1.5})",        R"({"param2": "3"})",     R"({"param3": true})",     R"({"param4": null})",
    R"({"param5": [1]})",        R"([1, 2])",              R"("item")",               R"(7)",
  };
  for (const auto* text : cases)
  {
    game::item_t item{};
    EXPECT_NE(game::read_item_json(item, json::parse(text)), game::read_error::none) << text;
  }

  // The keys are read in order ("category" before "param1"); what was read before the failure stays.
  game::item_t item{};
  EXPECT_NE(game::read_item_json(item, json::parse(R"({"param1": -5, "category": 3})")), game::read_error::none);
  EXPECT_EQ(item.category, 3);
  EXPECT_EQ(item.param1, 0u);
}

TEST(item, calc_reduction_price_rounds_the_single_precision_price_half_away_from_zero)
{
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
    {0, 5},       {1, 5},     {375, 5},           {376, 6},         {1000, 6},
    {3600, 10},   {50000, 72}, // 71.5 exactly in float
    {86400, 120}, {4294967295u, 5712312},
  };
  for (const auto& [seconds, price] : cases)
  {
    EXPECT_EQ(game::calc_reduction_price(seconds), price) << seconds;
  }
}
