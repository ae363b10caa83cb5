/*
 * Checks the progress records: missions, quests, replay missions, map unlocks and story unlocks.
 * The first three are stored by position, so their JSON codes are translated through a
 * process-wide position list, which scoped_positions binds for the length of a case. Readers of
 * lists skip entries they cannot use and still succeed, but refuse a value that is no array.
 * Writers list what is set in the record, in order of position.
 */
#include <gtest/gtest.h>

#include "database/tables/player_records/progress.hpp"
#include "records/records_fixture.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;
  using records_test::json;

  using records_test::b64;

  // Mission positions of a small list: missions 30010 (0), 30020 (1), a gap, 30040 (3) and one past the record's
  // 128 missions; quests 500 (0), 501 (1, recruits crew), 502 (2, recruits crew) and one past the 180 quests;
  // replay missions 7000 (0) and 7001 (1).
  struct scoped_positions
  {
    scoped_positions()
    {
      auto p = std::make_shared<mission_positions>();
      // Positions without a code hold 0, which leaves gaps such as position 2 in the list.
      p->mission_ids = std::vector<std::uint32_t>(200, 0);
      p->mission_ids[0] = 30010;
      p->mission_ids[1] = 30020;
      p->mission_ids[3] = 30040;
      // The record has bits for positions 0 to 127, so this code is known but has no place in it.
      p->mission_ids[150] = 39999;
      p->mission_indices = {{30010, 0}, {30020, 1}, {30040, 3}, {39999, 150}};
      p->quest_ids = std::vector<std::uint32_t>(181, 0);
      p->quest_ids[0] = 500;
      p->quest_ids[1] = 501;
      p->quest_ids[2] = 502;
      // Quest positions end at 179, so 180 is the first one without a place in the record.
      p->quest_ids[180] = 599;
      p->quest_indices = {{500, 0}, {501, 1}, {502, 2}, {599, 180}};
      p->crew_quest_flags = {false, true, true};
      p->replay_ids = {7000, 7001};
      p->replay_indices = {{7000, 0}, {7001, 1}};
      // The list is complete before it is bound, as the readers and writers use whatever is bound
      // at that moment.
      set_mission_positions(p);
    }

    ~scoped_positions()
    {
      // Leaves no list bound, which the case that runs without one depends on. An earlier binding
      // is not brought back.
      set_mission_positions(nullptr);
    }
  };
}

