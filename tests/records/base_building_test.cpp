/*
 * Checks the base resource record and the 32-column building grid: what their JSON readers accept,
 * where the values land in memory, and what the writers show. Resource readers each fill their own
 * part of one record. Building entries are checked one by one against the bound item catalogue, so
 * a bad entry is skipped while the call still succeeds; only a value that is no array fails as a
 * whole. Farm data shares the grid cells but is read without a catalogue. Raw byte offsets are
 * tested because the stored layout must stay as it is.
 */
#include <gtest/gtest.h>

#include <memory>

#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "records/records_fixture.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  // Production indices of the built-in catalogue: 4 a centre building, 5 an edge building, 1 a weapon.
  constexpr std::uint16_t centre_building = 4;
  constexpr std::uint16_t edge_building = 5;
  constexpr std::uint16_t weapon = 1;

  // The grid lives on the heap because it is large: 32 x 32 cells of 51 bytes come to 52224 bytes.
  std::unique_ptr<building_info_t> empty_grid()
  {
    auto grid = std::make_unique<building_info_t>();
    std::memset(grid.get(), 0, sizeof(building_info_t));
    return grid;
  }

  // Cells are stored row by row, 51 bytes each, so row 3, column 4 starts at (3 * 32 + 4) * 51 =
  // 5100.
  const std::uint8_t* cell_bytes(const building_info_t& grid, const std::uint32_t row, const std::uint32_t column)
  {
    return reinterpret_cast<const std::uint8_t*>(&grid) + (row * 32 + column) * 51;
  }
}

TEST(BaseResourcesTest, ZeroRecordWritesEveryKey)
{
  base_resources_t record{};
  json written;
  base_resources_to_json(record, written);
  ASSERT_EQ(written["animal_list"].size(), 57u);
  EXPECT_EQ(written["animal_list"][56], (json{{"animal_kind", 56}, {"num", 0}}));
  // The 34 keys are the counters c00 to c31 plus next_update_time and update_remaining_time.
  EXPECT_EQ(written["base_resource_count"].size(), 34u);
  EXPECT_EQ(written["base_resource_count"]["c31"], 0);
  EXPECT_EQ(written["base_resource"].size(), 11u);
  EXPECT_EQ(written["base_resource"]["total_number_of_updates"], 0);
}

TEST(BaseResourcesTest, ReadersFillTheirFieldsAtTheirOffsets)
{
  // The 0x11 fill tells a field that was set to 0 from one that was left alone. The resource
  // readers zero their missing keys, but the animal reader changes only the kinds it gets a valid
  // entry for.
  base_resources_t record = records_test::filled<base_resources_t>(0x11);
  json resource{{"clean_water", 5}, {"total_number_of_updates", 9}};
  ASSERT_TRUE(base_resource_from_json(record, resource));
  json count{{"c00", 1}, {"c31", 2}, {"next_update_time", 1ull << 40}, {"update_remaining_time", 1.5}};
  ASSERT_TRUE(base_resource_count_from_json(record, count));
  json animals = json::array({{{"animal_kind", 5}, {"num", 3}},
                              {{"animal_kind", 57}, {"num", 3}},  // no such kind
                              {{"animal_kind", 6}, {"num", -1}},  // negative
                              {{"animal_kind", 7}, {"num", 2.0}}, // not an integer
                              {{"animal_kind", 8}}});
  ASSERT_TRUE(animal_list_from_json(record, animals));

  // The offsets add up: 57 animal counts of 4 bytes end at 228, 32 counters of 4 bytes end at 356,
  // and the two times fill the space up to 372, where the eleven 4-byte resources begin.
  const auto bytes = records_test::bytes_of(record);
  EXPECT_EQ(bytes[5 * 4], 3);           // animal kind 5
  EXPECT_EQ(bytes[6 * 4], 0x11);        // kinds 6 to 8 unchanged
  EXPECT_EQ(bytes[8 * 4], 0x11);
  EXPECT_EQ(bytes[228], 1);             // c00
  EXPECT_EQ(bytes[228 + 31 * 4], 2);    // c31
  // In little-endian order bit 40 is the lowest bit of byte 5.
  EXPECT_EQ(bytes[356 + 5], 1);         // next_update_time = 2^40
  EXPECT_EQ(bytes[364], 0);             // 1.5 is no integer: 0
  EXPECT_EQ(bytes[372], 0);             // bad_status_1_risk missing: 0
  EXPECT_EQ(bytes[388], 5);             // clean_water
  EXPECT_EQ(bytes[396], 0);             // food missing: 0
  EXPECT_EQ(bytes[412], 9);

  // Every entry names kind 0, so each one read overwrites the last and the final value tells where
  // reading stopped: 56 means 57 entries were used.
  json fifty_eight = json::array();
  for (int i = 0; i < 58; ++i)
  {
    fifty_eight.push_back({{"animal_kind", 0}, {"num", i}});
  }
  ASSERT_TRUE(animal_list_from_json(record, fifty_eight));
  EXPECT_EQ(+record.animals[0], 56u); // the 58th entry is never looked at

  // This is 2^32, one more than a 32-bit field holds. It fails the whole call, unlike the
  // fractional time above, which became 0.
  json wide{{"food", 4294967296ull}};
  EXPECT_FALSE(base_resource_from_json(record, wide));
  json not_array = json::object();
  EXPECT_FALSE(animal_list_from_json(record, not_array));
}

