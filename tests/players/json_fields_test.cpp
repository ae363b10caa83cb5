/*
 * Checks the helpers that move JSON fields into and out of fixed-size byte and integer arrays,
 * using input of right, short, excessive and wrong form. Destinations are mostly filled with
 * marker values first, so a test sees both the returned verdict and which elements were touched.
 * Refused input leaves the old contents in place, and short input, where it is allowed, leaves the
 * tail alone.
 */
#include <gtest/gtest.h>

#include "database/json_fields.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using json = nlohmann::json;

  struct base64_case
  {
    json value;
    // When set, the text must decode to exactly two bytes; otherwise fewer will do, but three are
    // too many either way.
    bool exact;
    bool accepted;
    // The whole destination after the call; a 9 marks a byte that was not written and cannot be
    // mistaken for a decoded zero.
    std::array<std::uint8_t, 2> result;
  };

  TEST(JsonFieldsTest, Base64FieldsAreAcceptedByTheirDecodedLength)
  {
    // Without exact, undecodable text such as "A" counts as no bytes: it is accepted and nothing
    // is written, as for an empty string. Null and numbers are refused.
    const base64_case cases[] = {
      {"AAA=", true, true, {0, 0}},
      {"AQI=", false, true, {1, 2}},
      {"AQ==", true, false, {9, 9}},
      {"AQ==", false, true, {1, 9}},
      {"AAAA", true, false, {9, 9}}, // three bytes
      {"AAAA", false, false, {9, 9}},
      {"A", true, false, {9, 9}}, // one digit over: undecodable
      {"A", false, true, {9, 9}},
      {"", false, true, {9, 9}},
      {json(), false, false, {9, 9}},
      {json(5), false, false, {9, 9}},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.value.dump());
      std::array<std::uint8_t, 2> destination{9, 9};
      EXPECT_EQ(database::read_base64_field<2>(c.value, destination.data(), c.exact, false), c.accepted);
      EXPECT_EQ(destination, c.result);
    }
  }

  TEST(JsonFieldsTest, Base64FieldsAreUnescapedAndMergedByOr)
  {
    std::string bytes(60, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
      // The cast wraps past 0xFF to 0x00. The first three bytes, FB FC FD, encode to "+/z9".
      bytes[i] = static_cast<char>(0xFB + i); // digits with '+' and '/'
    }
    const auto plain = utils::cryptography::base64::encode(bytes);
    ASSERT_NE(plain.find('+'), std::string::npos);

    std::string escaped;
    for (std::size_t i = 0; i < plain.size(); ++i)
    {
      escaped += plain[i] == '+' ? std::string("%2B") : std::string(1, plain[i]);
      // The index counts plain digits, not escaped characters: 60 bytes give 80 digits, so one
      // line break follows the 76th.
      if (i % 76 == 75)
      {
        escaped += "\r\n";
      }
    }

    std::array<std::uint8_t, 60> a{}, b{};
    ASSERT_TRUE(database::read_base64_field<60>(json(plain), a.data(), true, false));
    ASSERT_TRUE(database::read_base64_field<60>(json(escaped), b.data(), true, false));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(a.data(), bytes.data(), 60), 0);

    // "AQA=" decodes to 01 00, so OR turns 02 into 03 and keeps 10; a plain copy would give 01 00.
    std::array<std::uint8_t, 2> merged{0x02, 0x10};
    ASSERT_TRUE(database::read_base64_field<2>(json("AQA="), merged.data(), true, true));
    EXPECT_EQ(merged, (std::array<std::uint8_t, 2>{0x03, 0x10}));
  }

  TEST(JsonFieldsTest, WrappedFlagSetsAreReadOnlyInTheirWrappedForm)
  {
    std::string set(32, '\0');
    set[0] = 0x01;
    const auto text = utils::cryptography::base64::encode(set);

    std::array<std::uint8_t, 32> destination{};
    destination[0] = 0x02;
    destination[31] = 0x80;

    auto plain = json{{"survival_obtained", text}};
    database::merge_bitset_from_json(plain, "survival_obtained", destination.data(), true);
    EXPECT_EQ(destination[0], 0x02);

    // The accepted form is an array holding an object that repeats the key; the bare string above
    // changed nothing.
    auto wrapped = json{{"survival_obtained", json::array({{{"survival_obtained", text}}})}};
    database::merge_bitset_from_json(wrapped, "survival_obtained", destination.data(), true);
    EXPECT_EQ(destination[0], 0x03);
    EXPECT_EQ(destination[31], 0x80);

    database::merge_bitset_from_json(wrapped, "survival_obtained", destination.data(), false);
    EXPECT_EQ(destination[0], 0x01);
    EXPECT_EQ(destination[31], 0x00);

    auto short_text = json{{"survival_obtained", json::array({{{"survival_obtained", "AQ=="}}})}};
    database::merge_bitset_from_json(short_text, "survival_obtained", destination.data(), true);
    EXPECT_EQ(destination[0], 0x01);

    auto missing = json::object();
    database::merge_bitset_from_json(missing, "survival_obtained", destination.data(), true);
    EXPECT_EQ(destination[0], 0x01);
  }

  TEST(JsonFieldsTest, IntegerArraysCheckCountAndRange)
  {
    std::int32_t signed12[12];
    std::fill(std::begin(signed12), std::end(signed12), 7);
    auto thirteen = json::array();
    for (int i = 0; i < 13; ++i)
    {
      thirteen.push_back(-i);
    }
    // The first of the thirteen numbers is 0, so the 7 still in place shows that it was not stored
    // before the refusal.
    EXPECT_FALSE((database::read_int_array<std::int32_t, 12>(thirteen, signed12, true)));
    EXPECT_EQ(signed12[0], 7);
    thirteen.erase(12);
    ASSERT_TRUE((database::read_int_array<std::int32_t, 12>(thirteen, signed12, true)));
    EXPECT_EQ(signed12[11], -11);

    json written;
    database::write_int_array<std::int32_t, 12>(written, signed12);
    EXPECT_EQ(written, thirteen);
    // nlohmann::json converts between signed and unsigned when it compares, so equality alone
    // could miss a negative number stored as a huge unsigned one.
    EXPECT_TRUE(written[11].is_number_integer() && !written[11].is_number_unsigned());

    std::uint16_t u16[3] = {1, 1, 1};
    // Entries that are not integers do not fail the array: the string and 2.5 are stored as 0 over
    // the old 1.
    EXPECT_TRUE((database::read_int_array<std::uint16_t, 3>(json::parse(R"(["5", 2.5, 65535])"), u16, true)));
    EXPECT_EQ(u16[0], 0);
    EXPECT_EQ(u16[1], 0);
    EXPECT_EQ(u16[2], 65535);
    // Numbers that do not fit are refused, not cut: 70000 would otherwise store 4464, -1 65535.
    EXPECT_FALSE((database::read_int_array<std::uint16_t, 3>(json::parse("[70000, 0, 0]"), u16, true)));
    EXPECT_FALSE((database::read_int_array<std::uint16_t, 3>(json::parse("[-1, 0, 0]"), u16, true)));
    EXPECT_EQ(u16[2], 65535);
    for (const char* text : {"null", "{}", "\"1,2,3\""})
    {
      EXPECT_FALSE((database::read_int_array<std::uint16_t, 3>(json::parse(text), u16, false)));
    }

    // Without exact: as many as the array holds, never more than N.
    std::uint16_t survival[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE((database::read_int_array<std::uint16_t, 8>(json::parse("[1, 2]"), survival, false)));
    EXPECT_EQ(survival[1], 2);
    EXPECT_EQ(survival[2], 9);
    ASSERT_TRUE((database::read_int_array<std::uint16_t, 8>(json::parse("[1,2,3,4,5,6,7,8,9,10]"), survival, false)));
    EXPECT_EQ(survival[7], 8);

    std::uint16_t u = 3;
    EXPECT_TRUE(database::read_integer_field(json(true), u));
    EXPECT_EQ(u, 0);
    EXPECT_TRUE(database::read_integer_field(json(65535), u));
    EXPECT_EQ(u, 65535);
  }
}
