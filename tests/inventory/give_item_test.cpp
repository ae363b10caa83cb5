/*
 * Checks what granting one item does to an account, category by category, through the fixture's
 * give helper or a direct account.give_item call. A table-driven case passes an item, a mask of
 * the targets on offer and a granted record, then compares the return value, the stored lists or
 * inventory bits, and the record with the expected ones. In-memory targets live in the fixture's
 * w, which such cases reset with w = {}. The account object and the database rows are not part of
 * w, so their state carries over from case to case unless a test sets it again.
 */
#include "inventory/grant_fixture.hpp"

#include <cstring>

using namespace grant_test;
using database::users::granted_items_t;
using pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

namespace
{
  // Compares the whole struct rather than chosen fields, so a bit written to a set the test did
  // not think of also fails. The expected side must therefore start from {} or from a copy of the
  // real inventory.
  bool same_bytes(const database::users::user_inventory_t& a, const database::users::user_inventory_t& b)
  {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
  }

  // Fills a list with `count` full stacks of another catalogue index.
  template <typename List>
  void fill_with_other(List& list, const std::size_t count, const std::uint32_t other_index)
  {
    // Expects an empty list, since the inventory index is counted from 0 and has to match the
    // element's position.
    for (std::size_t i = 0; i < count; ++i)
    {
      typename List::item_type element{};
      element.set_index(other_index);
      // A full stack has no room for a top-up, so these elements do nothing but use up slots.
      element.set_count(game::stack_limit);
      element.set_inventory_index(static_cast<std::uint32_t>(i));
      list.push_back(element);
    }
  }
}

// Adds nothing to the fixture; the separate class gives these tests a suite name of their own,
// which the instantiation at the end of the file refers to.
class grant_resource : public grant
{
};

