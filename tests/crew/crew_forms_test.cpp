/*
 * Tests how crew JSON turns into member parameters, how a stored record turns back into JSON, and
 * how new members are generated. The suite first registers the bad statuses of the built-in game
 * data, and the parameter reader then relies on that registry to drop status ids above the highest
 * position. Inputs are literal JSON parsed on the spot, and the results are compared field by
 * field or against the ranges of the crew type. Random draws are pinned by seeding the shared
 * engine for the length of a scope. A test that replaces the registry has to restore it before it
 * ends.
 */
#include <gtest/gtest.h>

#include "crew_fixture.hpp"
#include "game/crew.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::crew_members;
  using nlohmann::json;

  class crew_forms : public ::testing::Test
  {
  protected:
    // Runs once before the suite's tests, not before each one. The registry it fills is shared
    // state, so a test that changes it affects the ones that run later.
    static void SetUpTestSuite()
    {
      register_bad_statuses(crew_test::load_game_data());
    }
  };

  // Reduces a status list to its table positions, so that content and order can be compared in a
  // single expectation.
  std::vector<std::uint32_t> indexes(const std::vector<bad_status_t>& list)
  {
    std::vector<std::uint32_t> result;
    for (const auto& status : list)
    {
      result.push_back(status.index);
    }
    return result;
  }
}

