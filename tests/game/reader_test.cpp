/*
 * Feeds small pieces of JSON to the record readers and checks the error returned and the members
 * written. A reader takes a record and a parsed value, fills the record in place and returns
 * read_error::none or the first error it meets. Readers do not clear the record first, so several
 * tests read twice into one record to see what survives. The tests use no files, config or shared
 * state, and number limits go through check_numbers, which starts from a new record for each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "game/parameters/records.hpp"

namespace
{
  using game::read_error;
  using json = nlohmann::json;

  // Throws on text that is not JSON, so a case can test only how a reader treats well-formed
  // values.
  json parse(const std::string& text)
  {
    return json::parse(text);
  }

  // One value of one member: the JSON text of the value, the error expected and, on success, the value read.
  struct number_case
  {
    // Pasted into the JSON as it stands, so a text value has to bring its own quotes: "\"7\"" is a
    // string and "7" a number.
    std::string text;
    read_error error;
    // Compared only when the error is none; failing cases put 0 here as filler.
    double value;
  };

  // The record type T follows from the reader passed in, and get picks the member to compare. Key
  // and getter must therefore name the same member, or the comparison reads a field that was never
  // written.
  template <typename T, typename Get>
  void check_numbers(read_error (*read)(T&, const json&), const std::string& key, Get get,
                     const std::vector<number_case>& cases)
  {
    for (const auto& c : cases)
    {
      SCOPED_TRACE(key + ": " + c.text);
      // A new zeroed record for each case, so a value left by an earlier case cannot make a later
      // one pass.
      T record{};
      EXPECT_EQ(read(record, parse("{\"" + key + "\": " + c.text + "}")), c.error);
      if (c.error == read_error::none)
      {
        // A double holds every 32-bit integer and every float exactly, so one type of expected
        // value serves all the members without rounding.
        EXPECT_EQ(static_cast<double>(get(record)), c.value);
      }
    }
  }

  constexpr auto ok = read_error::none;
  constexpr auto number = read_error::parse_number_failure;
}

// Tries each width at its limit and one step beyond, such as 65535 and 65536, and in exponent form
// as well. 1E+9 fits an unsigned 32-bit member, 1e10 exceeds 4294967295, and 1e-1 is not whole.
// Text, booleans, null, lists and objects give the same number error.
TEST(readers, integer_members_take_whole_numbers_of_their_width_and_sign)
{
  // Signed 32-bit appearance values of a crew type.
  check_numbers(game::read_crew_type_json, "body", [](const game::crew_type_t& r) { return r.body; },
                {{"2147483647", ok, 2147483647.0},
                 {"-2147483648", ok, -2147483648.0},
                 {"-1", ok, -1},
                 {"-0", ok, 0},
                 {"2147483648", number, 0},
                 {"-2147483649", number, 0},
                 {"-2147483648e0", ok, -2147483648.0}});

  // Unsigned 32-bit stat codes.
  check_numbers(game::read_crew_type_json, "DEVELOP.low", [](const game::crew_type_t& r) { return r.develop.low; },
                {{"4294967295", ok, 4294967295.0},
                 {"4294967296", number, 0},
                 {"1E+9", ok, 1e9},
                 {"1e10", number, 0},
                 {"0e12", ok, 0},
                 {"1e-1", number, 0},
                 {"-1", number, 0},
                 {"20.5", number, 0},
                 {"\"7\"", number, 0},
                 {"true", number, 0},
                 {"null", number, 0},
                 {"[1]", number, 0},
                 {"{}", number, 0}});

  // Unsigned 16-bit values of a unique crew member: -1 is a valid crew type face but not a unique one.
  check_numbers(game::read_crew_unique_type_json, "face", [](const game::crew_unique_type_t& r) { return r.face; },
                {{"612", ok, 612}, {"-1", number, 0}});
  // The exponent forms are judged by their value: 1e3 is 1000 and fits 16 bits, while 7e4 is 70000
  // and does not.
  check_numbers(game::read_crew_unique_type_json, "LIFE", [](const game::crew_unique_type_t& r) { return r.life; },
                {{"65535", ok, 65535},
                 {"65536", number, 0},
                 {"1e3", ok, 1000},
                 {"7e4", number, 0},
                 {"0e9", ok, 0},
                 {"1e5", number, 0}});

  // Unsigned 8-bit values: a reward line's rarity, an option entry's level, a personal placing.
  check_numbers(game::read_option_entry_json, "level", [](const game::option_entry_t& r) { return r.level; },
                {{"255", ok, 255}, {"256", number, 0}, {"2e2", ok, 200}, {"3e2", number, 0}, {"0e5", ok, 0}});

  // The parser hands fractions and exponent forms on as floats, so a whole-number float is taken as the
  // integer it equals (5.0 reads as 5, 6.5e3 as 6500); every other float fails.
  check_numbers(game::read_crew_unique_type_json, "LIFE", [](const game::crew_unique_type_t& r) { return r.life; },
                {{"5.0", ok, 5}, {"6.5e3", ok, 6500}, {"6.25e2", ok, 625}, {"6.5", number, 0}});
}

// The range is judged after conversion to float. 1e39 would become infinity and 1e-50 would become
// 0, so both are refused, though a literal 0 is accepted.
TEST(readers, float_members_take_any_number_that_stays_a_finite_nonzero_float)
{
  // Expected values must be what the float really holds. The largest finite float is written out
  // in full, and 1e-40, which a float keeps only with reduced precision, is rounded to float first
  // and then widened.
  const std::vector<number_case> cases = {
      {"360", ok, 360.0},
      {"1.5e2", ok, 150.0},
      {"-0.25", ok, -0.25},
      {"0", ok, 0.0},
      {"3.4028234663852886e38", ok, 3.4028234663852886e38},
      {"1e39", number, 0},
      {"-1e39", number, 0},
      {"1e-50", number, 0},
      {"1e-40", ok, static_cast<double>(1e-40f)},
      {"\"360\"", number, 0},
      {"true", number, 0},
      {"null", number, 0},
  };
  check_numbers(game::read_potential_json, "spec_min", [](const game::potential_t& r) { return r.spec_min; }, cases);
}

// No kind is converted into another: 1 is not true, the text "true" is not a boolean, and a number
// is not a string. The error names the token that should have opened the value, a brace for an
// object or a quote for a string.
TEST(readers, booleans_strings_and_objects_take_only_their_own_kind)
{
  struct
  {
    // The whole value handed to the reader, not just one member, so that values other than objects
    // can be tried too.
    std::string element;
    read_error error;
  } cases[] = {
      {R"({"obtained": true})", ok},
      {R"({"obtained": false})", ok},
      {R"({"obtained": 1})", read_error::expected_true_or_false},
      {R"({"obtained": 0})", read_error::expected_true_or_false},
      {R"({"obtained": null})", read_error::expected_true_or_false},
      {R"({"obtained": "true"})", read_error::expected_true_or_false},
      {R"(5)", read_error::expected_brace},
      {R"("optid")", read_error::expected_brace},
      {R"([{"optid": 1}])", read_error::expected_brace},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.element);
    game::option_entry_t entry{};
    EXPECT_EQ(game::read_option_entry_json(entry, parse(c.element)), c.error);
  }

  // One record serves all the reads below. That works because a list that is read replaces the
  // earlier one.
  game::coop_mission_info_t coop{};
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"iris_info": [{"rank": "S+"}]}})")),
            ok);
  ASSERT_EQ(coop.uiRewardInfo.iris_info.size(), 1u);
  EXPECT_EQ(coop.uiRewardInfo.iris_info[0].rank, "S+");
  // The key "rank" has two types: text in iris_info and an 8-bit number in personal_info, so the
  // same value 1 would pass in the other list.
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"iris_info": [{"rank": 1}]}})")),
            read_error::expected_quote);
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"personal_info": [{"rank": 4}]}})")),
            ok);
  EXPECT_EQ(coop.uiRewardInfo.personal_info.at(0).rank, 4);
  // 256 is one more than 8 bits hold, and "4" is text; both count as a number that cannot be read.
  for (const auto* bad : {R"({"rank": 256})", R"({"rank": "4"})"})
  {
    EXPECT_EQ(game::read_coop_mission_info_json(
                  coop, parse(std::string(R"({"uiRewardInfo": {"personal_info": [)") + bad + "]}}")),
              number)
        << bad;
  }
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": []})")), read_error::expected_brace);
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"personal_info": [5]}})")),
            read_error::expected_brace);
  // An empty list inside the list is not taken as an empty record; each element must be an object.
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"personal_info": [[]]}})")),
            read_error::expected_brace);
}

// Covers which keys reach a member and what happens to the members that no key reaches.
TEST(readers, keys_match_exactly_and_others_are_skipped_with_their_values)
{
  game::crew_type_t type{};
  // No key is required. An empty object succeeds and leaves the record at its defaults, so a
  // caller that needs an id has to check for it.
  EXPECT_EQ(game::read_crew_type_json(type, parse("{}")), ok);
  EXPECT_EQ(type.id, 0u);
  EXPECT_EQ(type.face, 0);
  EXPECT_TRUE(type.id_str.empty());

  // Unknown keys of any kind, a key in the wrong case and a repeated key (the parser keeps the last value).
  const auto element = parse(R"({"develop.low": 9, "DEVELOP.LOW": 9, "extra": {"FOOD.low": 9}, "list": [1, [2]],
                                "name": null, "FOOD.low": 1, "FOOD.low": 2, "id_str": "FARMER_A", "id": 77})");
  EXPECT_EQ(game::read_crew_type_json(type, element), ok);
  // Both wrong spellings carried 9, and neither was stored. The real key is the flat name
  // "DEVELOP.low" with its dot, not an object inside an object.
  EXPECT_EQ(type.develop.low, 0u);
  EXPECT_EQ(type.food.low, 2u);
  EXPECT_EQ(type.id_str, "FARMER_A");
  EXPECT_EQ(type.id, 77u);

  // The parser decodes escapes in keys, so "\u0066ace" is the key face.
  EXPECT_EQ(game::read_crew_type_json(type, parse(R"({"\u0066ace": -1})")), ok);
  EXPECT_EQ(type.face, -1);

  // The record is not cleared: a later read without a key leaves its member.
  EXPECT_EQ(game::read_crew_type_json(type, parse(R"({"body": 2})")), ok);
  EXPECT_EQ(type.face, -1);
  EXPECT_EQ(type.body, 2);

  // Members are read in key order; the first failure stops the read and earlier members keep their values.
  game::crew_type_t failed{};
  // The JSON object sorts its keys, so the order in the text does not matter. BASE_DEFENSE.low
  // comes first and is stored, FOOD.low fails, and LIFE.low is never reached. After an error the
  // record is thus partly filled and should not be used as a whole.
  EXPECT_EQ(game::read_crew_type_json(failed, parse(R"({"BASE_DEFENSE.low": 5, "FOOD.low": "x", "LIFE.low": 6})")),
            number);
  EXPECT_EQ(failed.base_defense.low, 5u);
  EXPECT_EQ(failed.life.low, 0u);
}

// Sets each key of a unique member in one read, then checks how the numbered keys of a quest map
// to its slots.
TEST(readers, crew_unique_type_and_quest_read_every_key_of_their_tables)
{
  game::crew_unique_type_t unique{};
  EXPECT_EQ(game::read_crew_unique_type_json(
                unique, parse(R"({"face": 600, "race": 2, "sex": 1, "body": 25600, "DEVELOP": 1, "FOOD": 2,
                  "MEDIC": 3, "FARM": 4, "BASE_DEFENSE": 5, "COMBAT_DEPLOY": 6, "THIRST_RESIST": 7,
                  "HUNGER_RESIST": 8, "INJURY_RESIST": 9, "SICK_RESIST": 10, "SLEEPLACK_RESIST": 11, "LIFE": 800,
                  "job_table": 0, "skill_table": 0, "id": 4001, "id_str": "uniq_boy"})")),
            ok);
  // Stats of a unique member are single numbers under plain keys such as "LIFE", without the .low
  // and .high parts of a crew type.
  EXPECT_EQ(unique.face, 600);
  EXPECT_EQ(unique.body, 25600);
  EXPECT_EQ(unique.combat_deploy, 6);
  EXPECT_EQ(unique.sleeplack_resist, 11);
  EXPECT_EQ(unique.life, 800);
  EXPECT_EQ(unique.id, 4001u);
  EXPECT_EQ(unique.id_str, "uniq_boy");

  game::crew_quest_t quest{};
  EXPECT_EQ(game::read_crew_quest_json(quest, parse(R"({"id_str": "q1000_clear"})")), ok);
  EXPECT_EQ(quest.id, 0u);
  // With only a name given, each slot stays at zero, so a crew type of 0 marks an unused slot.
  for (const auto& slot : quest.slots)
  {
    EXPECT_EQ(slot.crew_type, 0u);
    EXPECT_EQ(slot.ratio, 0u);
  }

  // The first slot has no number in its key and the others do: "crewType" fills slots[0] and
  // "crewType5" fills slots[4]. Number 6 lies past the last slot, so its keys are unknown and even
  // an object as ratio6 is skipped. "crewtype" fails to match by its case.
  EXPECT_EQ(game::read_crew_quest_json(
                quest, parse(R"({"id": 9, "crewType": 4294967295, "ratio": 2e1, "crewType5": 3, "ratio5": 0e12,
                  "crewType6": 1, "ratio6": {"a": [1]}, "crewtype": 8})")),
            ok);
  EXPECT_EQ(quest.slots[0].crew_type, 4294967295u);
  EXPECT_EQ(quest.slots[0].ratio, 20u);
  EXPECT_EQ(quest.slots[4].crew_type, 3u);
  // No "crewType2" was given, so this slot is still empty between two filled ones; used slots need
  // not be adjacent.
  EXPECT_EQ(quest.slots[1].crew_type, 0u);

  check_numbers(game::read_crew_quest_json, "ratio", [](const game::crew_quest_t& r) { return r.slots[0].ratio; },
                {{"100", ok, 100}, {"-20", number, 0}, {"20.5", number, 0}, {"\"20\"", number, 0},
                 {"1e10", number, 0}});
}

// Covers lists of variable length, which forget their old contents on each read. The fixed arrays
// in the next test do not.
TEST(readers, lists_replace_their_contents)
{
  game::defense_mission_settings_t settings{};
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"waveTime": [360, 1.5e2, -0.25]})")), ok);
  EXPECT_EQ(settings.waveTime, (std::vector<float>{360.0f, 150.0f, -0.25f}));

  // One value after three leaves a list of one, so the old elements are dropped and not just
  // overwritten from the front.
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"waveTime": [1]})")), ok);
  EXPECT_EQ(settings.waveTime, (std::vector<float>{1.0f}));
  // An empty list clears the member, while a missing key would leave it alone.
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"waveTime": []})")), ok);
  EXPECT_TRUE(settings.waveTime.empty());

  // Elements obey the same rules as single float members: overflow, underflow to zero, text and
  // null each fail the whole read.
  for (const auto* bad : {R"([1e39])", R"([1e-50])", R"(["360"])", R"([null])"})
  {
    game::defense_mission_settings_t record{};
    EXPECT_EQ(game::read_defense_mission_settings_json(record, parse(std::string(R"({"waveTime": )") + bad + "}")),
              number)
        << bad;
  }

  // Equal values are both kept; the list is no set.
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"interval": [22, 22]})")), ok);
  EXPECT_EQ(settings.interval, (std::vector<std::uint32_t>{22, 22}));
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"interval": [22, -1]})")), number);
  // A lone number is not taken as a list of one, and an object is no list either.
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"interval": 22})")),
            read_error::expected_bracket);
  EXPECT_EQ(game::read_defense_mission_settings_json(settings, parse(R"({"interval": {}})")),
            read_error::expected_bracket);

  // No limit on the length of a list.
  game::coop_mission_info_t coop{};
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"rankThreashold": [7, 6, 5, 4, 3, 2, 1]})")), ok);
  EXPECT_EQ(coop.rankThreashold.size(), 7u);
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"rankThreashold": []})")), ok);
  EXPECT_TRUE(coop.rankThreashold.empty());
}

// Checks arrays whose size is fixed by the record: how short input fills them and that input one
// element too long is refused.
TEST(readers, fixed_arrays_fill_from_the_first_slot_and_refuse_one_element_too_many)
{
  // Reads the list into an array preset with before and returns the error together with the array,
  // so a check can see which slots were written.
  const auto thresholds = [](const std::string& text, const std::array<std::uint32_t, 5>& before) {
    game::defense_mission_settings_t settings{};
    settings.rankRewardThreashold = before;
    const auto error = game::read_defense_mission_settings_json(
        settings, parse(R"({"rankRewardThreashold": )" + text + "}"));
    return std::make_pair(error, settings.rankRewardThreashold);
  };

  using array5 = std::array<std::uint32_t, 5>;
  EXPECT_EQ(thresholds("[35680, 28520, 21360, 14200, 7040]", {}),
            std::make_pair(ok, array5{35680, 28520, 21360, 14200, 7040}));
  EXPECT_EQ(thresholds("[9, 8]", {}), std::make_pair(ok, array5{9, 8, 0, 0, 0}));
  // Slots past the input keep what they held: [9, 8] over 1, 2, 3, 4, 5 gives 9, 8, 3, 4, 5.
  // Reading into a used record can thus mix old and new values.
  EXPECT_EQ(thresholds("[9, 8]", {1, 2, 3, 4, 5}), std::make_pair(ok, array5{9, 8, 3, 4, 5}));
  // Unlike a list of variable length, an empty input here clears nothing.
  EXPECT_EQ(thresholds("[]", {1, 2, 3, 4, 5}), std::make_pair(ok, array5{1, 2, 3, 4, 5}));
  // Five slots take five values, and the sixth is the one refused. Only the error is checked, not
  // what the array holds afterwards.
  EXPECT_EQ(thresholds("[1, 2, 3, 4, 5, 6]", {}).first, read_error::exceeded_static_array_size);
  EXPECT_EQ(thresholds("5", {}).first, read_error::expected_bracket);

  // The holders of the catalogue: cost 6, leftover 1, options 8, perk 5, option slots 8.
  const auto entries = [](std::size_t n, const char* entry) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i)
    {
      // The comma goes before each entry except the first, so two entries give "[{}, {}]" and zero
      // entries "[]".
      text += (i ? ", " : "") + std::string(entry);
    }
    return text + "]";
  };
  // The readers take different record types, so each is wrapped in a function that makes its own
  // record and returns only the error. The key "cost" occurs twice with different sizes: six slots
  // in a recipe and four in a customize option.
  struct
  {
    std::function<read_error(const json&)> read;
    std::string key;
    std::size_t slots;
    // The smallest element that the array accepts: an empty object for a record, null for an
    // option slot, 0 for an id.
    const char* entry;
  } holders[] = {
      {[](const json& v) { game::recipe_t r{}; return game::read_recipe_json(r, v); }, "cost", 6, "{}"},
      {[](const json& v) { game::recipe_t r{}; return game::read_recipe_json(r, v); }, "leftover", 1, "{}"},
      {[](const json& v) { game::customize_option_t r{}; return game::read_customize_option_json(r, v); }, "cost", 4,
       "{}"},
      {[](const json& v) { game::customize_option_group_t r{}; return game::read_customize_option_group_json(r, v); },
       "options", 8, "{}"},
      {[](const json& v) { game::potential_t r{}; return game::read_potential_json(r, v); }, "perk", 5, "{}"},
      {[](const json& v) { game::customize_t r{}; return game::read_customize_json(r, v); }, "option_slots", 8,
       "null"},
      {[](const json& v) { game::customize_t r{}; return game::read_customize_json(r, v); }, "optionSlots", 8, "0"},
  };
  for (const auto& h : holders)
  {
    SCOPED_TRACE(h.key);
    // Exactly as many elements as there are slots must pass and one more must fail, which pins the
    // size from both sides. For a leftover that means one passes and two fail.
    EXPECT_EQ(h.read(parse("{\"" + h.key + "\": " + entries(h.slots, h.entry) + "}")), ok);
    EXPECT_EQ(h.read(parse("{\"" + h.key + "\": " + entries(h.slots + 1, h.entry) + "}")),
              read_error::exceeded_static_array_size);
    // Applies only to arrays of records. In optionSlots, which holds plain ids, the 1 tried here
    // would be a valid element.
    if (std::string(h.entry) == "{}")
    {
      EXPECT_EQ(h.read(parse("{\"" + h.key + "\": [1]}")), read_error::expected_brace);
      EXPECT_EQ(h.read(parse("{\"" + h.key + "\": [\"a\"]}")), read_error::expected_brace);
      EXPECT_EQ(h.read(parse("{\"" + h.key + "\": [[]]}")), read_error::expected_brace);
    }
  }
}

// Reward lines are matched to slots by position, and coop missions and defense missions treat
// "uiRewardInfo" differently.
TEST(readers, reward_displays)
{
  game::rank_reward_info_t rank{};
  EXPECT_EQ(game::read_rank_reward_info_json(rank, parse(R"({"line_info": [{"rarity": 5}, {"icon_type": 2417994215}],
                                                            "rank": "S", "other": 1})")),
            ok);
  EXPECT_EQ(rank.line_info[0].rarity, 5);
  // The first object gave only a rarity and the second only an icon, so the member left out of
  // each stays 0 and nothing moves between lines.
  EXPECT_EQ(rank.line_info[0].icon_type, 0u);
  EXPECT_EQ(rank.line_info[1].rarity, 0);
  EXPECT_EQ(rank.line_info[1].icon_type, 2417994215u);
  EXPECT_EQ(rank.rank, "S");
  EXPECT_EQ(game::read_rank_reward_info_json(rank, parse(R"({"line_info": [{"rarity": 300}]})")), number);
  // Nine lines for eight slots fail even though each object is empty.
  EXPECT_EQ(game::read_rank_reward_info_json(rank, parse(R"({"line_info": [{}, {}, {}, {}, {}, {}, {}, {}, {}]})")),
            read_error::exceeded_static_array_size);
  EXPECT_EQ(game::read_rank_reward_info_json(rank, parse(R"({"rank": 1})")), read_error::expected_quote);

  game::coop_mission_info_t coop{};
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {}})")), ok);
  EXPECT_TRUE(coop.uiRewardInfo.personal_info.empty());
  EXPECT_TRUE(coop.uiRewardInfo.iris_info.empty());
  // "party_info" is no key of the record, so its mixed list is skipped without a look at the
  // elements.
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"uiRewardInfo": {"party_info": [1, {"x": 2}]}})")), ok);

  // The defense settings skip "uiRewardInfo" whatever it holds; its rank rewards are read by their own pass.
  game::defense_mission_settings_t settings{};
  EXPECT_EQ(game::read_defense_mission_settings_json(
                settings, parse(R"({"uiRewardInfo": {"rank_reward_info": [{"rank": 5}]}, "missionId": 50500,
                                   "enemyBaseLevel": [1, 2], "openCondition": {"a": null}})")),
            ok);
  // The mission id is still read although the reward info beside it holds a rank of the wrong
  // type.
  EXPECT_EQ(settings.missionId, 50500);
  EXPECT_EQ(settings.rank_reward_info[0].rank, "");
}

// The same key can have another width in another record: 65536 is too large for the mission id of
// a defense mission but fits that of a coop mission.
TEST(readers, mission_codes_and_wave_counts)
{
  check_numbers(game::read_defense_mission_settings_json, "missionId",
                [](const game::defense_mission_settings_t& r) { return r.missionId; },
                {{"65535", ok, 65535}, {"65536", number, 0}});
  check_numbers(game::read_coop_mission_info_json, "missionId",
                [](const game::coop_mission_info_t& r) { return r.missionId; }, {{"65536", ok, 65536}});
  check_numbers(game::read_coop_mission_info_json, "waveCountMax",
                [](const game::coop_mission_info_t& r) { return r.waveCountMax; },
                {{"65535", ok, 65535}, {"65536", number, 0}});

  game::coop_mission_info_t coop{};
  EXPECT_EQ(game::read_coop_mission_info_json(coop, parse(R"({"missionId": 20010, "totalWaveCount": 5})")), ok);
  // "totalWaveCount" is not the key of this member, so it is skipped and the count stays 0.
  EXPECT_EQ(coop.waveCountMax, 0);
}

// Reads the small entries that recipes, option groups and potentials are built from, with and
// without some of their keys.
TEST(readers, catalogue_entries)
{
  game::cost_entry_t cost{};
  EXPECT_EQ(game::read_cost_entry_json(cost, parse(R"({"id": 402108968, "type": 3766858983, "count": 7})")), ok);
  EXPECT_EQ(cost.id, 402108968u);
  EXPECT_EQ(cost.type, game::cost_type_resource);
  EXPECT_EQ(cost.count, 7u);

  game::cost_entry_t empty{};
  EXPECT_EQ(game::read_cost_entry_json(empty, parse(R"({"id": 0, "count": 0, "note": [1, {"id": 5}]})")), ok);
  // The entry gave no type, so it stays 0. The id inside "note" belongs to a skipped value and
  // does not reach the record either.
  EXPECT_EQ(empty.type, 0u);
  EXPECT_EQ(empty.id, 0u);
  check_numbers(game::read_cost_entry_json, "count", [](const game::cost_entry_t& r) { return r.count; },
                {{"-1", number, 0}, {"1.5", number, 0}, {"4294967296", number, 0}});

  game::option_entry_t option{};
  EXPECT_EQ(game::read_option_entry_json(option, parse(R"({"optid": 2735605453, "obtained": false, "level": 0})")), ok);
  EXPECT_EQ(option.optid, 2735605453u);
  // A second read into the same entry that names only one key changes only that member.
  EXPECT_EQ(game::read_option_entry_json(option, parse(R"({"obtained": true})")), ok);
  EXPECT_TRUE(option.obtained);

  game::perk_entry_t perk{};
  EXPECT_EQ(game::read_perk_entry_json(perk, parse(R"({"id": 0, "lock": false})")), ok);
  EXPECT_EQ(game::read_perk_entry_json(perk, parse(R"({"lock": true})")), ok);
  EXPECT_TRUE(perk.lock);
  EXPECT_EQ(perk.id, 0u);
}

// A slot is a shared pointer to a group. null empties it, an object is read into the group it
// holds, and an empty slot gets a new group first.
TEST(readers, option_slots_are_made_read_in_place_or_emptied)
{
  std::shared_ptr<game::customize_option_group_t> slot;
  EXPECT_EQ(game::read_option_slot_json(slot, parse("null")), ok);
  EXPECT_EQ(slot, nullptr);

  EXPECT_EQ(game::read_option_slot_json(slot, parse(R"({"id_str": "grp", "id": 12, "options": [{"optid": 1},
      {"optid": 2}, {}, {}, {}, {}, {}, {"optid": 8, "level": 3}]})")),
            ok);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->id_str, "grp");
  EXPECT_EQ(slot->id, 12u);
  // Empty objects take up a place, so the eighth entry lands in options[7] and does not close up
  // behind the second.
  EXPECT_EQ(slot->options[1].optid, 2u);
  EXPECT_EQ(slot->options[7].level, 3);

  // A slot that holds a group is read into that same group, which every other holder sees.
  const auto other_holder = slot;
  EXPECT_EQ(game::read_option_slot_json(slot, parse(R"({"not_empty": true})")), ok);
  EXPECT_EQ(slot, other_holder);
  EXPECT_TRUE(other_holder->not_empty);
  // The second read named only "not_empty", and the id from the first read is still there because
  // the group was reused.
  EXPECT_EQ(other_holder->id, 12u);

  EXPECT_EQ(game::read_option_slot_json(slot, parse("null")), ok);
  EXPECT_EQ(slot, nullptr);
  // null lets go of this slot's pointer only. The group lives on with other_holder as its single
  // owner.
  EXPECT_EQ(other_holder.use_count(), 1);

  // A value that is not an object fails and leaves the new group in the slot.
  EXPECT_EQ(game::read_option_slot_json(slot, parse("5")), read_error::expected_brace);
  ASSERT_NE(slot, nullptr);
  // The earlier group had the id 12, so 0 shows that this is a new blank group. A caller cannot
  // take a filled slot as a sign of success and has to check the error.
  EXPECT_EQ(slot->id, 0u);

  game::customize_t customize{};
  EXPECT_EQ(game::read_customize_json(customize, parse(R"({"option_slots": [null, {"id": 3}]})")), ok);
  // null keeps its place in the array, so the group given second sits in slot 1.
  EXPECT_EQ(customize.option_slots[0], nullptr);
  ASSERT_NE(customize.option_slots[1], nullptr);
  EXPECT_EQ(customize.option_slots[1]->id, 3u);
}

// Skill sets and job sets share one record type but read different keys into it.
TEST(readers, crew_sets_skills_and_sicknesses)
{
  game::crew_weighted_set_t skills{};
  EXPECT_EQ(game::read_crew_skill_set_json(skills, parse(R"({"id": 5, "list": [{"value": 7, "weight": 3},
                                                            {"job": 1, "weight": 1}]})")),
            ok);
  EXPECT_EQ(skills.id, 5u);
  ASSERT_EQ(skills.list.size(), 2u);
  EXPECT_EQ(skills.list[0].value, 7u);
  EXPECT_EQ(skills.list[0].weight, 3u);
  // "job" is unknown to the skill set reader, so the value stays 0 while the weight beside it is
  // stored.
  EXPECT_EQ(skills.list[1].value, 0u);

  game::crew_weighted_set_t jobs{};
  EXPECT_EQ(game::read_crew_job_set_json(jobs, parse(R"({"id": 6, "list": [{"job": 9, "ratio": 4}]})")), ok);
  ASSERT_EQ(jobs.list.size(), 1u);
  // A job set fills the same two members from "job" and "ratio", so code that draws from a set
  // need not know which kind it has.
  EXPECT_EQ(jobs.list[0].value, 9u);
  EXPECT_EQ(jobs.list[0].weight, 4u);
  EXPECT_EQ(game::read_crew_job_set_json(jobs, parse(R"({"list": [5]})")), read_error::expected_brace);
  EXPECT_EQ(game::read_crew_job_set_json(jobs, parse(R"({"list": {}})")), read_error::expected_bracket);

  game::crew_sickness_t sickness{};
  EXPECT_EQ(game::read_crew_sickness_json(sickness, parse(R"({"id_str": "BASE_Fatigue", "id": 2980775009,
                                                             "recovery": 3, "probability1": 10, "probability2": 20})")),
            ok);
  // The decimal 2980775009 in the JSON is the same number as this hexadecimal code.
  EXPECT_EQ(sickness.id, 0xb1ab0461u);
  EXPECT_EQ(sickness.probability2, 20u);

  game::crew_skill_t skill{};
  EXPECT_EQ(game::read_crew_skill_json(skill, parse(R"({"id": 1, "level": 2, "low": 3, "high": 4})")), ok);
  EXPECT_EQ(skill.high, 4u);
}