TEST(MissionRecordTest, EntriesSetBitsByMissionIndex)
{
  scoped_positions positions;
  mission_record_list_t list{};
  json entries = json::array({{{"mission_code", 30010}, {"clear_flag", 1}},
                              {{"mission_code", 30040}},
                              {{"mission_code", 70000}},       // above 16 bits
                              {{"mission_code", 12345}},       // unknown
                              {{"mission_code", 30020}, {"clear_flag", true}}, // a number is required
                              {{"mission_code", 39999}}});     // past the record's capacity
  ASSERT_TRUE(mission_record_list_from_json(list, entries));
  // 30010 sets bit 0 and 30040 bit 3, so the first byte is 1 + 8 = 9. Bit 1 stays clear because
  // the boolean clear_flag makes the whole entry for 30020 unusable.
  EXPECT_EQ(utils::cryptography::base64::encode(&list, 2), "CQA="); // bits 0 and 3
  EXPECT_EQ(+list.cleared[0], 1);
  // The record is two bit sets of 16 bytes, 128 bits each: missions present, then missions
  // cleared. 30040 came without a clear_flag and so appears only in the first.
  EXPECT_EQ(records_test::bytes_of(list), (std::vector<std::uint8_t>{9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  json value;
  mission_record_list_to_json(list, value);
  EXPECT_EQ(value, json::parse(R"([{"clear_flag":1,"clear_rank":0,"clear_time":0,"mission_code":30010,"new_flag":0,"score":0},
                                   {"clear_flag":0,"clear_rank":0,"clear_time":0,"mission_code":30040,"new_flag":0,"score":0}])"));

  mission_record_list_t single{};
  ASSERT_TRUE(mission_record_entry_from_json(single, json{{"mission_code", 30010}, {"clear_flag", 1}}));
  // A single entry gives the same layout as the list reader: bit 0 at byte 0 and again at byte 16.
  EXPECT_EQ(utils::cryptography::base64::encode(&single, sizeof(single)),
            "AQAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_FALSE(mission_record_list_from_json(single, json::object()));
}

TEST(QuestRecordTest, EntriesReplaceTheQuestsState)
{
  scoped_positions positions;
  quest_record_list_t list{};
  json entries = json::array({{{"mission_code", 500}, {"flagset", 1}, {"repop_count", 9}},
                              {{"mission_code", 500}, {"flagset", 255}, {"repop_count", 2}}, // replaces the first
                              {{"mission_code", 599}, {"flagset", 1}},                      // past the capacity
                              {{"mission_code", 500}, {"flagset", 256}}});                  // does not fit
  ASSERT_TRUE(quest_record_list_from_json(list, entries));
  // The state keeps a presence mark in bit 0 and six flag bits above it. 255 is cut to 63, and 63
  // * 2 + 1 = 127, which is 0x7F. The later entry with 256 is skipped and leaves this state in
  // place.
  EXPECT_EQ(+list.quests[0].state, 0x7F);
  EXPECT_EQ(+list.quests[0].repop_count, 2);

  json value;
  quest_record_list_to_json(list, value, false);
  EXPECT_EQ(value, json::parse(R"([{"flagset":63,"mission_code":500,"repop_count":2}])"));

  // With crew quests every quest that recruits crew is listed with flag set bit 0.
  list.quests[2].state = (4 << 1) | 1;
  quest_record_list_to_json(list, value, true);
  EXPECT_EQ(value, json::parse(R"([{"flagset":63,"mission_code":500,"repop_count":2},
                                   {"flagset":1,"mission_code":501,"repop_count":0},
                                   {"flagset":5,"mission_code":502,"repop_count":0}])"));
}

TEST(ReplayInfoTest, OnlyClearedMissionsAreListed)
{
  scoped_positions positions;
  replay_info_list_t list{};
  // A difficulty alone does not list a mission; its bit in cleared has to be set as well.
  list.difficulty[0] = 3;
  list.difficulty[1] = 2;
  json value;
  replay_info_list_to_json(list, value);
  EXPECT_EQ(value, json::array());

  // 0x02 is position 1, which is replay mission 7001 with difficulty[1].
  list.cleared[0] = 0x02;
  replay_info_list_to_json(list, value);
  EXPECT_EQ(value, json::parse(R"([{"difficulty":2,"is_clear":1,"is_reward":1,"mission_code":7001}])"));

  replay_info_entry_t entry{};
  ASSERT_TRUE(read_replay_info(entry, json{{"difficulty", 4}, {"is_clear", 1}, {"mission_code", 7000}}));
  EXPECT_EQ(entry.mission_code, 7000u);
  EXPECT_FALSE(read_replay_info(entry, json{{"difficulty", 300}}));
}

TEST(MapUnlockTest, NumbersSetBitsWithinTheRecordOnly)
{
  map_unlock_list_t list{};
  // Unusable elements do not refuse the array. Unlock n is bit n % 8 of byte n / 8: 5 gives 0x20
  // in byte 0, and 21903 = 2737 * 8 + 7 gives 0x80 in byte 2737, the last one.
  json numbers = json::array({5, 5.9, -1, 21903, 21904, "7", 4294967301ull});
  ASSERT_TRUE(map_unlock_list_from_json(list, numbers));
  const auto bytes = records_test::bytes_of(list);
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[2737], 0x80);
  // Only two bytes may differ from zero, so a bit set anywhere else would be noticed.
  EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }), 2);

  json value;
  map_unlock_list_to_json(list, value);
  EXPECT_EQ(value, json::array({5, 21903}));

  // A number past the record is answered without reading outside it.
  EXPECT_TRUE(map_unlock_is_set(list, 21903));
  EXPECT_FALSE(map_unlock_is_set(list, 21904));
  EXPECT_FALSE(map_unlock_is_set(list, 0xFFFFFFFF));
  EXPECT_FALSE(map_unlock_list_from_json(list, json::object()));

  // Reals name no unlock, not even a whole-valued one.
  map_unlock_list_t reals{};
  // Parsed from text so that 7.0 and 1e1 arrive as reals and not as integers.
  ASSERT_TRUE(map_unlock_list_from_json(reals, json::parse("[6.5, 7.0, 1e1]")));
  const auto real_bytes = records_test::bytes_of(reals);
  EXPECT_EQ(std::count(real_bytes.begin(), real_bytes.end(), 0), static_cast<std::ptrdiff_t>(real_bytes.size()));
}