TEST_F(crew_forms, the_nine_bad_statuses_take_their_position_in_the_sick_table)
{
  // Positions count from 1, and the two kinds are interleaved in the table: injuries hold 2 and 7
  // to 9, sicknesses the other five. The highest index is therefore the size of both lists
  // together.
  EXPECT_EQ(max_bad_status_index(), 9u);
  EXPECT_EQ(indexes(sickness_statuses()), (std::vector<std::uint32_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(indexes(injury_statuses()), (std::vector<std::uint32_t>{2, 7, 8, 9}));
  EXPECT_EQ(sickness_statuses().front().entry->id_str, "BASE_Fatigue");
  EXPECT_EQ(injury_statuses().back().entry->id_str, "BASE_Sprain");

  // A table without some of the codes registers only the ones it holds; registering again replaces the lists.
  game::parameters::kwt_crew_generator_table small;
  // Sprain is the second row, so it gets index 2 although it is the first status registered. Row A
  // matches no known code and still takes up position 1. The highest index is thus a table
  // position here, not a count of registered statuses.
  small.load_json(json::parse(R"({"sick_table": [{"id_str": "A", "id": 1}, {"id_str": "Sprain", "id": 1022545571}]})"));
  register_bad_statuses(small);
  EXPECT_EQ(max_bad_status_index(), 2u);
  EXPECT_TRUE(sickness_statuses().empty());
  EXPECT_EQ(indexes(injury_statuses()), (std::vector<std::uint32_t>{2}));
  // The code is absent from the small table, so the call reports false instead of adding an entry.
  EXPECT_FALSE(register_bad_status(small, 0xb1ab0461, bad_status_kind::sickness));

  // Puts the full registry back for the tests that follow. With the highest index left at 2, the
  // status pair case that expects injury id 9 to survive would fail.
  register_bad_statuses(crew_test::load_game_data());
  EXPECT_EQ(max_bad_status_index(), 9u);
}

TEST_F(crew_forms, read_member_params_reads_every_key_and_refuses_what_does_not_fit)
{
  // The nickname limit lies between 64 and 65 characters of the text as sent. Eight groups of
  // eight characters make 64 and pass, and the inner padding is gone from the result, which is 48
  // characters long.
  const struct
  {
    const char* name;
    const char* crew;
    bool ok;
    // A plain function pointer, so the lambdas in the table can't capture anything. It is null for
    // the refused cases, where only the return value matters.
    void (*check)(const member_params_t&);
  } cases[] = {
    {"all keys", R"({"ability_develop": 200, "condition": 3, "max_life": 900, "life": 800, "unique_index": 7,
       "face_id": 4294967295, "voice_type": 65535, "nickname": "QUJD", "generation_date": 123456})",
     true,
     [](const member_params_t& p) {
       EXPECT_EQ(p.ability_develop, 200);
       EXPECT_EQ(p.condition, 3);
       EXPECT_EQ(p.max_life, 900);
       EXPECT_EQ(p.life, 800);
       EXPECT_EQ(p.unique_index, 7u);
       EXPECT_EQ(p.face_id, 4294967295u);
       EXPECT_EQ(p.voice_type, 65535);
       EXPECT_EQ(p.nickname, "QUJD");
       EXPECT_EQ(p.generation_date, 123456u);
     }},
    {"a 16-bit value beyond its field", R"({"life": 70000})", false, nullptr},
    {"a negative value", R"({"face_id": -1})", false, nullptr},
    {"a real reads as 0", R"({"sanity": 12.0, "life": "5", "skill": true})", true,
     [](const member_params_t& p) {
       EXPECT_EQ(p.sanity, 0);
       EXPECT_EQ(p.life, 0);
       EXPECT_EQ(p.skill, 0);
     }},
    {"status pairs", R"({"injury_id_1": 3, "injury_time_1": 0, "injury_id_2": 9, "injury_time_2": 5,
       "sickness_id_1": 0, "sickness_time_1": 4, "sickness_id_2": 10, "sickness_time_2": 4})",
     true,
     [](const member_params_t& p) {
       // A pair counts only when both halves are set. Id 3 with time 0 loses its id, and sickness
       // id 0 with time 4 loses its time, while 9 with 5 is kept whole.
       EXPECT_EQ(p.injury_id_1, 0u);
       EXPECT_EQ(p.injury_time_1, 0u);
       EXPECT_EQ(p.injury_id_2, 9u);
       EXPECT_EQ(p.injury_time_2, 5u);
       EXPECT_EQ(p.sickness_time_1, 0u);
       EXPECT_EQ(p.sickness_id_2, 0u); // above the nine registered statuses
       EXPECT_EQ(p.sickness_time_2, 0u);
     }},
    {"a 64-byte nickname", R"({"nickname": "QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA=="})", true,
     [](const member_params_t& p) { EXPECT_EQ(p.nickname, "QUJDRAQUJDRAQUJDRAQUJDRAQUJDRAQUJDRAQUJDRAQUJDRA"); }},
    {"a 65-byte nickname", R"({"nickname": "QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==QUJDRA==Q"})",
     false, nullptr},
    {"a nickname that is not base64", R"({"nickname": "Q"})", true,
     [](const member_params_t& p) { EXPECT_EQ(p.nickname, ""); }},
    {"null is an object without keys", "null", true,
     [](const member_params_t& p) { EXPECT_EQ(p.life, 0); }},
    {"an array is no crew object", "[1]", false, nullptr},
  };
  for (const auto& c : cases)
  {
    // Starts from zeros for each case, so a key that is absent or of the wrong type shows as 0 and
    // nothing carries over from the case before.
    member_params_t p{};
    EXPECT_EQ(read_member_params(p, json::parse(c.crew)), c.ok) << c.name;
    if (c.check)
    {
      c.check(p);
    }
  }
}

TEST_F(crew_forms, read_member_status_reads_only_the_status_and_derives_max_life)
{
  // Takes the starting status by value and returns the changed copy. Callers can pass earlier
  // values to see which of them the reader leaves alone.
  const auto read = [](const char* text, member_params_t status = {}) {
    EXPECT_TRUE(read_member_status(status, json::parse(text))) << text;
    return status;
  };

  auto s =
    read(R"({"life": 500, "ability_develop": 9, "nickname": "QUJD", "sickness_id_2": 10, "sickness_time_2": 4})");
  EXPECT_EQ(s.life, 500);
  // No max_life was sent, so it is taken from life. The ability and the nickname in the same text
  // are not status keys and stay at their defaults.
  EXPECT_EQ(s.max_life, 500);
  EXPECT_EQ(s.ability_develop, 0);
  EXPECT_EQ(s.nickname, "");
  EXPECT_EQ(s.sickness_id_2, 10u); // no upper bound here
  EXPECT_EQ(s.sickness_time_2, 4u);

  s = read("{}");
  EXPECT_EQ(s.life, 0);
  EXPECT_EQ(s.max_life, 0);

  // A life of 70 is set beforehand to show that 1.5, not being an integer, leaves the old value in
  // place instead of writing 0. The max_life of 90 is sent explicitly, so it isn't derived from
  // life.
  member_params_t before{};
  before.life = 70;
  s = read(R"({"life": 1.5, "max_life": 90, "condition": 2, "survival_days": 3})", before);
  EXPECT_EQ(s.life, 70);
  EXPECT_EQ(s.max_life, 90);
  EXPECT_EQ(s.condition, 2);
  EXPECT_EQ(s.survival_days, 3);

  member_params_t refused{};
  // 65536 is one more than a 16-bit field can hold, which refuses the whole status instead of
  // wrapping to 0.
  EXPECT_FALSE(read_member_status(refused, json::parse(R"({"max_life": 65536})")));
  EXPECT_FALSE(read_member_status(refused, json::parse(R"("text")")));
}

