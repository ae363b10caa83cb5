/*
 * Checks how crafting builds a new item and how its price is paid and refunded. Each test binds
 * the same small catalogue, which holds ordinary and edge-case records, then calls
 * generate_nonstackable_item, consume_costs or refund_costs on records it built itself. Payments
 * and refunds work on a wallet, whose contents are then compared with exact amounts. A payment
 * that returns false must leave the wallet as it was.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/crafting.hpp"
#include "records/records_fixture.hpp"
#include "utils/random.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  // Costs name an item by its catalogue id, while a held stack stores the index, so a test that
  // charges id 100 must put index 7 in the wallet.
  constexpr std::uint32_t resource_r = 100;      // index 7
  constexpr std::uint32_t stackable_s = 2000003; // index 3, countable
  constexpr std::uint32_t key_item = 2000007;    // index 4, only_flag
  constexpr std::uint32_t type_resource = 3766858983;
  constexpr std::uint32_t type_production = 3325912505;

  // The expectations in the tests depend on these numbers, so changing a life, a range or an
  // option moves them. Production 2000008 has a life past 16 bits and no customize record, 5000002
  // has a minimum of 0 slots, and 7000002 has a spec_min above its spec_max.
  json catalogue_data()
  {
    return json::parse(R"({
      "resource": [{"id": 1576527750, "index": 1}, {"id": 3178290076, "index": 2}, {"id": 100, "index": 7}],
      "production": [
        {"id": 2000001, "index": 1, "type": 426826081, "life": 225, "customize": 5000001},
        {"id": 2000002, "index": 2, "type": 2737770732, "life": 225, "customize": 5000002},
        {"id": 2000003, "index": 3, "type": 3000003, "countable": true},
        {"id": 2000007, "index": 4, "type": 3000007, "countable": true, "only_flag": true},
        {"id": 2000008, "index": 5, "type": 3000003, "life": 100000}
      ],
      "potential": [{"id": 7000001, "spec_min": 0.88, "spec_max": 1.12, "life_min": 0.98, "life_max": 1.02,
                     "perk": [{"id": 0}, {"id": 11}, {"id": 0}, {"id": 12}, {"id": 0}]},
                    {"id": 7000002, "spec_min": 1.2, "spec_max": 0.8, "life_min": 1.0, "life_max": 1.0}],
      "customize": [{"id": 5000001, "optionSlotsMin": 2, "optionSlots": [1, 2, 3, 0, 0, 0, 0, 0]},
                    {"id": 5000002, "optionSlotsMin": 0, "optionSlots": [1, 2, 3, 0, 0, 0, 0, 0]}],
      "customize_option_group": [
        {"id": 1, "not_empty": false, "options": [{"optid": 91, "obtained": true}]},
        {"id": 2, "not_empty": true, "options": [{"optid": 21, "obtained": true}, {"optid": 22, "obtained": true}]},
        {"id": 3, "not_empty": true, "options": [{"optid": 31, "obtained": false}, {"optid": 32, "obtained": true}]}
      ]
    })");
  }

  const game::parameters::kwt_sbm_parameters& catalogue()
  {
    return game::parameters::get<game::parameters::kwt_sbm_parameters>();
  }

  // Serves both list types, whose elements share these setters. The element starts
  // value-initialized, and the caller gives each stack of one list its own position.
  template <typename Element>
  Element stack(const std::uint32_t index, const std::uint32_t count, const std::uint32_t position)
  {
    Element element{};
    element.set_flag(1);
    element.set_index(index);
    element.set_count(count);
    element.set_inventory_index(position);
    return element;
  }

  // Fills the fixed table of six from a shorter list. The rows left over stay zero and cost
  // nothing, so tests can pass the full table.size(). At most six entries may be given, because
  // std::copy does not check the room in the target.
  std::array<game::cost_entry_t, 6> costs(std::initializer_list<game::cost_entry_t> entries)
  {
    std::array<game::cost_entry_t, 6> table{};
    std::copy(entries.begin(), entries.end(), table.begin());
    return table;
  }

  // The three records a payment draws on. A new wallet is empty and has zero energy, so a test
  // must set everything the player is meant to own.
  struct wallet
  {
    inventory_resource_list_t resources;
    stackable_item_list_t stackables;
    player_inventory_t inventory{};

    // Joins both stored lists and the raw bytes of the inventory, so a comparison also notices a
    // change to an inventory field other than the energy.
    std::string state() const
    {
      return resources.to_blob() + stackables.to_blob() +
             std::string(reinterpret_cast<const char*>(&inventory), sizeof(inventory));
    }
  };

  class crafting : public testing::Test
  {
  protected:
    // GoogleTest builds a new fixture for each test, so the catalogue is bound before the body
    // runs and catalogue() can read it.
    records_test::scoped_catalogue bound{catalogue_data()};
  };
}

TEST_F(crafting, ItemWithoutPotentialTakesTheProductionsLifeAndOptionSlots)
{
  nonstackable_item_t item{};
  item.inventory_index = 4;
  item.obtain_order = 9;
  generate_nonstackable_item(item, catalogue().productions.at(2000001), nullptr);
  // The unary plus passes a copy of the value instead of a reference to the field, and makes byte
  // fields print as numbers when a check fails.
  EXPECT_EQ(+item.production_id, 2000001u);
  EXPECT_EQ(+item.flag, 1);
  EXPECT_EQ(+item.life, 225);
  EXPECT_EQ(+item.life_max, 225);
  EXPECT_EQ(+item.spec, 1000);
  EXPECT_EQ(+item.perk_list[0].perk_id, 0u);
  EXPECT_EQ(+item.inventory_index, 4); // untouched
  EXPECT_EQ(+item.obtain_order, 9u);

  // Option groups: the first is empty-marked, so entries 0 and 1 come from the second and third.
  EXPECT_EQ(+item.color, 255);
  EXPECT_EQ(+item.color2, 255);
  EXPECT_EQ(+item.option_slot, 2);
  // The id is the group's first obtained option, and the mask has one bit for each obtained
  // option. Group 2 has both, giving 21 and 1 + 2 = 0x03; group 3 lacks its first, giving 32 and
  // 0x02.
  EXPECT_EQ(+item.option_list[0].option_id, 21u);
  EXPECT_EQ(+item.option_list[0].obtained, 0x03);
  EXPECT_EQ(+item.option_list[1].option_id, 32u);
  EXPECT_EQ(+item.option_list[1].obtained, 0x02);
  EXPECT_EQ(+item.option_list[2].option_id, 0u);

  // optionSlotsMin 0 still fills one entry.
  nonstackable_item_t accessory{};
  generate_nonstackable_item(accessory, catalogue().productions.at(2000002), nullptr);
  EXPECT_EQ(+accessory.option_list[0].option_id, 21u);
  EXPECT_EQ(+accessory.option_list[1].option_id, 0u);

  // A production without a customize record gets no options; a life past 16 bits is held at the field's maximum.
  nonstackable_item_t plain{};
  generate_nonstackable_item(plain, catalogue().productions.at(2000008), nullptr);
  EXPECT_EQ(+plain.color, 0);
  EXPECT_EQ(+plain.life, 65535);
}

TEST_F(crafting, ItemWithPotentialDrawsWithinItsRanges)
{
  // A fixed seed makes the 300 draws repeatable, which the two checks for reached limits below
  // depend on.
  utils::random::set_seed_for_tests(1234);
  const auto& production = catalogue().productions.at(2000001);
  const auto& potential = catalogue().potentials.at(7000001);
  bool low_life = false;
  bool high_spec = false;
  for (int i = 0; i < 300; ++i)
  {
    nonstackable_item_t item{};
    item.perk_list[2].perk_id = 77;
    generate_nonstackable_item(item, production, potential);
    // 225 x 0.98 = 220.5 and 225 x 1.02 = 229.5 are both cut to whole numbers, giving 220 to 229.
    EXPECT_GE(+item.life, 220);
    EXPECT_LE(+item.life, 229);
    EXPECT_EQ(+item.life_max, +item.life);
    EXPECT_GE(+item.spec, 880); // 0.88 x 1000 in single precision
    EXPECT_LE(+item.spec, 1120);
    // Staying within the range is not enough: the lowest life and the highest spec must each turn
    // up at least once. A change to the number or order of draws may miss one of them under this
    // seed.
    low_life = low_life || item.life == 220;
    high_spec = high_spec || item.spec == 1120;
    // Perk ids of 0 are skipped and the rest close up, so 11 and 12 move from places 1 and 3 to
    // entries 0 and 1.
    EXPECT_EQ(+item.perk_list[0].perk_id, 11u);
    EXPECT_EQ(+item.perk_list[1].perk_id, 12u);
    EXPECT_EQ(+item.perk_list[2].perk_id, 77u); // past the perks written: untouched
  }
  EXPECT_TRUE(low_life);
  EXPECT_TRUE(high_spec);

  // Bounds given the wrong way round are drawn between them instead of failing.
  nonstackable_item_t item{};
  generate_nonstackable_item(item, production, catalogue().potentials.at(7000002));
  EXPECT_GE(+item.spec, 800);
  EXPECT_LE(+item.spec, 1200);
  EXPECT_EQ(+item.life, 225);
  // Clears the seed so that it does not carry over into later tests. The EXPECT checks above do
  // not return on failure, so a failed one still gets here.
  utils::random::set_seed_for_tests(std::nullopt);
}

TEST_F(crafting, CostsArePaidFromStacksInListOrder)
{
  wallet w;
  w.inventory.energy = 10;
  w.resources.push_back(stack<inventory_resource_t>(7, 4, 0));
  w.resources.push_back(stack<inventory_resource_t>(7, 5, 1));
  // The charge is 3 x 2 = 6: the first stack gives its 4 and the second gives 2 of its 5.
  const auto table = costs({{resource_r, type_resource, 3}});
  ASSERT_TRUE(consume_costs(0, table.data(), table.size(), 2, w.resources, w.stackables, w.inventory, 1.0f));
  EXPECT_EQ(+w.inventory.energy, 9u); // a price of 0 still costs 1
  EXPECT_EQ(w.resources[0].count(), 0u);
  EXPECT_EQ(w.resources[1].count(), 3u);
  EXPECT_EQ(w.resources.to_blob().size(), 8u); // the emptied stack is not stored
}

TEST_F(crafting, UnscaledCostsAreExactPastTheFloatRange)
{
  // 16777217 has no single-precision form: a float product would charge 16777216.
  wallet w;
  w.inventory.energy = 16777217;
  // With a null table of length 0 only the energy is charged, here 1 x 16777217.
  ASSERT_TRUE(consume_costs(1, nullptr, 0, 16777217, w.resources, w.stackables, w.inventory, 1.0f));
  EXPECT_EQ(+w.inventory.energy, 0u);
  // One unit short. Compared in single precision, both numbers would be 16777216 and the payment
  // would go through.
  w.inventory.energy = 16777216;
  EXPECT_FALSE(consume_costs(1, nullptr, 0, 16777217, w.resources, w.stackables, w.inventory, 1.0f));
  EXPECT_EQ(+w.inventory.energy, 16777216u);
}

TEST_F(crafting, ScaledCostsRoundUpAndRefundsRoundDown)
{
  wallet w;
  w.inventory.energy = 10;
  w.resources.push_back(stack<inventory_resource_t>(7, 10, 0));
  const auto table = costs({{resource_r, type_resource, 3}, {resource_r, type_resource, 1}});
  // Rounding is done for each row. Adding the rows first would charge (3 + 1) x 0.5 = 2 instead of
  // 3.
  ASSERT_TRUE(consume_costs(5, table.data(), table.size(), 1, w.resources, w.stackables, w.inventory, 0.5f));
  EXPECT_EQ(+w.inventory.energy, 7u);     // 2.5 rounded up
  EXPECT_EQ(w.resources[0].count(), 7u); // 2 (1.5 up) + 1 (0.5 up)

  refund_costs(5, table, 0.5f, w.resources, w.stackables, w.inventory);
  EXPECT_EQ(+w.inventory.energy, 9u);    // 2.5 truncated
  EXPECT_EQ(w.resources[0].count(), 8u); // 1 (1.5 down) + 0 (0.5 down)
}

TEST_F(crafting, RefusedPaymentChangesNothing)
{
  struct payment
  {
    const char* name;
    std::uint32_t price;
    std::array<game::cost_entry_t, 6> table;
    std::uint32_t multiplier;
    float scale;
  };
  // The wallet holds 10 energy, 7 of the resource and 5 of the stackable. For the resource listed
  // twice, 4 fits but 4 + 4 = 8 does not. The missing stackable follows a payable row, which must
  // not stay charged. Both oversized products are 2^33, whose low 32 bits are zero, and they are
  // refused even at a scale of 0.
  const payment cases[] = {
    {"price above the energy", 11, costs({}), 1, 1.0f},
    {"no energy for a free recipe", 0, costs({}), 1, 0.0f},
    {"resource short", 1, costs({{resource_r, type_resource, 8}}), 1, 1.0f},
    {"same resource twice", 1, costs({{resource_r, type_resource, 4}, {resource_r, type_resource, 4}}), 1, 1.0f},
    {"stackable not held", 1, costs({{resource_r, type_resource, 1}, {2000001, type_production, 1}}), 1, 1.0f},
    {"unknown cost type", 1, costs({{resource_r, 5, 1}}), 1, 1.0f},
    {"price product past 32 bits", 0x80000000u, costs({}), 4, 0.0f},
    {"cost product past 32 bits", 1, costs({{resource_r, type_resource, 0x40000000u}}), 8, 0.0f},
    {"scale not a number", 1, costs({}), 1, std::numeric_limits<float>::quiet_NaN()},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    wallet w;
    // The name selects the wallet's energy as well as labelling the case, so this text must match
    // the table. With 10 energy that case could pay its minimum of 1 and would no longer be
    // refused.
    w.inventory.energy = std::string(c.name) == "no energy for a free recipe" ? 0 : 10;
    w.resources.push_back(stack<inventory_resource_t>(7, 7, 0));
    w.stackables.push_back(stack<stackable_item_t>(3, 5, 0));
    const auto before = w.state();
    EXPECT_FALSE(consume_costs(c.price, c.table.data(), c.table.size(), c.multiplier, w.resources, w.stackables,
                               w.inventory, c.scale));
    EXPECT_EQ(w.state(), before);
  }
}

TEST_F(crafting, WaivedResourcesAreNotCharged)
{
  wallet w;
  w.inventory.energy = 10;
  // No resource stack is added, so the later success shows that the two waived rows take nothing.
  w.stackables.push_back(stack<stackable_item_t>(3, 5, 0));
  const auto table = costs({{3178290076u, type_resource, 3}, {1576527750u, type_resource, 3},
                            {stackable_s, type_production, 2}});

  // The second waived resource needs byte 1 of "event_obtained", which is not set: the payment fails.
  w.inventory.event_obtained[0] = 1;
  EXPECT_FALSE(consume_costs(1, table.data(), 3, 1, w.resources, w.stackables, w.inventory, 1.0f));
  w.inventory.event_obtained[1] = 1;
  ASSERT_TRUE(consume_costs(1, table.data(), 3, 1, w.resources, w.stackables, w.inventory, 1.0f));
  // 5 - 2 = 3 here and 10 - 1 = 9 below also show that the refused first call charged nothing.
  EXPECT_EQ(w.stackables[0].count(), 3u);
  EXPECT_EQ(+w.inventory.energy, 9u);
}

TEST_F(crafting, RefundsGiveBackPlainItemsAndSaturateTheEnergy)
{
  wallet w;
  // Only 15 below the 32-bit maximum, so a refund of 100 would wrap around if it were simply
  // added.
  w.inventory.energy = 0xFFFFFFF0u;
  // Of these rows only the first two come back: the key item is only_flag, 2000001 is not
  // countable and 999 is not in the catalogue.
  const auto table = costs({{resource_r, type_resource, 250000}, {stackable_s, type_production, 4},
                            {key_item, type_production, 4}, {2000001, type_production, 4},
                            {999, type_resource, 4}});
  refund_costs(100, table, 1.0f, w.resources, w.stackables, w.inventory);
  EXPECT_EQ(+w.inventory.energy, 0xFFFFFFFFu);

  std::uint32_t resource_total = 0;
  for (const auto& element : w.resources)
  {
    EXPECT_LE(element.count(), game::stack_limit);
    resource_total += element.count();
  }
  EXPECT_EQ(resource_total, 250000u); // in stacks of at most 99999
  ASSERT_EQ(w.stackables.to_blob().size(), 8u); // the key item and the weapon give nothing back
  EXPECT_EQ(w.stackables[0].index(), 3u);
  EXPECT_EQ(w.stackables[0].count(), 4u);
}
