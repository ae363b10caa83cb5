/*
 * Checks the JSON readers and writers of the mission info and gimmick records. Most cases fill a
 * record with a marker byte, read an object into it and then look at single members or raw byte
 * offsets, which separates members set to 0 from members left alone. Round trips feed the written
 * JSON to the reader again or compare its sizes. The readers differ in what a missing key does and
 * in which malformed tables refuse the object, and the cases pin down those differences.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/mission_gimmick.hpp"
#include "records/records_fixture.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  using records_test::b64;

  json mission_object()
  {
    // All 32 entries are needed for the status buffer to be read. Each has its own values, so
    // entry 31 must come back with a remaining time of 1031.
    json buffers = json::array();
    for (int i = 0; i < 32; ++i)
    {
      buffers.push_back({{"buffer_type", i}, {"remaining_time", 1000 + i}});
    }
    // Some values need the full width of their member: 4000000000 is above the signed 32-bit
    // maximum and 2^40 above any 32-bit one. Many members are left out on purpose, to be read as
    // 0.
    return json{{"life", 90},
                {"hunger", 5},
                {"flag_mission_code", 4000000000u},
                {"weather", 2},
                {"pos_x", -5},
                {"rot_y", 180},
                {"clock", 1ull << 40},
                {"injury_part", {1, 2, 3, 4, 5, 6, 7, 8}},
                {"injury_recovery_time", json(std::vector<int>(32, 9))},
                {"status_buffer", buffers},
                {"vars", b64(640, 0x5A)}};
  }
}

TEST(MissionInfoTest, ReadsEveryMemberAndWritesThemBack)
{
  auto object = mission_object();
  // With 0xCC in every byte a missing key that is set to 0 differs from a member the reader does
  // not touch.
  auto record = records_test::filled<mission_info_t>(0xCC);
  ASSERT_TRUE(mission_info_from_json(record, object));
  EXPECT_EQ(+record.life, 90);
  EXPECT_EQ(+record.flag_mission_code, 4000000000u);
  EXPECT_EQ(+record.temp_sex_id, 0); // missing: 0
  EXPECT_EQ(+record.reserved, 0xCCCC);  // never touched
  EXPECT_EQ(+record.replay.replay_mission_id, 0xCCCCCCCCu);
  EXPECT_EQ(+record.status_buffer[31].remaining_time, 1031u);
  EXPECT_EQ(+record.vars[639], 0x5A);

  const auto bytes = records_test::bytes_of(record);
  EXPECT_EQ(bytes[14], 90);   // life at 14
  // The low byte is stored first: -5 is 0xFFFFFFFB in 32 bits, so 0xFB comes at offset 54.
  EXPECT_EQ(bytes[54], 0xFB); // pos_x = -5 at 54
  EXPECT_EQ(bytes[75], 1);    // clock = 2^40: byte 5 of the field at 70

  json written;
  mission_info_to_json(record, written);
  EXPECT_EQ(written.size(), 35u);
  EXPECT_EQ(written["pos_x"].get<std::int64_t>(), -5);
  EXPECT_EQ(written["clock"].get<std::uint64_t>(), 1ull << 40);
  // 640 bytes are 214 started groups of 3, and 4 characters for each make 856.
  EXPECT_EQ(written["vars"].get<std::string>().size(), 856u);
  // The replay part has its own reader, and this writer leaves it out.
  EXPECT_FALSE(written.contains("replay_mission_id"));
}

TEST(MissionInfoTest, RequiredTablesRefuseTheObject)
{
  struct change
  {
    const char* key;
    json value;
    bool accepted;
  };
  // injury_part needs 8 elements and injury_recovery_time 32. A null table is refused like one of
  // the wrong length, and vars may hold at most 640 bytes.
  const change cases[] = {
    {"injury_part", json(), false},
    {"injury_part", json::array({1, 2, 3, 4, 5, 6, 7}), false},
    {"injury_recovery_time", json(std::vector<int>(33, 1)), false},
    {"vars", b64(641, 1), false},
    {"vars", 5, false},
    {"vars", "", true}, // accepted, variables unchanged
    {"status_buffer", json::array({{{"buffer_type", 1}}}), true}, // not 32: ignored
    {"life", 70000, false}, // does not fit 16 bits
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    auto object = mission_object();
    object[c.key] = c.value;
    auto record = records_test::filled<mission_info_t>(0xCC);
    EXPECT_EQ(mission_info_from_json(record, object), c.accepted);
    if (c.accepted)
    {
      // The empty text leaves the fill of 0xCC in vars; in the other accepted case vars holds the
      // 0x5A from mission_object().
      EXPECT_EQ(+record.vars[0], std::string(c.key) == "vars" ? 0xCC : 0x5A);
      // The short table leaves the fill in place. Otherwise entry 0 was read, and its buffer_type
      // is 0.
      EXPECT_EQ(+record.status_buffer[0].buffer_type, std::string(c.key) == "status_buffer" ? 0xCCCCCCCCu : 0u);
    }
  }
}

TEST(MissionInfoTest, AStatusBufferEntryOfTheWrongKindIsReportedUnread)
{
  for (const auto& entry : {json::array(), json(7), json("x"), json(), json::object()})
  {
    SCOPED_TRACE(entry.dump());
    auto object = mission_object();
    // One bad entry among 32 is enough to refuse the whole object, so the other 31 stay valid
    // here.
    object["status_buffer"][5] = entry;
    // A null entry counts as readable, like an object without members. The separate check and both
    // readers have to agree on this.
    const bool readable = entry.is_object() || entry.is_null();
    EXPECT_EQ(status_buffer_readable(object), readable);
    auto record = records_test::filled<mission_info_t>(0xCC);
    EXPECT_EQ(mission_info_from_json(record, object), readable);
    EXPECT_EQ(mission_status_from_json(record, object), readable);
  }
  EXPECT_TRUE(status_buffer_readable(json(5))); // no buffer of 32 entries to refuse
}

TEST(MissionInfoTest, StatusSubsetLeavesTheOtherMembers)
{
  auto object = mission_object();
  // A missing key within the subset gives 0, while weather and pos_x lie outside the subset and
  // keep the fill although the object has them.
  object.erase("hunger");
  auto record = records_test::filled<mission_info_t>(0xCC);
  ASSERT_TRUE(mission_status_from_json(record, object));
  EXPECT_EQ(+record.life, 90);
  EXPECT_EQ(+record.hunger, 0);
  EXPECT_EQ(+record.weather, 0xCCCC);
  EXPECT_EQ(+record.pos_x, static_cast<std::int32_t>(0xCCCCCCCC));
}

TEST(MissionInfoTest, ReplayTailIsReadByItsTypedReader)
{
  replay_mission_info_t tail{};
  // Not named in the object below, so it must survive the read: this reader keeps members whose
  // key is missing, where mission_info_from_json sets them to 0. The unknown key x does no harm,
  // even with text as its value.
  tail.replay_mission_return_location_code = 77;
  ASSERT_TRUE(read_replay_mission_info(tail, json{{"is_replay_mission", 1}, {"replay_mission_id", 500}, {"x", "y"}}));
  EXPECT_EQ(+tail.is_replay_mission, 1);
  EXPECT_EQ(+tail.replay_mission_id, 500u);
  EXPECT_EQ(+tail.replay_mission_return_location_code, 77u);

  // 256 and -1 are outside the 8-bit range, text is not converted to a number, a fraction is
  // refused, and the tail itself must be an object.
  for (const json& bad : {json{{"replay_mission_difficalty", 256}}, json{{"replay_mission_difficalty", -1}},
                          json{{"replay_mission_id", "5"}}, json{{"replay_mission_id", 1.5}}, json::array()})
  {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(read_replay_mission_info(tail, bad));
  }
  // A real with a whole value is accepted, so 1e3 is read as 1000.
  EXPECT_TRUE(read_replay_mission_info(tail, json{{"replay_mission_id", 1e3}}));
  EXPECT_EQ(+tail.replay_mission_id, 1000u);
}

TEST(GimmickTest, TablesTakeUpToFourEntriesThatFit)
{
  gimmick_data_t record{};
  // Covers an exact fit of 512 bytes, a short entry, an entry one byte too long, a number in place
  // of text, null entries and a fifth entry. None of them refuses the object; what does not fit is
  // passed over.
  json object{{"permanent", {{{"permanent", b64(512, 1)}}, {{"permanent", b64(10, 2)}}}},
              {"instant", {{{"instant", b64(2049, 3)}}, {{"instant", 5}}}},
              {"resource_rare", {json(), {{"resource_rare", b64(224, 4)}}, json(), json(), {{"resource_rare", b64(1, 5)}}}}};
  ASSERT_TRUE(gimmick_data_from_json(record, object));
  EXPECT_EQ(+record.permanent[0][511], 1);
  EXPECT_EQ(+record.permanent[1][9], 2);
  // The short entry fills only the first 10 bytes of its row, and the rest keeps its old value,
  // here 0.
  EXPECT_EQ(+record.permanent[1][10], 0);
  EXPECT_EQ(+record.permanent[2][0], 0);
  EXPECT_EQ(+record.instant[0][0], 0); // 2049 bytes: too long
  EXPECT_EQ(+record.resource_rare[1][223], 4);
  const auto bytes = records_test::bytes_of(record);
  // The four rows of instant take 4 * 2048 bytes, so permanent starts at 8192.
  EXPECT_EQ(bytes[8192 + 511], 1);
  EXPECT_EQ(bytes[19200 + 224 + 223], 4);

  json written;
  gimmick_data_to_json(record, written, 1);
  EXPECT_EQ(written["map_location"], 1);
  // A table is written with all four rows, also when nothing was stored in it.
  ASSERT_EQ(written["resource_shared"].size(), 4u);
  gimmick_data_t again{};
  ASSERT_TRUE(gimmick_data_from_json(again, written));
  EXPECT_EQ(records_test::bytes_of(again), bytes);

  // A table that is no array, or an entry that is no object, is reported unread.
  for (const auto& bad : {json{{"instant", "text"}}, json{{"permanent", {json::array()}}}, json{{"resource_rare", {7}}}})
  {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(gimmick_data_from_json(record, bad));
  }
  json not_object = json::array();
  EXPECT_FALSE(gimmick_data_from_json(record, not_object));
}

TEST(GimmickTest, TailsAndTimersOfTheInfoRecord)
{
  gimmick_info_t info = records_test::filled<gimmick_info_t>(0xAB);
  json tails{{"resource_event_tail", 1}, {"resource_shared_tail", 4}};
  // Only the half for map 1 is passed in, so the 16 bytes of map 0 must keep the fill.
  ASSERT_TRUE(gimmick_tails_from_json(info.tails[1], tails));
  json timers{{"resource_timer_stock_africa", 65535}};
  ASSERT_TRUE(gimmick_timers_from_json(info.timers, timers));

  const auto bytes = records_test::bytes_of(info);
  EXPECT_EQ(bytes[0], 0xAB); // map 0 untouched
  EXPECT_EQ(bytes[16], 1);   // map 1 event tail
  EXPECT_EQ(bytes[20], 0);   // map 1 normal tail: missing
  EXPECT_EQ(bytes[28], 4);
  EXPECT_EQ(bytes[32], 0); // global afghan timer: missing
  // The timers have 16 bits: 65535 fills both bytes, and 65536 is refused below.
  EXPECT_EQ(bytes[38], 0xFF);

  json written;
  gimmick_tails_to_json(info.tails[1], written);
  // Adds to the object that already holds the tails, without clearing it.
  gimmick_timers_to_json(info.timers, written);
  EXPECT_EQ(written["resource_shared_tail"], 4);
  EXPECT_EQ(written["resource_timer_stock_africa"], 65535);

  // A map index from a request picks a half of the record only when it names one of the two maps.
  EXPECT_EQ(gimmick_tails_of(info, 0), &info.tails[0]);
  EXPECT_EQ(gimmick_tails_of(info, 1), &info.tails[1]);
  // An index outside 0 and 1 gives a null pointer, which a caller has to test before use.
  EXPECT_EQ(gimmick_tails_of(info, 2), nullptr);
  EXPECT_EQ(gimmick_tails_of(info, -1), nullptr);

  json too_wide{{"resource_timer_stock_africa", 65536}};
  EXPECT_FALSE(gimmick_timers_from_json(info.timers, too_wide));
}
