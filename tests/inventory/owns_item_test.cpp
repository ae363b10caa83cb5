/*
 * Checks two ends of item granting: whether an account already has an item that can be held just
 * once, and how the result of grants is written as JSON. The first test sets bits in an inventory
 * record and asks owns_item about items of each category in its table. The second collects several
 * grants in one granted_items_t and compares its short and full output with the element writers'
 * own JSON.
 */
#include "inventory/grant_fixture.hpp"

using namespace grant_test;
using database::users::granted_items_t;

// Empty on purpose: the derived name gives these tests a suite of their own on the shared fixture.
class owns_item : public grant
{
};

TEST_P(owns_item, TellsOneTimeKindsAndWhetherTheAccountHasThem)
{
  auto& inv = w.inventory;
  database::users::set_bit(inv.production_opened, 4);    // the only-flag production
  // Set although a weapon is no one-time item, to show that its bit does not make it owned.
  database::users::set_bit(inv.production_opened, 1);    // the weapon
  database::users::set_bit(inv.recipe_opened, 5);
  database::users::set_bit(inv.gesture_obtained, 127);
  // Only the obtained set decides ownership; this bit must not count.
  database::users::set_bit(inv.gesture_new, 3);          // new, not obtained
  database::users::set_bit(inv.cassette_obtained, 511);
  database::users::set_bit(inv.face_paint_obtained, 0);
  database::users::set_bit(inv.name_plate_obtained, 255);
  database::users::set_bit(inv.preset_radio_obtained, 1);
  database::users::set_bit(inv.command_marker_obtained, 2);

  struct owns_case
  {
    const char* what;
    game::item_t item;
    // The account's player_capacity for the case. The two category 13 rows differ in it alone:
    // item code 0 counts as owned at 4 but not at 3.
    std::uint64_t capacity;
    bool owned;
    // Expected value of the output argument. It can be true while owned is false, as for a recipe
    // whose index 2048 lies past the set's last bit, 2047.
    bool one_time;
  };
  const owns_case cases[] = {
    {"a resource", item(0, codes::resource), 1, false, false},
    {"an only-flag production opened", item(1, codes::only_flag), 1, true, true},
    {"an only-flag production not opened", item(1, codes::only_flag_last), 1, false, true},
    {"an only-flag production past the set", item(1, codes::only_flag_past), 1, false, true},
    {"a weapon, even with its bit", item(1, codes::weapon), 1, false, false},
    {"an unknown production", item(1, codes::unknown), 1, false, false},
    {"a recipe opened", item(2, codes::recipe), 1, true, true},
    {"a recipe not opened", item(2, codes::recipe_last), 1, false, true},
    {"a recipe past the set", item(2, codes::recipe_past), 1, false, true},
    {"a junk recipe", item(2, codes::junk_recipe), 1, false, true},
    {"an unknown recipe", item(2, codes::unknown), 1, false, false},
    {"a radio", item(3, 1), 1, true, true},
    {"a radio not obtained", item(3, 2), 1, false, true},
    {"a gesture at the last bit", item(4, 127), 1, true, true},
    {"a gesture only new", item(4, 3), 1, false, true},
    {"a gesture past the set", item(4, 200), 1, false, true},
    {"a command marker", item(5, 2), 1, true, true},
    {"a name plate", item(6, 255), 1, true, true},
    {"a name plate past the set", item(6, 256), 1, false, true},
    {"a face paint", item(11, 0), 1, true, true},
    {"a cassette", item(12, 511), 1, true, true},
    {"a hooked item", item(7, 0x6fda2a0e), 1, false, false},
    {"coins", item(8, 0), 1, false, false},
    {"energy", item(9, 0), 1, false, false},
    {"a battle pack", item(10, codes::battle_pack), 1, false, false},
    {"a slot at capacity 3", item(13, 0), 3, false, true},
    {"a slot at capacity 4", item(13, 0), 4, true, true},
    {"category 14", item(14, 0), 4, false, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    account.player_capacity = c.capacity;
    // Starts as the opposite of the expected value, so a case fails if owns_item leaves the
    // argument unwritten.
    bool one_time = !c.one_time;
    EXPECT_EQ(account.owns_item(c.item, inv, one_time), c.owned);
    EXPECT_EQ(one_time, c.one_time);
  }
}

class granted_json : public grant
{
};

TEST_P(granted_json, WritesTheSummaryOrTheWholeRecord)
{
  granted_items_t granted;
  granted.kub_boost_flag = 1;
  granted.present_box_num = 12;
  // These fields are set by hand, as give fills in only what the lists and records take.
  granted.text_id = 99;
  // Negative, to show that the date is written as a signed number.
  granted.expire_date = -5;
  auto present = item(4, 3, 1);
  present.param2 = 8;
  granted.present_list.push_back(present);
  // All grants add to the same summary. A failed one ends the test here, since the at(0) reads
  // below need its entry.
  ASSERT_TRUE(give(item(0, codes::resource, 5), all_targets, &granted));
  ASSERT_TRUE(give(item(1, codes::countable, 6), all_targets, &granted));
  ASSERT_TRUE(give(item(1, codes::weapon), all_targets, &granted));
  ASSERT_TRUE(give(item(2, codes::recipe), all_targets, &granted));
  ASSERT_TRUE(give(item(9, 0, 70), all_targets, &granted));
  ASSERT_TRUE(give(item(10, codes::battle_pack, 2), all_targets, &granted));

  // Filled beforehand: to_json adds its keys to the object and must keep this one, which makes 1 +
  // 6 = 7 keys.
  nlohmann::json summary = {{"result", "NOERR"}};
  granted.to_json(summary, true);
  EXPECT_EQ(summary.size(), 7u);
  for (const char* key :
       {"energy", "expire_date", "present_list", "stackable_list", "nonstackable_list", "resources_list"})
  {
    EXPECT_TRUE(summary.contains(key)) << key;
  }
  EXPECT_EQ(summary["result"], "NOERR");
  EXPECT_EQ(summary["energy"], 70u);
  // The comparison above holds for signed and unsigned numbers alike, so the kind is checked
  // separately.
  EXPECT_TRUE(summary["energy"].is_number_unsigned());
  EXPECT_EQ(summary["expire_date"], -5);
  // is_number_integer is true for unsigned values too, so both checks are needed to prove a signed
  // one.
  EXPECT_TRUE(summary["expire_date"].is_number_integer() && !summary["expire_date"].is_number_unsigned());

  nlohmann::json present_json;
  game::item_to_json(present, present_json);
  EXPECT_EQ(summary["present_list"], nlohmann::json::array({present_json}));

  nlohmann::json element;
  database::players::inventory_resource_to_json(granted.resources_list.at(0), element);
  EXPECT_EQ(summary["resources_list"], nlohmann::json::array({element}));
  // element is reused, so the comparison also relies on no key of the previous kind staying in it.
  database::players::stackable_item_to_json(granted.stackable_list.at(0), element);
  EXPECT_EQ(summary["stackable_list"], nlohmann::json::array({element}));
  database::players::nonstackable_item_to_json(granted.nonstackable_list.at(0), element);
  EXPECT_EQ(summary["nonstackable_list"], nlohmann::json::array({element}));

  nlohmann::json full;
  granted.to_json(full, false);
  // The six keys of the summary plus the five checked below. This comes before the loop because
  // operator[] adds a null for a missing key.
  EXPECT_EQ(full.size(), 11u);
  for (const auto& [key, value] : summary.items())
  {
    if (key != "result")
    {
      EXPECT_EQ(full[key], value) << key;
    }
  }
  EXPECT_EQ(full["present_box_num"], 12u);
  EXPECT_EQ(full["kub_boost_flag"], 1u);
  EXPECT_EQ(full["text_id"], 99u);
  // The list carries the recipe's code, 3001, not its catalogue index 5.
  EXPECT_EQ(full["recipe_list"], nlohmann::json::array({codes::recipe}));
  database::players::battle_pack_to_json(granted.battle_pack_list.at(0), element);
  EXPECT_EQ(full["battle_pack_list"], nlohmann::json::array({element}));

  // Lists without entries must come out as [] and not as null or a missing key.
  nlohmann::json empty;
  granted_items_t{}.to_json(empty, false);
  EXPECT_EQ(empty["present_list"], nlohmann::json::array());
  EXPECT_EQ(empty["recipe_list"], nlohmann::json::array());
  EXPECT_EQ(empty["battle_pack_list"], nlohmann::json::array());
}

QBX_DATABASE_TEST_SUITE(owns_item);
QBX_DATABASE_TEST_SUITE(granted_json);