TEST_F(crew_forms, a_motivation_array_is_ten_integers_of_one_byte)
{
  // An element of the wrong type becomes 0 and the array is still accepted, but a wrong length or
  // a number above 255 refuses it. The bytes column gives the whole buffer expected afterwards.
  const struct
  {
    const char* value;
    bool ok;
    std::array<std::uint8_t, 10> bytes;
  } cases[] = {
    {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 255]", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 255}},
    {R"([1, "x", 3, 4, 5, 6, 7, 8, 9, 10])", true, {1, 0, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", false, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]", false, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    {"[300, 2, 3, 4, 5, 6, 7, 8, 9, 10]", false, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    {R"({"a": 1})", false, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
  };
  for (const auto& c : cases)
  {
    std::array<std::uint8_t, 10> bytes;
    // The filler 7 makes a write visible: a refused array has to leave all ten bytes as they were.
    bytes.fill(7);
    EXPECT_EQ(read_motivation_array(json::parse(c.value), bytes.data()), c.ok) << c.value;
    EXPECT_EQ(bytes, c.bytes) << c.value;
  }

  member_params_t p{};
  ASSERT_TRUE(read_member_params(p, json::parse(R"({"motivation_history_event": [1, 2, 3, 4, 5, 6, 7, 8, 9],
    "motivation_history_value": [10, 20, 30, 40, 50, 60, 70, 80, 90, 100]})")));
  // The nine-element event array is dropped without failing the surrounding object, so the read
  // succeeds, the events stay zero and the valid value array is still taken.
  EXPECT_EQ(p.motivation_history_event, (std::array<std::uint8_t, 10>{}));
  EXPECT_EQ(p.motivation_history_value, (std::array<std::uint8_t, 10>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST_F(crew_forms, member_to_json_writes_the_53_keys_and_a_unique_member_shows_its_type)
{
  member_t m{};
  // Needs more than 32 bits, so an id cut short on its way into the JSON would show.
  m.member_id = 1ull << 40;
  m.member_type = 0;
  m.life = 700;
  m.life_max = 900;
  m.ability_develop = 12;
  m.ability_accessory = 3;
  m.first_name_index = 4;
  m.health_condition = 5;
  m.nickname = "QUJD";
  // The record keeps both arrays in one block of 20 bytes, events first and values after them.
  // Byte 0 therefore comes out as the first event and byte 19 as the tenth value.
  m.motivation_history[0] = 1;
  m.motivation_history[19] = 2;

  json regular;
  member_to_json(m, regular);
  EXPECT_EQ(regular.size(), 53u);
  EXPECT_EQ(regular["unique_id"], 1ull << 40);
  EXPECT_EQ(regular["initial_max_life"], 900);
  EXPECT_EQ(regular["max_life"], 900);
  EXPECT_EQ(regular["life_max"], 900);
  EXPECT_EQ(regular["life"], 700);
  EXPECT_EQ(regular["ability_develop"], 12);
  EXPECT_EQ(regular["ability_accessory"], 3);
  EXPECT_EQ(regular["first_name_index"], 4);
  EXPECT_EQ(regular["condition"], 5);
  EXPECT_EQ(regular["nickname"], "QUJD");
  EXPECT_EQ(regular["motivation_history_event"], json::parse("[1, 0, 0, 0, 0, 0, 0, 0, 0, 0]"));
  EXPECT_EQ(regular["motivation_history_value"], json::parse("[0, 0, 0, 0, 0, 0, 0, 0, 0, 2]"));
  EXPECT_TRUE(regular["unique_index"].is_number_unsigned());

  // With a unique type set, the abilities, the name indexes and the initial maximum life come from
  // the type's table entry, so the stored ability 12 shows as 120. Current state such as condition
  // 5 and max_life 900 still comes from the record.
  m.member_type = crew_test::pilot_unique;
  json unique;
  member_to_json(m, unique);
  EXPECT_EQ(unique.size(), 53u);
  EXPECT_EQ(unique["initial_max_life"], 800);
  EXPECT_EQ(unique["max_life"], 900);
  EXPECT_EQ(unique["life_max"], 900);
  EXPECT_EQ(unique["ability_develop"], 120);
  EXPECT_EQ(unique["ability_base_defense"], 200);
  EXPECT_EQ(unique["ability_expedition"], 180);
  EXPECT_EQ(unique["resistance_water_shortage"], 70);
  EXPECT_EQ(unique["ability_accessory"], 0);
  EXPECT_EQ(unique["first_name_index"], 0);
  EXPECT_EQ(unique["unique_index"], crew_test::pilot_unique);
  EXPECT_EQ(unique["condition"], 5);
}

TEST_F(crew_forms, a_generated_member_rolls_each_stat_within_its_grades)
{
  // The fixed seed makes the 200 rolls the same on each run, so a value out of range can be
  // reproduced.
  crew_test::seeded_engine seed(11);
  for (int i = 0; i < 200; ++i)
  {
    member_params_t p{};
    ASSERT_TRUE(generate_member_params(
      p, json::parse(R"({"crew_type_code": 3300001, "face_id": 3, "item2_count": 4, "generation_date": 99})")));
    EXPECT_LE(p.first_name_index, 20);
    EXPECT_LE(p.last_name_index, 20);
    // Grades 4 to 6 of DEVELOP; grades 1 to 3 of FARM; grades 4 to 6 of LIFE.
    EXPECT_TRUE(p.ability_develop >= 1 && p.ability_develop <= 87) << p.ability_develop;
    EXPECT_TRUE(p.ability_plant >= 88 && p.ability_plant <= 255) << p.ability_plant;
    EXPECT_TRUE(p.resistance_sleepless >= 1 && p.resistance_sleepless <= 59) << p.resistance_sleepless;
    EXPECT_TRUE(p.life >= 1000 && p.life <= 5999) << p.life;
    EXPECT_EQ(p.max_life, p.life);
    // The skill is the pick itself, beyond 16 bits in the built-in set.
    EXPECT_TRUE(p.skill == 7710001 || p.skill == 7710002) << p.skill;
    // Jobs 0, 1 and 5 all have grade-6 experience.
    EXPECT_TRUE(p.previous_job >= 1 && p.previous_job <= 51) << p.previous_job;
    EXPECT_EQ(p.face_id, 3u);
    EXPECT_EQ(p.item2_count, 4);
    EXPECT_EQ(p.generation_date, 99u);
    EXPECT_EQ(p.sanity, 1000);
    EXPECT_EQ(p.current_group, 1);
    EXPECT_EQ(p.previous_group, 0);
    EXPECT_EQ(p.map_location, 0);
    EXPECT_EQ(p.unique_index, 0u);
    // These stats have no grade for this type and stay 0. One sum is enough to check them, as the
    // fields are unsigned and can't cancel each other out.
    EXPECT_EQ(p.ability_accessory + p.ability_animal + p.ability_gadget + p.ability_defense_unit, 0);
  }
}

TEST_F(crew_forms, a_seeded_engine_repeats_a_generated_member_in_the_documented_draw_order)
{
  const auto request = json::parse(R"({"crew_type_code": 3300002})");
  member_params_t first{};
  {
    crew_test::seeded_engine seed(42);
    ASSERT_TRUE(generate_member_params(first, request));
  }

  // The same seed gives the names first, then BASE_DEFENSE's grade (3 to 5) and value, then DEVELOP's.
  crew_test::seeded_engine seed(42);
  // These draws replay the generator's own calls, so their order and bounds must match it exactly.
  // An extra or missing draw would shift all the values after it.
  const auto first_name = utils::random::get_int(0, 20);
  const auto last_name = utils::random::get_int(0, 20);
  EXPECT_EQ(first.first_name_index, first_name);
  EXPECT_EQ(first.last_name_index, last_name);
  constexpr std::uint32_t base_defense = 0xe9d7fb0c;
  const auto grade = utils::random::get_int(3, 5);
  const auto& table = crew_test::load_game_data();
  for (const auto& skill : table.skills)
  {
    // A stat has one row per grade, and its level column holds a code, so the drawn grade is
    // translated before comparing. The third draw is made only at the matching row, from that
    // row's bounds.
    if (skill.id == base_defense && skill.level == game::get_skill_level_code(static_cast<std::uint32_t>(grade)))
    {
      EXPECT_EQ(first.ability_base_defense, utils::random::get_int(skill.low, skill.high));
    }
  }

  member_params_t again{};
  {
    // Seeds again because the draws above have moved the engine on from its starting point.
    crew_test::seeded_engine reseed(42);
    ASSERT_TRUE(generate_member_params(again, request));
  }
  EXPECT_EQ(again.ability_develop, first.ability_develop);
  EXPECT_EQ(again.ability_expedition, first.ability_expedition);
  EXPECT_EQ(again.life, first.life);
  EXPECT_EQ(again.skill, first.skill);
  EXPECT_EQ(again.previous_job, first.previous_job);
}

TEST_F(crew_forms, a_unique_member_comes_from_its_type_and_bad_requests_generate_nothing)
{
  // The type code wins over the index when both are sent: 3400001 with index 5 succeeds, while 5
  // with index 3400001 fails even though the index is a valid type.
  const struct
  {
    const char* request;
    bool ok;
  } cases[] = {
    {R"({"unique_type_code": 3400001})", true},
    {R"({"unique_index": 3400001})", true},
    {R"({"unique_type_code": 3400001, "unique_index": 5})", true},
    {R"({"unique_type_code": 5, "unique_index": 3400001})", false},
    {R"({"crew_type_code": 1})", false},
    {"{}", false},
    {R"({"crew_type_code": 3300001.0})", false}, // a real is no type: a unique request without a unique id
    {R"({"crew_type_code": 3300001, "face_id": -1})", false},
    {R"({"crew_type_code": 3300001, "race_id": 65536})", false},
    {"[3300001]", false},
  };
  for (const auto& c : cases)
  {
    member_params_t p{};
    EXPECT_EQ(generate_member_params(p, json::parse(c.request)), c.ok) << c.request;
    if (c.ok)
    {
      EXPECT_EQ(p.unique_index, crew_test::pilot_unique) << c.request;
      EXPECT_EQ(p.life, 800);
      EXPECT_EQ(p.max_life, 800);
      EXPECT_EQ(p.face_id, 600u);
      EXPECT_EQ(p.body_id, 25600u);
      EXPECT_EQ(p.race_id, 1);
      // The parameters keep abilities and names at 0 for a unique member. The type's own figures
      // appear when member_to_json writes the record.
      EXPECT_EQ(p.ability_develop, 0);
      EXPECT_EQ(p.first_name_index, 0);
      EXPECT_EQ(p.sanity, 1000);
      EXPECT_EQ(p.current_group, 1);
    }
  }
}

TEST_F(crew_forms, roll_stat_draws_reversed_grades_in_their_range_and_an_unknown_stat_rolls_0)
{
  crew_test::seeded_engine seed(3);
  const auto grade_1 = game::get_skill_level_code(1);
  const auto grade_2 = game::get_skill_level_code(2);
  constexpr std::uint32_t develop = 0x5ccf2f50;
  for (int i = 0; i < 50; ++i)
  {
    // The range from 161 to 255 spans grades 1 and 2 together, so the swapped arguments must give
    // the same range as the usual order.
    const auto value = roll_stat(grade_1, grade_2, develop); // low and high swapped
    EXPECT_TRUE(value >= 161 && value <= 255) << value;
  }
  EXPECT_EQ(roll_stat(grade_1, grade_1, 0x12345678), 0);
}
