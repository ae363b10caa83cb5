/*
 * Checks the conversions between JSON and the player records for crew levels, communication slots,
 * play counters and the defense mission. Most tests fill a record with a known value, apply JSON
 * to it and then look at which fields changed. That shows what a reader leaves alone and how far
 * it got before a refusal. The readers differ here: some keep what they read before the bad value,
 * while others check the array sizes before they write.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/crew_defense.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "records/records_fixture.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;
}

TEST(CrewLevelsTest, ReadsSixLevels)
{
  // Filled with 9 so that the zeros below must come from the reader: a missing level is set to 0,
  // not kept. The fractional 1.5 also gives 0 and is not cut to 1.
  crew_levels_t record = records_test::filled<crew_levels_t>(9);
  json object{{"develop", 30}, {"plant", 1.5}};
  ASSERT_TRUE(crew_levels_from_json(record, object));
  EXPECT_EQ(records_test::bytes_of(record), (std::vector<std::uint8_t>{0, 0, 30, 0, 0, 0}));

  json written;
  crew_levels_to_json(record, written);
  EXPECT_EQ(written, (json{{"base_defense", 0}, {"combat_deploy", 0}, {"develop", 30}, {"food", 0}, {"medic", 0},
                           {"plant", 0}}));

  // A level is one byte, so 300 does not fit and the read is refused.
  json wide{{"develop", 300}};
  EXPECT_FALSE(crew_levels_from_json(record, wide));
}

TEST(CommunicationGestureTest, DefaultSlotsComeFromTheDefaultDataAndWriteBackUnchanged)
{
  communication_gesture_info_t record{};
  get_default_communication_gesture_info(record);
  json written;
  communication_gesture_info_to_json(record, written);
  EXPECT_EQ(written, get_default_data("communication_gesture_slot"));
  // 64 base64 characters hold 48 bytes, which is three arrays of 16 one-byte slots.
  EXPECT_EQ(utils::cryptography::base64::encode(&record, sizeof(record)).size(), 64u);
}

TEST(CommunicationGestureTest, ArraysAreReadInTheirChainedOrder)
{
  const json sixteen = json(std::vector<int>(16, 3));
  struct change
  {
    json slot;
    json type;
    bool accepted;
    std::uint8_t slot_byte, type_byte, gesture_byte;
  };
  // The order is slot, type, gesture. A refusal keeps the arrays already read, so a bad type array
  // leaves the slots at 3 and the other two at 7. Lengths of 15 and 17 are refused, and so is 256,
  // which does not fit a byte.
  const change cases[] = {
    {sixteen, sixteen, true, 3, 3, 3},
    {json(std::vector<int>(15, 3)), sixteen, false, 7, 7, 7}, // nothing read after the first refusal
    {sixteen, json(std::vector<int>(17, 3)), false, 3, 7, 7},
    {sixteen, json(std::vector<int>(16, 256)), false, 3, 7, 7},
  };
  for (const auto& c : cases)
  {
    // A new record for each case, so a 7 afterwards means the array was not written.
    communication_gesture_info_t record = records_test::filled<communication_gesture_info_t>(7);
    json object{{"communication_slot", c.slot}, {"communication_type", c.type}, {"gesture_slot", sixteen}};
    EXPECT_EQ(communication_gesture_info_from_json(record, object), c.accepted);
    EXPECT_EQ(+record.communication_slot[0], c.slot_byte);
    EXPECT_EQ(+record.communication_type[15], c.type_byte);
    EXPECT_EQ(+record.gesture_slot[15], c.gesture_byte);
  }
}

TEST(PlayRecordTest, AppliersTakeOnlyArraysOfTheirExactSize)
{
  player_play_record_t record{};
  for (auto& v : record.values)
  {
    v = 7;
  }

  EXPECT_FALSE(player_play_record_from_json(record, json(std::vector<int>(190, 1))));
  EXPECT_FALSE(player_play_record_from_json(record, json(std::vector<int>(192, 1))));
  EXPECT_FALSE(player_play_record_additional_from_json(record, json::object()));
  EXPECT_EQ(+record.values[0], 7u);

  // 191 is the only accepted length, and it covers counters 0 to 190. Counter 191 keeps its 7.
  json values = json(std::vector<int>(191, 1));
  // A fraction is cut to a whole number here, and 4294967295 is the largest value a counter can
  // hold.
  values[2] = 2.9;
  values[3] = "x";
  values[4] = 4294967295u;
  ASSERT_TRUE(player_play_record_from_json(record, values));
  EXPECT_EQ(+record.values[0], 1u);
  EXPECT_EQ(+record.values[2], 2u);
  EXPECT_EQ(+record.values[3], 7u); // not a number: unchanged
  EXPECT_EQ(+record.values[4], 4294967295u);
  EXPECT_EQ(+record.values[190], 1u);
  EXPECT_EQ(+record.values[191], 7u);

  // A value that does not fit a counter refuses the whole array.
  values[5] = -1;
  EXPECT_FALSE(player_play_record_from_json(record, values));
  // Still the 1 stored by the accepted read above.
  EXPECT_EQ(+record.values[5], 1u);
}

TEST(PlayRecordTest, CheckpointAndCoopArraysSetTheirCounterRanges)
{
  player_play_record_t record{};
  // Elements 1 to 91 go to the counters of the same number. The 500 in element 0 would show up in
  // counter 0 if it were used.
  json checkpoint = json(std::vector<int>(92, 3));
  checkpoint[0] = 500;
  json additional = json(std::vector<int>(23, 4));
  ASSERT_TRUE(player_play_record_from_checkpoint_json(record, checkpoint, additional));
  EXPECT_EQ(+record.values[0], 0u); // element 0 not used
  EXPECT_EQ(+record.values[1], 3u);
  EXPECT_EQ(+record.values[91], 3u);
  EXPECT_EQ(+record.values[92], 0u);
  // The second array must have 23 elements, yet the counters it sets end at 194.
  EXPECT_EQ(+record.values[191], 4u);
  EXPECT_EQ(+record.values[194], 4u);
  EXPECT_EQ(+record.values[195], 0u);

  // The second array is one element short. Counter 92 stays 0, so the first array is not applied
  // on its own.
  EXPECT_FALSE(player_play_record_from_coop_json(record, json(std::vector<int>(82, 5)), json(std::vector<int>(22, 6))));
  EXPECT_EQ(+record.values[92], 0u);
  ASSERT_TRUE(player_play_record_from_coop_json(record, json(std::vector<int>(82, 5)), json(std::vector<int>(23, 6))));
  // The 82 elements fill counters 92 to 173. The second array starts at 214, which is 191 + 23,
  // just past the block kept for the checkpoint array.
  EXPECT_EQ(+record.values[92], 5u);
  EXPECT_EQ(+record.values[173], 5u);
  EXPECT_EQ(+record.values[174], 0u);
  EXPECT_EQ(+record.values[214], 6u);
  EXPECT_EQ(+record.values[217], 6u);
  EXPECT_EQ(+record.values[218], 0u);

  json written;
  player_play_record_to_json(record, written);
  EXPECT_EQ(written["play_record_player"].size(), 191u);
  // The additional array starts at counter 191 and holds both blocks of 23, so its element 0 is
  // the 4 set from the checkpoint.
  EXPECT_EQ(written["play_record_player_additional_130"].size(), 46u);
  EXPECT_EQ(written["play_record_player_additional_130"][0], 4);
}

TEST(DefenseMissionInfoTest, NewPlayerRecordAndItsStoredForm)
{
  const auto info = default_defense_mission_info();
  // Pins the exact bytes of the record, so a change in field order or size fails here even if the
  // JSON below still matches.
  EXPECT_EQ(utils::cryptography::base64::encode(&info, sizeof(info)), "kCQAAAAAAAAAAAAAAAAAAAAAAAA=");

  json status;
  json parameter;
  defense_mission_info_to_json(info, status, parameter);
  EXPECT_EQ(status, (json{{"mining_machine_life", 9360}}));
  EXPECT_EQ(parameter, (json{{"attack_time", 0}, {"flag", 0}, {"threat", 0}, {"threat_threshold", 0}}));
}

TEST(DefenseMissionInfoTest, ParameterReaderTakesKeysInSortedOrder)
{
  auto info = default_defense_mission_info();
  info.threat = 11;
  info.threat_threshold = 12;
  // The JSON object keeps its keys sorted, so attack_time and flag are read before the bad threat,
  // whatever the order written here. The result converts to false and names the key that failed.
  const auto failed = read_defense_mission_parameter(info, json{{"flag", 1}, {"threat", -5}, {"attack_time", 7}});
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.key, "threat");
  EXPECT_EQ(+info.attack_time, 7u);
  EXPECT_EQ(+info.flag, 1u);
  EXPECT_EQ(+info.threat, 11u);
  EXPECT_EQ(+info.threat_threshold, 12u);
  EXPECT_EQ(+info.mining_machine_life, 9360u);

  // Unknown keys are ignored, whatever their type, and fields without a key keep their value.
  EXPECT_TRUE(read_defense_mission_parameter(info, json{{"threat", 5}, {"other", {1, 2}}}));
  EXPECT_EQ(+info.threat, 5u);
  EXPECT_EQ(+info.attack_time, 7u);

  // The status reader takes only mining_machine_life, so the flag given here does not replace the
  // 1 read earlier.
  EXPECT_TRUE(read_defense_mission_status(info, json{{"mining_machine_life", 100}, {"flag", 9}}));
  EXPECT_EQ(+info.mining_machine_life, 100u);
  EXPECT_EQ(+info.flag, 1u);
  // 4294967296 is 2^32, one more than the field can hold.
  EXPECT_FALSE(read_defense_mission_status(info, json{{"mining_machine_life", 4294967296ull}}));
}
