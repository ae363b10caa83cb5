#include <gtest/gtest.h>

#include "support/game_server.hpp"
#include "support/player_data.hpp"
#include "utils/cryptography.hpp"

// The inventory save through the binary: each part and the loadout rules, the header it keeps, and the saves it
// refuses whole.
namespace
{
  using json = nlohmann::json;
  using test_e2e::loadout;
  using test_e2e::value_at;
  using test_e2e::without_msgid;

  constexpr std::size_t loadout_size = 522;
  constexpr std::size_t nonstackable_size = 88;

  json weapon(const std::uint32_t position, const std::uint32_t life)
  {
    return {{"production_id", 2000001}, {"inventory_index", position}, {"life", life}, {"life_max", 1000}};
  }

  // The user's loadout header: current_class, name_plate, energy_invested_base, energy_invested_class.
  struct header_t
  {
    std::uint8_t current_class = 0;
    std::uint16_t name_plate = 0;
    std::uint32_t base = 0;
    std::uint32_t by_class = 0;

    bool operator==(const header_t&) const = default;
  };

  class inventory_save : public test_e2e::server_suite<inventory_save>
  {
  protected:
    std::string user_column(const char* column, const test_game::client& player)
    {
      const auto values =
        server().column(std::string("SELECT ") + column + " FROM users WHERE user_id = ?", player.user_id());
      return values.empty() ? "" : values.front();
    }

    header_t header(const test_game::client& player)
    {
      const auto bytes = utils::cryptography::base64::decode(user_column("user_loadout_header", player));
      return {value_at<std::uint8_t>(bytes, 0), value_at<std::uint16_t>(bytes, 1), value_at<std::uint32_t>(bytes, 3),
              value_at<std::uint32_t>(bytes, 7)};
    }

    // Every column that a save can write.
    std::vector<std::string> saved_state(const test_game::client& player)
    {
      std::vector<std::string> state;
      for (const char* column : {"loadout_list", "player_inventory", "nameplate", "nonstackable_item_list",
                                 "stackable_item_list", "inventory_resource_list", "battle_pack_list",
                                 "building_info_afghan"})
      {
        state.push_back(server().player_column(column, player));
      }
      state.push_back(user_column("user_inventory", player));
      state.push_back(user_column("user_loadout_header", player));
      return state;
    }

    void set_loadout_count(const test_game::client& player, const std::uint32_t count)
    {
      server().exec("UPDATE users SET loadout_count = ? WHERE user_id = ?", count, player.user_id());
    }
  };
}

TEST_P(inventory_save, a_save_without_parts_or_with_parts_of_another_kind_stores_the_header_unchanged)
{
  auto player = server().player_client();
  auto before = saved_state(player);
  before.pop_back();
  const auto header_before = header(player);
  for (const json& save : {json::object(),
                           json{{"inventory_user_info_save", json::array()},
                                {"load_out_list", json::object()},
                                {"inventory_player_info_save", json::array({1})},
                                {"nonstackable_add_list", json::object()},
                                {"stackable_list", 5},
                                {"resource_list", "x"},
                                {"battle_pack_list", nullptr},
                                {"cell_info", json::object()},
                                {"farming_update_list", true}},
                           json{{"cell_info", json::array()}}})
  {
    SCOPED_TRACE(save.dump());
    EXPECT_EQ(without_msgid(player.send("CMD_INVENTORY_SAVE", save)), json({{"result", "NOERR"}}));
    auto after = saved_state(player);
    // The header is written, with the value it had.
    EXPECT_FALSE(after.back().empty());
    after.pop_back();
    EXPECT_EQ(after, before);
    EXPECT_TRUE(header(player) == header_before);
  }
}