// The grant is all or nothing: a count that cannot be placed completely must leave the list
// exactly as it was, without even filling up a stack that had room.
TEST_P(grant_resource, AddsTheWholeCountAsStacksOrNothing)
{
  struct resource_case
  {
    const char* what;
    game::item_t item;
    unsigned targets;
    pairs stored;     // before: (index, count)
    std::size_t others; // full stacks of index 9 before them
    bool result;
    pairs after;      // the resource's stacks afterwards
    // The record holds what was granted, not the stacks that resulted. Topping up 99990 with 20
    // stores 99999 and 11, yet records a single entry of 20.
    pairs recorded;
  };
  // A stack holds 99999 and the list 512 stacks. 250000 splits into 99999 + 99999 + 50002.
  // 4294967295 would need over 42000 stacks and is refused. In the last case 511 others plus the
  // stored stack fill the list; 999 of the 5000 would still fit on the 99000, but the remaining
  // 4001 have no slot, so nothing is added.
  const resource_case cases[] = {
    {"no resource list", item(0, codes::resource, 5), all_targets & ~resources, {}, 0, false, {}, {}},
    {"an unknown code", item(0, codes::unknown, 5), all_targets, {}, 0, false, {}, {}},
    {"a new stack", item(0, codes::resource, 5), resources, {}, 0, true, {{1, 5}}, {{1, 5}}},
    {"70000 is not cut to 16 bits", item(0, codes::resource, 70000), resources, {}, 0, true, {{1, 70000}},
     {{1, 70000}}},
    {"more than a stack holds", item(0, codes::resource, 250000), resources, {}, 0, true,
     {{1, 99999}, {1, 99999}, {1, 50002}}, {{1, 99999}, {1, 99999}, {1, 50002}}},
    {"the largest count", item(0, codes::resource_high, 4294967295u), resources, {}, 0, false, {}, {}},
    {"tops up the stored stack", item(0, codes::resource, 20), resources, {{1, 99990}}, 0, true,
     {{1, 99999}, {1, 11}}, {{1, 20}}},
    {"num 0 grants nothing and succeeds", item(0, codes::resource, 0), resources, {}, 0, true, {}, {}},
    {"the 512th stack fits", item(0, codes::resource, 7), resources, {}, 511, true, {{1, 7}}, {{1, 7}}},
    {"a full list takes nothing, not even a top-up", item(0, codes::resource, 5000), resources, {{1, 99000}}, 511,
     false, {{1, 99000}}, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    w = {};
    fill_with_other(w.resources, c.others, 9);
    for (const auto& [index, count] : c.stored)
    {
      database::players::inventory_resource_t element{};
      element.set_index(index);
      element.set_count(count);
      // The size is read before the push, so this stack's index follows on from the filler stacks:
      // with 511 of them it gets 511, the last slot.
      element.set_inventory_index(static_cast<std::uint32_t>(w.resources.size()));
      w.resources.push_back(element);
    }
    const auto before = w.resources;

    granted_items_t granted;
    EXPECT_EQ(give(c.item, c.targets, &granted), c.result);

    pairs mine;
    for (const auto& s : stacks(w.resources))
    {
      // Index 9 marks the filler stacks. No case grants or stores that index, so what is left
      // belongs to the resource under test.
      if (s.first != 9)
      {
        mine.push_back(s);
      }
    }
    EXPECT_EQ(mine, c.after);
    // The filler must survive the grant: total stacks minus the resource's own has to give the
    // number put in.
    EXPECT_EQ(stacks(w.resources).size() - mine.size(), c.others);
    if (!c.result)
    {
      // The blob covers the full stored form, so a refused grant that changed a count and put back
      // only part of it would show here.
      EXPECT_EQ(w.resources.to_blob(), before.to_blob());
    }
    EXPECT_EQ(stacks_of(granted.resources_list), c.recorded);
    EXPECT_TRUE(granted.stackable_list.empty() && granted.battle_pack_list.empty());
  }

  // Without a granted record nothing is recorded, and the grant is the same.
  w = {};
  EXPECT_TRUE(give(item(0, codes::resource, 3), resources, nullptr));
  EXPECT_EQ(stacks(w.resources), (pairs{{1, 3}}));
}

class grant_production : public grant
{
};

// A production first opens its bit, if the user inventory is offered, and then makes its stack or
// item. The two steps are independent: the bit stays open when the second step fails, and a
// missing user inventory does not stop an item from being made.
TEST_P(grant_production, OpensItsBitThenMakesAStackOrOneItem)
{
  struct production_case
  {
    const char* what;
    game::item_t item;
    unsigned targets;
    bool result;
    int opened_bit; // the one bit of "production_opened" afterwards, or -1
    pairs stackables;
    std::uint32_t item_made; // production_id of the one nonstackable item afterwards, or 0
    std::uint16_t weapons;
    std::uint16_t accessories;
  };
  // The weapon's num of 7 still makes one item, because num matters just for countable
  // productions. Codes that are only a flag have no second step, so there a missing user inventory
  // is a failure. A flag past bit 2047 succeeds without setting anything.
  const production_case cases[] = {
    {"a weapon", item(1, codes::weapon, 7), all_targets, true, 1, {}, codes::weapon, 1, 0},
    {"an accessory", item(1, codes::accessory), all_targets, true, 2, {}, codes::accessory, 0, 1},
    {"gear counts as neither", item(1, codes::gear), all_targets, true, 7, {}, codes::gear, 0, 0},
    {"a weapon without the nonstackable list still opens its bit", item(1, codes::weapon),
     all_targets & ~nonstackables, false, 1, {}, 0, 0, 0},
    {"a weapon without the user inventory", item(1, codes::weapon), nonstackables, true, -1, {}, codes::weapon, 1,
     0},
    {"a countable production", item(1, codes::countable, 70000), all_targets, true, 3, {{3, 70000}}, 0, 0, 0},
    {"a countable production without the stackable list", item(1, codes::countable, 5),
     all_targets & ~stackables, false, 3, {}, 0, 0, 0},
    {"only a flag", item(1, codes::only_flag, 5), all_targets, true, 4, {}, 0, 0, 0},
    {"only a flag, without the user inventory", item(1, codes::only_flag), all_targets & ~user_inventory, false, -1,
     {}, 0, 0, 0},
    {"only a flag at the last bit", item(1, codes::only_flag_last), user_inventory, true, 2047, {}, 0, 0, 0},
    {"only a flag past the last bit", item(1, codes::only_flag_past), user_inventory, true, -1, {}, 0, 0, 0},
    {"an unknown code", item(1, codes::unknown), all_targets, false, -1, {}, 0, 0, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    w = {};
    granted_items_t granted;
    EXPECT_EQ(give(c.item, c.targets, &granted), c.result);

    database::users::user_inventory_t expected{};
    // With -1 the expected inventory stays all zero, which asserts that no bit was opened at all.
    if (c.opened_bit >= 0)
    {
      database::users::set_bit(expected.production_opened, static_cast<std::uint32_t>(c.opened_bit));
    }
    EXPECT_TRUE(same_bytes(w.inventory, expected));
    EXPECT_EQ(stacks(w.stackables), c.stackables);
    // The stackable list starts empty in these cases, so the stored stacks and the recorded ones
    // have to be equal.
    EXPECT_EQ(stacks_of(granted.stackable_list), c.stackables);
    EXPECT_EQ(w.nonstackables.weapon_count, c.weapons);
    EXPECT_EQ(w.nonstackables.accessory_count, c.accessories);
    if (c.item_made == 0)
    {
      EXPECT_TRUE(w.nonstackables.empty());
      EXPECT_TRUE(granted.nonstackable_list.empty());
      // The checks below read element 0, which does not exist when no item was made.
      continue;
    }
    ASSERT_EQ(w.nonstackables.size(), 1u);
    const auto& made = w.nonstackables[0];
    // The unary plus yields a promoted copy of the field, so the macro compares and prints a
    // number and does not bind a reference to the struct member.
    EXPECT_EQ(+made.production_id, c.item_made);
    EXPECT_EQ(+made.flag, 1);
    EXPECT_EQ(+made.spec, 1000);
    EXPECT_EQ(+made.life, +made.life_max);
    EXPECT_EQ(+made.inventory_index, 0);
    // The order of obtaining starts at 1 while the inventory index starts at 0, so the first item
    // has 1 and 0.
    EXPECT_EQ(+made.obtain_order, 1u);
    ASSERT_EQ(granted.nonstackable_list.size(), 1u);
    // The record must hold the same item byte for byte, including the index and order it was given
    // in the list.
    EXPECT_EQ(std::memcmp(&granted.nonstackable_list[0], &made, sizeof(made)), 0);
  }
}

// Each kind has a base limit of 100 items, raised by 50 per upgrade: additional_storage_01 counts
// for weapons, additional_storage_02 for accessories.
TEST_P(grant_production, TheWeaponAndAccessoryLimitsGrowWithStorageUpgrades)
{
  struct limit_case
  {
    std::uint32_t code;
    std::uint32_t storage_01;
    std::uint32_t storage_02;
    std::size_t taken;
  };
  // The first and third rows upgrade the other kind's storage and expect the plain 100, which
  // catches swapped fields. One weapon upgrade gives 100 + 50 = 150, two accessory upgrades give
  // 100 + 2 * 50 = 200.
  const limit_case cases[] = {
    {codes::weapon, 0, 5, 100},
    {codes::weapon, 1, 0, 150},
    {codes::accessory, 3, 0, 100},
    {codes::accessory, 0, 2, 200},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.storage_01 << " " << c.storage_02);
    w = {};
    // Both fields are written in every case because account is not reset along with w.
    account.additional_storage_01 = c.storage_01;
    account.additional_storage_02 = c.storage_02;
    for (std::size_t i = 0; i < c.taken; ++i)
    {
      // Stops at the first refusal and prints how many items were taken by then; going on would
      // make the limit check below meaningless.
      ASSERT_TRUE(give(item(1, c.code), nonstackables)) << i;
    }
    const auto before = w.nonstackables.to_blob();
    granted_items_t granted;
    EXPECT_FALSE(give(item(1, c.code), nonstackables, &granted));
    EXPECT_EQ(w.nonstackables.to_blob(), before);
    // Just one kind has been granted so far, so the sum equals that kind's count.
    EXPECT_EQ(w.nonstackables.weapon_count + w.nonstackables.accessory_count, c.taken);
    EXPECT_TRUE(granted.nonstackable_list.empty());
    // The other kind is still taken.
    EXPECT_TRUE(give(item(1, c.code == codes::weapon ? codes::accessory : codes::weapon), nonstackables));
  }

  // Upgrades past any real count do not wrap the limit.
  account.additional_storage_01 = 0xFFFFFFFFu;
  // In 32-bit arithmetic 100 + 50 * 0xFFFFFFFF would wrap to 50 and lock the player out; the limit
  // is expected to stop at the largest value instead.
  EXPECT_EQ(database::users::weapon_limit(account), 0xFFFFFFFFu);
  account.additional_storage_02 = 2;
  // The huge weapon upgrade set above must not leak into the accessory limit, which remains 100 +
  // 2 * 50.
  EXPECT_EQ(database::users::accessory_limit(account), 200u);
}

// Gear counts as neither weapon nor accessory, so no per-kind limit gets in the way and the list's
// own capacity of 1024 is what refuses the next item.
TEST_P(grant_production, The1025thNonstackableItemIsRefused)
{
  for (std::size_t i = 0; i < 1024; ++i)
  {
    ASSERT_TRUE(give(item(1, codes::gear), nonstackables)) << i;
  }
  EXPECT_EQ(w.nonstackables.size(), 1024u);
  EXPECT_EQ(+w.nonstackables.back().inventory_index, 1023);
  const auto before = w.nonstackables.to_blob();
  granted_items_t granted;
  EXPECT_FALSE(give(item(1, codes::gear), all_targets, &granted));
  // A junk recipe also ends up as a nonstackable item and so meets the same full list, though it
  // arrives through another category.
  EXPECT_FALSE(give(item(2, codes::junk_recipe), all_targets, &granted));
  EXPECT_EQ(w.nonstackables.to_blob(), before);
  EXPECT_TRUE(granted.nonstackable_list.empty());
}

class grant_recipe : public grant
{
};

// A recipe's bit in the opened set decides whether it is new. A new one sets its bit in both sets
// and is listed in the record; one already opened succeeds but is not listed again.
TEST_P(grant_recipe, ListsANewRecipeAndOpensItsBitsOrMakesAJunkItem)
{
  struct recipe_case
  {
    const char* what;
    game::item_t item;
    unsigned targets;
    int opened_before; // a bit of both recipe sets before, or -1
    bool result;
    int bit;           // the bit of both sets afterwards, or -1
    std::vector<std::uint32_t> listed;
  };
  // Bit 5 belongs to codes::recipe. Opening 5 beforehand suppresses the listing, opening 6 does
  // not, so the test is on the recipe's own bit and not on whether the set is empty.
  const recipe_case cases[] = {
    {"a new recipe", item(2, codes::recipe), all_targets, -1, true, 5, {codes::recipe}},
    {"a recipe already opened", item(2, codes::recipe), all_targets, 5, true, 5, {}},
    {"another recipe opened before", item(2, codes::recipe), all_targets, 6, true, 5, {codes::recipe}},
    {"the last bit", item(2, codes::recipe_last), user_inventory, -1, true, 2047, {codes::recipe_last}},
    {"past the last bit: always listed", item(2, codes::recipe_past), user_inventory, -1, true, -1,
     {codes::recipe_past}},
    {"without the user inventory", item(2, codes::recipe), all_targets & ~user_inventory, -1, false, -1, {}},
    {"an unknown code", item(2, codes::unknown), all_targets, -1, false, -1, {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    w = {};
    if (c.opened_before >= 0)
    {
      database::users::set_bit(w.inventory.recipe_opened, static_cast<std::uint32_t>(c.opened_before));
      database::users::set_bit(w.inventory.recipe_new, static_cast<std::uint32_t>(c.opened_before));
    }
    // Copied after the earlier bit is set and before the grant, so that bit is expected to
    // survive: with 6 opened before, both 5 and 6 must be set afterwards.
    auto expected = w.inventory;
    if (c.bit >= 0)
    {
      database::users::set_bit(expected.recipe_opened, static_cast<std::uint32_t>(c.bit));
      database::users::set_bit(expected.recipe_new, static_cast<std::uint32_t>(c.bit));
    }

    granted_items_t granted;
    EXPECT_EQ(give(c.item, c.targets, &granted), c.result);
    EXPECT_TRUE(same_bytes(w.inventory, expected));
    EXPECT_EQ(granted.recipe_list, c.listed);
    EXPECT_TRUE(w.nonstackables.empty());
  }

  // A recipe past the sets' end is listed by every grant.
  w = {};
  // One record serves both grants. With no bit to remember the recipe by, the second grant cannot
  // tell it was given before, so the code appears twice.
  granted_items_t granted;
  EXPECT_TRUE(give(item(2, codes::recipe_past), user_inventory, &granted));
  EXPECT_TRUE(give(item(2, codes::recipe_past), user_inventory, &granted));
  EXPECT_EQ(granted.recipe_list, (std::vector<std::uint32_t>{codes::recipe_past, codes::recipe_past}));
}

// A junk recipe bypasses the recipe sets and becomes an entry in the nonstackable list, so it
// needs that list and not the user inventory.
TEST_P(grant_recipe, AJunkRecipeBecomesAnItemThatNamesTheRecipe)
{
  granted_items_t granted;
  // This refused attempt must leave no trace; the checks below still expect the first real item to
  // get index 0 and order 1.
  EXPECT_FALSE(give(item(2, codes::junk_recipe), all_targets & ~nonstackables, &granted));
  // The num of 9 has no effect: one grant makes one item.
  EXPECT_TRUE(give(item(2, codes::junk_recipe, 9), nonstackables, &granted));
  EXPECT_TRUE(give(item(2, codes::junk_accessory), nonstackables, &granted));

  ASSERT_EQ(w.nonstackables.size(), 2u);
  database::players::nonstackable_item_t expected{};
  // Flag 16 sets a junk recipe apart from a made production, which carries flag 1. The fields not
  // set here stay zero in the expected item, so the comparison also proves that spec and life are
  // not filled in.
  expected.flag = 16;
  expected.production_id = codes::junk_recipe;
  expected.inventory_index = 0;
  expected.obtain_order = 1;
  EXPECT_EQ(std::memcmp(&w.nonstackables[0], &expected, sizeof(expected)), 0);
  EXPECT_EQ(+w.nonstackables[1].production_id, codes::junk_accessory);
  EXPECT_EQ(+w.nonstackables[1].inventory_index, 1);
  // Counted by the production they make.
  EXPECT_EQ(w.nonstackables.weapon_count, 1);
  EXPECT_EQ(w.nonstackables.accessory_count, 1);
  EXPECT_EQ(granted.nonstackable_list.size(), 2u);
  EXPECT_TRUE(granted.recipe_list.empty());
  // The refused first call did offer the user inventory, so this also shows that a junk recipe
  // opens no recipe bit and no production bit.
  database::users::user_inventory_t untouched{};
  EXPECT_TRUE(same_bytes(w.inventory, untouched));

  // At the weapon limit a junk weapon is refused.
  for (int i = 1; i < 100; ++i)
  {
    ASSERT_TRUE(give(item(1, codes::weapon), nonstackables));
  }
  EXPECT_FALSE(give(item(2, codes::junk_recipe), nonstackables));
  EXPECT_EQ(w.nonstackables.weapon_count, 100);
}

// The cosmetic kinds: the code's bit in the kind's "_obtained" and "_new" sets.
class grant_flag : public grant
{
};

// Runs the same cases over six categories whose sets differ in size. A code beyond the end of its
// set is accepted but writes nothing, so it must not spill into the neighbouring fields.
TEST_P(grant_flag, SetsBothBitsUpToTheSetsLastBit)
{
  using inventory_t = database::users::user_inventory_t;
  struct kind
  {
    std::uint8_t category;
    const char* name;
    // The size of the set in bits, which makes bits - 1 the last valid code.
    std::size_t bits;
    // Lambdas without captures convert to plain function pointers. Taking the inventory as an
    // argument lets the test build the expected bits in an inventory of its own.
    std::uint8_t* (*obtained)(inventory_t&);
    std::uint8_t* (*fresh)(inventory_t&);
  };
  const kind kinds[] = {
    {3, "preset radio", 256, [](inventory_t& i) { return i.preset_radio_obtained; },
     [](inventory_t& i) { return i.preset_radio_new; }},
    {4, "gesture", 128, [](inventory_t& i) { return i.gesture_obtained; },
     [](inventory_t& i) { return i.gesture_new; }},
    {5, "command marker", 128, [](inventory_t& i) { return i.command_marker_obtained; },
     [](inventory_t& i) { return i.command_marker_new; }},
    {6, "name plate", 256, [](inventory_t& i) { return i.name_plate_obtained; },
     [](inventory_t& i) { return i.name_plate_new; }},
    {11, "face paint", 64, [](inventory_t& i) { return i.face_paint_obtained; },
     [](inventory_t& i) { return i.face_paint_new; }},
    {12, "cassette", 512, [](inventory_t& i) { return i.cassette_obtained; },
     [](inventory_t& i) { return i.cassette_new; }},
  };
  for (const auto& k : kinds)
  {
    struct flag_case
    {
      // Wide enough to take the size_t values computed from k.bits, which braces would refuse to
      // narrow; the value is cut to 32 bits when the item is built.
      std::uint64_t code;
      unsigned targets;
      bool result;
      bool sets;
    };
    // Built inside the loop because the edges depend on the kind. Code 200 lies inside the sets of
    // 256 and 512 bits but outside those of 64 and 128, so its expectation changes with the kind.
    const flag_case cases[] = {
      {0, all_targets, true, true},
      {k.bits - 1, user_inventory, true, true},
      {k.bits, all_targets, true, false},
      {200, all_targets, true, 200 < k.bits},
      {0xFFFFFFFFu, all_targets, true, false},
      {0, all_targets & ~user_inventory, false, false},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(testing::Message() << k.name << " " << c.code);
      w = {};
      inventory_t expected{};
      // The guard also keeps the test inside its own arrays, as codes past the end have no byte to
      // write.
      if (c.sets)
      {
        // Worked out by hand instead of with set_bit, which pins down the layout: lowest bit first
        // within a byte. Code 127 is byte 15 with value 128, code 200 is byte 25 with value 1.
        k.obtained(expected)[c.code / 8] = static_cast<std::uint8_t>(1u << (c.code % 8));
        k.fresh(expected)[c.code / 8] = static_cast<std::uint8_t>(1u << (c.code % 8));
      }
      granted_items_t granted;
      EXPECT_EQ(give(item(k.category, static_cast<std::uint32_t>(c.code)), c.targets, &granted), c.result);
      EXPECT_TRUE(same_bytes(w.inventory, expected));
      nlohmann::json empty_record;
      granted_items_t{}.to_json(empty_record, false);
      nlohmann::json record;
      granted.to_json(record, false);
      // Cosmetic grants are not reported, so the record must serialize exactly like one that was
      // never used.
      EXPECT_EQ(record, empty_record);
    }
  }
}

class grant_hook : public grant
{
};

// Category 7 has no handling of its own: the code is looked up in item_hooks, and without a hook
// the grant fails. The map is shared by the whole program rather than held by the fixture, hence
// the check of its starting content.
TEST_P(grant_hook, RunsTheHookOfTheCodeWhichMayRewriteTheItem)
{
  constexpr std::uint32_t boost_code = 0x6fda2a0e;
  // Creating the tables registered the boost table's hook; the first hook of a code stays.
  ASSERT_EQ(database::users::item_hooks.size(), 1u);
  EXPECT_EQ(database::users::item_hooks.count(boost_code), 1u);
  EXPECT_FALSE(database::users::add_item_hook(boost_code, [](const database::users::user&, game::item_t&) {}));

  // Without a hook the item is not taken.
  database::users::item_hooks.clear();
  auto boost = item(7, boost_code, 2);
  EXPECT_FALSE(give(boost, all_targets));

  std::uint64_t seen_user = 0;
  EXPECT_TRUE(database::users::add_item_hook(boost_code, [&](const database::users::user& u, game::item_t& i) {
    seen_user = u.user_id;
    i.param1 = 11;
    i.param5 = 55;
  }));
  // Refused because the code is taken. The value 99 would show up in param1 below if the second
  // hook had replaced the first.
  EXPECT_FALSE(database::users::add_item_hook(boost_code, [](const database::users::user&, game::item_t& i) {
    i.param1 = 99;
  })); // the first hook of a code stays

  granted_items_t granted;
  // Called directly because give also accepts constant items and so cannot hand changes back; here
  // the hook's edits are visible in boost. The mask of 0 shows that a hook needs none of the
  // lists.
  EXPECT_TRUE(account.give_item(boost, w.targets(0), &granted));
  EXPECT_EQ(seen_user, account.user_id);
  EXPECT_EQ(boost.param1, 11u);
  EXPECT_EQ(boost.param5, 55u);
  // The hook leaves num alone, so the grant itself must not have used it up.
  EXPECT_EQ(boost.num, 2u);
  EXPECT_FALSE(give(item(7, boost_code + 1), all_targets));
}

class grant_coins : public grant
{
protected:
  // Changes the database row and not the account object, so a grant that relied on a balance held
  // in memory would give wrong numbers in the tests below.
  void set_balance(const std::uint32_t coins)
  {
    database::access([&](database::database_container& db) {
      db.exec("UPDATE users SET zq_coin = ? WHERE user_id = ?", coins, account.user_id);
    });
  }

  struct purchase_row
  {
    std::uint64_t lang_id;
    std::uint32_t event_type, product_type, purchase_quantity, coin_quantity, remaining_coin;
    std::vector<std::uint32_t> item; // category, code, param1..5, num
    std::int64_t lifetime_s;         // expire_date - purchase_date
    std::int64_t age_s;              // now - purchase_date
  };

  // Reads the account's rows oldest first. Columns are fetched by position, so the SELECT list and
  // the indexes below have to change together.
  std::vector<purchase_row> rows()
  {
    return database::access([&](database::database_container& db) {
      std::vector<purchase_row> out;
      auto q = db.query("SELECT lang_id, event_type, product_type, purchase_quantity, coin_quantity, remaining_coin, "
                        "item_category, item_code, item_param1, item_param2, item_param3, item_param4, item_param5, "
                        "item_num, purchase_date, expire_date FROM shop_purchases WHERE f_user_id = ? "
                        "ORDER BY purchase_id",
                        account.user_id);
      while (q.next())
      {
        purchase_row r{};
        r.lang_id = q.get<std::uint64_t>(0);
        r.event_type = q.get<std::uint32_t>(1);
        r.product_type = q.get<std::uint32_t>(2);
        r.purchase_quantity = q.get<std::uint32_t>(3);
        r.coin_quantity = q.get<std::uint32_t>(4);
        r.remaining_coin = q.get<std::uint32_t>(5);
        // Columns 6 to 13 are the eight item columns, from item_category to item_num.
        for (int column = 6; column < 14; ++column)
        {
          r.item.push_back(q.get<std::uint32_t>(column));
        }
        const auto purchased = q.get<database::datetime>(14);
        r.lifetime_s = std::chrono::duration_cast<std::chrono::seconds>(q.get<database::datetime>(15) - purchased)
                         .count();
        r.age_s = std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now() - purchased).count();
        out.push_back(std::move(r));
      }
      return out;
    });
  }
};

// A coin grant writes a purchase row and raises the balance as one unit: if the credit is refused,
// the row must be gone as well.
TEST_P(grant_coins, WritesAGrantRowWithTheBalanceBeforeAndCreditsTheCoins)
{
  struct coin_case
  {
    const char* what;
    std::uint32_t balance;
    std::uint32_t num;
    bool result;
    std::uint32_t balance_after;
    bool row;
  };
  // 4294967290 + 5 is exactly the largest 32-bit value and is accepted; adding 6 would wrap to 0,
  // so that grant is refused and the balance stays.
  const coin_case cases[] = {
    {"coins", 300, 500, true, 800, true},
    {"num 0 writes its row and changes no balance", 300, 0, true, 300, true},
    {"up to the largest balance", 4294967290u, 5, true, 4294967295u, true},
    {"past the largest balance: refused, and its row taken back", 4294967290u, 6, false, 4294967290u, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Rows outlive a case because they are in the database, and the check below expects exactly
    // one or none.
    database::shop_purchases::delete_user_purchases(account.user_id);
    set_balance(c.balance);

    // The code 77 and param1 are there to be dropped: the stored row is expected to keep the
    // category 8 and zeros in the other item columns.
    auto coins = item(8, 77, c.num);
    coins.param1 = 5;
    granted_items_t granted;
    // The id passed to targets ends up in the row's lang_id. It does not fit in 32 bits, so a
    // narrower type along the way would be noticed.
    EXPECT_EQ(account.give_item(coins, w.targets(0, 1234567890123ull), &granted), c.result);
    EXPECT_EQ(database::users::get_zq_coin(account.user_id), c.balance_after);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), c.row ? 1u : 0u);
    if (c.row)
    {
      const auto& r = stored[0];
      EXPECT_EQ(r.lang_id, 1234567890123ull);
      EXPECT_EQ(r.event_type, 2u);
      EXPECT_EQ(r.product_type, 0u);
      EXPECT_EQ(r.purchase_quantity, 1u);
      EXPECT_EQ(r.coin_quantity, c.num);
      // The balance before the credit, not after it: 300 for the first case, although the account
      // then holds 800.
      EXPECT_EQ(r.remaining_coin, c.balance);
      EXPECT_EQ(r.item, (std::vector<std::uint32_t>{8, 0, 0, 0, 0, 0, 0, 0}));
      // The row expires 180 days after its purchase date.
      EXPECT_EQ(r.lifetime_s, 180 * 24 * 3600);
      EXPECT_LE(r.age_s, 60);
    }
    nlohmann::json record;
    granted.to_json(record, false);
    EXPECT_EQ(record["energy"], 0u);
  }
}

class grant_energy : public grant
{
};

// Energy is a plain number in the player inventory. A grant that would pass the largest 32-bit
// value is refused whole rather than cut to what fits.
TEST_P(grant_energy, AddsToThePlayersEnergyAndNeverWraps)
{
  struct energy_case
  {
    const char* what;
    std::uint32_t energy;
    std::uint32_t num;
    unsigned targets;
    bool result;
    std::uint32_t energy_after;
  };
  // 4294967290 + 5 just reaches the maximum, while + 6 would wrap to 0 and wipe out the player's
  // energy.
  const energy_case cases[] = {
    {"energy", 100, 50, player_inventory, true, 150},
    {"num 0", 100, 0, player_inventory, true, 100},
    {"up to the largest value", 4294967290u, 5, all_targets, true, 4294967295u},
    {"past the largest value: refused whole", 4294967290u, 6, all_targets, false, 4294967290u},
    {"without the player inventory", 100, 50, all_targets & ~player_inventory, false, 100},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    w = {};
    w.player.energy = c.energy;
    granted_items_t granted;
    EXPECT_EQ(give(item(9, 0, c.num), c.targets, &granted), c.result);
    EXPECT_EQ(w.player.energy, c.energy_after);
    // The difference is 0 for a refused grant, so this one line also checks that refusals are not
    // recorded.
    EXPECT_EQ(granted.energy, c.energy_after - c.energy);
  }

  // The record sums the grants of a command.
  w = {};
  granted_items_t granted;
  EXPECT_TRUE(give(item(9, 0, 30), player_inventory, &granted));
  EXPECT_TRUE(give(item(9, 0, 12), player_inventory, &granted));
  EXPECT_EQ(granted.energy, 42u);
  EXPECT_EQ(w.player.energy, 42u);
}

class grant_battle_pack : public grant
{
};

// A pack is stored as stacks and marks its bit in battle_pack_opened. Unlike a production, a pack
// that cannot be stored leaves its bit closed.
TEST_P(grant_battle_pack, AddsStacksAndOpensThePacksBitBelow1024)
{
  struct pack_case
  {
    const char* what;
    game::item_t item;
    unsigned targets;
    std::size_t others; // full stacks of pack index 9 before
    bool result;
    pairs after;
    int opened_bit;
  };
  // The bit number is the pack's code itself, while the stacks use its catalogue index, such as 3.
  // The list holds 64 stacks, and 150000 splits into 99999 + 50001. Code 1024 is past the set but
  // its stack is still given.
  const pack_case cases[] = {
    {"a pack", item(10, codes::battle_pack, 2), all_targets, 0, true, {{3, 2}}, codes::battle_pack},
    {"without the user inventory", item(10, codes::battle_pack, 2), battle_packs, 0, true, {{3, 2}}, -1},
    {"the last bit", item(10, codes::battle_pack_last), all_targets, 0, true, {{5, 1}}, 1023},
    {"code 1024 sets no bit", item(10, codes::battle_pack_past), all_targets, 0, true, {{4, 1}}, -1},
    {"more than a stack holds", item(10, codes::battle_pack, 150000), battle_packs, 0, true, {{3, 99999}, {3, 50001}},
     -1},
    {"without the battle pack list", item(10, codes::battle_pack), all_targets & ~battle_packs, 0, false, {}, -1},
    {"an unknown code", item(10, codes::unknown), all_targets, 0, false, {}, -1},
    {"the 64th stack fits", item(10, codes::battle_pack), all_targets, 63, true, {{3, 1}}, codes::battle_pack},
    {"a full list", item(10, codes::battle_pack), all_targets, 64, false, {}, -1},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    w = {};
    fill_with_other(w.packs, c.others, 9);
    const auto before = w.packs.to_blob();
    granted_items_t granted;
    EXPECT_EQ(give(c.item, c.targets, &granted), c.result);

    pairs mine;
    for (const auto& s : stacks(w.packs))
    {
      if (s.first != 9)
      {
        mine.push_back(s);
      }
    }
    // With no stack of the pack stored beforehand, the stored stacks and the recorded ones must
    // match the same expectation.
    EXPECT_EQ(mine, c.after);
    EXPECT_EQ(stacks_of(granted.battle_pack_list), c.after);
    if (!c.result)
    {
      EXPECT_EQ(w.packs.to_blob(), before);
    }
    database::users::user_inventory_t expected{};
    if (c.opened_bit >= 0)
    {
      database::users::set_bit(expected.battle_pack_opened, static_cast<std::uint32_t>(c.opened_bit));
    }
    EXPECT_TRUE(same_bytes(w.inventory, expected));
  }
}

class grant_player_slot : public grant
{
};

// The steps build on each other: each successful grant adds one slot to the stored capacity, and
// at 4 the next grant fails and leaves it at 4.
TEST_P(grant_player_slot, RaisesTheCapacityToAtMostFour)
{
  const std::pair<std::uint64_t, bool> steps[] = {{2, true}, {3, true}, {4, true}, {4, false}};
  for (const auto& [capacity, result] : steps)
  {
    // A mask of 0 is enough, because the capacity belongs to the user's row and not to one of the
    // lists.
    EXPECT_EQ(give(item(13, 0), 0), result);
    // Read back from the database, so a change made only to the account object would not pass.
    const auto stored = database::users::get_user_by_account_id(4242);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->player_capacity, capacity);
  }
}

