/*
 * Checks how a player inventory record is filled from JSON and written back to it. Three sources
 * are covered: the restore form, which refuses flag sets of the wrong length and numbers out of
 * range; the save form, which wraps each flag set in an array and passes over what it cannot use;
 * and the default data file. The name plate travels beside the record in a variable of its own.
 * Cases with their own default file create a work directory, write the file and only then build a
 * record, all inside a child process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/tables/player_records/player_inventory.hpp"
#include "records/records_fixture.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  std::string b64(const std::size_t size, const std::uint8_t first = 0)
  {
    // Only the first byte can differ from zero, so it marks where a flag set begins in the record.
    std::string bytes(size, '\0');
    // In an empty string bytes[0] is the terminator, which must not be given another value, so
    // size 0 skips the assignment.
    if (size != 0)
    {
      bytes[0] = static_cast<char>(first);
    }
    return utils::cryptography::base64::encode(bytes);
  }

  json wrapped(const char* key, const std::string& text)
  {
    // The save form takes a flag set as an array holding one object, with the text under the set's
    // own key.
    return json::array({json{{key, text}}});
  }

  // A restore object as the writer writes it, with every flag set at its right size.
  json restore_object()
  {
    // The five flag sets begin with 1 to 5, so a set stored at another one's offset is noticed.
    // The alternating signs in cbox_pos exercise signed reading.
    return json{{"energy", 10},
                {"class_opened", 3},
                {"oxygen_convert_count", 2},
                {"name_plate", 39},
                {"cbox_history", {1, 2, 3}},
                {"cbox_location", {4, 5, 6}},
                {"cbox_updated", {7, 8, 9}},
                {"cbox_pos", {-1, 2, -3, 4, -5, 6, -7, 8, -9, 10, -11, 12}},
                {"energy_invested", {1, 2, 3, 4, 5}},
                {"event_obtained", b64(2, 1)},
                {"skill_status", b64(255, 2)},
                {"survival_new", b64(32, 3)},
                {"survival_obtained", b64(32, 4)},
                {"survival_slot_new", b64(2, 5)}};
  }

  void write_default_data(const json& data)
  {
    // The path is relative to the current directory, so a scoped_work_dir has to exist before this
    // is called.
    std::filesystem::create_directories("resources/data");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before anything loads it.
    std::ofstream("resources/data/default_data.json") << data.dump();
  }
}

TEST(PlayerInventoryTest, FieldsLieAtTheirOffsetsAndRoundTripThroughTheRestoreForm)
{
  auto object = restore_object();
  player_inventory_t record{};
  std::uint16_t name_plate = 0;
  ASSERT_TRUE(player_inventory_from_json(record, object, name_plate));
  EXPECT_EQ(name_plate, 39);

  const auto bytes = records_test::bytes_of(record);
  // The offsets follow from the sizes: energy_invested takes 5 * 4 bytes from 12, the three small
  // cbox tables 9 * 2 bytes from 32, cbox_pos 12 * 4 bytes from 50, and the flag sets fill 98 to
  // 420.
  EXPECT_EQ(bytes[0], 10);    // energy
  EXPECT_EQ(bytes[4], 3);     // class_opened
  EXPECT_EQ(bytes[12], 1);    // energy_invested[0]
  EXPECT_EQ(bytes[32], 1);    // cbox_history[0]
  EXPECT_EQ(bytes[50], 0xFF); // cbox_pos[0] = -1
  EXPECT_EQ(bytes[98], 1);    // event_obtained
  EXPECT_EQ(bytes[100], 2);   // skill_status
  EXPECT_EQ(bytes[355], 3);   // survival_new
  EXPECT_EQ(bytes[387], 4);   // survival_obtained
  EXPECT_EQ(bytes[419], 5);   // survival_slot_new

  json written;
  player_inventory_to_json(record, written, name_plate);
  EXPECT_EQ(written.size(), 14u);
  EXPECT_EQ(written["cbox_pos"][0].get<std::int64_t>(), -1);
  // The kind of number counts as well as its value: a signed member is written as a signed
  // integer, energy as an unsigned one.
  EXPECT_TRUE(written["cbox_pos"][0].is_number_integer() && !written["cbox_pos"][0].is_number_unsigned());
  EXPECT_TRUE(written["energy"].is_number_unsigned());
  // Base64 writes 4 characters per started group of 3 bytes: 255 bytes give 85 groups and 340
  // characters, 32 bytes give 44, 2 bytes give 4.
  EXPECT_EQ(written["skill_status"].get<std::string>().size(), 340u);
  EXPECT_EQ(written["survival_new"].get<std::string>().size(), 44u);
  EXPECT_EQ(written["event_obtained"].get<std::string>().size(), 4u);

  player_inventory_t again{};
  std::uint16_t plate = 0;
  ASSERT_TRUE(player_inventory_from_json(again, written, plate));
  // Comparing all bytes also covers the members that have no check of their own above.
  EXPECT_EQ(records_test::bytes_of(again), bytes);
}

TEST(PlayerInventoryTest, RestoreFormStopsAtTheFirstRefusedFlagSetAndSkipsRefusedTables)
{
  auto object = restore_object();
  object["skill_status"] = b64(254);
  object["cbox_pos"] = json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // A fill of 0xAA tells a member that was left alone from one that was set to zero.
  auto record = records_test::filled<player_inventory_t>(0xAA);
  std::uint16_t name_plate = 0;
  EXPECT_FALSE(player_inventory_from_json(record, object, name_plate));
  EXPECT_EQ(+record.energy, 10u);            // applied before the failure
  EXPECT_EQ(+record.survival_new[0], 3);     // the four sets read before skill_status
  EXPECT_EQ(+record.skill_status[0], 0xAA);  // refused: unchanged
  EXPECT_EQ(+record.cbox_pos[0], static_cast<std::int32_t>(0xAAAAAAAA)); // 11 elements: unchanged

  // A number that does not fit its field refuses the object instead of being cut.
  auto wide = restore_object();
  // The name plate has 16 bits, so the largest value it can take is 65535.
  wide["name_plate"] = 70000;
  EXPECT_FALSE(player_inventory_from_json(record, wide, name_plate));
}

TEST(PlayerInventoryTest, SaveFormMergesOrReplacesEachFlagSet)
{
  player_inventory_t record{};
  record.energy = 50;
  record.energy_invested[2] = 7;
  record.survival_obtained[0] = 1u << 5;
  // 0xF0 shares no bit with the incoming 0x01, so merging would give 0xF1 and replacing gives
  // 0x01.
  record.survival_new[0] = 0xF0;
  record.event_obtained[0] = 0x02;
  record.skill_status[0] = 0x10;

  json object{{"survival_obtained", wrapped("survival_obtained", b64(32, 1u << 3))},
              {"survival_new", wrapped("survival_new", b64(32, 0x01))},
              {"event_obtained", wrapped("event_obtained", b64(2, 0x01))},
              {"skill_status", b64(255, 0x01)}, // plain string: not the wrapped form
              {"survival_slot_new", wrapped("survival_slot_new", b64(3))}}; // wrong length
  std::uint16_t name_plate = 9;
  // The result is true although two of the flag sets are unusable: this form skips them where the
  // restore form would stop.
  ASSERT_TRUE(player_inventory_from_save_json(record, object, name_plate));

  EXPECT_EQ(+record.energy, 0u); // missing key
  EXPECT_EQ(name_plate, 0);
  EXPECT_EQ(+record.energy_invested[2], 7u); // not read by the save form
  // Merged with OR: 0x20 from the record and 0x08 from the object give 0x28.
  EXPECT_EQ(+record.survival_obtained[0], (1u << 5) | (1u << 3));
  EXPECT_EQ(+record.survival_new[0], 0x01);
  EXPECT_EQ(+record.event_obtained[0], 0x03);
  EXPECT_EQ(+record.skill_status[0], 0x10);
  EXPECT_EQ(+record.survival_slot_new[0], 0);
}

TEST(PlayerInventoryTest, DefaultRecordFromTheShippedDataIsAllZero)
{
  // The fill makes a byte that the default build leaves unset show up as 0x55.
  player_inventory_t record = records_test::filled<player_inventory_t>(0x55);
  get_default_player_inventory(record);
  EXPECT_EQ(records_test::bytes_of(record), std::vector<std::uint8_t>(421, 0));
  EXPECT_EQ(get_default_data("inventory_player_info")["name_plate"], 39);
  EXPECT_THROW(get_default_data("no_such_key"), std::runtime_error);
}

// The default data file is parsed once per process, so the cases with a file of their own check it in a fresh
// process of the test binary.
TEST(PlayerInventoryTest, DefaultFlagSetOfTheWrongSizeFailsEveryBuild)
{
  // The threadsafe style starts the test binary again for the child. A plain fork would inherit
  // defaults already parsed by an earlier case.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    scoped_work_dir dir;
    auto data = utils::resources::load_json_resource(204);
    data["inventory_player_info"]["skill_status"] = b64(254);
    write_default_data(data);

    player_inventory_t record{};
    int failures = 0;
    // The second attempt shows that a failed build is not remembered as a finished default.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
      try
      {
        get_default_player_inventory(record);
      }
      catch (const std::runtime_error& e)
      {
        // Adds 1 only when the message matches, so another runtime_error leaves the count too low.
        failures += std::string(e.what()) == "invalid player inventory data";
      }
    }
    std::fprintf(stderr, "failures %d\n", failures);
    std::exit(failures == 2 ? 0 : 1);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "failures 2");
}

TEST(PlayerInventoryTest, DefaultOxygenCountIsTruncatedAndOtherDefaultsAreIgnored)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    scoped_work_dir dir;
    auto data = utils::resources::load_json_resource(204);
    // 2.7 becomes 2 by dropping the fraction, where rounding would give 3. The 500 for energy has
    // no effect, while the flag set is taken over, 0x80 printing as 128.
    data["inventory_player_info"]["oxygen_convert_count"] = 2.7;
    data["inventory_player_info"]["energy"] = 500;
    data["inventory_player_info"]["survival_new"] = b64(32, 0x80);
    write_default_data(data);

    const auto record = load_default_player_inventory();
    std::fprintf(stderr, "oxygen %u energy %u survival %u\n", +record.oxygen_convert_count, +record.energy,
                 +record.survival_new[0]);
    std::exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "oxygen 2 energy 0 survival 128");
}

TEST(PlayerInventoryTest, MissingDefaultKeyFailsTheBuild)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    scoped_work_dir dir;
    auto data = utils::resources::load_json_resource(204);
    data["inventory_player_info"].erase("survival_slot_new");
    write_default_data(data);
    try
    {
      load_default_player_inventory();
    }
    catch (const std::runtime_error& e)
    {
      std::fprintf(stderr, "%s\n", e.what());
    }
    // The exit code is 0 with or without an exception, so the message on stderr is what decides
    // the case.
    std::exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "Key not found.");
}