TEST_P(inventory_save, loadouts_go_only_into_owned_slots_and_the_header_takes_the_class_of_slot_0)
{
  auto player = server().player_client();
  const auto classes = [&] {
    const auto list = server().player_column("loadout_list", player);
    std::vector<int> result;
    for (std::size_t slot = 0; slot < 9; ++slot)
    {
      result.push_back(value_at<std::uint8_t>(list, slot * loadout_size + 1));
    }
    return result;
  };
  const auto stored = classes();

  // Three slots owned, nine sent: the first three positions are read, and of them the owned indexes stored.
  set_loadout_count(player, 3);
  auto nine = json::array();
  for (std::uint32_t i = 0; i < 9; ++i)
  {
    nine.push_back(loadout(i == 1 ? 7 : i, (i % 4) + 1));
  }
  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"load_out_list", nine}})["result"], "NOERR");
  auto expected = stored;
  expected[0] = 1;
  expected[2] = 3;
  EXPECT_EQ(classes(), expected);
  EXPECT_EQ(header(player).current_class, 1);

  // An index that is not slot 0 at position 0: slot 0 keeps its class, and so does the header.
  set_loadout_count(player, 9);
  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"load_out_list", {loadout(5, 2)}}})["result"], "NOERR");
  expected[5] = 2;
  EXPECT_EQ(classes(), expected);
  EXPECT_EQ(header(player).current_class, 1);

  // No slot owned: nothing is taken, the header's class is read from slot 0 again.
  set_loadout_count(player, 0);
  server().exec("UPDATE users SET user_loadout_header = ? WHERE user_id = ?",
                utils::cryptography::base64::encode(std::string(1, '\x04') + std::string(10, '\0')),
                player.user_id());
  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"load_out_list", {loadout(0, 4)}}})["result"], "NOERR");
  EXPECT_EQ(classes(), expected);
  EXPECT_EQ(header(player).current_class, 1);
}

TEST_P(inventory_save, the_player_inventory_sets_the_name_plate_and_the_header_and_a_save_without_one_keeps_it)
{
  auto player = server().player_client();
  set_loadout_count(player, 9);
  // energy_invested of classes 0 and 2, which the save form does not change.
  auto inventory = server().player_column("player_inventory", player);
  inventory.resize(421, '\0');
  const std::uint32_t invested[5] = {11, 0, 33, 0, 0};
  std::memcpy(inventory.data() + 12, invested, sizeof(invested));
  server().exec("UPDATE players SET player_inventory = ? WHERE player_id = ?", database::blob_view(inventory),
                player.player_id());

  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"load_out_list", {loadout(0, 2)}},
                                               {"inventory_player_info_save", {{"energy", 500}, {"name_plate", 7}}}})
              ["result"],
            "NOERR");
  EXPECT_EQ(value_at<std::uint32_t>(server().player_column("player_inventory", player), 0), 500u);
  EXPECT_EQ(server().player_column("nameplate", player), "7");
  const auto saved = header(player);
  EXPECT_EQ(saved.current_class, 2);
  EXPECT_EQ(saved.name_plate, 7);
  EXPECT_EQ(saved.base, 11u);
  EXPECT_EQ(saved.by_class, 33u);

  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"inventory_player_info_save", {{"energy", 3}}}})["result"], "NOERR");
  EXPECT_EQ(value_at<std::uint32_t>(server().player_column("player_inventory", player), 0), 3u);
  EXPECT_EQ(server().player_column("nameplate", player), "7");
  EXPECT_EQ(header(player).name_plate, 7);
}

