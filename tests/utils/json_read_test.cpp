/*
 * Describes records as tuples of field entries, hands parsed JSON to read_record and compares the
 * outcome, the key of a failure and the values stored. Each record struct lists its members in a
 * static fields() function, which ties a JSON key to a member pointer and optional limits. Tables
 * of request texts go through expect_reads, which uses a new record for each text, while separate
 * checks look at stored values, defaults and pointers into the parsed JSON. The single-value
 * readers number and text are tested next to them, and number is far more lenient than a record
 * field.
 */
#include <gtest/gtest.h>

#include "utils/json_read.hpp"

namespace
{
  using utils::json_read::field;
  using nlohmann::json;

  struct attribute
  {
    // The width of the member is itself a limit: 255 is the largest index that reads, and 256
    // fails the record with the key "index".
    std::uint8_t index = 0;
    std::uint32_t value = 0;

    static constexpr auto fields()
    {
      // A missing index fails the record, even when the attribute sits inside a list, while a
      // missing value leaves the 0 above in place.
      return std::tuple{field("index", &attribute::index, {.required = true}), field("value", &attribute::value)};
    }
  };

  struct sample_request
  {
    std::uint32_t count = 7; // a default that a missing key keeps
    std::int32_t offset = 0;
    std::uint64_t id = 0;
    bool flag = false;
    std::string name;
    // Points into the string held by the parsed JSON, so that JSON must outlive any use of this
    // member.
    std::string_view note;
    std::array<std::uint32_t, 2> pair{};
    std::vector<attribute> attributes;
    attribute main{};
    // Stays empty when the key is absent. An explicit null does not empty it but fails the record,
    // like any other value of the wrong kind.
    std::optional<std::uint8_t> level;

    static constexpr auto fields()
    {
      // The limits are inclusive: name takes "abcd" but not "abcde", and attr takes two elements
      // but not three. The fixed array pair needs no capacity here, as a third element fails it on
      // its own size.
      return std::tuple{field("count", &sample_request::count),
                        field("offset", &sample_request::offset),
                        field("id", &sample_request::id),
                        field("flag", &sample_request::flag),
                        field("name", &sample_request::name, {.max_length = 4}),
                        field("note", &sample_request::note),
                        field("pair", &sample_request::pair),
                        field("attr", &sample_request::attributes, {.capacity = 2}),
                        field("main", &sample_request::main),
                        field("level", &sample_request::level)};
    }
  };

  struct required_request
  {
    // Receives the address of the string inside the parsed JSON, not a copy, so it dangles once
    // that JSON is destroyed.
    const std::string* ticket = nullptr;

    static constexpr auto fields()
    {
      return std::tuple{field("ticket", &required_request::ticket, {.required = true, .max_length = 3})};
    }
  };

  // What a request text reads as: nullopt when the record fails, else the field the case looks at.
  struct record_case
  {
    const char* text;
    bool ok;
    const char* failed_key; // when !ok
  };

  // Reads each case's text into a fresh record and checks the outcome, and the key of a failure.
  template <typename Record, std::size_t N>
  void expect_reads(const record_case (&cases)[N])
  {
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.text);
      // A new record for each case keeps values read from one text from hiding a failure in the
      // next.
      Record r;
      // The parsed JSON is a temporary that ends with this statement, so members that point into
      // it, such as note and ticket, must not be read from r afterwards.
      const auto result = utils::json_read::read_record(json::parse(c.text), r);
      EXPECT_EQ(result.ok, c.ok);
      if (!c.ok)
      {
        EXPECT_EQ(result.key, c.failed_key);
      }
    }
  }
}

