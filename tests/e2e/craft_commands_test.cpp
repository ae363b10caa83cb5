/*
 * Drives the crafting commands of a running test server and checks both the JSON reply and the
 * bytes left in the database. A test usually logs in a fresh player, writes packed records
 * straight into that player's row, sends a command through ask, then reads the same columns back.
 * The fixture's templates convert between blobs and record types, and its small wrappers name the
 * columns. Since state lives in the row, a record has to be written before the command that
 * depends on it. Several tests send a sequence to one player, so their later expectations rest on
 * what earlier steps spent or left alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/tables/player_items.hpp"
#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/crew_defense.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/user_inventory.hpp"
#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using test_e2e::ask;
  using nlohmann::json;
  namespace players = database::players;

  // The built-in catalogue: resources scrap (index 2), cloth (3) and chemicals (4); productions rifle 2000001, bow
  // 2000009 (life 225), gear parts 2000008 (index 8, stackable) and rations (index 3, stackable); recipes
  // 6000001 (rations: 10 energy, 3 scrap, 1 gear part), 6000002 (junk rifle: 50 energy, 5 cloth, 2 chemicals,
  // group level 1), 6000003 (gear parts, group level 2), 6000007 (3 rations: 0 energy, 1 scrap) and 6000008 (bow:
  // 40 energy, 3 cloth, a leftover of 10 gear parts).
  constexpr std::uint32_t scrap = 2;
  constexpr std::uint32_t cloth = 3;
  constexpr std::uint32_t chemicals = 4;
  // The same number as cloth: an index has meaning only together with its list, 3 being cloth in
  // inventory_resource_list and rations in stackable_item_list.
  constexpr std::uint32_t rations = 3;
  constexpr std::uint32_t gear_parts = 8;
  constexpr std::uint32_t rifle = 2000001;
  constexpr std::uint32_t goggles = 2000002;
  constexpr std::uint32_t bow = 2000009;

  // Resources and stackables offer the same three setters, so one template builds both. The
  // element type cannot be deduced from the arguments and has to be named by the caller.
  template <typename Element>
  Element stack_at(const std::uint32_t position, const std::uint32_t index, const std::uint32_t count)
  {
    // Value-initialised, so whatever the three setters do not touch is zero and not stray stack
    // bytes that would end up in the database.
    Element e{};
    e.set_inventory_index(position);
    e.set_index(index);
    e.set_count(count);
    return e;
  }

  // Flag 1 is a finished item. With flag 0x10 the item is still junk and production_id holds a
  // recipe id (such as 6000002) in place of a production id, until the item is checked or used up.
  players::nonstackable_item_t item_at(const std::uint16_t position, const std::uint32_t production_id,
                                       const std::uint8_t flag = 1, const std::uint16_t grade = 0)
  {
    players::nonstackable_item_t item{};
    // The position is a field of the item and is independent of its place in the vector; commands
    // address items by this field.
    item.inventory_index = position;
    item.production_id = production_id;
    item.flag = flag;
    item.grade = grade;
    // 225 for life and life_max is the starting point of the grade-up numbers below, so changing
    // it here changes their expected results.
    item.life = 225;
    item.life_max = 225;
    return item;
  }

  // A field of a packed record, copied out for the comparisons.
  template <typename T>
  std::int64_t value(const T v)
  {
    // Returning by value matters: the comparison macros bind their arguments to references, which
    // a packed field does not allow. Widening to 64 bits also makes an 8-bit flag print as a
    // number and not as a character.
    return v;
  }

  // 1024 full stacks of rations: no stack of anything else fits.
  std::vector<players::stackable_item_t> full_stackable_list()
  {
    // Every position is taken and each stack stands at 99999, the same figure a craft's output is
    // capped to, so topping up is no way out either.
    std::vector<players::stackable_item_t> full;
    for (std::uint32_t i = 0; i < 1024; ++i)
    {
      full.push_back(stack_at<players::stackable_item_t>(i, rations, 99999));
    }
    return full;
  }

  class craft_commands : public test_e2e::server_suite<craft_commands>
  {
  protected:
    // Reads a list column as consecutive records of T. T must be the exact stored layout, since
    // the bytes are copied without conversion.
    template <typename T>
    std::vector<T> elements(const test_game::client& player, const std::string& column)
    {
      // The column name is joined into the statement because a placeholder can stand for a value
      // but not for a name. With no row for the player, at(0) throws and the test fails there.
      const auto blob =
        server().column("SELECT " + column + " FROM players WHERE player_id = ?", player.player_id()).at(0);
      // Integer division: bytes at the end that do not make up a whole record are ignored.
      std::vector<T> out(blob.size() / sizeof(T));
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes. put_elements has the same guard.
      if (!out.empty())
      {
        std::memcpy(out.data(), blob.data(), out.size() * sizeof(T));
      }
      return out;
    }

    // Replaces the whole list; nothing is merged with what the column held. An empty vector writes
    // a blob of length zero, which is how tests clear a list.
    template <typename T>
    void put_elements(const test_game::client& player, const std::string& column, const std::vector<T>& values)
    {
      std::string bytes(values.size() * sizeof(T), '\0');
      if (!values.empty())
      {
        std::memcpy(bytes.data(), values.data(), bytes.size());
      }
      server().exec("UPDATE players SET " + column + " = ? WHERE player_id = ?", database::blob_view(bytes),
                    player.player_id());
    }

    // Reads a column that holds a single record, where elements reads a list.
    template <typename T>
    T record(const test_game::client& player, const std::string& column)
    {
      // Starts from zeros, so an empty blob gives an all-zero record and a short one leaves its
      // missing tail at zero.
      T out{};
      const auto blob =
        server().column("SELECT " + column + " FROM players WHERE player_id = ?", player.player_id()).at(0);
      if (!blob.empty())
      {
        // The smaller of the two sizes keeps the copy inside both buffers: a longer blob is cut at
        // sizeof(T), a shorter one is not read past its end.
        std::memcpy(&out, blob.data(), std::min(blob.size(), sizeof(T)));
      }
      return out;
    }

    // Overwrites the complete column, so a caller that wants to change one field has to read the
    // record first, as set_energy does.
    template <typename T>
    void put_record(const test_game::client& player, const std::string& column, const T& value)
    {
      server().exec("UPDATE players SET " + column + " = ? WHERE player_id = ?",
                    database::blob_view(&value, sizeof(T)), player.player_id());
    }

    players::player_inventory_t inventory(const test_game::client& player)
    {
      return record<players::player_inventory_t>(player, "player_inventory");
    }

    // Reads, changes and writes back, so that the other fields of the inventory record keep their
    // values.
    void set_energy(const test_game::client& player, const std::uint32_t energy)
    {
      auto record = inventory(player);
      record.energy = energy;
      put_record(player, "player_inventory", record);
    }

    // These wrappers query the database on each call, so a result is a snapshot: call again after
    // a command to see its effect.
    std::vector<players::inventory_resource_t> resources(const test_game::client& player)
    {
      return elements<players::inventory_resource_t>(player, "inventory_resource_list");
    }
    std::vector<players::stackable_item_t> stackables(const test_game::client& player)
    {
      return elements<players::stackable_item_t>(player, "stackable_item_list");
    }
    std::vector<players::nonstackable_item_t> items(const test_game::client& player)
    {
      return elements<players::nonstackable_item_t>(player, "nonstackable_item_list");
    }
    std::vector<players::battle_pack_t> packs(const test_game::client& player)
    {
      return elements<players::battle_pack_t>(player, "battle_pack_list");
    }

    // The count of the first stack with the catalogue index; 0 without one.
    template <typename Element>
    static std::uint32_t count_of(const std::vector<Element>& list, const std::uint32_t index)
    {
      // Searches by catalogue index and ignores positions. A stack with count 0 and a missing
      // stack both give 0, so a check for 0 does not tell whether a used-up stack was removed.
      for (const auto& e : list)
      {
        if (e.index() == index)
        {
          return e.count();
        }
      }
      return 0;
    }

    // Builds a complete, well-formed request; tests vary it from there. The default group level 5
    // is above the levels the listed recipes ask for, and junk 65535 means that no existing item
    // is named for rebuilding.
    static json craft(const std::uint32_t recipe, const std::uint64_t craft_num, const std::uint32_t group_level = 5,
                      const std::uint32_t junk = 65535)
    {
      return {{"craft_item_param",
               {{"ammo_count", 0},
                {"ammo_id", 0},
                {"craft_num", craft_num},
                {"group_level", group_level},
                {"group_skills", json::array()},
                {"inventory_index_junk", junk},
                {"recipe_id", recipe}}}};
    }
  };
}

// Checks price, output and storage over a table of cases. A refused craft must leave energy,
// resources, stacks and items exactly as they were, so the error rows repeat their starting
// amounts as the expected ones.
TEST_P(craft_commands, crafting_charges_wide_caps_the_output_and_stores_only_on_success)
{
  struct craft_case
  {
    const char* name;
    std::uint32_t recipe;
    // 64 bits wide so that the table can hold 4294967296, one more than the largest count the
    // server accepts.
    std::uint64_t craft_num;
    std::uint32_t group_level;
    std::uint32_t energy;
    std::uint32_t scrap_held;
    std::uint32_t cloth_held;
    const char* result;
    std::uint32_t energy_after;
    std::uint32_t scrap_after;
    std::uint32_t cloth_after;
    std::int64_t first_stack_count; // of "crafted_stackable_items", -1: none
    std::uint32_t made;             // production of "crafted_nonstackable_item"
  };
  // Price is per craft, with a minimum of one energy in total: 40000 crafts at 0 energy take 5 to
  // 4, and 40000 x 3 = 120000 rations are cut to 99999. Ten energy times 4294967295 is
  // 42949672950, too large for 32 bits. The bow row pays 7 x 40 = 280 energy and 7 x 3 = 21 cloth,
  // yet gets one bow and a single leftover of 10.
  const craft_case cases[] = {
    {"40000 x 3 capped to 99999", 6000007, 40000, 0, 5, 40000, 0, "NOERR", 4, 0, 0, 99999, 0},
    {"one unit short of 40000 crafts", 6000007, 40000, 0, 5, 39999, 0, "ERR_RESOURCE_SHORTAGE", 5, 39999, 0, -1, 0},
    {"a craft count whose price passes 32 bits", 6000001, 4294967295, 0, 4294967295, 99999, 0,
     "ERR_RESOURCE_SHORTAGE", 4294967295, 99999, 0, -1, 0},
    {"craft_num 0 still charges one of each", 6000001, 0, 0, 1, 1, 0, "NOERR", 0, 0, 0, 0, 0},
    {"price 0 still costs one energy", 6000007, 1, 0, 0, 5, 0, "ERR_RESOURCE_SHORTAGE", 0, 5, 0, -1, 0},
    {"group level below the recipe's", 6000003, 1, 1, 100, 10, 0, "ERR_SHORTAGE", 100, 10, 0, -1, 0},
    {"nonstackable with its leftover", 6000008, 7, 0, 280, 0, 21, "NOERR", 0, 0, 0, 10, bow},
    {"no such recipe", 6999999, 1, 0, 100, 10, 10, "ERR_INVALIDARG", 100, 10, 10, -1, 0},
    {"a craft count beyond 32 bits", 6000007, 4294967296, 0, 100, 10, 10, "ERR_INVALIDARG", 100, 10, 10, -1, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new player per case, so no row inherits what the previous one spent.
    auto player = server().player_client();
    set_energy(player, c.energy);
    put_elements(player, "inventory_resource_list",
                 std::vector{stack_at<players::inventory_resource_t>(0, scrap, c.scrap_held),
                             stack_at<players::inventory_resource_t>(1, cloth, c.cloth_held)});
    // Five gear parts cover the one that recipe 6000001 asks for. They also show that the reply
    // counts only what was crafted: the bow row expects 10, not 10 added to the 5 already held.
    put_elements(player, "stackable_item_list", std::vector{stack_at<players::stackable_item_t>(0, gear_parts, 5)});
    put_elements(player, "nonstackable_item_list", std::vector<players::nonstackable_item_t>{});

    const auto reply = ask(player, "CMD_CRAFT_ITEM", craft(c.recipe, c.craft_num, c.group_level));
    EXPECT_EQ(reply.value("result", ""), c.result) << reply;
    EXPECT_EQ(inventory(player).energy, c.energy_after);
    EXPECT_EQ(count_of(resources(player), scrap), c.scrap_after);
    EXPECT_EQ(count_of(resources(player), cloth), c.cloth_after);
    // Wrapped in std::string because comparing two const char* would compare addresses and not
    // text.
    if (std::string(c.result) != "NOERR")
    {
      // An error reply carries the result and nothing else, so the keys read further down do not
      // exist and at() would throw; hence the continue.
      EXPECT_EQ(reply.size(), 1u) << reply;
      EXPECT_EQ(count_of(stackables(player), gear_parts), 5u);
      EXPECT_TRUE(items(player).empty());
      continue;
    }
    const auto& stacks = reply.at("crafted_stackable_items");
    if (c.first_stack_count < 0)
    {
      EXPECT_TRUE(stacks.empty()) << reply;
    }
    else
    {
      ASSERT_FALSE(stacks.empty()) << reply;
      EXPECT_EQ(stacks.at(0).at("count"), c.first_stack_count);
    }
    EXPECT_EQ(reply.at("crafted_nonstackable_item").at("production_id"), c.made);
    EXPECT_EQ(reply.at("inventory_index_junk"), 65535);
    EXPECT_EQ(reply.at("left_resources"), json::array());
    // One item whatever craft_num says: 7 bows paid for still add a single entry.
    EXPECT_EQ(items(player).size(), c.made != 0 ? 1u : 0u);
  }
}

// Output of a stackable production joins the stack already held, and the reply gives the amount
// made together with that stack's position. The production is also marked as opened for the user.
TEST_P(craft_commands, stacked_output_names_the_crafted_count_and_opens_the_production)
{
  auto player = server().player_client();
  set_energy(player, 100);
  put_elements(player, "inventory_resource_list", std::vector{stack_at<players::inventory_resource_t>(0, scrap, 10)});
  // Position 4, not 0, so that the reply's inventory_index can be told from a default or from a
  // place in the vector.
  put_elements(player, "stackable_item_list", std::vector{stack_at<players::stackable_item_t>(4, rations, 7)});

  // Two crafts at 1 scrap each take 10 scrap to 8 and make 2 x 3 = 6 rations.
  const auto reply = ask(player, "CMD_CRAFT_ITEM", craft(6000007, 2));
  ASSERT_EQ(reply.value("result", ""), "NOERR") << reply;
  // The output went onto the stack at position 4, whose total is now 13; the reply names the 6 crafted.
  EXPECT_EQ(reply.at("crafted_stackable_items").size(), 1u);
  EXPECT_EQ(reply.at("crafted_stackable_items").at(0).at("count"), 6);
  EXPECT_EQ(reply.at("crafted_stackable_items").at(0).at("inventory_index"), 4);
  EXPECT_EQ(count_of(stackables(player), rations), 13u);
  EXPECT_EQ(count_of(resources(player), scrap), 8u);

  database::users::user_inventory_t opened{};
  // The opened productions are kept per user, not per player: another table and another key than
  // the fixture's helpers use, so the blob is read by hand.
  const auto blob = server().column("SELECT user_inventory FROM users WHERE user_id = ?", player.user_id()).at(0);
  // Without this stop an empty blob would leave the zeroed record in place, and the failure would
  // look like a missing bit instead of a missing record.
  ASSERT_FALSE(blob.empty());
  std::memcpy(&opened, blob.data(), std::min(blob.size(), sizeof(opened)));
  // The bit number is the production's catalogue index, 3 for rations, and not its long production
  // id.
  EXPECT_TRUE(database::users::test_bit(opened.production_opened, rations));
}

// Room is checked for everything a recipe gives before anything is charged or stored. The steps
// share one player, and since refusals cost nothing, the energy and cloth set here are still there
// for the last craft.
TEST_P(craft_commands, lists_that_cannot_take_the_result_refuse_the_whole_craft)
{
  auto player = server().player_client();
  set_energy(player, 1000);
  put_elements(player, "inventory_resource_list", std::vector{stack_at<players::inventory_resource_t>(0, cloth, 99)});
  put_elements(player, "nonstackable_item_list", std::vector<players::nonstackable_item_t>{});

  // A full stackable list: the bow's leftover does not fit, so the bow is not stored either.
  put_elements(player, "stackable_item_list", full_stackable_list());
  EXPECT_EQ(ask(player, "CMD_CRAFT_ITEM", craft(6000008, 1)), (json{{"result", "ERR_OVER_CAPACITY"}}));
  EXPECT_TRUE(items(player).empty());
  EXPECT_EQ(inventory(player).energy, 1000u);
  EXPECT_EQ(count_of(resources(player), cloth), 99u);

  // 100 weapons are the limit without storage upgrades.
  put_elements(player, "stackable_item_list", std::vector<players::stackable_item_t>{});
  // The stackable list was just emptied, so the leftover fits and the refusal can come only from
  // the weapons.
  std::vector<players::nonstackable_item_t> weapons;
  for (std::uint16_t i = 0; i < 100; ++i)
  {
    weapons.push_back(item_at(i, rifle));
  }
  put_elements(player, "nonstackable_item_list", weapons);
  EXPECT_EQ(ask(player, "CMD_CRAFT_ITEM", craft(6000008, 1)), (json{{"result", "ERR_OVER_CAPACITY"}}));
  EXPECT_EQ(items(player).size(), 100u);

  // Naming an item that is not there.
  put_elements(player, "nonstackable_item_list", std::vector{item_at(0, rifle)});
  EXPECT_EQ(ask(player, "CMD_CRAFT_ITEM", craft(6000008, 1, 0, 9)), (json{{"result", "ERR_INVALIDARG"}}));
  EXPECT_EQ(inventory(player).energy, 1000u);

  // Naming one rebuilds it in place.
  const auto rebuilt = ask(player, "CMD_CRAFT_ITEM", craft(6000008, 1, 0, 0));
  ASSERT_EQ(rebuilt.value("result", ""), "NOERR") << rebuilt;
  EXPECT_EQ(rebuilt.at("inventory_index_junk"), 0);
  ASSERT_EQ(items(player).size(), 1u);
  EXPECT_EQ(value(items(player)[0].production_id), bow);
  EXPECT_EQ(value(items(player)[0].inventory_index), 0);
}

// Each malformed request is answered with ERR_INVALIDARG alone and costs no energy. Fields are
// checked for presence, type and range, so both a missing ammo_id and a recipe id sent as text are
// refused.
TEST_P(craft_commands, wrong_craft_requests_change_nothing)
{
  auto player = server().player_client();
  set_energy(player, 100);
  // Breaks one field of an otherwise well-formed craft request, so that a refusal can be traced to
  // that field; without does the same by removing one.
  auto with = [](const char* key, json value) {
    auto request = craft(6000007, 1);
    request["craft_item_param"][key] = std::move(value);
    return request;
  };
  auto without = [](const char* key) {
    auto request = craft(6000007, 1);
    request["craft_item_param"].erase(key);
    return request;
  };
  // Several entries sit just past a limit: 65536 is one more than the position 65535 that names no
  // item, food 32768 is one beyond a signed 16-bit number, and cls 5 follows class 4, which the
  // investment test uses successfully.
  const std::pair<const char*, json> cases[] = {
    {"CMD_CRAFT_ITEM", json::object()},
    {"CMD_CRAFT_ITEM", {{"craft_item_param", json::array()}}},
    {"CMD_CRAFT_ITEM", with("craft_num", -1)},
    {"CMD_CRAFT_ITEM", with("recipe_id", "6000007")},
    {"CMD_CRAFT_ITEM", with("group_skills", 0)},
    {"CMD_CRAFT_ITEM", with("inventory_index_junk", 65536)},
    {"CMD_CRAFT_ITEM", without("ammo_id")},
    {"CMD_CRAFT_ITEM", without("group_skills")},
    {"CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", "3"}}},
    {"CMD_CRAFT_CHECK_CRAFTED", json::object()},
    {"CMD_CRAFT_REFORGE", {{"inventory_index_target", -1}}},
    {"CMD_CRAFT_GRADE_UP", {{"grade_up_item", 0}}},
    {"CMD_CRAFT_GRADE_UP", {{"grade_up_item", -1}, {"recipe_id", 6000008}}},
    {"CMD_CRAFT_GRADE_UP", {{"grade_up_item", 0}, {"recipe_id", 1}}},
    {"CMD_CRAFT_OBTAIN_OPTION", json::object()},
    {"CMD_CRAFT_OBTAIN_OPTION", {{"obtain_option_item_param", 5}}},
    {"CMD_CRAFT_OPEN_PERK", {{"perk_id", 1.5}}},
    {"CMD_CRAFT_DELIVER", {{"food", 32768}}},
    {"CMD_CRAFT_DELIVER", {{"list_type", 2}}},
    {"CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 0}, {"energy", 1}}},
    {"CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 5}, {"energy", 1}, {"survival_slot_new", ""}}},
    {"CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 0}, {"energy", 1}, {"survival_slot_new", "AAAAAA=="}}},
    {"CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 0}, {"energy", 1}, {"survival_slot_new", 7}}},
    {"CMD_CRAFT_BP_LOTTERY", {{"battle_pack_list", json::object()}}},
  };
  for (const auto& [msgid, fields] : cases)
  {
    // The trace carries the command and its fields, since many rows share a command name and the
    // assertion alone would not tell them apart.
    SCOPED_TRACE(std::string(msgid) + " " + fields.dump());
    EXPECT_EQ(ask(player, msgid, fields), (json{{"result", "ERR_INVALIDARG"}}));
    EXPECT_EQ(inventory(player).energy, 100u);
  }
  // With nothing to finish, the check of all items succeeds with empty lists, unlike the check of
  // a single item, which answers ERR_NOT_FOUND.
  EXPECT_EQ(ask(player, "CMD_CRAFT_CHECK_CRAFTED_ALL"),
            (json{{"left_resources", json::array()}, {"nonstackable_list", json::array()}, {"result", "NOERR"}}));
}

// Finishing turns a junk item into the production of the recipe it holds: production_id is
// replaced and the flag goes from 0x10 to 1. If the leftover has no room, the item stays junk and
// can be finished later.
TEST_P(craft_commands, a_junk_item_is_finished_with_its_leftover_when_that_fits)
{
  auto player = server().player_client();
  put_elements(player, "nonstackable_item_list",
               std::vector{item_at(0, 6000002, 0x10), item_at(1, rifle), item_at(2, 6000008, 0x10, 3)});

  // A fractional position is cut towards zero, so 0.9 addresses item 0.
  const auto finished = ask(player, "CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", 0.9}});
  ASSERT_EQ(finished.value("result", ""), "NOERR") << finished;
  EXPECT_EQ(finished.at("crafted_nonstackable_items").at(0).at("production_id"), rifle);
  EXPECT_FALSE(finished.contains("crafted_stackable_items")); // the rifle's leftover is no production
  EXPECT_EQ(value(items(player)[0].production_id), rifle);
  EXPECT_EQ(value(items(player)[0].flag), 1);

  // An item that is already finished and a position without an item get the same answer.
  EXPECT_EQ(ask(player, "CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", 1}}), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(ask(player, "CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", 7}}), (json{{"result", "ERR_NOT_FOUND"}}));

  put_elements(player, "stackable_item_list", full_stackable_list());
  EXPECT_EQ(ask(player, "CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", 2}}), (json{{"result", "ERR_OVER_CAPACITY"}}));
  // Flag and recipe id are both unchanged after the refusal, which is what lets the same request
  // succeed once the stacks are cleared.
  EXPECT_EQ(value(items(player)[2].flag), 0x10);
  EXPECT_EQ(value(items(player)[2].production_id), 6000008u);

  put_elements(player, "stackable_item_list", std::vector<players::stackable_item_t>{});
  const auto bow_done = ask(player, "CMD_CRAFT_CHECK_CRAFTED", {{"inventory_index", 2}});
  ASSERT_EQ(bow_done.value("result", ""), "NOERR") << bow_done;
  EXPECT_EQ(bow_done.at("crafted_stackable_items").at(0).at("count"), 10);
  EXPECT_EQ(value(items(player)[2].production_id), bow);
  EXPECT_EQ(value(items(player)[2].grade), 3); // the grade stays
  EXPECT_EQ(count_of(stackables(player), gear_parts), 10u);
}

// A reforge pays the price of the junk item's recipe and uses up that item. The junk must make the
// same production as the target: recipe 6000002 gives a rifle, so it serves the rifle but not the
// bow.
TEST_P(craft_commands, reforge_uses_up_a_junk_item_of_the_targets_production)
{
  auto player = server().player_client();
  // Energy, cloth and chemicals are exactly one price of recipe 6000002 (50, 5 and 2), so a second
  // reforge cannot be paid.
  set_energy(player, 50);
  put_elements(player, "inventory_resource_list",
               std::vector{stack_at<players::inventory_resource_t>(0, cloth, 5),
                           stack_at<players::inventory_resource_t>(1, chemicals, 2)});
  put_elements(player, "nonstackable_item_list",
               std::vector{item_at(0, 6000002, 0x10), item_at(1, rifle), item_at(2, bow)});

  const auto request = [](const int target, const int junk) {
    return json{{"inventory_index_target", target}, {"inventory_index_junk", junk}, {"reforge_type", 0}};
  };
  // The bow as target does not match the rifle recipe. In the next request the roles are swapped,
  // and a finished rifle does not count as junk.
  EXPECT_EQ(ask(player, "CMD_CRAFT_REFORGE", request(2, 0)), (json{{"result", "ERR_INVALIDARG"}}));
  EXPECT_EQ(ask(player, "CMD_CRAFT_REFORGE", request(0, 1)), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(items(player).size(), 3u);

  const auto reply = ask(player, "CMD_CRAFT_REFORGE", request(1, 0));
  ASSERT_EQ(reply.value("result", ""), "NOERR") << reply;
  const auto stored = items(player);
  // The junk entry is removed from the list, not blanked, so the rifle moves to the front of the
  // vector while its inventory_index is still 1.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(value(stored[0].inventory_index), 1);
  EXPECT_EQ(value(stored[0].production_id), rifle);
  // Compared with the stored item and not with constants: what matters is that the reply names the
  // same life_max and spec that were saved.
  EXPECT_EQ(reply.at("life_max"), value(stored[0].life_max));
  EXPECT_EQ(reply.at("spec"), value(stored[0].spec));
  EXPECT_EQ(inventory(player).energy, 0u);
  EXPECT_EQ(count_of(resources(player), cloth), 0u);

  // The junk item is gone and the energy is spent as well; the missing item is reported first.
  EXPECT_EQ(ask(player, "CMD_CRAFT_REFORGE", request(1, 0)), (json{{"result", "ERR_NOT_FOUND"}}));
  put_elements(player, "nonstackable_item_list", std::vector{item_at(0, 6000002, 0x10), item_at(1, rifle)});
  // Now the junk exists but cannot be paid for. It must survive the refusal, flag included.
  EXPECT_EQ(ask(player, "CMD_CRAFT_REFORGE", request(1, 0)), (json{{"result", "ERR_RESOURCE_SHORTAGE"}}));
  EXPECT_EQ(items(player).size(), 2u);
  EXPECT_EQ(value(items(player)[0].flag), 0x10);
}

// The new grade sets life to 225 x (1 + grade / 100), rounded down, and life_max rises to that
// value but never drops.
TEST_P(craft_commands, grade_up_raises_grade_and_life_and_both_saturate)
{
  struct grade_case
  {
    std::uint32_t production;
    std::uint16_t grade;
    std::uint16_t life_max;
    const char* result;
    std::uint16_t grade_after;
    std::uint16_t life_after;
    std::uint16_t life_max_after;
  };
  // Grade 10 gives 247.5, stored as 247, and grade 6 gives 238.5, stored as 238. At grade 65535
  // the product is far above 16 bits, so life stops at 65535, and the grade stays put instead of
  // wrapping to 0.
  const grade_case cases[] = {
    {bow, 0, 225, "NOERR", 1, 227, 227},          // 225 x 1.01 = 227.25
    {bow, 2, 300, "NOERR", 3, 231, 300},          // 231.75; life_max above it stays
    {bow, 9, 225, "NOERR", 10, 247, 247},
    {rifle, 4, 225, "ERR_DATABASE", 4, 225, 225}, // another production below grade 5
    {rifle, 5, 225, "NOERR", 6, 238, 238},        // from grade 5 on any recipe
    {bow, 65535, 225, "NOERR", 65535, 65535, 65535},
  };
  auto player = server().player_client();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.production) + " grade " + std::to_string(c.grade));
    // The only element of the vector stands at position 3, so the request finds it by
    // inventory_index and not by its place in the list.
    auto item = item_at(3, c.production, 1, c.grade);
    item.life_max = c.life_max;
    put_elements(player, "nonstackable_item_list", std::vector{item});
    EXPECT_EQ(ask(player, "CMD_CRAFT_GRADE_UP", {{"grade_up_item", 3}, {"recipe_id", 6000008}}).value("result", ""),
              c.result);
    const auto stored = items(player).at(0);
    EXPECT_EQ(value(stored.grade), c.grade_after);
    EXPECT_EQ(value(stored.life), c.life_after);
    EXPECT_EQ(value(stored.life_max), c.life_max_after);
  }
  // The last item is still at position 3; position 4 is empty, which this command reports as
  // ERR_DATABASE and not as ERR_NOT_FOUND.
  EXPECT_EQ(ask(player, "CMD_CRAFT_GRADE_UP", {{"grade_up_item", 4}, {"recipe_id", 6000008}}),
            (json{{"result", "ERR_DATABASE"}}));
}

// Options cost energy and resources and are charged once; perks rise one level per request. Both
// parts work on the rifle at position 0.
TEST_P(craft_commands, an_option_is_bought_once_and_a_perk_stops_at_level_5)
{
  auto player = server().player_client();
  set_energy(player, 10);
  put_elements(player, "inventory_resource_list", std::vector{stack_at<players::inventory_resource_t>(0, 2, 4)});
  auto weapon = item_at(0, rifle);
  // Level 4 is one request away from the maximum, so the first request succeeds and its repetition
  // is refused.
  weapon.perk_list[0] = {7100001, 4};
  // Has an id but level 0, so it does not count as an empty entry; opening perk id 0 must pass
  // over it and land on entry 2.
  weapon.perk_list[1] = {7100002, 0};
  put_elements(player, "nonstackable_item_list", std::vector{weapon, item_at(1, goggles)});

  const auto option = [](const int index, const int slot, const std::uint32_t id) {
    return json{{"obtain_option_item_param",
                 {{"inventory_index", index}, {"inventory_type", 0}, {"option_id", id}, {"option_slot", slot}}}};
  };
  struct step
  {
    json request;
    const char* result;
    std::uint32_t energy_after;
    std::uint32_t scrap_after;
  };
  // The order matters because the balance carries over: 10 energy and 4 scrap become 5 and 2 after
  // the first step, which leaves too little energy for option 5200002. The remaining steps must
  // not change these numbers.
  const step steps[] = {
    {option(0, 0, 5200001), "NOERR", 5, 2},                 // 5 energy, 2 scrap
    {option(0, 0, 5200001), "ERR_ALREADY_COMPLETED", 5, 2}, // not charged again
    {option(0, 0, 5200002), "ERR_DATABASE", 5, 2},          // 8 energy needed
    {option(0, 8, 5200001), "ERR_INVALIDARG", 5, 2},
    {option(0, 2, 5200001), "ERR_INVALIDARG", 5, 2},        // no option group at slot 2
    {option(0, 0, 5200003), "ERR_INVALIDARG", 5, 2},        // not an option of slot 0
    {option(9, 0, 5200001), "ERR_DATABASE", 5, 2},
  };
  for (const auto& s : steps)
  {
    SCOPED_TRACE(s.request.dump());
    EXPECT_EQ(ask(player, "CMD_CRAFT_OBTAIN_OPTION", s.request).value("result", ""), s.result);
    EXPECT_EQ(inventory(player).energy, s.energy_after);
    EXPECT_EQ(count_of(resources(player), scrap), s.scrap_after);
    // Checked after each step, so a refused request may not take back the option already bought.
    EXPECT_EQ(value(items(player).at(0).option_list[0].obtained), 1);
  }

  // The defaults fit the weapon: recipe 6000002 makes the rifle that lies at position 0. The last
  // requests below each spoil one of perk, recipe and target.
  const auto perk = [](const std::uint32_t id, const std::uint32_t recipe = 6000002, const int target = 0) {
    return json{{"perk_id", id}, {"recipe_id", recipe}, {"target_item", target}};
  };
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(7100001)), (json{{"perk_id", 7100001}, {"result", "NOERR"}}));
  EXPECT_EQ(value(items(player).at(0).perk_list[0].perk_level), 5);
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(7100001)), (json{{"result", "ERR_OVER_CAPACITY"}}));
  EXPECT_EQ(value(items(player).at(0).perk_list[0].perk_level), 5);
  // Perk id 0 is the first empty entry.
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(0)), (json{{"perk_id", 0}, {"result", "NOERR"}}));
  EXPECT_EQ(value(items(player).at(0).perk_list[2].perk_level), 1);
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(7199999)), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(7100001, 1)), (json{{"result", "ERR_NOT_FOUND"}}));
  EXPECT_EQ(ask(player, "CMD_CRAFT_OPEN_PERK", perk(7100001, 6000002, 5)), (json{{"result", "ERR_NOT_FOUND"}}));
}

// A delivery empties the first stack before it touches the second, and takes nothing if both
// together are too small. Food and water changes are signed and stop at 0 and at 4294967295
// instead of wrapping.
TEST_P(craft_commands, delivery_takes_from_two_stacks_and_saturates_the_base)
{
  struct delivery_case
  {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
    json request;
    const char* result;
    std::uint32_t first_after;
    std::uint32_t second_after;
    std::uint32_t food_after;
    std::uint32_t water_after;
  };
  const json two_stacks{{"list_type", 0}, {"inventory_index", 1}, {"inventory_type", 0}, {"inventory_index2", 2},
                        {"inventory_type2", 0}};
  // Starts from both stacks and lets the case's own keys override, so a row shows only what
  // differs.
  const auto with = [&](json extra) {
    auto r = two_stacks;
    r.update(extra);
    return r;
  };
  // In the first row 20 come from the first stack and 10 from the second, leaving 5; food 10 - 25
  // stops at 0. With num 0 and both positions 65535 the stacks are left alone while food and water
  // still move. In the fourth row 70000 - 65535 = 4465 stays in the first stack and the second is
  // not needed.
  const delivery_case cases[] = {
    {"30 from 20 and 15", 20, 15, with({{"num", 30}, {"food", -25}, {"clean_water", 10}}), "NOERR", 0, 5, 0,
     4294967295},
    {"30 from 20 and 5", 20, 5, with({{"num", 30}, {"food", 5}}), "ERR_RESOURCE_SHORTAGE", 20, 5, 10, 4294967290},
    {"nothing taken", 20, 5,
     {{"num", 0}, {"inventory_index", 65535}, {"inventory_index2", 65535}, {"food", 7}, {"clean_water", -3}},
     "NOERR", 20, 5, 17, 4294967287},
    {"65535 of a stack of 70000", 70000, 5, with({{"num", 65535}}), "NOERR", 4465, 5, 10, 4294967290},
    {"the type must match", 20, 15, with({{"num", 1}, {"inventory_type", 1}, {"inventory_type2", 1}}),
     "ERR_RESOURCE_SHORTAGE", 20, 15, 10, 4294967290},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto player = server().player_client();
    // The two stacks hold different resources on purpose: a delivery follows positions, and the
    // separate indexes let count_of tell the stacks apart.
    put_elements(player, "inventory_resource_list",
                 std::vector{stack_at<players::inventory_resource_t>(1, scrap, c.first),
                             stack_at<players::inventory_resource_t>(2, cloth, c.second)});
    auto base = record<players::base_resources_t>(player, "base_resources");
    base.food = 10;
    // Five below the 32-bit maximum, so adding 10 has to hit the upper limit.
    base.clean_water = 4294967290;
    put_record(player, "base_resources", base);

    const auto reply = ask(player, "CMD_CRAFT_DELIVER", c.request);
    if (std::string(c.result) == "NOERR")
    {
      EXPECT_EQ(reply, (json{{"gain_resources", json::array()}, {"gain_stackables", json::array()}, {"result", "NOERR"}}));
    }
    else
    {
      EXPECT_EQ(reply, (json{{"result", c.result}}));
    }
    EXPECT_EQ(count_of(resources(player), scrap), c.first_after);
    EXPECT_EQ(count_of(resources(player), cloth), c.second_after);
    // Read back after errors too: a shortage must leave the base untouched, even where the request
    // also carried food.
    const auto after = record<players::base_resources_t>(player, "base_resources");
    EXPECT_EQ(after.food, c.food_after);
    EXPECT_EQ(after.clean_water, c.water_after);
  }

  // The stackable list.
  auto player = server().player_client();
  put_elements(player, "stackable_item_list", std::vector{stack_at<players::stackable_item_t>(3, gear_parts, 9)});
  // List type 1 addresses the stackable list; the second position 65535 means there is no second
  // stack.
  EXPECT_EQ(ask(player, "CMD_CRAFT_DELIVER",
                {{"list_type", 1}, {"num", 4}, {"inventory_index", 3}, {"inventory_index2", 65535}})
              .value("result", ""),
            "NOERR");
  EXPECT_EQ(count_of(stackables(player), gear_parts), 5u);
}

// Invested energy leaves the player's balance, is added to the chosen class and is counted in the
// play record.
TEST_P(craft_commands, investment_moves_energy_into_a_class)
{
  auto player = server().player_client();
  auto start = inventory(player);
  start.energy = 100;
  // A starting value other than 0 shows that the investment is added, 7 + 100 = 107, and does not
  // replace what is there.
  start.energy_invested[4] = 7;
  // Nonzero bytes make it visible that the request's survival_slot_new is really stored over them.
  start.survival_slot_new[0] = 0xFF;
  start.survival_slot_new[1] = 0xFF;
  put_record(player, "player_inventory", start);

  // Invests the whole balance. The energy in the reply is the amount moved, 100, while the balance
  // afterwards is 0.
  EXPECT_EQ(ask(player, "CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 4}, {"energy", 100}, {"survival_slot_new", "AAA="}}),
            (json{{"energy", 100}, {"result", "NOERR"}}));
  const auto after = inventory(player);
  EXPECT_EQ(after.energy, 0u);
  EXPECT_EQ(after.energy_invested[4], 107u);
  EXPECT_EQ(after.survival_slot_new[0], 0);
  EXPECT_EQ(after.survival_slot_new[1], 0);
  EXPECT_EQ(record<players::player_play_record_t>(player, "player_play_record").values[187], 100u);

  EXPECT_EQ(ask(player, "CMD_CRAFT_INVEST_TO_PLAYER", {{"cls", 0}, {"energy", 1}, {"survival_slot_new", ""}}),
            (json{{"result", "ERR_DATABASE"}}));
  // The refused investment must not be counted either.
  EXPECT_EQ(record<players::player_play_record_t>(player, "player_play_record").values[187], 100u);
}

// Opening takes packs from the addressed stack and answers one entry per pack opened. Draws vary,
// so the test adds up what the reply lists and compares the sums with the stored state.
TEST_P(craft_commands, battle_packs_open_within_the_bounds_and_overflow_to_the_present_box)
{
  auto player = server().player_client();
  const auto pack = [](const std::uint32_t position, const std::uint32_t kind, const std::uint32_t count) {
    players::battle_pack_t p{};
    p.set_inventory_index(position);
    p.set_index(kind);
    p.set_count(count);
    return p;
  };
  // Kind 1 is pack 4000001; kind 99 is no pack of the catalogue.
  put_elements(player, "battle_pack_list",
               std::vector{pack(0, 1, 200), pack(1, 2, 5), pack(2, 99, 3), pack(3, 1, 131071)});
  const auto open = [&](json list) { return ask(player, "CMD_CRAFT_BP_LOTTERY", {{"battle_pack_list", list}}); };
  const auto el = [](const int index, const int num) { return json{{"inventory_index", index}, {"num", num}}; };

  // Starting from an empty list, the number of stored items must equal the number the reply lists
  // as made.
  put_elements(player, "nonstackable_item_list", std::vector<players::nonstackable_item_t>{});
  // Taken before opening, because the drawn energy is added to whatever the player already has.
  const auto energy_before = inventory(player).energy;
  // 128 is the largest num an element may carry; the 200 packs go down to 72.
  const auto opened = open({el(0, 128)});
  ASSERT_EQ(opened.at("battle_pack_lottery_list").size(), 128u) << opened;
  std::uint64_t energy = 0;
  std::size_t made = 0;
  for (const auto& entry : opened.at("battle_pack_lottery_list"))
  {
    EXPECT_EQ(entry.at("battle_pack_id"), 4000001);
    EXPECT_EQ(entry.at("expire_date"), 0);
    energy += entry.at("energy").get<std::uint64_t>();
    made += entry.at("nonstackable_list").size();
  }
  EXPECT_EQ(inventory(player).energy, energy_before + energy);
  EXPECT_EQ(items(player).size(), made);
  EXPECT_EQ(packs(player).at(0).count(), 72u);

  struct skip_case
  {
    const char* name;
    json list;
    std::size_t answered;
    std::uint32_t counts[4];
  };
  // One player runs through all rows, so the counts accumulate. Of 5 packs the first element takes
  // 3, and the second is skipped whole with 2 left. In the last row 8 x 128 = 1024 packs are
  // opened, the ninth element gets none, and 131071 - 1024 = 130047 remain.
  const skip_case cases[] = {
    {"num 129", {el(0, 129)}, 0, {72, 5, 3, 131071}},
    {"num 0", {el(0, 0)}, 0, {72, 5, 3, 131071}},
    {"too few packs left for the second", {el(1, 3), el(1, 3)}, 3, {72, 2, 3, 131071}},
    {"a kind the catalogue lacks keeps its packs", {el(2, 1)}, 0, {72, 2, 3, 131071}},
    {"bad elements are skipped", {5, el(0, -1), json{{"inventory_index", 0}, {"num", 1}, {"inventory_type", 1}}},
     0, {72, 2, 3, 131071}},
    {"at most 1024 packs a request", json(std::vector<json>(9, el(3, 128))), 1024, {72, 2, 3, 130047}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto reply = open(c.list);
    // Elements that cannot be served are skipped one by one; the request itself still succeeds.
    EXPECT_EQ(reply.value("result", ""), "NOERR");
    // When nothing was opened the list is null and not an empty array.
    if (c.answered == 0)
    {
      EXPECT_TRUE(reply.at("battle_pack_lottery_list").is_null()) << reply;
    }
    else
    {
      EXPECT_EQ(reply.at("battle_pack_lottery_list").size(), c.answered);
    }
    const auto stored = packs(player);
    // Stops here if the list changed length, since the loop indexes four stacks.
    ASSERT_EQ(stored.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
      EXPECT_EQ(stored[i].count(), c.counts[i]) << i;
    }
  }

  // With a full nonstackable list, drawn recipes go to the present box, 14 days ahead.
  auto full_player = server().player_client();
  std::vector<players::nonstackable_item_t> full;
  for (std::uint16_t i = 0; i < 1024; ++i)
  {
    full.push_back(item_at(i, goggles));
  }
  put_elements(full_player, "nonstackable_item_list", full);
  put_elements(full_player, "battle_pack_list", std::vector{pack(0, 2, 60)});
  const auto reply = ask(full_player, "CMD_CRAFT_BP_LOTTERY", {{"battle_pack_list", {el(0, 60)}}});
  ASSERT_EQ(reply.at("battle_pack_lottery_list").size(), 60u) << reply;
  std::size_t boxed = 0;
  // Read after the reply has arrived, so it can be later than the server's own time; the
  // comparison below therefore allows 120 seconds.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  for (const auto& entry : reply.at("battle_pack_lottery_list"))
  {
    EXPECT_EQ(entry.at("battle_pack_id"), 4000002);
    EXPECT_TRUE(entry.at("nonstackable_list").empty());
    // A draw that put nothing in the present box has an empty present_list, so category and expiry
    // are checked only for boxed ones.
    if (!entry.at("present_list").empty())
    {
      ++boxed;
      EXPECT_EQ(entry.at("present_list").at(0).at("category"), 2);
      EXPECT_NEAR(entry.at("expire_date").get<double>(), static_cast<double>(now + 14 * 86400), 120.0);
    }
  }
  // Also makes sure the checks inside the loop ran at least once.
  EXPECT_GT(boxed, 0u); // 60 draws of a pool with two recipes in seven
  // Each boxed draw must have its own row, kept under the user id and not the player id. The
  // column comes back as strings, hence to_string.
  EXPECT_EQ(server().column("SELECT count(*) FROM present_box_entries WHERE f_user_id = ?", full_player.user_id()),
            std::vector<std::string>{std::to_string(boxed)});
  // The full list neither grows nor loses an item to make room.
  EXPECT_EQ(items(full_player).size(), 1024u);

  // An empty array is a valid request that opens nothing, whereas an object in its place is
  // refused with ERR_INVALIDARG.
  EXPECT_EQ(ask(full_player, "CMD_CRAFT_BP_LOTTERY", {{"battle_pack_list", json::array()}}),
            (json{{"battle_pack_lottery_list", nullptr}, {"result", "NOERR"}}));
}

// Each table arrives as a string that itself contains JSON, so it has to be parsed a second time
// after the reply.
TEST_P(craft_commands, the_craft_parameters_are_the_five_tables_as_text)
{
  auto player = server().player_client();
  const auto first = ask(player, "CMD_GET_CRAFT_PARAM");
  for (const char* key : {"crew_param", "damage_param", "equip_param", "sbm_param", "weapon_param"})
  {
    SCOPED_TRACE(key);
    // Ends the test before get<std::string> would throw on a value that is not a string.
    ASSERT_TRUE(first.at(key).is_string());
    EXPECT_TRUE(json::parse(first.at(key).get<std::string>()).is_object());
  }
  EXPECT_TRUE(json::parse(first.at("sbm_param").get<std::string>()).contains("recipe"));
  // Asking again must give an identical reply.
  EXPECT_EQ(ask(player, "CMD_GET_CRAFT_PARAM"), first);
  // A client without a player has no session, and even this read-only request needs one.
  auto anonymous = server().client();
  EXPECT_EQ(ask(anonymous, "CMD_GET_CRAFT_PARAM"), (json{{"result", "ERR_INVALID_SESSION"}}));
}

// TEST_P bodies run only when their suite is instantiated with parameters, so the name given here
// has to match the fixture.
QBX_SERVER_TEST_SUITE(craft_commands);
