/*
 * Checks how avatar and loadout records are read from JSON and written back. Builder functions
 * give a well-formed object, each test changes or keeps it, and the reader's result is checked by
 * field and often by raw bytes after a second trip through the writer. The avatar reader refuses a
 * bad value and leaves a zeroed record, while the loadout reader tolerates some malformed lists
 * and refuses other input. The last test pins the built-in default loadouts.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/avatar_loadout.hpp"
#include "records/records_fixture.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  using records_test::b64;

  // Only four of the avatar's keys are given, so the tests can also see what the reader stores for
  // missing ones.
  json avatar_object()
  {
    return json{{"avatar_name", b64(10, 'n')}, {"parameter", b64(60, 7)}, {"hair_color", 200}, {"voice_pitch", 3}};
  }

  // The values follow the position, so a check can tell which entry landed where: entry 15 has
  // production_idx 115 and entry 19 has count 20.
  json count_list(const std::size_t n)
  {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i)
    {
      list.push_back({{"count", i + 1}, {"production_idx", 100 + i}});
    }
    return list;
  }

  json weapon_list(const std::size_t n)
  {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i)
    {
      list.push_back({{"ammo_count", 30}, {"ammo_idx", 2}, {"init_ammo_count", 30}, {"init_ammo_idx", 2},
                      {"inventory_index", i}});
    }
    return list;
  }

  // Has the full length for the weapon, gadget and porch lists, but only three survival entries,
  // so the zero fill after them can be checked.
  json loadout_object(const json& index)
  {
    json skills = json::array();
    for (int i = 0; i < 5; ++i)
    {
      skills.push_back({{"slot", {i, 1, 2, 3, 4, 5, 6, 7}}});
    }
    return json{{"index", index},
                {"class_info", 2},
                {"name", "Sniper"},
                {"gear_info",
                 {{"arm_inventory_index", 1},
                  {"body_inventory_index", 2},
                  {"ext_head_production_idx", 3},
                  {"ext_suit_production_idx", 4},
                  {"head_inventory_index", 5},
                  {"leg_inventory_index", 6}}},
                {"main_weapon_list", weapon_list(3)},
                {"sub_weapon_list", weapon_list(3)},
                {"skill_list", skills},
                {"gadget_list", count_list(16)},
                {"porch_list", count_list(20)},
                {"survival_list", {9, 8, 7}}};
  }
}

TEST(AvatarTest, ReadsTheByteArraysWithinTheirLimitsAndRoundTrips)
{
  auto object = avatar_object();
  // The 0xEE fill makes any byte that the reader fails to set stand out, which a zeroed record
  // would hide.
  avatar_t record = records_test::filled<avatar_t>(0xEE);
  ASSERT_TRUE(avatar_from_json(record, object));
  EXPECT_EQ(+record.hair_color, 200);
  EXPECT_EQ(+record.voice_pitch, 3);
  EXPECT_EQ(+record.accessory, 0); // missing: 0
  EXPECT_EQ(+record.avatar_name[9], 'n');
  EXPECT_EQ(+record.avatar_name[10], 0); // 10 bytes then zeros
  EXPECT_EQ(+record.parameter[59], 7);

  json written;
  avatar_to_json(record, written);
  // The writer puts out the full set of 23 keys, although the input had four.
  EXPECT_EQ(written.size(), 23u);
  // Base64 turns 3 bytes into 4 characters: 60 bytes give 80.
  EXPECT_EQ(written["parameter"].get<std::string>().size(), 80u);
  // The whole 64-byte field is encoded, not just the 10 bytes in use: 22 groups of 4 characters
  // make 88, padding included.
  EXPECT_EQ(written["avatar_name"].get<std::string>().size(), 88u);
  avatar_t again{};
  ASSERT_TRUE(avatar_from_json(again, written));
  EXPECT_EQ(records_test::bytes_of(again), records_test::bytes_of(record));
}

TEST(AvatarTest, RefusedAvatarsLeaveTheRecordZero)
{
  const std::pair<const char*, json> cases[] = {
    {"avatar_name", b64(65, 1)}, // decodes to more than 64 bytes
    {"parameter", b64(61, 1)},
    {"parameter", json()},
    {"avatar_name", 5},
    {"hair_color", 300}, // does not fit a byte
    {"hair_color", -1},
  };
  // Each case spoils one key of a fresh, valid object, so the refusal can only come from that key.
  // The record must then be zero throughout, with neither the 0xEE fill nor the fields that were
  // valid left in it.
  for (const auto& [key, value] : cases)
  {
    SCOPED_TRACE(std::string(key) + "=" + value.dump());
    auto object = avatar_object();
    object[key] = value;
    avatar_t record = records_test::filled<avatar_t>(0xEE);
    EXPECT_FALSE(avatar_from_json(record, object));
    EXPECT_EQ(records_test::bytes_of(record), std::vector<std::uint8_t>(sizeof(avatar_t), 0));
  }

  // A value that is no object is reported unread.
  json number = 5;
  avatar_t record = records_test::filled<avatar_t>(0xEE);
  EXPECT_FALSE(avatar_from_json(record, number));
  EXPECT_EQ(records_test::bytes_of(record), std::vector<std::uint8_t>(sizeof(avatar_t), 0));
}

TEST(LoadoutTest, ReadsEveryListAndRoundTrips)
{
  auto object = loadout_object(4);
  loadout_t record{};
  // The index travels beside the record: the reader hands it out through this parameter and the
  // writer takes it back as an argument.
  std::uint32_t index = 0;
  ASSERT_TRUE(loadout_from_json(record, object, index));
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(+record.class_info, 2);
  EXPECT_EQ(+record.leg_inventory_index, 6);
  EXPECT_EQ(+record.main_weapon_list[2].inventory_index, 2);
  EXPECT_EQ(+record.skill_list[4].slot[0], 4);
  EXPECT_EQ(+record.gadget_list[15].production_idx, 115u);
  EXPECT_EQ(+record.porch_list[19].count, 20u);
  EXPECT_EQ(+record.survival_list[2], 7);
  EXPECT_EQ(+record.survival_list[3], 0);
  EXPECT_STREQ(record.name, "Sniper");

  json written;
  loadout_to_json(record, written, index);
  EXPECT_EQ(written.size(), 10u);
  loadout_t again{};
  std::uint32_t again_index = 0;
  ASSERT_TRUE(loadout_from_json(again, written, again_index));
  EXPECT_EQ(again_index, 4u);
  EXPECT_EQ(records_test::bytes_of(again), records_test::bytes_of(record));
}

TEST(LoadoutTest, NameEndsAtItsFirstZeroByteAndRoundTrips)
{
  auto object = loadout_object(2);
  // The explicit length keeps the bytes after the embedded zero; built from the literal alone, the
  // string would end at "Ab".
  object["name"] = std::string("Ab\0cd", 5);
  loadout_t record{};
  std::uint32_t index = 0;
  ASSERT_TRUE(loadout_from_json(record, object, index));
  // Compares the whole field, since a C string comparison would stop at the zero and miss a
  // leftover "cd".
  EXPECT_EQ(std::string(record.name, sizeof(record.name)), "Ab" + std::string(sizeof(record.name) - 2, '\0'));

  json written;
  loadout_to_json(record, written, index);
  EXPECT_EQ(written["name"], "Ab");
  loadout_t again{};
  ASSERT_TRUE(loadout_from_json(again, written, index));
  EXPECT_EQ(records_test::bytes_of(again), records_test::bytes_of(record));
}

TEST(LoadoutTest, MalformedListsAreLeftZeroAndBadEntriesRefused)
{
  struct change
  {
    const char* key;
    json value;
    bool accepted;
  };
  const change cases[] = {
    {"index", 9, false},
    {"index", -1, false},
    {"index", "3", false},
    {"name", json(), false},
    {"gadget_list", json(), false},
    {"gear_info", json::array(), false},
    {"class_info", 7, true},  // stored as class 0
    {"class_info", 300, false}, // does not fit the byte
    {"main_weapon_list", weapon_list(2), true},
    {"porch_list", count_list(25), true},
    {"gadget_list", count_list(15), true},
    {"survival_list", json(), true},
    {"survival_list", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), true},
    {"name", "", true},
    {"name", std::string(64, 'x'), true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    auto object = loadout_object(4);
    object[c.key] = c.value;
    // Starts from zero, so a list that the reader passes over reads as zero below.
    loadout_t record{};
    std::uint32_t index = 0;
    EXPECT_EQ(loadout_from_json(record, object, index), c.accepted);
    if (!c.accepted)
    {
      continue;
    }
    EXPECT_LT(+record.class_info, 5);
    if (std::string(c.key) == "main_weapon_list")
    {
      // The sent entries have ammo_count 30, so 0 shows that a list of two instead of three is
      // dropped whole.
      EXPECT_EQ(+record.main_weapon_list[0].ammo_count, 0);
    }
    if (std::string(c.key) == "porch_list")
    {
      // Too long a list is cut, not dropped: of 25 entries the first 20 are kept, and the last of
      // those has count 20.
      EXPECT_EQ(+record.porch_list[19].count, 20u);
    }
    if (std::string(c.key) == "gadget_list")
    {
      // With 15 entries instead of 16 nothing is copied, or the first count would be 1.
      EXPECT_EQ(+record.gadget_list[0].count, 0u);
    }
    // The null case is accepted too but stores no entries, hence the array check.
    if (std::string(c.key) == "survival_list" && c.value.is_array())
    {
      EXPECT_EQ(+record.survival_list[7], 8); // the first 8 of 10
    }
    if (std::string(c.key) == "name")
    {
      // Both the empty name and the 64-character one are replaced by a default built from the
      // index, here 4. A null name is refused instead.
      EXPECT_STREQ(record.name, "LOAD OUT 4");
    }
  }
}

TEST(LoadoutTest, DefaultListHasNamedLoadoutsWithoutInventoryItems)
{
  const auto& list = default_loadout_list();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&list);
  // The first loadout's 74 leading bytes, as stored.
  const std::uint8_t expected[74] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // The 0xFF pairs are 16-bit indices of 65535. Four lie at offsets 2, 4, 10 and 12, as the gear's
  // inventory indices; six more follow ten bytes apart, from 22 to 72, one for each of the three
  // main and three sub weapons.
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof(expected)), 0);

  for (std::uint32_t i = 0; i < loadout_count; ++i)
  {
    json written;
    loadout_to_json(list.loadouts[i], written, i);
    EXPECT_EQ(written["name"], "LOAD OUT " + std::to_string(i));
    EXPECT_EQ(written["class_info"], 0);
    // The two production_idx keys of gear_info are not in this list, as 65535 marks an absent
    // inventory item only.
    for (const char* key : {"arm_inventory_index", "body_inventory_index", "head_inventory_index",
                            "leg_inventory_index"})
    {
      EXPECT_EQ(written["gear_info"][key], 65535) << key;
    }
    for (const char* list_key : {"main_weapon_list", "sub_weapon_list"})
    {
      for (const auto& weapon : written[list_key])
      {
        EXPECT_EQ(weapon["inventory_index"], 65535);
      }
    }
  }
}