TEST(json_read, typed_records_read_whole_fitting_values_and_fail_on_anything_else)
{
  // The expected key is that of the innermost field at fault: an index of 256 inside attr reports
  // "index", but an element 5, which is no object, reports "attr". Reals pass only when whole, so
  // 1e3 reads as 1000 while 5.9 is refused, not truncated.
  const record_case cases[] = {
    // Integers: whole numbers that fit, in any JSON spelling; everything else fails the record.
    {R"({"count": 4294967295})", true, ""},
    {R"({"count": 4294967296})", false, "count"},
    {R"({"count": 12.5})", false, "count"},
    {R"({"count": 5.9})", false, "count"},
    {R"({"count": -1})", false, "count"},
    {R"({"count": -5.5})", false, "count"},
    {R"({"count": "5"})", false, "count"},
    {R"({"count": true})", false, "count"},
    {R"({"count": null})", false, "count"},
    {R"({"count": 1e30})", false, "count"},
    {R"({"count": {"count": 1}})", false, "count"},
    {R"({"count": [1]})", false, "count"},
    {R"({"offset": -2147483648, "id": 18446744073709551615})", true, ""},
    {R"({"offset": 2147483648})", false, "offset"},
    {R"({"offset": -2147483649})", false, "offset"},
    {R"({"id": 18446744073709551616})", false, "id"}, // parsed as a real: 2^64 does not fit
    {R"({"id": -0.0})", true, ""},
    // Other kinds.
    {R"({"flag": 1})", false, "flag"},
    {R"({"name": "abcd", "note": ""})", true, ""},
    {R"({"name": "abcde"})", false, "name"},
    {R"({"name": 5})", false, "name"},
    {R"({"note": null})", false, "note"},
    // Lists take at most their capacity, each element by its own rule.
    {R"({"pair": [1, 2]})", true, ""},
    {R"({"pair": [1, 2, 3]})", false, "pair"},
    {R"({"pair": [1, -1]})", false, "pair"},
    {R"({"attr": [{"index": 1}, {"index": 2, "value": 3}]})", true, ""},
    {R"({"attr": [{"index": 1}, {"index": 2}, {"index": 3}]})", false, "attr"},
    {R"({"attr": [{"index": 256}]})", false, "index"},
    {R"({"attr": [{"value": 1}]})", false, "index"},
    {R"({"attr": [5]})", false, "attr"},
    {R"({"attr": {}})", false, "attr"},
    // Nested records: an object of their own fields.
    {R"({"main": {"index": 3, "value": 1e3, "deeper": {"x": [1, {"y": null}]}}})", true, ""},
    {R"({"main": {"index": 3, "value": 1.5}})", false, "value"},
    {R"({"main": 3})", false, "main"},
    {R"({"level": 255})", true, ""},
    {R"({"level": null})", false, "level"},
    // The value read must be an object.
    {R"([1, 2])", false, ""},
    {R"(null)", false, ""},
  };
  expect_reads<sample_request>(cases);
}

TEST(json_read, typed_records_keep_defaults_skip_unknown_keys_and_take_the_last_of_a_repeated_key)
{
  // The parser keeps the last of two equal keys, so id is already 5 before the record is read. The
  // "count" inside "unknown" is a string, which would fail the record if the contents of unknown
  // keys were matched against fields.
  const auto value = json::parse(R"({"msgid": "CMD_X", "unknown": {"count": "x"}, "id": 1, "id": 5, "offset": -3,
                                     "name": "ab", "note": "text", "pair": [9], "main": {"index": 2, "value": 1e3},
                                     "attr": [{"index": 4, "value": 12.0}], "flag": true})");
  sample_request r;
  // The request gives pair a single element, so this 8 must survive in the second slot: a short
  // list overwrites only the slots it has values for.
  r.pair[1] = 8;
  ASSERT_TRUE(utils::json_read::read_record(value, r));
  EXPECT_EQ(r.count, 7u);
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.offset, -3);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.name, "ab");
  EXPECT_EQ(r.note, "text");
  EXPECT_EQ(r.note.data(), value["note"].get_ref<const std::string&>().data()); // a view into the request
  EXPECT_EQ(r.pair, (std::array<std::uint32_t, 2>{9, 8}));
  EXPECT_EQ(r.main.index, 2u);
  EXPECT_EQ(r.main.value, 1000u);
  // Stops the test on a wrong size, because the next line indexes the first element.
  ASSERT_EQ(r.attributes.size(), 1u);
  EXPECT_EQ(r.attributes[0].value, 12u);
  EXPECT_FALSE(r.level);

  required_request q;
  EXPECT_EQ(utils::json_read::read_record(json::parse(R"({})"), q).key, "ticket");
  EXPECT_FALSE(utils::json_read::read_record(json::parse(R"({"ticket": "abcd"})"), q));
  const auto ticket = json::parse(R"({"ticket": "abc"})");
  ASSERT_TRUE(utils::json_read::read_record(ticket, q));
  // Comparing addresses shows that the pointer leads to the string in the request itself. This
  // needs the named ticket object, as a temporary would already be gone.
  EXPECT_EQ(q.ticket, &ticket["ticket"].get_ref<const std::string&>());
}

