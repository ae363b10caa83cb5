/*
 * Gives tests a small item catalogue, a stored account and a set of in-memory targets, for
 * checking where a granted item ends up. A test builds an item, names by mask the targets the
 * grant may write, passes both to the account and then reads the lists and records back. SetUp has
 * the tables ready before it inserts the account and binds the catalogue; TearDown unbinds the
 * catalogue and clears the item hooks, since both live outside the fixture object.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "database/tables.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/users.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "support/database_fixture.hpp"
#include "support/sbm_catalogue.hpp"

// A small item catalogue, an account with a row of its own, and the lists and records that a grant writes.
namespace grant_test
{
  namespace codes
  {
    constexpr std::uint32_t resource = 1001;          // index 1
    constexpr std::uint32_t resource_high = 1002;     // index 32767
    constexpr std::uint32_t weapon = 2001;            // index 1, with a weapon record
    constexpr std::uint32_t accessory = 2002;         // index 2, with an accessory record
    constexpr std::uint32_t countable = 2003;         // index 3
    constexpr std::uint32_t only_flag = 2004;         // index 4
    // A 256-byte flag set holds 2048 bits, numbered 0 to 2047, so index 2048 is the first one
    // without a bit and 2047 the last one with a bit.
    constexpr std::uint32_t only_flag_past = 2005;    // index 2048
    constexpr std::uint32_t only_flag_last = 2006;    // index 2047
    constexpr std::uint32_t gear = 2007;              // index 7, neither weapon nor accessory
    constexpr std::uint32_t recipe = 3001;            // index 5, makes the weapon
    constexpr std::uint32_t junk_recipe = 3002;       // index 6, makes the weapon
    constexpr std::uint32_t recipe_past = 3003;       // index 2048
    constexpr std::uint32_t recipe_last = 3004;       // index 2047
    constexpr std::uint32_t junk_accessory = 3005;    // index 8, makes the accessory
    constexpr std::uint32_t battle_pack = 10;         // index 3
    // Here the code, not the index, sits at the edge: a 128-byte flag set has bits 0 to 1023, so
    // 1023 still fits and 1024 does not.
    constexpr std::uint32_t battle_pack_last = 1023;  // index 5
    constexpr std::uint32_t battle_pack_past = 1024;  // index 4
    // In no section of the catalogue, for lookups that find nothing.
    constexpr std::uint32_t unknown = 999999;
  }

  // Ids and indexes have to agree with the constants in codes, because tests name items by
  // constant and expect the index noted beside it. Production 2001 reaches weapon 9001 through
  // related_id, and 2002 reaches accessory 9101; 2007 has a life but no related record.
  inline const char* catalogue_json = R"({
    "resource": [{"id": 1001, "index": 1}, {"id": 1002, "index": 32767}],
    "production": [
      {"id": 2001, "index": 1, "type": 426826081, "related_id": 9001, "life": 500},
      {"id": 2002, "index": 2, "type": 2737770732, "related_id": 9101, "life": 300},
      {"id": 2003, "index": 3, "countable": true},
      {"id": 2004, "index": 4, "only_flag": true},
      {"id": 2005, "index": 2048, "only_flag": true},
      {"id": 2006, "index": 2047, "only_flag": true},
      {"id": 2007, "index": 7, "life": 100}
    ],
    "recipe": [
      {"id": 3001, "index": 5, "production": 2001},
      {"id": 3002, "index": 6, "production": 2001, "junk": true},
      {"id": 3003, "index": 2048, "production": 2002},
      {"id": 3004, "index": 2047, "production": 2002},
      {"id": 3005, "index": 8, "production": 2002, "junk": true}
    ],
    "battle_pack": [{"id": 10, "index": 3}, {"id": 1023, "index": 5}, {"id": 1024, "index": 4}],
    "weapon": [{"id": 9001}],
    "accessory": [{"id": 9101}]
  })";

  // Which targets a grant gets.
  enum target : unsigned
  {
    // One bit for each target, so masks combine: all_targets & ~battle_packs is 63 - 16 = 47.
    stackables = 1,
    nonstackables = 2,
    resources = 4,
    player_inventory = 8,
    battle_packs = 16,
    user_inventory = 32,
    // The sum of the six bits above; a new target has to be added here too.
    all_targets = 63,
  };

  struct world
  {
    database::players::inventory_resource_list_t resources;
    database::players::stackable_item_list_t stackables;
    database::players::nonstackable_item_list_t nonstackables;
    database::players::battle_pack_list_t packs;
    database::players::player_inventory_t player{};
    database::users::user_inventory_t inventory{};

    // The result points into this object, with null for a target the mask leaves out, so the world
    // must outlive it.
    database::users::item_targets_t targets(const unsigned mask, const std::uint64_t text_id = 0)
    {
      database::users::item_targets_t t;
      // The target:: prefix is needed: inside this struct a bare stackables means the list member,
      // not the enumerator.
      t.stackable_items = (mask & target::stackables) ? &this->stackables : nullptr;
      t.nonstackable_items = (mask & target::nonstackables) ? &this->nonstackables : nullptr;
      t.resources = (mask & target::resources) ? &this->resources : nullptr;
      t.player_inventory = (mask & target::player_inventory) ? &this->player : nullptr;
      t.battle_packs = (mask & target::battle_packs) ? &this->packs : nullptr;
      t.user_inventory = (mask & target::user_inventory) ? &this->inventory : nullptr;
      t.text_id = text_id;
      return t;
    }
  };

  // The item is value-initialised first, so fields without a parameter, such as param2, hold no
  // garbage.
  inline game::item_t item(const std::uint8_t category, const std::uint32_t code, const std::uint32_t num = 1)
  {
    game::item_t i{};
    i.category = category;
    i.code = code;
    i.num = num;
    return i;
  }

  // (catalogue index, count) of every stored stack, in list order.
  template <typename List>
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stacks(const List& list)
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& element : list)
    {
      // Fixed-position lists may have gaps; an empty slot would otherwise show up as a false pair.
      if (!list.is_empty(element))
      {
        out.emplace_back(element.index(), element.count());
      }
    }
    return out;
  }

  // The same pairs from a plain vector, which has no is_empty to ask, so each element counts.
  template <typename Element>
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stacks_of(const std::vector<Element>& elements)
  {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& element : elements)
    {
      out.emplace_back(element.index(), element.count());
    }
    return out;
  }

  class grant : public test::tables_test
  {
  protected:
    void SetUp() override
    {
      test::tables_test::SetUp();
      // A skip or fatal failure in the base SetUp only returns from that function, so it is
      // checked here before the insert needs the database.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      this->account = database::users::insert(4242);

      test::bind_sbm_catalogue(catalogue_json);
    }

    void TearDown() override
    {
      test::unbind_sbm_catalogue();
      // The hooks are global: one left registered would act on grants in later tests.
      database::users::item_hooks.clear();
      test::database_test::TearDown();
    }

    // Grants to the targets in the mask with text_id at 0; granted stays null for tests that need
    // no summary.
    bool give(game::item_t i, const unsigned mask, database::users::granted_items_t* granted = nullptr)
    {
      return this->account.give_item(i, this->w.targets(mask), granted);
    }

    database::users::user account;
    // GoogleTest makes a new fixture object for each test, so nothing granted earlier is left in
    // these lists.
    world w;
  };
}
