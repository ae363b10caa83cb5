/*
 * Checks the inventory record's flag sets, its setting byte and its five music lists without a
 * database. A client save, a restore from written-out JSON and the building of the default record
 * each follow their own rules, and most tests start from known old bytes to show what a reader
 * changes. A save takes wrapped text of the exact size and merges some sets; a restore takes bare
 * text and overwrites; the default builder throws on input that the other two skip. The expected
 * layout is a table of its own, so an unintended change to the implementation's table fails here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "database/tables/user_inventory.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/cryptography.hpp"
#include "utils/resources.hpp"

namespace
{
  using json = nlohmann::json;
  using database::users::user_inventory_t;

  std::string b64(const std::vector<std::uint8_t>& bytes)
  {
    return utils::cryptography::base64::encode(bytes.data(), bytes.size());
  }

  std::vector<std::uint8_t> filled(const std::size_t size, const std::uint8_t value)
  {
    return std::vector<std::uint8_t>(size, value);
  }

  // Returns a copy, so the result stays as it was when the record changes later. An unknown key
  // records a failure and gives an empty vector, and the test goes on.
  std::vector<std::uint8_t> bytes_of(const user_inventory_t& inventory, const std::string_view key)
  {
    for (const auto& set : database::users::flag_sets)
    {
      if (set.key == key)
      {
        const auto b = database::users::set_bytes(inventory, set);
        return {b.begin(), b.end()};
      }
    }
    ADD_FAILURE() << "no set " << key;
    return {};
  }

  // Writes through the view that set_bytes returns into the record. An unknown key changes nothing
  // and reports nothing.
  void fill_set(user_inventory_t& inventory, const std::string_view key, const std::uint8_t value)
  {
    for (const auto& set : database::users::flag_sets)
    {
      if (set.key == key)
      {
        const auto b = database::users::set_bytes(inventory, set);
        std::fill(b.begin(), b.end(), value);
      }
    }
  }

  // The shape a save uses for a set: [{"recipe_opened": "<base64>"}], an array with one object
  // that repeats the key.
  json wrapped(const std::string_view key, const std::string& text)
  {
    return json::array({json::object({{std::string(key), text}})});
  }

  // The path starts at the source directory, so it does not depend on the working directory, which
  // some tests below replace. For a file that cannot be opened, json::parse throws on the empty
  // input.
  json read_fixture(const char* name)
  {
    std::ifstream in(std::filesystem::path(QBX_SOURCE_DIR) / "tests/inventory/data" / name);
    return json::parse(in);
  }

  // Every set with its size and its save rule, written out independently of the implementation's table.
  struct set_rule
  {
    const char* key;
    // Byte position in the record, and so in stored blobs as well.
    std::size_t offset;
    std::size_t size;
    // True when a save ORs the sent bits into the stored ones, so that a bit once set stays set;
    // false when the sent bytes replace them.
    bool merged;
  };

  // The sets follow each other without gaps: each offset is the previous offset plus its size, for
  // example 64 + 128 = 192 for cassette_new. The last set ends at 1936 + 128 = 2064.
  constexpr set_rule set_rules[] = {
    {"archive_new", 0, 32, false},
    {"archive_obtained", 32, 32, true},
    {"battle_pack_opened", 64, 128, true},
    {"cassette_new", 192, 64, false},
    {"cassette_obtained", 256, 64, true},
    {"command_marker_new", 320, 16, false},
    {"command_marker_obtained", 336, 16, true},
    {"face_paint_new", 352, 8, false},
    {"face_paint_obtained", 360, 8, true},
    {"food_used", 368, 128, false},
    {"gesture_new", 496, 16, false},
    {"gesture_obtained", 512, 16, true},
    {"name_plate_new", 528, 32, false},
    {"name_plate_obtained", 560, 32, true},
    {"preset_radio_new", 592, 32, false},
    {"preset_radio_obtained", 624, 32, true},
    {"production_opened", 656, 256, true},
    {"recipe_new", 912, 256, false},
    {"recipe_new_for_db", 1168, 256, false},
    {"recipe_opened", 1424, 256, true},
    {"recipe_used", 1680, 256, false},
    {"resource_opened", 1936, 128, true},
  };
}

TEST(UserInventory, EverySetLiesAtItsOffsetInKeyOrder)
{
  // Fatal, because the loop uses one index for both tables.
  ASSERT_EQ(std::size(set_rules), database::users::flag_sets.size());
  for (std::size_t i = 0; i < std::size(set_rules); ++i)
  {
    const auto& set = database::users::flag_sets[i];
    SCOPED_TRACE(set_rules[i].key);
    EXPECT_EQ(set.key, set_rules[i].key);
    EXPECT_EQ(set.offset, set_rules[i].offset);
    EXPECT_EQ(set.size, set_rules[i].size);
  }
}

// Bit n is bit n % 8 of byte n / 8: bit 9 gives 0x02 in byte 1 and bit 127 gives 0x80 in byte 15.
// Bit 128 would fall in byte 16, beyond this 16-byte set, so set_bit returns false and writes
// nothing.
TEST(UserInventory, BitsNumberFromTheLowBitOfTheFirstByteAndStopAtTheSetsEnd)
{
  user_inventory_t inventory{};
  EXPECT_TRUE(database::users::set_bit(inventory.gesture_obtained, 0));
  EXPECT_TRUE(database::users::set_bit(inventory.gesture_obtained, 9));
  EXPECT_TRUE(database::users::set_bit(inventory.gesture_obtained, 127));
  EXPECT_FALSE(database::users::set_bit(inventory.gesture_obtained, 128));
  EXPECT_EQ(bytes_of(inventory, "gesture_obtained"),
            (std::vector<std::uint8_t>{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(bytes_of(inventory, "gesture_new"), filled(16, 0));
  // It starts at 512 + 16 = 528, where a write past the end would land.
  EXPECT_EQ(bytes_of(inventory, "name_plate_new"), filled(32, 0)); // the set after it
  EXPECT_TRUE(database::users::test_bit(inventory.gesture_obtained, 127));
  EXPECT_FALSE(database::users::test_bit(inventory.gesture_obtained, 126));
  EXPECT_FALSE(database::users::test_bit(inventory.gesture_obtained, 128));
}

// What a save does to each set: the stored bits are 0x0F, the sent bits 0x3C.
TEST(UserInventory, SaveReplacesOrMergesEachSetByItsKey)
{
  user_inventory_t inventory{};
  json save = json::object();
  for (const auto& rule : set_rules)
  {
    fill_set(inventory, rule.key, 0x0F);
    save[rule.key] = wrapped(rule.key, b64(filled(rule.size, 0x3C)));
  }
  // A marker outside the flag sets: the save has no key for the lists, so it has to survive.
  inventory.bgm_my_list[1].cassette_ids[0] = 9;

  EXPECT_TRUE(database::users::read_user_inventory_save(inventory, save));

  for (const auto& rule : set_rules)
  {
    SCOPED_TRACE(rule.key);
    // Merged sets hold 0x0F | 0x3C = 0x3F; replaced ones hold just 0x3C.
    EXPECT_EQ(bytes_of(inventory, rule.key), filled(rule.size, rule.merged ? 0x3F : 0x3C));
  }
  EXPECT_EQ(inventory.bgm_my_list[1].cassette_ids[0], 9);
}

TEST(UserInventory, SaveLeavesASetUnchangedUnlessItsTextIsWrappedAndOfExactSize)
{
  struct save_case
  {
    const char* what;
    json value;
    // The value each byte should have afterwards, starting from 0x0F. This set is merged, so an
    // accepted 0xF0 would give 0xFF, and 0x0F means the text was ignored. With two texts, 0x1F is
    // 0x0F | 0x10; taking the second would give 0x2F and taking both 0x3F.
    std::uint8_t recipe_opened;
  };
  const save_case cases[] = {
    {"255 bytes", wrapped("recipe_opened", b64(filled(255, 0xF0))), 0x0F},
    {"257 bytes", wrapped("recipe_opened", b64(filled(257, 0xF0))), 0x0F},
    {"the bare text", b64(filled(256, 0xF0)), 0x0F},
    {"an empty array", json::array(), 0x0F},
    {"a number inside", json::array({json::object({{"recipe_opened", 5}})}), 0x0F},
    {"another key inside", wrapped("recipe_new", b64(filled(256, 0xF0))), 0x0F},
    {"a string element", json::array({b64(filled(256, 0xF0))}), 0x0F},
    {"bad base64", wrapped("recipe_opened", "!!!!"), 0x0F},
    {"two texts: the first counts",
     json::array({json::object({{"recipe_opened", b64(filled(256, 0x10))}}),
                  json::object({{"recipe_opened", b64(filled(256, 0x20))}})}),
     0x1F},
    {"%2B and line breaks unescaped",
     wrapped("recipe_opened", [] {
       // Three bytes of 0xFB encode to "+/v7", so each group of four begins with a plus sign. The
       // line break goes in after the first group. Accepted, the text gives 0xFB | 0x0F = 0xFF.
       auto text = b64(filled(256, 0xFB)).insert(4, "\r\n"); // "+" throughout
       // The search resumes at the replaced spot; "%2B" contains no plus sign, so the loop moves
       // on and ends.
       for (std::size_t p = text.find('+'); p != std::string::npos; p = text.find('+', p))
       {
         text.replace(p, 1, "%2B");
       }
       return text;
     }()),
     0xFF},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    user_inventory_t inventory{};
    fill_set(inventory, "recipe_opened", 0x0F);
    const auto before = inventory;
    // True even when the text is ignored: the return value does not tell whether a set changed.
    EXPECT_TRUE(database::users::read_user_inventory_save(inventory, {{"recipe_opened", c.value}}));
    EXPECT_EQ(bytes_of(inventory, "recipe_opened"), filled(256, c.recipe_opened));
    // One case carries the key recipe_new inside recipe_opened; it must not reach that set either.
    EXPECT_EQ(std::memcmp(inventory.recipe_new, before.recipe_new, sizeof(inventory.recipe_new)), 0);
  }
}

// Save and restore share this rule. Only an integer from 0 to 255 replaces the old value 3; 2.0 is
// refused because its JSON kind is floating point, and true because it is a boolean.
TEST(UserInventory, TheSettingTakesAnIntegerThatFitsItsByte)
{
  struct setting_case
  {
    json value;
    std::uint8_t result;
  };
  const setting_case cases[] = {
    {7, 7}, {255, 255}, {0, 0}, {256, 3}, {-1, 3}, {300, 3}, {2.0, 3}, {"5", 3}, {true, 3}, {json(), 3},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value.dump());
    user_inventory_t saved{};
    saved.bgm_my_list_setting = 3;
    user_inventory_t restored = saved;
    database::users::read_user_inventory_save(saved, {{"bgm_my_list_setting", c.value}});
    database::users::read_user_inventory(restored, {{"bgm_my_list_setting", c.value}});
    EXPECT_EQ(saved.bgm_my_list_setting, c.result);
    EXPECT_EQ(restored.bgm_my_list_setting, c.result);
  }
}

// Set i is filled with i + 1, so no two sets look alike and a swapped pair would show. The first
// gets 1 and the last, at position 21, gets 22.
TEST(UserInventory, WriteOutGivesEverySetAsBase64AndTheSettingAndRestoresToTheSameRecord)
{
  user_inventory_t inventory{};
  for (std::size_t i = 0; i < std::size(set_rules); ++i)
  {
    fill_set(inventory, set_rules[i].key, static_cast<std::uint8_t>(i + 1));
  }
  inventory.bgm_my_list_setting = 200;

  // One key that the writer must overwrite and one that it must leave alone.
  json object = {{"archive_new", "old"}, {"other", 1}};
  database::users::write_user_inventory(inventory, object);
  EXPECT_EQ(object.size(), 22u + 1u + 1u);
  EXPECT_EQ(object["archive_new"], b64(filled(32, 1)));
  EXPECT_EQ(object["resource_opened"], b64(filled(128, 22)));
  EXPECT_EQ(object["bgm_my_list_setting"], 200u);
  EXPECT_TRUE(object["bgm_my_list_setting"].is_number_unsigned());
  EXPECT_EQ(object["other"], 1);

  user_inventory_t restored{};
  EXPECT_TRUE(database::users::read_user_inventory(restored, object));
  // Comparing the whole record works because the lists are zero on both sides.
  EXPECT_EQ(std::memcmp(&restored, &inventory, sizeof(inventory)), 0);
}

// Unlike a save, a restore takes bare text, accepts fewer bytes than the set has and overwrites
// instead of merging.
TEST(UserInventory, RestoreCopiesUpToTheSetsSizeOverItsFirstBytes)
{
  struct restore_case
  {
    const char* what;
    json value;
    std::vector<std::uint8_t> result;
  };
  auto ten_then_old = filled(256, 0x0F);
  // Bytes 0 to 9 become 0xA0, not 0xAF as a merge would make them; the other 246 keep 0x0F. One
  // byte too many, by contrast, leaves the whole set alone.
  std::fill_n(ten_then_old.begin(), 10, 0xA0);
  const restore_case cases[] = {
    {"10 bytes", b64(filled(10, 0xA0)), ten_then_old},
    {"256 bytes", b64(filled(256, 0xA0)), filled(256, 0xA0)},
    {"257 bytes", b64(filled(257, 0xA0)), filled(256, 0x0F)},
    {"wrapped as in a save", wrapped("production_opened", b64(filled(256, 0xA0))), filled(256, 0x0F)},
    {"a number", 5, filled(256, 0x0F)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    user_inventory_t inventory{};
    fill_set(inventory, "production_opened", 0x0F);
    EXPECT_TRUE(database::users::read_user_inventory(inventory, {{"production_opened", c.value}}));
    EXPECT_EQ(bytes_of(inventory, "production_opened"), c.result);
  }
}

namespace
{
  std::vector<std::uint8_t> ids_of(const database::users::bgm_my_list_entry_t& list)
  {
    return {std::begin(list.cassette_ids), std::end(list.cassette_ids)};
  }

  // Pads with zeros to the 32 ids of a list, so an expected value covers the full array.
  std::vector<std::uint8_t> ids(std::initializer_list<std::uint8_t> first)
  {
    std::vector<std::uint8_t> out(first);
    out.resize(32);
    return out;
  }

  // Every list starts with the ids 1, 1, ... and the name "old list name".
  user_inventory_t with_old_lists()
  {
    user_inventory_t inventory{};
    for (auto& list : inventory.bgm_my_list)
    {
      std::fill(std::begin(list.cassette_ids), std::end(list.cassette_ids), 1);
      // The record was zeroed above, so the rest of the name field after the 13 characters is zero
      // as well.
      std::strcpy(list.name, "old list name");
    }
    return inventory;
  }
}

TEST(UserInventory, MyListElementsWriteTheirListOrAreSkipped)
{
  struct bgm_case
  {
    const char* what;
    json lists;
    // When an element is applied, a missing index means list 0, a missing name keeps the old one,
    // and missing cassette_ids set all 32 ids to zero. One bad value, such as id 256, skips the
    // whole element.
    std::size_t list;           // the list that changes, or 5 for none
    std::vector<std::uint8_t> ids;
    std::string name;
  };
  // The field has 24 bytes, so 23 characters and a terminator just fit. A 24-character name is
  // dropped by itself, while the ids of the same element are still written.
  const std::string name23(23, 'n');
  const std::string name24(24, 'n');
  // Only the first five elements are read, whatever they hold: five with the invalid index 7 use
  // up the quota, and a valid sixth changes nothing. Elements apply in order, so of two for list 2
  // the later replaces the ids, but without a name it keeps "first" from the earlier one.
  const bgm_case cases[] = {
    {"ids and a short name", json::array({{{"index", 2}, {"name", "abcd"}, {"cassette_ids", {5, 7}}}}), 2,
     ids({5, 7}), "abcd"},
    {"23-byte name", json::array({{{"index", 1}, {"name", name23}, {"cassette_ids", {3}}}}), 1, ids({3}), name23},
    {"24-byte name keeps the old", json::array({{{"index", 1}, {"name", name24}, {"cassette_ids", {3}}}}), 1,
     ids({3}), "old list name"},
    {"no name keeps the old", json::array({{{"index", 4}, {"cassette_ids", {255}}}}), 4, ids({255}),
     "old list name"},
    {"no index writes list 0", json::array({{{"name", "x"}}}), 0, ids({}), "x"},
    {"32 ids", json::array({{{"index", 3}, {"cassette_ids", std::vector<int>(32, 9)}}}), 3,
     std::vector<std::uint8_t>(32, 9), "old list name"},
    {"unknown keys are skipped", json::array({{{"index", 3}, {"colour", "red"}}}), 3, ids({}), "old list name"},
    {"index 5", json::array({{{"index", 5}, {"name", "x"}}}), 5, {}, ""},
    {"index 300", json::array({{{"index", 300}, {"name", "x"}}}), 5, {}, ""},
    {"33 ids", json::array({{{"index", 0}, {"cassette_ids", std::vector<int>(33, 9)}}}), 5, {}, ""},
    {"id 256", json::array({{{"index", 0}, {"cassette_ids", {256}}}}), 5, {}, ""},
    {"id -1", json::array({{{"index", 0}, {"cassette_ids", {-1}}}}), 5, {}, ""},
    {"id 1.5", json::array({{{"index", 0}, {"cassette_ids", {1.5}}}}), 5, {}, ""},
    {"index as text", json::array({{{"index", "1"}}}), 5, {}, ""},
    {"name as number", json::array({{{"index", 1}, {"name", 5}}}), 5, {}, ""},
    {"not an object", json::array({json::array({1})}), 5, {}, ""},
    {"the sixth element is ignored",
     json::array({{{"index", 7}}, {{"index", 7}}, {{"index", 7}}, {{"index", 7}}, {{"index", 7}},
                  {{"index", 1}, {"name", "x"}}, {{"index", 1}}}),
     5, {}, ""},
    {"a later element of the same index wins",
     json::array({{{"index", 2}, {"name", "first"}, {"cassette_ids", {1, 2}}},
                  {{"index", 2}, {"cassette_ids", {3}}}}),
     2, ids({3}), "first"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    auto inventory = with_old_lists();
    const auto before = inventory;
    // Skipped elements do not make the result false; only a value that is no array does.
    EXPECT_TRUE(database::users::read_bgm_my_list(inventory, c.lists));
    for (std::size_t i = 0; i < 5; ++i)
    {
      const auto& list = inventory.bgm_my_list[i];
      if (i == c.list)
      {
        EXPECT_EQ(ids_of(list), c.ids);
        EXPECT_EQ(std::string(list.name), c.name);
        // The name field is zero after the text.
        for (std::size_t b = c.name.size(); b < sizeof(list.name); ++b)
        {
          EXPECT_EQ(list.name[b], 0) << "byte " << b;
        }
      }
      else
      {
        // For a case with list set to 5 this branch covers all five lists, so nothing may have
        // changed.
        EXPECT_EQ(std::memcmp(&list, &before.bgm_my_list[i], sizeof(list)), 0) << "list " << i;
      }
    }
  }
}

TEST(UserInventory, MyListsOtherThanAnArrayChangeNothing)
{
  for (const json& value : {json::object({{"index", 0}}), json("x"), json()})
  {
    auto inventory = with_old_lists();
    const auto before = inventory;
    EXPECT_FALSE(database::users::read_bgm_my_list(inventory, value));
    EXPECT_EQ(std::memcmp(&inventory, &before, sizeof(inventory)), 0);
  }
}

// All five lists are always written, each with 32 ids, unused ones as zeros with an empty name.
TEST(UserInventory, WritingTheListsGivesFiveObjects)
{
  user_inventory_t inventory{};
  json lists;
  database::users::write_bgm_my_list(inventory, lists);
  ASSERT_TRUE(lists.is_array());
  ASSERT_EQ(lists.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
  {
    EXPECT_EQ(lists[i], json({{"index", i}, {"name", ""}, {"cassette_ids", std::vector<unsigned>(32, 0)}}));
  }

  database::users::read_bgm_my_list(inventory,
                                    json::array({{{"index", 3}, {"name", "road"}, {"cassette_ids", {4, 2}}}}));
  // The writer has to stop at the field's 24 bytes, as no zero byte ends the text.
  std::memset(inventory.bgm_my_list[4].name, 'z', sizeof(inventory.bgm_my_list[4].name)); // no terminator
  // lists still holds the first output, so finding "road" below also shows that a second write
  // replaces it.
  database::users::write_bgm_my_list(inventory, lists);
  EXPECT_EQ(lists[3]["name"], "road");
  EXPECT_EQ(lists[3]["cassette_ids"][0], 4u);
  EXPECT_EQ(lists[3]["cassette_ids"][1], 2u);
  EXPECT_EQ(lists[3]["cassette_ids"].size(), 32u);
  EXPECT_EQ(lists[4]["name"], std::string(24, 'z'));
}

TEST(UserInventoryDefault, IsBuiltFromTheFixtureFileWithoutTheTwoUnreadSets)
{
  const auto data = read_fixture("default_data.json");
  const auto inventory = database::users::make_default_inventory(data);

  for (std::size_t i = 0; i < std::size(set_rules); ++i)
  {
    const auto& rule = set_rules[i];
    SCOPED_TRACE(rule.key);
    auto expected = filled(rule.size, 0);
    const std::string key = rule.key;
    // These two sets stay zero whatever the file says.
    if (key != "command_marker_new" && key != "preset_radio_new")
    {
      // The fixture sets bit i + 1 and the set's last bit.
      expected[(i + 1) / 8] |= static_cast<std::uint8_t>(1u << ((i + 1) % 8));
      // For the first set (i = 0) the result is 0x02 in byte 0 and 0x80 in the last byte; for the
      // last (i = 21), bit 22 is 0x40 in byte 2.
      expected.back() |= 0x80;
    }
    EXPECT_EQ(bytes_of(inventory, rule.key), expected);
  }
  EXPECT_EQ(inventory.bgm_my_list_setting, 7); // 7.9 truncated
  for (const auto& list : inventory.bgm_my_list)
  {
    EXPECT_EQ(ids_of(list), filled(32, 0));
  }
}

// The builder is strict where the readers above are lenient: a missing key, a wrong JSON kind or a
// wrong size throws instead of being skipped. The setting is looser here than in a save, since
// fractions are cut and true is accepted.
TEST(UserInventoryDefault, RefusesAMissingKeyAWrongKindAndAWrongSize)
{
  const auto good = read_fixture("default_data.json");
  // Applies the change to a copy of the good data, so the cases do not affect each other.
  auto info = [&](auto change) {
    auto data = good;
    change(data["inventory_user_info"]);
    return data;
  };
  // Turns the outcome into text. json::type_error does not derive from std::runtime_error, so the
  // library's errors and the builder's own messages stay apart; any other exception escapes and
  // fails the test.
  auto message_of = [](const json& data) -> std::string {
    try
    {
      database::users::make_default_inventory(data);
      return "built";
    }
    catch (const json::type_error&)
    {
      return "type error";
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
  };

  EXPECT_EQ(message_of(json::object()), "Key not found.");
  EXPECT_EQ(message_of(json::array()), "type error");
  EXPECT_EQ(message_of(info([](json& i) { i.erase("food_used"); })), "Key not found.");
  EXPECT_EQ(message_of(info([](json& i) { i.erase("bgm_my_list_setting"); })), "Key not found.");
  // 31 bytes for a 32-byte set: a restore would accept this, but the builder needs the exact size.
  EXPECT_EQ(message_of(info([](json& i) { i["archive_new"] = b64(filled(31, 0)); })), "invalid user inventory data");
  EXPECT_EQ(message_of(info([](json& i) { i["archive_new"] = 5; })), "type error");
  EXPECT_EQ(message_of(info([](json& i) { i["bgm_my_list_setting"] = "1"; })), "type error");
  // Has the right kind but does not fit in one byte, so the message differs from the type error
  // above.
  EXPECT_EQ(message_of(info([](json& i) { i["bgm_my_list_setting"] = 256; })), "invalid user inventory data");
  EXPECT_EQ(message_of(info([](json& i) { i["bgm_my_list_setting"] = -0.5; })), "built"); // truncates to 0
  EXPECT_EQ(message_of(info([](json& i) { i["bgm_my_list_setting"] = true; })), "built");
  // The two unread sets may hold anything, or be missing.
  EXPECT_EQ(message_of(info([](json& i) { i.erase("command_marker_new"); i["preset_radio_new"] = 5; })), "built");
  // The text is decoded as it stands: "%2B" is not unescaped.
  EXPECT_EQ(message_of(info([](json& i) { i["face_paint_new"] = "%2B%2B%2B%2B%2B%2B%2B%2B%2B%2B%2B="; })),
            "invalid user inventory data");
}

TEST(UserInventoryDefault, ComesFromTheFileOnDiskElseTheBuiltInCopy)
{
  scoped_work_dir dir;
  std::filesystem::create_directories("resources/data");
  // The copy has to be in place before get_default_inventory is called, which looks it up relative
  // to the working directory.
  std::filesystem::copy_file(std::filesystem::path(QBX_SOURCE_DIR) / "tests/inventory/data/default_data.json",
                             "resources/data/default_data.json");
  const auto expected = database::users::make_default_inventory(read_fixture("default_data.json"));
  const auto& inventory = database::users::get_default_inventory();
  EXPECT_EQ(std::memcmp(&inventory, &expected, sizeof(expected)), 0);
  // A second call returns the same object, so callers may keep the reference, and later changes to
  // the file are not picked up through it.
  EXPECT_EQ(&database::users::get_default_inventory(), &inventory);
}

TEST(UserInventoryDefault, TheBuiltInCopyBuilds)
{
  scoped_work_dir dir;
  // No resources/data is set up in this directory, unlike in the test above. The builder throws on
  // a missing key or wrong size, so getting past this line shows the built-in data is complete.
  const auto inventory = database::users::make_default_inventory(utils::resources::load_json_resource(204));
  EXPECT_TRUE(database::users::test_bit(inventory.gesture_obtained, 0));
  EXPECT_EQ(bytes_of(inventory, "command_marker_new"), filled(16, 0));
}