TEST(json_read, plain_numbers_take_the_low_bits_of_integers_and_truncated_reals)
{
  struct plain_case
  {
    const char* value;
    std::optional<std::uint32_t> u32;
    std::optional<std::int32_t> i32;
    std::optional<std::uint64_t> u64;
  };
  // Range is judged against 64 bits, not the target type, and only then are the low bits taken:
  // 4294967296 is 2^32, so its low 32 bits are 0. Reals lose their fraction toward zero first, so
  // -5.5 becomes -5, which is 2^32 - 5 = 4294967291 as a 32-bit unsigned value.
  const plain_case cases[] = {
    {"4294967295", 4294967295u, -1, 4294967295u},
    {"4294967296", 0u, 0, 4294967296u},
    {"-1", 4294967295u, -1, 18446744073709551615u},
    {"12.5", 12u, 12, 12u},
    {"5.9", 5u, 5, 5u},
    {"-5.5", 4294967291u, -5, 18446744073709551611u},
    {"1e3", 1000u, 1000, 1000u},
    {"18446744073709551615", 4294967295u, -1, 18446744073709551615u},
    {"1.8446744073709552e19", std::nullopt, std::nullopt, std::nullopt}, // 2^64: outside the 64-bit range
    {"-9.2233720368547758e18", 0u, 0, 9223372036854775808u},             // -2^63 is still in range
    {"1e30", std::nullopt, std::nullopt, std::nullopt},
    {"-1e30", std::nullopt, std::nullopt, std::nullopt},
    {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
    {"true", std::nullopt, std::nullopt, std::nullopt},
    {"null", std::nullopt, std::nullopt, std::nullopt},
    {"[5]", std::nullopt, std::nullopt, std::nullopt},
    {"{\"key\": 5}", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    // The value is spliced in as raw JSON, so a string case has to carry its own quotes.
    const auto object = json::parse(std::string(R"({"key": )") + c.value + "}");
    EXPECT_EQ(utils::json_read::number<std::uint32_t>(object, "key"), c.u32);
    EXPECT_EQ(utils::json_read::number<std::int32_t>(object, "key"), c.i32);
    EXPECT_EQ(utils::json_read::number<std::uint64_t>(object, "key"), c.u64);
  }
  // A missing key and a value that is no object both give nullopt, the same answer as a value of
  // the wrong kind.
  EXPECT_EQ(utils::json_read::number<std::uint32_t>(json::parse(R"({"other": 5})"), "key"), std::nullopt);
  EXPECT_EQ(utils::json_read::number<std::uint32_t>(json::parse("[5]"), "key"), std::nullopt);
}

namespace
{
  struct bounded_request
  {
    // This default lies below the field's minimum of 1, yet records without the key still read,
    // since the range applies to values found in the request and not to defaults.
    std::uint8_t slots = 0;
    std::int16_t delta = 0;
    std::vector<std::uint32_t> indexes;
    std::uint64_t member = 0;

    static constexpr auto fields()
    {
      using r = bounded_request;
      // For indexes, capacity bounds the length of the list and max bounds each element, so [0, 5]
      // fails on its second element and reports the key of the list. The integer rule on member
      // looks at how the number is written: 12.0 and 1e3 are refused although they are whole,
      // whereas slots accepts 5.0.
      return std::tuple{field("slots", &r::slots, {.min = 1, .max = 5}),
                        field("delta", &r::delta, {.min = -3, .max = 3}),
                        field("indexes", &r::indexes, {.capacity = 3, .max = 4}),
                        field("member", &r::member, {.numbers = utils::json_read::number_rule::integer})};
    }
  };
}

TEST(json_read, a_field_takes_only_numbers_of_its_rule_within_its_range)
{
  const record_case cases[] = {
    // The range, both ends included, on unsigned and signed fields and on each element of a list.
    {R"({"slots": 1, "delta": -3})", true, ""},
    {R"({"slots": 5, "delta": 3})", true, ""},
    {R"({"slots": 0})", false, "slots"},
    {R"({"slots": 6})", false, "slots"},
    {R"({"slots": 5.0})", true, ""},
    {R"({"slots": 256})", false, "slots"},
    {R"({"delta": -4})", false, "delta"},
    {R"({"delta": 4})", false, "delta"},
    {R"({"indexes": [0, 4, 2]})", true, ""},
    {R"({"indexes": [0, 5]})", false, "indexes"},
    // The integer rule takes JSON integers of the type's range only.
    {R"({"member": 18446744073709551615})", true, ""},
    {R"({"member": 12.0})", false, "member"},
    {R"({"member": 1e3})", false, "member"},
    {R"({"member": -1})", false, "member"},
    {R"({"member": "12"})", false, "member"},
  };
  expect_reads<bounded_request>(cases);

  bounded_request r;
  // Both reads below must leave this 2 alone: the first text has no slots key, and the second
  // offers 6, one above the maximum.
  r.slots = 2;
  ASSERT_TRUE(utils::json_read::read_record(json::parse(R"({"delta": -3.0, "member": 7})"), r));
  EXPECT_EQ(r.delta, -3);
  EXPECT_EQ(r.member, 7u);
  // A value out of range leaves the field as it was.
  EXPECT_FALSE(utils::json_read::read_record(json::parse(R"({"slots": 6})"), r));
  EXPECT_EQ(r.slots, 2u);
}

TEST(json_read, texts_are_refused_beyond_their_maximum_length)
{
  const auto object = json::parse(R"({"name": "abcd", "number": 5})");
  // The maximum is inclusive, so four characters pass a limit of 4. Under a limit of 3 the result
  // is nullopt, not a shortened text.
  EXPECT_EQ(utils::json_read::text(object, "name", 4), "abcd");
  EXPECT_EQ(utils::json_read::text(object, "name"), "abcd");
  EXPECT_EQ(utils::json_read::text(object, "name", 3), std::nullopt);
  EXPECT_EQ(utils::json_read::text(object, "number"), std::nullopt);
  EXPECT_EQ(utils::json_read::text(object, "missing"), std::nullopt);
}
