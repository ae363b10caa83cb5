/*
 * Sends base commands to a running server and compares the reply, what later load commands return
 * and the bytes stored in the database. The suite's server runs with an extended catalogue, so
 * that prices, refunds and supply values are known numbers. Helpers write a player's records
 * straight into the table before a test and read them back after a request, without going through
 * the commands. Within a test the steps build on each other: the expected stock or counters of one
 * step are the start of the next, so a step can't be moved or dropped without recomputing those
 * after it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "support/source_files.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

// The base commands through the binary: base resources, the building grid, the avatar and the music lists.
namespace
{
  using json = nlohmann::json;
  using test_e2e::stack;
  using test_e2e::value_at;
  using test_e2e::without_msgid;

  constexpr std::uint32_t canned_food = 10;  // production index: base_food 30, base_c_water 4000000000
  constexpr std::uint32_t ration = 3;        // production index: base_food 3
  constexpr std::uint32_t workbench = 4;     // centre building, recipe price 25 and 6 scrap metal
  constexpr std::uint32_t barricade = 5;     // edge building, recipe price 100 and 7 scrap metal
  constexpr std::uint32_t scrap_metal = 2;   // resource index

  // The built-in catalogue with a canned food production and a recipe for the barricade.
  std::string base_catalogue()
  {
    // Starts from the shipped catalogue and only appends, so the entries it already has, such as
    // the workbench and its recipe, stay available to the tests.
    auto catalogue = json::parse(test::source_file("resources/data/parameter/KwtSbmParameters.json"));
    // The huge base_c_water is there for the saturation check: two cans already pass 32 bits.
    // base_food 30 gives the food counts expected below.
    catalogue["production"].push_back({{"id", 2000010},
                                       {"index", canned_food},
                                       {"id_str", "ITM_CANNED_FOOD"},
                                       {"type", 3000003},
                                       {"life", 0},
                                       {"only_flag", false},
                                       {"countable", true},
                                       {"base_c_water", 4000000000u},
                                       {"base_food", 30},
                                       {"base_medicine", 1}});
    // Price 100 and 7 scrap metal are more energy than the refusal test gives its player, and odd
    // enough to show how a refund of half is rounded. The cost list has six places, the unused
    // ones with id 0.
    catalogue["recipe"].push_back({{"id", 6000009},
                                   {"index", 9},
                                   {"junk", false},
                                   {"production", 2000005},
                                   {"price", 100},
                                   {"count", 1},
                                   {"dev_level", 0},
                                   {"potentialId", 0},
                                   {"cost", json::parse(R"([{"id": 1000001, "type": 3766858983, "count": 7},
                                     {"id": 0, "count": 0}, {"id": 0, "count": 0}, {"id": 0, "count": 0},
                                     {"id": 0, "count": 0}, {"id": 0, "count": 0}])")},
                                   {"leftover", json::parse(R"([{"id": 0, "count": 0}])")}});
    return catalogue.dump();
  }

  // The whole expected reply once its msgid is removed. Comparing against it also fails when a
  // reply carries an extra key.
  json result(const char* name)
  {
    return {{"result", name}};
  }

  // The summed count of the stacks of one catalogue index.
  std::uint32_t stacked(const std::string& list, const std::uint32_t index)
  {
    std::uint32_t total = 0;
    // Walks whole 8-byte stacks; an empty list gives 0, and a tail shorter than a stack is not
    // read.
    for (std::size_t at = 0; at + 8 <= list.size(); at += 8)
    {
      // The second word of a stack packs the index into its low 15 bits and the count above them.
      // 20 scrap metal is (20 << 15) | 2 = 655362, where the mask gives 2 and the shift 20.
      const auto word = value_at<std::uint32_t>(list, at + 4);
      if ((word & 0x7fff) == index)
      {
        total += word >> 15;
      }
    }
    return total;
  }

  // Gives the tests direct access to the stored records of a player. Reads go to the database
  // rather than through a load command, so they show what was really written.
  class base_commands : public test_e2e::server_suite<base_commands>
  {
  public:
    // Puts the extended catalogue in the place of the parameter file for this suite's server.
    static test_e2e::server_setup setup()
    {
      return {.files = {{"resources/data/parameter/KwtSbmParameters.json", base_catalogue()}}};
    }

  protected:
    void store(const char* column, const test_game::client& player, const std::string& bytes)
    {
      // The column name is joined into the statement, as a placeholder can bind only a value; the
      // names come from the tests themselves.
      server().exec(std::string("UPDATE players SET ") + column + " = ? WHERE player_id = ?",
                    database::blob_view(bytes), player.player_id());
    }

    // The player's energy and scrap metal, and the stock that pays for buildings.
    void seed_stock(const test_game::client& player, const std::uint32_t energy, const std::uint32_t scrap)
    {
      // All other bytes of the inventory are zero; the energy is its first word, which is where
      // stock reads it again.
      std::string inventory(421, '\0');
      std::memcpy(inventory.data(), &energy, 4);
      store("player_inventory", player, inventory);
      // Replaces the whole resource list, so afterwards the player holds scrap metal and no other
      // resource in it.
      store("inventory_resource_list", player, stack(0, scrap_metal, scrap));
    }

    // Energy first, scrap metal second, as the expected pairs below are written. The scrap metal
    // is summed over its stacks, so it does not matter how the server splits them.
    std::pair<std::uint32_t, std::uint32_t> stock(const test_game::client& player)
    {
      return {value_at<std::uint32_t>(server().player_column("player_inventory", player), 0),
              stacked(server().player_column("inventory_resource_list", player), scrap_metal)};
    }

    // Inserts a crew member without any command and returns its new id. Columns that are not named
    // take their defaults, so a test that needs a certain life has to set it.
    std::uint64_t seed_member(const test_game::client& player, const std::uint32_t group = 1)
    {
      return server()
        .exec("INSERT INTO crew_members (f_player_id, current_group, creation_date) VALUES (?, ?, ?)",
              player.player_id(), group, utils::clock::now())
        .last_insert_id;
    }

    // The ids come back as text in ascending order, which is the order of creation in the test, so
    // they can be compared with a plain list.
    std::vector<std::string> members(const test_game::client& player)
    {
      return server().column("SELECT member_id FROM crew_members WHERE f_player_id = ? ORDER BY member_id",
                             player.player_id());
    }
  };

  // The slot of a loaded "cell_info" group at a cell, or null.
  json slot_in(const json& loaded, const char* group, const std::uint32_t row, const std::uint32_t column)
  {
    // A group that is null has nothing to iterate, so it gives null like a group without the cell.
    for (const auto& entry : loaded["cell_info"][group])
    {
      if (entry["row"] == row && entry["column"] == column)
      {
        return entry;
      }
    }
    return nullptr;
  }
}

// ---- base resources ----

TEST_P(base_commands, resource_requests_saturate_refuse_shortages_and_bad_amounts_and_keep_what_they_refuse)
{
  auto player = server().player_client();
  // The steps run in this order on one player, and the four numbers are the counters after the
  // step. A refused step therefore repeats the numbers of the step before it. The second step adds
  // 10 to 4294967290, which stops at 4294967295 instead of wrapping to 4, while food goes from 10
  // to 15. A fraction is refused, but 5.0 counts as the whole number 5.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
    std::uint32_t clean_water, dirty_water, food, party_item_id; // the stored counters afterwards
  } steps[] = {
    {"CMD_BASE_RESOURCE_UPDATE", {{"base_resource", {{{"clean_water", 4294967290u}, {"food", 10}}}}}, "NOERR",
     4294967290u, 0, 10, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"clean_water", 10}, {"food", 5}, {"party_item_id", 7}}}},
     "NOERR", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", json::object(), "ERR_INVALIDARG", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", -1}}}}, "ERR_INVALIDARG", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", 1.5}}}}, "ERR_INVALIDARG", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", "1"}}}}, "ERR_INVALIDARG", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", 4294967296u}}}}, "ERR_INVALIDARG", 4294967295u, 0,
     15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", json::array()}}, "ERR_INVALIDARG", 4294967295u, 0, 15, 0},
    {"CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", 5.0}}}}, "NOERR", 4294967295u, 0, 20, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"base_resource", {{{"clean_water", 3}, {"food", 10}}}}}, "NOERR", 3, 0, 10, 0},
    // One counter short: nothing is taken, also not from the others.
    {"CMD_BASE_RESOURCE_CONSUME", {{"base_resource", {{"clean_water", 10}, {"food", 5}}}},
     "ERR_RESOURCE_SHORTAGE", 3, 0, 10, 0},
    {"CMD_BASE_RESOURCE_CONSUME", {{"base_resource", {{"food", -5}}}}, "ERR_INVALIDARG", 3, 0, 10, 0},
    {"CMD_BASE_RESOURCE_CONSUME", {{"base_resource", {{"clean_water", 3}, {"food", 5}, {"bad_status_1_risk", 9}}}},
     "NOERR", 0, 0, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"base_resource", {{{"clean_water", 5}, {"dirty_water", 2}, {"food", 5}}}}},
     "NOERR", 5, 2, 5, 0},
    {"CMD_BASE_RESOURCE_DRAW_WATER", {{"clean_water", 5}}, "NOERR", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_DRAW_WATER", {{"clean_water", 0}, {"dirty_water", 3}}, "ERR_RESOURCE_SHORTAGE", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_DRAW_WATER", {{"dirty_water", -1}}, "ERR_INVALIDARG", 0, 2, 5, 0},
    // Update: an empty list applies nothing and stores the record as it was; a part of the wrong shape or with a
    // number that does not fit is refused whole.
    {"CMD_BASE_RESOURCE_UPDATE", {{"base_resource", json::array()}}, "NOERR", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"base_resource", {5}}}, "ERR_INVALIDARG", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE",
     {{"base_resource_count", {{{"c00", 1}}}}, {"base_resource", {{{"food", -1}}}}}, "ERR_INVALIDARG", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"animal_list", {{{"animal_kind", 1}}}}}, "ERR_INVALIDARG", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"farming_update_list", {1}}}, "ERR_INVALIDARG", 0, 2, 5, 0},
    {"CMD_BASE_RESOURCE_UPDATE", {{"crew_update_list", {{{"unique_id", 999999999}, {"life", 5}}}}}, "NOERR", 0, 2,
     5, 0},
  };
  // The counters are loaded after each request, also after a refused one, so a partly applied
  // request shows up at the step that caused it.
  for (const auto& step : steps)
  {
    const auto reply = player.send(step.msgid, step.fields);
    EXPECT_EQ(without_msgid(reply), result(step.result)) << step.msgid << " " << step.fields;
    const auto loaded = player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"];
    EXPECT_EQ(loaded["clean_water"], step.clean_water) << step.msgid << " " << step.fields;
    EXPECT_EQ(loaded["dirty_water"], step.dirty_water) << step.msgid << " " << step.fields;
    EXPECT_EQ(loaded["food"], step.food) << step.msgid << " " << step.fields;
    // Stays 0 throughout, although the first income request carries a party_item_id of 7.
    EXPECT_EQ(loaded["party_item_id"], step.party_item_id) << step.msgid << " " << step.fields;
  }

  const auto loaded = player.send("CMD_BASE_RESOURCE_LOAD");
  EXPECT_EQ(loaded["result"], "NOERR");
  EXPECT_EQ(loaded["animal_list"].size(), 57u);
  // One refused update carried c00 = 1 beside a bad food value. The count is still 0, so the good
  // part of that request was not stored either.
  EXPECT_EQ(loaded["base_resource_count"]["c00"], 0);
}

TEST_P(base_commands, provide_turns_stacks_into_supplies_and_stores_nothing_when_one_entry_fails)
{
  auto player = server().player_client();
  // Two stacks share position 3 and differ only in their inventory type, 0 and 1, so a request has
  // to match both values to find the right one.
  const auto items = stack(3, canned_food, 5) + stack(3, canned_food, 4, 1) + stack(4, ration, 10) +
                     stack(6, 30, 2);
  store("stackable_item_list", player, items);
  // Names a stack by position and inventory type, and says how many of its items to hand over.
  const auto entry = [](const std::uint32_t position, const std::uint32_t type, const std::uint32_t num) {
    return json{{"inventory_index", position}, {"inventory_type", type}, {"num", num}};
  };

  // Two cans at 30 food each give 60, and the type 0 stack at position 3 goes from 5 to 3; the
  // type 1 stack beside it keeps its 4.
  EXPECT_EQ(without_msgid(player.send("CMD_BASE_RESOURCE_PROVIDE", {{"food", {entry(3, 0, 2)}}})), result("NOERR"));
  const auto after_food = stack(3, canned_food, 3) + stack(3, canned_food, 4, 1) + stack(4, ration, 10) +
                          stack(6, 30, 2);
  EXPECT_EQ(server().player_column("stackable_item_list", player), after_food);
  EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"]["food"], 60);

  // Type 2 at position 3 and position 9 do not exist. In the third case one can of the first list
  // is available, but the second list wants 5 of a stack of 4. A count of 70000 is refused as an
  // argument, not as a shortage.
  const struct
  {
    json fields;
    const char* result;
  } refused[] = {
    {{{"food", {entry(3, 2, 1)}}}, "ERR_NOT_FOUND"},
    {{{"food", {entry(9, 0, 1)}}}, "ERR_NOT_FOUND"},
    // The first list alone would succeed; the second fails, so neither is stored.
    {{{"food", {entry(3, 0, 1)}}, {"medical_supplies", {entry(3, 1, 5)}}}, "ERR_RESOURCE_SHORTAGE"},
    {{{"dirty_water", {entry(4, 0, 1)}}, {"clean_water", {entry(6, 0, 1)}}}, "ERR_DATABASE"},
    {{{"food", {entry(3, 0, 70000)}}}, "ERR_INVALIDARG"},
    {{{"food", {{{"inventory_index", -3}}}}}, "ERR_INVALIDARG"},
    {{{"food", {7}}}, "ERR_INVALIDARG"},
  };
  // Both sides of the exchange are checked, since a request that fails late could have taken the
  // items or added the supplies already.
  for (const auto& c : refused)
  {
    EXPECT_EQ(without_msgid(player.send("CMD_BASE_RESOURCE_PROVIDE", c.fields)), result(c.result)) << c.fields;
    EXPECT_EQ(server().player_column("stackable_item_list", player), after_food) << c.fields;
    EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"]["food"], 60) << c.fields;
  }

  // 2 x 4000000000 does not wrap: the counter saturates. A key that holds no list is skipped.
  EXPECT_EQ(without_msgid(player.send("CMD_BASE_RESOURCE_PROVIDE",
                                      {{"dirty_water", {entry(3, 1, 2)}}, {"food", "x"}, {"clean_water", {entry(4, 0, 10)}}})),
            result("NOERR"));
  // Two cans are worth 8000000000 water, which would wrap to 3705032704. The ten rations bring 50
  // clean water, 5 each.
  const auto loaded = player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"];
  EXPECT_EQ(loaded["dirty_water"], 4294967295u);
  EXPECT_EQ(loaded["clean_water"], 50);
  // The emptied ration stack is no longer stored.
  EXPECT_EQ(server().player_column("stackable_item_list", player),
            stack(3, canned_food, 3) + stack(3, canned_food, 2, 1) + stack(6, 30, 2));
}

TEST_P(base_commands, update_applies_crew_status_and_deaths_and_farms_and_a_dead_member_leaves_its_team)
{
  // The second player exists to own a crew member that the first player's request names but must
  // not reach.
  auto player = server().player_client();
  auto other = server().player_client();
  // The members differ in how the request names them: by an integer, by a real, as text, or not as
  // the player's own. They are created in ascending id order, on which the comparison of the
  // remaining ids relies.
  const auto kept = seed_member(player);
  const auto died = seed_member(player);
  const auto deployed = seed_member(player, 7);
  const auto named_by_text = seed_member(player);
  const auto theirs = seed_member(other);
  const auto team = server().column("SELECT team_id FROM deployment_teams WHERE f_player_id = ?", player.player_id());
  // The player already has one team without the test creating it; its id is needed for the next
  // statement.
  ASSERT_EQ(team.size(), 1u);
  // Puts the member into the team directly, so that its death has a reference to clear.
  server().exec("UPDATE deployment_teams SET crew_id_01 = ? WHERE team_id = ?", deployed, std::stoull(team.front()));

  // One request with a valid and an invalid entry in most lists. Unlike a malformed part, an entry
  // that names nobody of this player, or a farm at row 40, is passed over and the rest is still
  // applied.
  const auto reply = player.send(
    "CMD_BASE_RESOURCE_UPDATE",
    {{"crew_update_list",
      {{{"unique_id", kept}, {"life", 55}},
       {{"unique_id", theirs}, {"life", 55}},
       // A crew object's integers are JSON integers: a real names no member here.
       {{"unique_id", static_cast<double>(named_by_text)}, {"life", 55}}}},
     {"crew_died_list", {died, static_cast<double>(deployed), std::to_string(named_by_text), theirs, nullptr}},
     {"farming_update_list", {{{"row", 2}, {"column", 3}, {"animal00", 4}}, {{"row", 40}, {"animal00", 1}}}},
     {"base_resource_count", {{{"c01", 8}}}},
     {"animal_list", {{{{"animal_kind", 5}, {"num", 6}}}}}});
  EXPECT_EQ(without_msgid(reply), result("NOERR"));

  // The death list takes the integer and also the real that names the deployed member, but not the
  // id given as text, so that member survives.
  EXPECT_EQ(members(player), (std::vector<std::string>{std::to_string(kept), std::to_string(named_by_text)}));
  EXPECT_EQ(members(other), std::vector<std::string>{std::to_string(theirs)});
  EXPECT_EQ(server().column("SELECT life FROM crew_members WHERE member_id = ?", kept), std::vector<std::string>{"55"});
  // Owned by the other player, so the life of 55 sent for it must not arrive.
  EXPECT_NE(server().column("SELECT life FROM crew_members WHERE member_id = ?", theirs),
            std::vector<std::string>{"55"});
  // The same member was named by a real in the crew list. There a real is not accepted, although
  // the death list does accept one.
  EXPECT_NE(server().column("SELECT life FROM crew_members WHERE member_id = ?", named_by_text),
            std::vector<std::string>{"55"});
  // The team row stays and only its crew place is emptied, which reads back as empty text.
  EXPECT_EQ(server().column("SELECT crew_id_01 FROM deployment_teams WHERE f_player_id = ?", player.player_id()),
            std::vector<std::string>{""});

  const auto loaded = player.send("CMD_BASE_RESOURCE_LOAD");
  EXPECT_EQ(loaded["base_resource_count"]["c01"], 8);
  // The animals are stored at the position of their kind, so kind 5 is found at index 5.
  EXPECT_EQ(loaded["animal_list"][5]["num"], 6);
  const auto farms = player.send("CMD_BUILDING_LOAD")["farming_info"];
  // Only the farm at row 2 was stored. The size is asserted first because the next lines index the
  // list.
  ASSERT_EQ(farms.size(), 1u) << farms;
  EXPECT_EQ(farms[0]["row"], 2);
  EXPECT_EQ(farms[0]["column"], 3);
  EXPECT_EQ(farms[0]["animal00"], 4);
}

// ---- avatar, gestures, music lists ----

TEST_P(base_commands, avatar_gesture_and_music_list_requests)
{
  auto player = server().player_client();
  // The loaded avatar is the base for the save: an object with only a few keys is refused, as a
  // case below shows.
  auto avatar = player.send("CMD_AVATAR_LOAD")["avatar"];
  ASSERT_TRUE(avatar.is_object()) << avatar;
  avatar["race"] = 2;
  // The name travels as base64 of a fixed field: 4 letters and 60 zero bytes, 64 in all.
  avatar["avatar_name"] = utils::cryptography::base64::encode(std::string("Rook") + std::string(60, '\0'));

  // A list whose first value is chosen and whose other values are their own positions, 1 to 15. A
  // shifted or swapped list is thereby visible in the stored bytes.
  const auto sixteen = [](json first) {
    json list = json::array({std::move(first)});
    for (int i = 1; i < 16; ++i)
    {
      list.push_back(i);
    }
    return list;
  };
  // The two communication lists are always good, starting with 1 and 2, so a refusal can only come
  // from the gesture list.
  const auto slots = [&](json gesture) {
    return json{{"communication_gesture_slot",
                 {{"communication_slot", sixteen(1)}, {"communication_type", sixteen(2)}, {"gesture_slot", gesture}}}};
  };
  json fifteen = sixteen(3);
  // Removes the last element, which leaves the list one short of its required length.
  fifteen.erase(15);

  // Text in a slot is accepted, while a number that does not fit a byte, such as 300, is refused.
  // For the music list the order matters: the list is saved first without a setting, then the
  // setting without a list, and the stored bytes are checked for both.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } cases[] = {
    {"CMD_AVATAR_SAVE", {{"avatar", avatar}}, "NOERR"},
    {"CMD_AVATAR_SAVE", {{"avatar", json::array()}}, "ERR_INVALIDARG"},
    {"CMD_AVATAR_SAVE", {{"avatar", {{"race", 2}}}}, "ERR_INVALIDARG"},
    {"CMD_AVATAR_SAVE", json::object(), "ERR_INVALIDARG"},
    {"CMD_COMMUNICATION_GESTURE_SLOT_SAVE", slots(sixteen("x")), "NOERR"},
    {"CMD_COMMUNICATION_GESTURE_SLOT_SAVE", slots(fifteen), "ERR_INVALIDARG"},
    {"CMD_COMMUNICATION_GESTURE_SLOT_SAVE", slots(sixteen(300)), "ERR_INVALIDARG"},
    {"CMD_COMMUNICATION_GESTURE_SLOT_SAVE", {{"communication_gesture_slot", json::array()}}, "ERR_INVALIDARG"},
    {"CMD_BGM_MY_LIST_SAVE", {{"list_infos", {{{"index", 1}, {"name", "road"}, {"cassette_ids", {3, 4}}}}}},
     "NOERR"},
    {"CMD_BGM_MY_LIST_SAVE", {{"setting", 2}}, "NOERR"},
    {"CMD_BGM_MY_LIST_SAVE", {{"setting", 256}}, "ERR_INVALIDARG"},
    {"CMD_BGM_MY_LIST_SAVE", {{"setting", "1"}}, "ERR_INVALIDARG"},
    {"CMD_BGM_MY_LIST_SAVE", {{"list_infos", json::object()}}, "ERR_INVALIDARG"},
    {"CMD_CHARACTER_SET_NAME", {{"name", 5}}, "NOERR"},
    {"CMD_CHARACTER_SET_CLASS", json::object(), "NOERR"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)), result(c.result)) << c.msgid << " " << c.fields;
  }

  // A later request sees the saved avatar whole.
  EXPECT_EQ(player.send("CMD_AVATAR_LOAD")["avatar"], avatar);
  // The accepted slots: a value that is not a number stores 0.
  const auto gestures =
    utils::cryptography::base64::decode(server().player_column("communication_gesture_info", player));
  // Three lists of 16 bytes one after the other: communication slots from 0, types from 16 and
  // gestures from 32.
  ASSERT_EQ(gestures.size(), 48u);
  EXPECT_EQ(gestures[0], 1);
  EXPECT_EQ(gestures[16], 2);
  // The text "x" was stored as 0, and the value after it kept its place.
  EXPECT_EQ(gestures[32], 0);
  EXPECT_EQ(gestures[33], 1);
  // The setting changed and the list saved before it stayed.
  const auto inventory =
    server().column("SELECT user_inventory FROM users WHERE user_id = ?", player.user_id());
  ASSERT_EQ(inventory.size(), 1u);
  // Guards the fixed offsets used below, which hold only for a record of this length.
  ASSERT_EQ(inventory.front().size(), 2345u);
  EXPECT_EQ(inventory.front()[2064], 2);
  // The lists follow the setting byte at 2064 and take 56 bytes each, so the list with index 1
  // starts at 2121.
  const std::size_t list_1 = 2065 + 56;
  // The length is given because the expected text contains a zero byte, at which a plain literal
  // would end. Cassettes 3 and 4 take one byte each, and the zero after them marks an unused
  // place.
  EXPECT_EQ(inventory.front().substr(list_1, 3), std::string("\x03\x04\x00", 3));
  // The name starts 32 bytes into the list, here at 2153, and is followed by a zero byte.
  EXPECT_EQ(inventory.front().substr(list_1 + 32, 5), std::string("road\0", 5));

  // Without a session the accepted commands still answer; the avatar needs a player.
  auto anonymous = server().client();
  EXPECT_EQ(without_msgid(anonymous.send("CMD_CHEAT_SEND", {{"cheat", 1}})), result("NOERR"));
  EXPECT_EQ(without_msgid(anonymous.send("CMD_AVATAR_LOAD")), result("ERR_INVALID_SESSION"));
  // This client logs in but has no player behind it, a state between the anonymous client and the
  // full one.
  auto no_player = server().client();
  const auto ticket = test_tickets::make_ticket(76561198900000000ull + player.user_id(), nullptr);
  // The length passed is that of the raw ticket, not of its base64 text.
  ASSERT_TRUE(no_player.login(utils::cryptography::base64::encode(ticket), ticket.size()));
  EXPECT_EQ(without_msgid(no_player.send("CMD_AVATAR_LOAD")), result("ERR_PLAYER_NOTFOUND"));
  // The same client gets a different error for saving than for loading.
  EXPECT_EQ(without_msgid(no_player.send("CMD_AVATAR_SAVE", {{"avatar", avatar}})), result("ERR_INVALID_SESSION"));
}

// ---- buildings ----

TEST_P(base_commands, building_requests_that_are_refused_change_nothing)
{
  auto player = server().player_client();
  // Enough for one workbench (25 energy, 6 scrap metal), but not for two (50 energy) and not for a
  // barricade (100 energy). The shortage cases depend on this.
  seed_stock(player, 30, 20);
  const auto grid = server().player_column("building_info_afghan", player);
  // Makes sure that a real grid is stored; comparing two empty strings after each case would prove
  // nothing.
  ASSERT_EQ(grid.size(), 52224u);
  const json centre = {{"row", 3}, {"column", 4}, {"life", 600}, {"production_id", workbench}};
  const auto coordinate = [](const std::uint32_t row, const std::uint32_t column) {
    return json{{"row", row}, {"column", column}};
  };
  // Builds a complete move request, so that a case can spoil one coordinate or edge kind while all
  // other keys stay valid.
  const auto relocate = [&](const json& from, const std::uint32_t from_kind, const json& to, const std::uint32_t to_kind) {
    return json{{"departure_coordinate", from},
                {"departure_edge_type", from_kind},
                {"destination_coordinate", to},
                {"destination_edge_type", to_kind},
                {"destination_rotation", 1}};
  };
  // The life is taken as json so that a case can send it as text.
  const auto life = [](const std::uint32_t row, const std::uint32_t column, const json current) {
    return json{{"row", row}, {"column", column}, {"current_life", current}};
  };

  // The large production number is chosen with care: 25 x 171798692 is 4294967300, which in 32
  // bits would wrap to 4, a price this player could pay. Likewise column 46 in row 15 has to be
  // refused by itself, because counted row by row over 32 columns it would land on row 16, column
  // 14.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } cases[] = {
    {"CMD_BUILDING_CREATE", {{"production_id", workbench}, {"production_num", 1}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE", {{"production_id", workbench}, {"cell_info", json::array()}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE", {{"production_id", ration}, {"cell_info", json::object()}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE", {{"production_id", 99}, {"cell_info", json::object()}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE", {{"production_id", -4}, {"cell_info", json::object()}}, "ERR_INVALIDARG"},
    // 25 x 171798692 passes 32 bits: refused, not wrapped to a small price.
    {"CMD_BUILDING_CREATE", {{"production_id", workbench}, {"production_num", 171798692}, {"cell_info", json::object()}},
     "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE", {{"production_id", workbench}, {"cell_info", {{"center_info", {1}}}}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_CREATE",
     {{"production_id", workbench}, {"production_num", 2}, {"cell_info", {{"center_info", {centre}}}}},
     "ERR_BUILDING_MATERIAL_SHORTAGE"},
    {"CMD_BUILDING_CREATE", {{"production_id", barricade}, {"production_num", 1}, {"cell_info", json::object()}},
     "ERR_BUILDING_MATERIAL_SHORTAGE"},
    {"CMD_BUILDING_DAMAGE", {{"cell_info", json::array()}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_DAMAGE", {{"cell_info", {{"left_edge_info", {"x"}}}}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_MINING_MACHINE_REPAIR", {{"option", 1}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_MINING_MACHINE_REPAIR", {{"option", -1}, {"damage_rate", 50}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(32, 0), 0, coordinate(1, 1), 0), "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(15, 15), 0, coordinate(1, 32), 0), "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(15, 15), 3, coordinate(1, 1), 0), "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate({{"row", 15}}, 0, coordinate(1, 1), 0), "ERR_INVALIDARG"},
    // From an empty slot; onto an occupied one; a centre building onto an edge; turning an empty slot.
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(1, 1), 0, coordinate(2, 2), 0), "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(15, 15), 0, coordinate(15, 17), 0), "ERR_INVALIDARG"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(15, 15), 0, coordinate(20, 21), 1), "ERR_DATABASE"},
    {"CMD_BUILDING_RELOCATE", relocate(coordinate(1, 1), 0, coordinate(1, 1), 0), "ERR_DATABASE"},
    // The second list is bad: the first list's change is not kept.
    {"CMD_BUILDING_REMOVE",
     {{"center_life_list", {life(15, 15, 0)}}, {"upper_life_list", {life(15, 15, 0)}}}, "ERR_DATABASE"},
    {"CMD_BUILDING_REMOVE", {{"center_life_list", {life(15, 15, "0")}}}, "ERR_DATABASE"},
    {"CMD_BUILDING_REMOVE", {{"left_life_list", {life(15, 46, 0)}}}, "ERR_DATABASE"},
    {"CMD_BUILDING_REMOVE", {{"base_resource", {7}}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_REPAIR", {{"current_life", life(15, 15, 100)}, {"edge_type", 0}}, "ERR_INVALIDARG"},
    {"CMD_BUILDING_REPAIR", {{"current_life", life(15, 15, 100)}, {"edge_type", 3}, {"production_id", workbench}},
     "ERR_INVALIDARG"},
    {"CMD_BUILDING_REPAIR", {{"current_life", life(32, 15, 100)}, {"edge_type", 0}, {"production_id", workbench}},
     "ERR_INVALIDARG"},
    {"CMD_BUILDING_REPAIR", {{"current_life", life(15, 15, 100)}, {"edge_type", 0}, {"production_id", barricade}},
     "ERR_DATABASE"},
    {"CMD_BUILDING_REPAIR", {{"current_life", life(1, 1, 100)}, {"edge_type", 0}, {"production_id", 0}},
     "ERR_DATABASE"},
    // The barricades have a recipe whose 100 energy the player lacks; the list reports that as ERR_DATABASE.
    {"CMD_BUILDING_REPAIR", {{"current_life", life(14, 15, 0)}, {"edge_type", 1}, {"production_id", barricade}},
     "ERR_BUILDING_MATERIAL_SHORTAGE"},
    {"CMD_BUILDING_REPAIR_LIST", {{"center_life_list", {life(15, 15, 0)}}, {"upper_life_list", {life(14, 15, 0)}}},
     "ERR_DATABASE"},
  };
  for (const auto& c : cases)
  {
    auto r = player.send(c.msgid, c.fields);
    // Stops with the server's output when there is no usable reply, for instance because the
    // server went down during the request.
    ASSERT_TRUE(r.is_object()) << c.msgid << c.fields << server().output();
    EXPECT_EQ(without_msgid(r), result(c.result)) << c.msgid << " " << c.fields;
    // Compared byte by byte after each case, so the next one starts from the same grid and an
    // earlier failure is not blamed on it.
    EXPECT_EQ(server().player_column("building_info_afghan", player), grid) << c.msgid << " " << c.fields;
    // Catches a request that is refused only after the payment or a refund was already booked.
    EXPECT_EQ(stock(player), (std::pair<std::uint32_t, std::uint32_t>{30, 20})) << c.msgid << " " << c.fields;
  }
}

TEST_P(base_commands, buildings_are_paid_placed_damaged_moved_repaired_and_removed_with_half_refunded)
{
  auto player = server().player_client();
  // From here the expected stock is a running account of energy and scrap metal: each payment and
  // refund below starts from the previous pair.
  seed_stock(player, 200, 20);
  using stock_t = std::pair<std::uint32_t, std::uint32_t>;

  // Two workbenches: 50 energy and 12 scrap metal. The cells are the client's, an invalid one is cleared.
  const json placed = {{"center_info",
                        {{{"row", 3}, {"column", 4}, {"rotation", 2}, {"life", 600}, {"production_id", workbench}},
                         {{"row", 5}, {"column", 5}, {"life", 600}, {"production_id", barricade}}}}};
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_CREATE", {{"production_id", workbench},
                                                              {"production_num", 2},
                                                              {"map_location", 0},
                                                              {"cell_info", placed}})),
            result("NOERR"));
  // 200 - 2 x 25 = 150 and 20 - 2 x 6 = 8. The price follows production_num, not the cells: two
  // units are paid although only one of the two cells is kept.
  EXPECT_EQ(stock(player), (stock_t{150, 8}));
  auto loaded = player.send("CMD_BUILDING_LOAD");
  // The slot is compared whole. max_life and the two times were not sent, so their values come
  // from the server.
  EXPECT_EQ(slot_in(loaded, "center_info", 3, 4),
            json({{"row", 3}, {"column", 4}, {"rotation", 2}, {"extra_data", 0}, {"life", 600}, {"max_life", 600},
                  {"production_id", workbench}, {"recovery_time", 0}, {"completion_remaining_time", 0}}));
  // A barricade is an edge building and cannot stand in a centre slot.
  EXPECT_EQ(slot_in(loaded, "center_info", 5, 5), nullptr);
  EXPECT_EQ(loaded["defense_mission_disconnect"], 0);
  EXPECT_EQ(loaded["farming_info"], nullptr);

  // Nothing placed and no unit still costs the minimum: 1 energy and 1 of each cost; the grid stays as stored.
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_CREATE", {{"production_id", workbench}, {"cell_info", json::object()}})),
            result("NOERR"));
  // Without a production_num the price is not zero: 150 - 1 and 8 - 1.
  EXPECT_EQ(stock(player), (stock_t{149, 7}));

  // Damage: a life without the other keys keeps them; life 0 removes the building without a refund.
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_DAMAGE",
                                      {{"cell_info",
                                        {{"center_info", {{{"row", 15}, {"column", 15}, {"life", 150}},
                                                          {{"row", 15}, {"column", 17}, {"life", 0}}}}}}})),
            result("NOERR"));
  loaded = player.send("CMD_BUILDING_LOAD");
  EXPECT_EQ(slot_in(loaded, "center_info", 15, 15)["life"], 150);
  EXPECT_EQ(slot_in(loaded, "center_info", 15, 17), nullptr);
  // The building at 15, 17 is gone, yet the stock is unchanged. Only the remove command refunds.
  EXPECT_EQ(stock(player), (stock_t{149, 7}));

  // Repair of 150 of 600: f = 0.375 of 25 energy and 6 scrap metal, rounded up: 10 and 3.
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_REPAIR",
                                      {{"current_life", {{"row", 15}, {"column", 15}, {"current_life", 150}}},
                                       {"edge_type", 0},
                                       {"production_id", workbench}})),
            result("NOERR"));
  // The missing share is (600 - 150) / 600 = 0.75, and half of that is charged. 25 x 0.375 = 9.375
  // becomes 10 and 6 x 0.375 = 2.25 becomes 3, which leaves 149 - 10 and 7 - 3.
  EXPECT_EQ(stock(player), (stock_t{139, 4}));
  EXPECT_EQ(slot_in(player.send("CMD_BUILDING_LOAD"), "center_info", 15, 15)["life"], 600);

  // A repair list at full life: the minimum for each building (1 energy, 1 scrap metal).
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_REPAIR_LIST",
                                      {{"center_life_list", {{{"row", 15}, {"column", 15}, {"current_life", 600}}}},
                                       {"left_life_list", {{{"row", 15}, {"column", 14}, {"current_life", 300}}}}})),
            result("NOERR"));
  // Two buildings at the minimum of 1 and 1 each: 139 - 2 and 4 - 2.
  EXPECT_EQ(stock(player), (stock_t{137, 2}));

  // Relocate onto an empty slot with a new rotation; in place only the rotation changes.
  const auto move = [&](const json& from, const json& to, const std::uint32_t kind, const std::uint32_t rotation) {
    // Uses one edge kind for both ends, as moving between kinds is a refused case in the test
    // before.
    return without_msgid(player.send("CMD_BUILDING_RELOCATE", {{"departure_coordinate", from},
                                                              {"departure_edge_type", kind},
                                                              {"destination_coordinate", to},
                                                              {"destination_edge_type", kind},
                                                              {"destination_rotation", rotation}}));
  };
  EXPECT_EQ(move({{"row", 3}, {"column", 4}}, {{"row", 20}, {"column", 20}}, 0, 3), result("NOERR"));
  // Departure and destination are the same cell here. The slot is occupied by the building itself,
  // which must not count as a conflict.
  EXPECT_EQ(move({{"row", 15}, {"column", 15}}, {{"row", 15}, {"column", 15}}, 0, 1), result("NOERR"));
  loaded = player.send("CMD_BUILDING_LOAD");
  // The old slot has to be empty, otherwise the move would have doubled the building.
  EXPECT_EQ(slot_in(loaded, "center_info", 3, 4), nullptr);
  EXPECT_EQ(slot_in(loaded, "center_info", 20, 20)["rotation"], 3);
  EXPECT_EQ(slot_in(loaded, "center_info", 15, 15)["rotation"], 1);

  // Remove: a life other than 0 only sets it; 0 clears the slot and refunds half of price 100 and 7 scrap metal
  // (50 and 3). The base resources and farms of the request are stored with it.
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_REMOVE",
                                      {{"upper_life_list", {{{"row", 14}, {"column", 15}, {"current_life", 0}}}},
                                       {"left_life_list", {{{"row", 15}, {"column", 14}, {"current_life", 120}}}},
                                       {"base_resource", {{{"food", 9}}}},
                                       {"farming_update_list", {{{"row", 1}, {"column", 2}, {"item03", 5}}}}})),
            result("NOERR"));
  // Half of 100 is 50, and half of 7 is rounded down to 3: 137 + 50 and 2 + 3. The pair also shows
  // that the two moves cost nothing and that setting the left building's life to 120 gave no
  // refund.
  EXPECT_EQ(stock(player), (stock_t{187, 5}));
  loaded = player.send("CMD_BUILDING_LOAD");
  EXPECT_EQ(slot_in(loaded, "upper_edge_info", 14, 15), nullptr);
  // The neighbour in the next column is untouched, so only the named cell was cleared.
  EXPECT_EQ(slot_in(loaded, "upper_edge_info", 14, 16)["life"], 300);
  EXPECT_EQ(slot_in(loaded, "left_edge_info", 15, 14)["life"], 120);
  ASSERT_EQ(loaded["farming_info"].size(), 1u);
  EXPECT_EQ(loaded["farming_info"][0]["item03"], 5);
  EXPECT_EQ(player.send("CMD_BASE_RESOURCE_LOAD")["base_resource"]["food"], 9);

  // The mining machine is full again, whatever the request's values; the other defense words stay.
  const std::uint32_t defense[5] = {5, 1, 2, 3, 4};
  server().exec("UPDATE players SET defense_mission_info = ? WHERE player_id = ?",
                utils::cryptography::base64::encode(defense, sizeof(defense)), player.player_id());
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_MINING_MACHINE_REPAIR", {{"option", 1}, {"damage_rate", 50}})),
            result("NOERR"));
  // The life becomes 9360 although the request said damage_rate 50, and words 1 to 4 must come
  // back unchanged.
  const std::uint32_t repaired[5] = {9360, 1, 2, 3, 4};
  EXPECT_EQ(server().player_column("defense_mission_info",
                                   player), utils::cryptography::base64::encode(repaired, sizeof(repaired)));

  // A player without a stored grid loads three empty groups and no farms.
  server().exec("UPDATE players SET building_info_afghan = NULL WHERE player_id = ?", player.player_id());
  // An absent grid is a normal state and loads without an error, unlike a stored one of the wrong
  // length.
  EXPECT_EQ(without_msgid(player.send("CMD_BUILDING_LOAD")),
            json::parse(R"({"cell_info": {"center_info": null, "left_edge_info": null, "upper_edge_info": null},
                            "defense_mission_disconnect": 0, "farming_info": null, "result": "NOERR"})"));
}

TEST_P(base_commands, a_stored_record_of_the_wrong_length_is_answered_err_database_and_kept)
{
  auto player = server().player_client();
  // Enough stock for the create case, so its error can't come from a shortage.
  seed_stock(player, 200, 20);
  const std::string short_record(100, '\x07');
  // Provide and damage are sent without anything to do. They still have to read the stored record
  // and must report its length.
  const struct
  {
    const char* column;
    const char* msgid;
    json fields;
  } cases[] = {
    {"base_resources", "CMD_BASE_RESOURCE_INCOME", {{"base_resource", {{"food", 1}}}}},
    {"stackable_item_list", "CMD_BASE_RESOURCE_PROVIDE", json::object()},
    {"building_info_afghan", "CMD_BUILDING_CREATE", {{"production_id", workbench}, {"cell_info", json::object()}}},
    {"building_info_afghan", "CMD_BUILDING_DAMAGE", {{"cell_info", json::object()}}},
  };
  for (const auto& c : cases)
  {
    // Keeps the good record, since two cases use the same grid column and the later ones need a
    // sound player.
    const auto before = server().player_column(c.column, player);
    // 99 bytes also make no whole number of 8-byte stacks, so the length is wrong for the item
    // list as well as for the records of fixed size.
    store(c.column, player, short_record.substr(0, 99));
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)), result("ERR_DATABASE")) << c.msgid;
    // The damaged record must stay as it was found: overwriting it with a fresh one would destroy
    // what is left of the player's data.
    EXPECT_EQ(server().player_column(c.column, player), short_record.substr(0, 99)) << c.msgid;
    store(c.column, player, before);
  }
  // The create request would have cost at least 1 energy and 1 scrap metal, leaving 199 and 19;
  // the grid error kept it from charging.
  EXPECT_EQ(stock(player), (std::pair<std::uint32_t, std::uint32_t>{200, 20}));

  // The music lists are kept with the user, not with the player, so this record needs its own
  // statement outside the loop.
  server().exec("UPDATE users SET user_inventory = ? WHERE user_id = ?", database::blob_view(short_record),
                player.user_id());
  EXPECT_EQ(without_msgid(player.send("CMD_BGM_MY_LIST_SAVE", {{"setting", 1}})), result("ERR_DATABASE"));
  EXPECT_EQ(server().column("SELECT user_inventory FROM users WHERE user_id = ?", player.user_id()),
            std::vector<std::string>{short_record});
}

QBX_SERVER_TEST_SUITE(base_commands);