TEST_P(inventory_save, item_lists_merge_and_a_life_update_reaches_an_item_added_by_the_same_save)
{
  auto player = server().player_client();
  ASSERT_EQ(without_msgid(player.send(
              "CMD_INVENTORY_SAVE",
              {{"nonstackable_add_list", {weapon(4, 10), weapon(6, 20)}},
               {"nonstackable_life_update_list", {{{"inventory_index", 4}, {"life", 900}}}},
               {"stackable_list", {{{"production_id", 2000003}, {"inventory_index", 1}, {"count", 5}}}},
               {"resource_list", {{{"resource_id", 1000001}, {"inventory_index", 2}, {"count", 9}}}},
               {"battle_pack_list", {{{"recipe_id", 4000001}, {"inventory_index", 3}, {"count", 2}}}}})),
            json({{"result", "NOERR"}}));

  const auto weapons = server().player_column("nonstackable_item_list", player);
  ASSERT_EQ(weapons.size(), 2 * nonstackable_size);
  EXPECT_EQ(value_at<std::uint16_t>(weapons, 5), 4);   // inventory_index
  EXPECT_EQ(value_at<std::uint16_t>(weapons, 7), 900); // life
  EXPECT_EQ(value_at<std::uint16_t>(weapons, nonstackable_size + 7), 20);
  EXPECT_EQ(server().player_column("stackable_item_list", player), test_e2e::stack(1, 3, 5));
  EXPECT_EQ(server().player_column("inventory_resource_list", player), test_e2e::stack(2, 2, 9));
  const auto packs = server().player_column("battle_pack_list", player);
  ASSERT_EQ(packs.size(), 8u);
  EXPECT_EQ(value_at<std::uint32_t>(packs, 0), (3u << 5) | (1u << 19));
  EXPECT_EQ(value_at<std::uint32_t>(packs, 4), 2u);

  // A second save replaces the item of the same position and keeps the other.
  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"nonstackable_add_list", {weapon(6, 30)}}})["result"], "NOERR");
  const auto merged = server().player_column("nonstackable_item_list", player);
  ASSERT_EQ(merged.size(), 2 * nonstackable_size);
  EXPECT_EQ(value_at<std::uint16_t>(merged, 7), 900);
  EXPECT_EQ(value_at<std::uint16_t>(merged, nonstackable_size + 7), 30);
}

TEST_P(inventory_save, an_index_past_its_record_or_an_unreadable_element_refuses_the_whole_save)
{
  auto player = server().player_client();
  set_loadout_count(player, 9);
  const json valid_part = {{"production_id", 2000003}, {"inventory_index", 1}, {"count", 5}};
  const json bad_parts[] = {
    {{"load_out_list", {loadout(0, 1), loadout(9, 1)}}},
    {{"load_out_list", {loadout(0, 1), loadout(-1, 1)}}},
    {{"load_out_list", {"loadout"}}},
    {{"cell_info", {{{"center_info", {{{"row", 32}, {"column", 0}, {"life", 5}}}}}}}},
    {{"cell_info", {{{"left_edge_info", {{{"row", 0}, {"column", 4294967296u}}}}}}}},
    {{"cell_info", {{{"upper_edge_info", {7}}}}}},
    {{"cell_info", {"groups"}}},
    {{"farming_update_list", {{{"row", 0}, {"column", -1}}}}},
    {{"farming_update_list", {json::array()}}},
    {{"nonstackable_add_list", {weapon(1, 5), "weapon"}}},
    {{"nonstackable_life_update_list", {5}}},
  };
  for (const auto& bad : bad_parts)
  {
    SCOPED_TRACE(bad.dump());
    const auto before = saved_state(player);
    auto save = bad;
    save["stackable_list"] = {valid_part};
    save["inventory_player_info_save"] = {{"energy", 77}, {"name_plate", 3}};
    EXPECT_EQ(without_msgid(player.send("CMD_INVENTORY_SAVE", save)), json({{"result", "ERR_INVALIDARG"}}));
    EXPECT_EQ(saved_state(player), before);
  }

  // Past the slots owned but inside the record: skipped, the rest is stored.
  set_loadout_count(player, 2);
  ASSERT_EQ(player.send("CMD_INVENTORY_SAVE", {{"load_out_list", {loadout(0, 1), loadout(8, 3)}},
                                               {"stackable_list", {valid_part}}})["result"],
            "NOERR");
  EXPECT_EQ(server().player_column("stackable_item_list", player), test_e2e::stack(1, 3, 5));
}

QBX_SERVER_TEST_SUITE(inventory_save);