TEST(StoryUnlockTest, SequenceNeverDecreasesAndFlagsOnlyGrow)
{
  story_unlock_info_t record{};
  record.story_sequence_number = 7;
  record.fast_travel_unlock[0] = 0x02;
  std::memset(record.marker_afghan, 0xEE, sizeof(record.marker_afghan));

  // The record carries over from one step to the next: 3 is below 7 and is ignored, 9 raises it,
  // and null leaves it at 9.
  const std::pair<json, std::uint32_t> sequences[] = {{3, 7}, {9, 9}, {json(), 9}};
  for (const auto& [sequence, expected] : sequences)
  {
    json object{{"story_sequence_number", sequence}};
    ASSERT_TRUE(story_unlock_info_from_json(record, object));
    EXPECT_EQ(+record.story_sequence_number, expected) << sequence.dump();
  }

  json object{{"demo_open_flag", 1},
              {"fast_travel_unlock", b64(8, 0x01)},
              {"marker_afghan", b64(10, 0x11)},
              {"marker_africa", b64(523, 0x22)}};
  ASSERT_TRUE(story_unlock_info_from_json(record, object));
  // Flags are merged with OR: 0x02 from the record and 0x01 from the object give 0x03.
  EXPECT_EQ(+record.fast_travel_unlock[0], 0x03);
  EXPECT_EQ(+record.marker_afghan[9], 0x11);
  // A shorter marker text replaces only the bytes it covers, so the old fill begins again at byte
  // 10.
  EXPECT_EQ(+record.marker_afghan[10], 0xEE);
  EXPECT_EQ(+record.marker_africa[0], 0); // 523 bytes: refused

  // The fast travel flags need exactly 8 bytes, unlike the markers, which accept a shorter text.
  json seven{{"fast_travel_unlock", b64(7, 0xFF)}, {"story_sequence_number", 9}};
  ASSERT_TRUE(story_unlock_info_from_json(record, seven));
  EXPECT_EQ(+record.fast_travel_unlock[1], 0x01); // 7 bytes: unchanged

  json written;
  story_unlock_info_to_json(record, written);
  EXPECT_EQ(written.size(), 8u);
  // 696 characters are 174 groups of 3 bytes, so a marker table has 522 bytes and the 523 above
  // were one too many.
  EXPECT_EQ(written["marker_afghan"].get<std::string>().size(), 696u);
  EXPECT_EQ(written["fast_travel_unlock"].get<std::string>().size(), 12u);

  json tips{{"data", b64(128, 0xFF)}};
  ASSERT_TRUE(tips_open_info_from_json(record.tips_open, tips));
  EXPECT_EQ(+record.tips_open[127], 0xFF);
  json too_long{{"data", b64(129, 0x01)}};
  // Here the wrong length is reported as a failure, and the stored flags stay as they were.
  EXPECT_FALSE(tips_open_info_from_json(record.tips_open, too_long));
  EXPECT_EQ(+record.tips_open[0], 0xFF);
}

TEST(MissionRecordTest, NothingIsKnownBeforeTheMissionListIsBound)
{
  // No scoped_positions in this case: without a bound list even a valid code is unknown, and the
  // writer gives an empty array, not null.
  mission_record_list_t list{};
  EXPECT_FALSE(mission_record_entry_from_json(list, json{{"mission_code", 30010}}));
  json value;
  mission_record_list_to_json(list, value);
  EXPECT_EQ(value, json::array());
}