TEST(BuildingTest, CellEntriesAreCheckedAgainstTheCatalogue)
{
  // Must be bound before any cell is read, since no building counts as valid without a catalogue.
  records_test::scoped_catalogue catalogue;
  auto grid = empty_grid();

  // Only the first entry is good. The others have a row outside 0 to 31, a production that is no
  // centre building, an id the catalogue lacks, and a life too big for 16 bits.
  json centre = json::array({{{"row", 3}, {"column", 4}, {"production_id", centre_building}, {"life", 100},
                              {"rotation", 2}, {"extra_data", 7}},
                             {{"row", 32}, {"column", 0}, {"production_id", centre_building}, {"life", 100}},
                             {{"row", -1}, {"column", 0}, {"production_id", centre_building}, {"life", 100}},
                             {{"row", 5}, {"column", 5}, {"production_id", weapon}, {"life", 100}},
                             {{"row", 6}, {"column", 6}, {"production_id", 999}, {"life", 100}},
                             {{"row", 7}, {"column", 7}, {"production_id", centre_building}, {"life", 70000}}});
  ASSERT_TRUE(building_cells_from_json(*grid, centre, building_slot_kind::center, false));
  const auto& slot = grid->cells[3][4].slots[0];
  EXPECT_EQ(+slot.max_life, 100); // taken from life
  EXPECT_EQ(+slot.production_id, centre_building);
  EXPECT_EQ(+slot.rotation, 2);
  // A cell begins with 18 bytes of farm data, followed by building slots of 11 bytes. Slot 0
  // therefore starts at 18 with its rotation, and slot 1 at 29.
  const auto* bytes = cell_bytes(*grid, 3, 4);
  EXPECT_EQ(bytes[18], 2);  // rotation
  EXPECT_EQ(bytes[19], 7);  // extra_data
  EXPECT_EQ(bytes[21], 100); // life
  EXPECT_EQ(bytes[25], centre_building);
  // Cells (0,0) and (31,0) are where rows 32 and -1 would land if they were wrapped or clamped
  // instead of skipped.
  for (const auto& [row, column] : {std::pair{0, 0}, {31, 0}, {5, 5}, {6, 6}, {7, 7}})
  {
    EXPECT_EQ(+grid->cells[row][column].slots[0].production_id, 0) << row << "," << column;
  }

  // The same centre building sent as an upper edge is not stored; an edge building is.
  json edges = json::array({{{"row", 3}, {"column", 4}, {"production_id", centre_building}, {"life", 100}},
                            {{"row", 3}, {"column", 5}, {"production_id", edge_building}, {"life", 50},
                             {"rotation", 3}}});
  ASSERT_TRUE(building_cells_from_json(*grid, edges, building_slot_kind::upper_edge, false));
  EXPECT_EQ(+grid->cells[3][4].slots[1].production_id, 0);
  EXPECT_EQ(+grid->cells[3][5].slots[1].production_id, edge_building);
  EXPECT_EQ(cell_bytes(*grid, 3, 5)[29], 0); // edge slots never take a rotation

  json not_array = json::object();
  EXPECT_FALSE(building_cells_from_json(*grid, not_array, building_slot_kind::center, false));
}

TEST(BuildingTest, LifeOnlyEntriesChangeOnlyExistingBuildings)
{
  records_test::scoped_catalogue catalogue;
  auto grid = empty_grid();
  json build = json::array({{{"row", 1}, {"column", 1}, {"production_id", centre_building}, {"life", 100},
                             {"max_life", 200}},
                            {{"row", 2}, {"column", 2}, {"production_id", centre_building}, {"life", 100}}});
  ASSERT_TRUE(building_cells_from_json(*grid, build, building_slot_kind::center, false));

  // With the last argument true, only life is taken from an entry: the weapon id and the max_life
  // of 9 sent here must have no effect.
  json damage = json::array({{{"row", 1}, {"column", 1}, {"life", 40}, {"production_id", weapon}, {"max_life", 9}},
                             {{"row", 2}, {"column", 2}, {"life", 0}},
                             {{"row", 9}, {"column", 9}, {"life", 40}}});
  ASSERT_TRUE(building_cells_from_json(*grid, damage, building_slot_kind::center, true));
  EXPECT_EQ(+grid->cells[1][1].slots[0].life, 40);
  EXPECT_EQ(+grid->cells[1][1].slots[0].max_life, 200);
  EXPECT_EQ(+grid->cells[1][1].slots[0].production_id, centre_building);
  EXPECT_EQ(+grid->cells[2][2].slots[0].production_id, 0); // life 0 removes the building
  EXPECT_EQ(+grid->cells[9][9].slots[0].life, 0);          // an empty cell stays empty
}