class grant_other : public grant
{
};

// The item has a known resource code and every target on offer, so the category is the one thing
// that can cause the refusal.
TEST_P(grant_other, CategoriesPast13AreRefusedAndChangeNothing)
{
  for (const std::uint8_t category : {14, 100, 255})
  {
    // Converted to int because an 8-bit value would be printed as a character.
    SCOPED_TRACE(int{category});
    w = {};
    granted_items_t granted;
    EXPECT_FALSE(give(item(category, codes::resource, 5), all_targets, &granted));
    EXPECT_TRUE(w.resources.empty() && w.stackables.empty() && w.nonstackables.empty() && w.packs.empty());
    EXPECT_TRUE(same_bytes(w.inventory, database::users::user_inventory_t{}));
  }
}


TEST_P(grant_coins, DeletingTheAccountRemovesItsGrantRows)
{
  ASSERT_TRUE(give(item(8, 0, 10), 0));
  ASSERT_TRUE(give(item(8, 0, 20), 0));
  ASSERT_EQ(rows().size(), 2u);
  // Deletes by account id, while rows() filters by the user id still held in the account object,
  // so the query keeps working after the user is gone.
  EXPECT_TRUE(database::users::delete_user(4242));
  EXPECT_TRUE(rows().empty());
}

// A TEST_P body runs only for an instantiated suite, so a new fixture class needs its own line
// here.
QBX_DATABASE_TEST_SUITE(grant_resource);
QBX_DATABASE_TEST_SUITE(grant_production);
QBX_DATABASE_TEST_SUITE(grant_recipe);
QBX_DATABASE_TEST_SUITE(grant_flag);
QBX_DATABASE_TEST_SUITE(grant_hook);
QBX_DATABASE_TEST_SUITE(grant_coins);
QBX_DATABASE_TEST_SUITE(grant_energy);
QBX_DATABASE_TEST_SUITE(grant_battle_pack);
QBX_DATABASE_TEST_SUITE(grant_player_slot);
QBX_DATABASE_TEST_SUITE(grant_other);
