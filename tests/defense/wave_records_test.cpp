#include <gtest/gtest.h>

#include "database/tables/defense_missions.hpp"
#include "support/hex.hpp"

namespace
{
  namespace missions = database::defense_missions;
  using nlohmann::json;

  std::string literal_of(const std::string& blob)
  {
    return "x'" + test::to_hex(blob) + "'";
  }
}

// Every numeric field of the wave records takes whole numbers within its width only.
TEST(wave_records, numbers_are_whole_unsigned_and_within_their_width)
{
  const struct
  {
    const char* value;
    bool ok;
    std::uint32_t read;
  } cases[] = {
    {"12.5", false, 0},      {"-1", false, 0},   {R"("5")", false, 0},       {"true", false, 0},
    {"null", false, 0},      {"[]", false, 0},   {"4294967295", true, 4294967295u},
    {"4294967296", false, 0}, {"5e2", true, 500}, {"1e10", false, 0},        {"0e12", true, 0},
    {"0", true, 0},
  };
  for (const auto& c : cases)
  {
    missions::wave_params_t params{};
    const auto result = missions::read_wave_params(params, json::parse(std::string(R"({"water_before": )") + c.value + "}"));
    EXPECT_EQ(static_cast<bool>(result), c.ok) << c.value;
    if (c.ok)
    {
      EXPECT_EQ(params.water_before, c.read) << c.value;
    }
  }

  // The 8-bit fields of the wave result have their own width.
  missions::wave_result_t rec{};
  EXPECT_TRUE(missions::read_wave_result(rec, json{{"result", 255}, {"wave", 3}}));
  EXPECT_EQ(rec.result, 255);
  EXPECT_FALSE(missions::read_wave_result(rec, json{{"result", 256}}));
}

TEST(wave_records, a_wave_object_reads_its_own_keys_and_skips_the_others)
{
  const auto element = json::parse(R"({"result": 1, "total_score": 30, "end_date": 9, "water_after": 4,
    "mining_machine_life_after": 9000, "injury_crew_list": [{"server_unique_id": 1}], "broken_facility_list": [],
    "comment": {"nested": [1, 2]}})");
  missions::wave_params_t params{};
  missions::wave_result_t rec{};
  ASSERT_TRUE(missions::read_wave_params(params, element));
  ASSERT_TRUE(missions::read_wave_result(rec, element));
  EXPECT_EQ(params.water_after, 4u);
  EXPECT_EQ(params.mining_machine_life_after, 9000u);
  EXPECT_EQ(rec.result, 1);
  EXPECT_EQ(rec.total_score, 30u);
  EXPECT_EQ(rec.end_date, 9u);

  // {} leaves the record as it was; a repeated key takes its last value; only an object is a record.
  missions::wave_params_t zero{};
  EXPECT_TRUE(missions::read_wave_params(zero, json::object()));
  json all = json::object();
  missions::wave_params_to_json(zero, all);
  EXPECT_EQ(all.size(), 29u);
  for (const auto& [key, value] : all.items())
  {
    EXPECT_EQ(value, 0) << key;
  }
  ASSERT_TRUE(missions::read_wave_params(zero, json::parse(R"({"food_before": 1, "food_before": 2})")));
  EXPECT_EQ(zero.food_before, 2u);
  for (const auto* not_object : {"[]", "3", "null"})
  {
    EXPECT_FALSE(missions::read_wave_params(zero, json::parse(not_object))) << not_object;
  }
}

TEST(wave_records, lists_keep_their_capacity_and_store_only_non_empty_items)
{
  // An injured crew member: the name is never read, the key marks a stored item.
  missions::injury_crew_list_t injured;
  auto crew = json::parse(R"([{"crew_name": "A", "server_unique_id": 7, "group_id": 2}, {"group_id": 5}])");
  ASSERT_TRUE(injured.assign_json(crew));
  EXPECT_EQ(literal_of(injured.to_blob()),
            "x'00000000000000000000000000000000000000000000000000000000000000000000000007000200'");
  json written;
  injured.to_json(written);
  EXPECT_EQ(written, json::parse(R"([{"crew_name": "", "face_id": 0, "group_id": 2, "injury_flag": 0,
                                      "server_unique_id": 7}])"));

  json many_crew = json::array();
  for (int i = 1; i <= 31; ++i)
  {
    many_crew.push_back({{"server_unique_id", i}});
  }
  ASSERT_TRUE(injured.assign_json(many_crew));
  EXPECT_EQ(injured.size(), 30u);

  // Broken facilities: every element is an item, a non-object one all zero.
  missions::broken_facility_list_t broken;
  auto facilities = json::parse(R"([{"product_index": 3, "num": 12}, {}, 7])");
  ASSERT_TRUE(broken.assign_json(facilities));
  EXPECT_EQ(literal_of(broken.to_blob()), "x'03000C000000000000000000000000000000'");
  broken.to_json(written);
  EXPECT_EQ(written, json::parse(R"([{"num": 12, "product_index": 3}, {"num": 0, "product_index": 0},
                                      {"num": 0, "product_index": 0}])"));
  json many_facilities = json::array();
  for (int i = 0; i < 300; ++i)
  {
    many_facilities.push_back({{"num", i}});
  }
  ASSERT_TRUE(broken.assign_json(many_facilities));
  EXPECT_EQ(broken.size(), 256u);

  // A value that is not a list gives an empty one.
  for (const auto* value : {"null", "{}", R"("list")"})
  {
    missions::injury_crew_list_t list;
    auto v = json::parse(value);
    list.assign_json(v);
    EXPECT_EQ(literal_of(list.to_blob()), "x''") << value;
  }

  // Rewards: an item with code 0 (energy) is held, not stored.
  missions::reward_list_t rewards;
  game::item_t item{};
  item.category = 9;
  item.code = 1;
  item.num = 5;
  rewards.append_item(item);
  rewards.append_item(game::item_t{.category = 9, .num = 100});
  EXPECT_EQ(literal_of(rewards.to_blob()), "x'0900000001000000000000000000000000000000000000000000000005000000'");
  rewards.to_json(written);
  EXPECT_EQ(written.size(), 1u);

  // Stored lists: a blob of the wrong length gives an empty list, a longer one keeps the capacity.
  missions::reward_list_t loaded;
  EXPECT_TRUE(loaded.load_blob(std::string(33 * sizeof(game::item_t), '\x01'), 0));
  EXPECT_EQ(loaded.size(), 32u);
  missions::reward_list_t refused;
  EXPECT_FALSE(refused.load_blob(std::string(100, '\x01'), 0));
  EXPECT_TRUE(refused.empty());
}