TEST(BuildingTest, CellInfoListsValidSlotsAndNullForEmptyGroups)
{
  records_test::scoped_catalogue catalogue;
  auto grid = empty_grid();
  // Sent in reverse of grid order, so the output order below can only come from scanning the grid.
  json centre = json::array({{{"row", 2}, {"column", 0}, {"production_id", centre_building}, {"life", 10}},
                             {{"row", 0}, {"column", 3}, {"production_id", centre_building}, {"life", 20}}});
  ASSERT_TRUE(building_cells_from_json(*grid, centre, building_slot_kind::center, false));
  // A slot that holds data but is not valid is kept and not written.
  grid->cells[5][5].slots[0].production_id = weapon;
  // Set directly, as the reader would refuse a weapon. Life and max_life are nonzero, so the
  // production id is what makes the slot invalid.
  grid->cells[5][5].slots[0].life = 1;
  grid->cells[5][5].slots[0].max_life = 1;

  json value;
  building_info_to_json(*grid, value);
  ASSERT_EQ(value["center_info"].size(), 2u);
  EXPECT_EQ(value["center_info"][0]["row"], 0); // row-major order
  EXPECT_EQ(value["center_info"][1]["row"], 2);
  EXPECT_EQ(value["center_info"][0],
            (json{{"column", 3}, {"completion_remaining_time", 0}, {"extra_data", 0}, {"life", 20}, {"max_life", 20},
                  {"production_id", centre_building}, {"recovery_time", 0}, {"rotation", 0}, {"row", 0}}));
  // A group without a valid slot is written as null, not as an empty array.
  EXPECT_TRUE(value["upper_edge_info"].is_null());
  EXPECT_TRUE(value["left_edge_info"].is_null());
}

TEST(BuildingTest, FarmingEntriesReplaceTheWholeFarm)
{
  auto grid = empty_grid();
  // Old data in the cell shows that an entry replaces the farm as a whole instead of merging its
  // keys.
  std::memset(&grid->cells[4][2].farm, 9, sizeof(farming_slots_t));
  json farms = json::array({{{"row", 4}, {"column", 2}, {"animal00", 1}, {"item09", 2}},
                            {{"row", 32}, {"column", 2}, {"animal00", 1}},
                            {{"row", -1}, {"column", 2}, {"animal00", 1}},
                            {{"row", 6}, {"column", 6}, {"animal01", 256}}});
  ASSERT_TRUE(farming_info_from_json(*grid, farms));
  const auto* bytes = cell_bytes(*grid, 4, 2);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0); // keys not given become 0
  EXPECT_EQ(bytes[17], 2);
  // 256 does not fit a byte, so the cell stays zero and is missing from the output below.
  EXPECT_EQ(+grid->cells[6][6].farm.animal[1], 0);

  json value;
  farming_info_to_json(*grid, value);
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["row"], 4);
  EXPECT_EQ(value[0]["item09"], 2);
  // The 18 farm values plus row and column.
  EXPECT_EQ(value[0].size(), 20u);

  auto none = empty_grid();
  json untouched;
  farming_info_to_json(*none, untouched);
  EXPECT_TRUE(untouched.is_null());
}

TEST(BuildingTest, DefaultGridHoldsTheDefaultDataBuildings)
{
  records_test::scoped_catalogue catalogue;
  auto grid = empty_grid();
  get_default_building_info(*grid);

  json value;
  building_info_to_json(*grid, value);
  auto defaults = get_default_data("building_info");
  for (const char* key : {"center_info", "upper_edge_info", "left_edge_info"})
  {
    SCOPED_TRACE(key);
    // The sizes must match before the loop indexes both lists. Entries are then compared by
    // position, so the default data has to be in row-major order as well.
    ASSERT_EQ(value[key].size(), defaults[key].size());
    for (std::size_t i = 0; i < defaults[key].size(); ++i)
    {
      EXPECT_EQ(value[key][i], defaults[key][i]);
    }
  }
}

TEST(BuildingTest, NothingIsValidBeforeTheCatalogueIsLoaded)
{
  // This test binds no catalogue and relies on the earlier ones having released theirs. The slot
  // is otherwise like the centre buildings accepted above, so the lack of a catalogue is what
  // makes it invalid.
  building_slot_t slot{};
  slot.production_id = centre_building;
  slot.life = 1;
  slot.max_life = 1;
  EXPECT_FALSE(is_valid_building_cell(slot, building_slot_kind::center));

  auto grid = empty_grid();
  // Planted before the defaults are loaded: the 0 found afterwards shows that the call clears this
  // cell even when it can place no building there.
  grid->cells[0][0].slots[0] = slot;
  get_default_building_info(*grid);
  EXPECT_EQ(+grid->cells[0][0].slots[0].production_id, 0);
}
