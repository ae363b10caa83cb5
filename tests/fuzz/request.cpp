// The typed request reader (src/emulator/commands/request.hpp, utils/json_read): every command's "data" object
// goes through it. The input is one JSON value, read as a request record with a field of every kind (integers of
// each width and sign, a bool, reals, texts with and without a maximum length, bounded lists, a fixed array, an
// optional, nested records) and through the plain number and text rules. Each result is checked against the
// rules written out again here: a record reads exactly when every present field follows its rule and every
// required field is present, and what it reads is the value the JSON says.
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "emulator/commands/request.hpp"
#include "fuzz_support.hpp"

namespace
{
  using json = nlohmann::json;
  namespace request = emulator::request;

  // The whole-number rule: an integer, or a real with no fraction, within T's range.
  template <typename T>
  std::optional<T> expected_whole(const json& value)
  {
    using limits = std::numeric_limits<T>;
    // nlohmann reports unsigned numbers as integers too, so the sign is told apart inside. A
    // 128-bit integer holds both 64-bit ranges, which lets one comparison serve every T without
    // wrapping: for a uint8_t, 255 passes while 256 and -1 are refused.
    if (value.is_number_integer())
    {
      const __int128 v = value.is_number_unsigned() ? static_cast<__int128>(value.get<std::uint64_t>())
                                                    : static_cast<__int128>(value.get<std::int64_t>());
      if (v < static_cast<__int128>(limits::min()) || v > static_cast<__int128>(limits::max()))
      {
        return std::nullopt;
      }
      return static_cast<T>(v);
    }
    if (value.is_number_float())
    {
      // The long double matters at the top of the 64-bit ranges. Where it has 64 bits of
      // precision, as on x86-64, the int64_t maximum 2^63 - 1 is exact and a real of 2^63 is
      // refused; in a double the limit would round up to 2^63 and let it through. For smaller
      // types 3.0 reads as 3, and 3.5 is refused for its fraction.
      const long double d = value.get<double>();
      if (!std::isfinite(d) || std::truncl(d) != d || d < static_cast<long double>(limits::min()) ||
          d > static_cast<long double>(limits::max()))
      {
        return std::nullopt;
      }
      return static_cast<T>(d);
    }
    return std::nullopt;
  }

  // The plain number rule: the low bits of an integer, or of a real truncated toward zero within [-2^63, 2^64).
  template <typename T>
  std::optional<T> expected_plain(const json& value)
  {
    // The cast keeps the low bits and refuses nothing: as a uint8_t, 300 gives 44 and -1 gives
    // 255. This is what sets the plain rule apart from expected_whole, which refuses both.
    if (value.is_number_unsigned())
    {
      return static_cast<T>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
    {
      return static_cast<T>(value.get<std::int64_t>());
    }
    if (value.is_number_float())
    {
      // The fraction goes first, then the range is checked, because converting a real outside the
      // target's range is undefined in C++. Going through a 64-bit integer makes the low bits well
      // defined: 300.7 becomes 300 and then 44 as a uint8_t. A value of -0.5 truncates to negative
      // zero, which counts as t >= 0 and gives 0, while 1e20 lies beyond 2^64 and is refused.
      const long double t = std::truncl(value.get<double>());
      if (t >= 0 && t < 18446744073709551616.0L)
      {
        return static_cast<T>(static_cast<std::uint64_t>(t));
      }
      if (t < 0 && t >= -9223372036854775808.0L)
      {
        return static_cast<T>(static_cast<std::int64_t>(t));
      }
    }
    return std::nullopt;
  }

  // Used both alone, as main_slot, and as a list element. Its id is required only where a slot is
  // present. slot_valid repeats these rules by hand, so a change here needs one there.
  struct slot
  {
    std::uint16_t id = 0;
    std::int8_t level = 0;
    bool locked = false;

    static constexpr auto fields()
    {
      using request::field;
      return std::tuple{field("id", &slot::id, {.required = true}), field("level", &slot::level),
                        field("locked", &slot::locked)};
    }
  };

  // The members and their limits are restated in check_record. A field added or a limit changed on
  // one side alone makes the two verdicts differ and reports a failure for a correct reader.
  struct probe
  {
    std::uint8_t u8 = 0;
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::int16_t i16 = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    bool flag = false;
    float ratio = 0;
    double amount = 0;
    std::string name;
    // The view, like the password and extra pointers, owns nothing, so the JSON value must outlive
    // the record.
    std::string_view comment;
    // Null stands for a missing key, which keeps it apart from an empty text.
    const std::string* password = nullptr;
    std::vector<std::uint32_t> ids;
    std::array<std::int32_t, 3> position{};
    std::optional<std::uint16_t> page;
    const json* extra = nullptr;
    slot main_slot;
    std::vector<slot> slots;

    static constexpr auto fields()
    {
      using request::field;
      return std::tuple{field("u8", &probe::u8),
                        field("i8", &probe::i8),
                        field("u16", &probe::u16),
                        field("i16", &probe::i16),
                        field("u32", &probe::u32, {.required = true}),
                        field("i32", &probe::i32),
                        field("u64", &probe::u64),
                        field("i64", &probe::i64),
                        field("flag", &probe::flag),
                        field("ratio", &probe::ratio),
                        field("amount", &probe::amount),
                        field("name", &probe::name, {.max_length = 16}),
                        field("comment", &probe::comment, {.max_length = 4}),
                        field("password", &probe::password),
                        field("ids", &probe::ids, {.capacity = 3}),
                        field("position", &probe::position),
                        field("page", &probe::page),
                        field("extra", &probe::extra),
                        field("main_slot", &probe::main_slot),
                        field("slots", &probe::slots, {.capacity = 2})};
    }
  };

  // Gives the address of the member inside `object`, not a copy; check_record relies on this when
  // it compares `extra` by address.
  const json* member(const json& object, const char* key)
  {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  // Whether the field follows its rule, and when it does, whether the record holds what the JSON says.
  template <typename T>
  bool whole_field(const json& object, const char* key, const T& read, const bool ok, const bool required = false)
  {
    // The return value speaks only of the JSON, not of what the reader did. The value read is
    // compared only when the reader accepted the record, since a refused one may be partly filled.
    const auto* value = member(object, key);
    if (!value)
    {
      return !required;
    }
    const auto expected = expected_whole<T>(*value);
    if (expected && ok && *expected != read)
    {
      fuzz::fail("a whole number read another value");
    }
    return expected.has_value();
  }

  // The length is counted in bytes, so a text of four two-byte UTF-8 characters has length 8 and
  // breaks a maximum of 4. A maximum of 0 means no limit.
  bool text_field(const json& object, const char* key, const std::size_t max_length)
  {
    const auto* value = member(object, key);
    return !value ||
           (value->is_string() && (max_length == 0 || value->get_ref<const std::string&>().size() <= max_length));
  }

  // `read` may be null when there is no slot to compare with; then only the JSON is judged and
  // zeros stand in for the values.
  bool slot_valid(const json& value, const slot* read, const bool ok)
  {
    if (!value.is_object())
    {
      return false;
    }
    bool valid = whole_field(value, "id", read ? read->id : std::uint16_t{}, ok && read, true);
    // The call comes before `&& valid` so that it runs even after an earlier field has failed. The
    // other checks that build up `valid` keep the same order.
    valid = whole_field(value, "level", read ? read->level : std::int8_t{}, ok && read) && valid;
    const auto* locked = member(value, "locked");
    valid = (!locked || locked->is_boolean()) && valid;
    if (ok && read && locked && locked->is_boolean() && locked->get<bool>() != read->locked)
    {
      fuzz::fail("a bool read another value");
    }
    return valid;
  }

  // Whether the list follows its rule (an array of at most `capacity` elements, each valid by `element`).
  template <typename Element>
  bool list_valid(const json& object, const char* key, const std::size_t capacity, Element&& element)
  {
    const auto* value = member(object, key);
    if (!value)
    {
      return true;
    }
    // The limit is an upper bound only: an empty or shorter array follows the rule.
    if (!value->is_array() || value->size() > capacity)
    {
      return false;
    }
    bool valid = true;
    for (std::size_t i = 0; i < value->size(); ++i)
    {
      valid = element((*value)[i], i) && valid;
    }
    return valid;
  }

  // A list of whole numbers.
  template <typename T, typename List>
  bool whole_list(const json& object, const char* key, const std::size_t capacity, const List& read, const bool ok)
  {
    // The list read is touched only when the reader accepted the record. If it then holds fewer
    // elements than the JSON, at() throws and ends the run, so a short read does not pass
    // unnoticed.
    return list_valid(object, key, capacity, [&](const json& element, const std::size_t i) {
      const auto expected = expected_whole<T>(element);
      if (expected && ok && read.at(i) != *expected)
      {
        fuzz::fail("a list element read another value");
      }
      return expected.has_value();
    });
  }

  // Integers count as reals here. The bound depends on the target: 1e39 is above the largest
  // float, so it is refused for `ratio` but allowed for `amount`.
  bool real_field(const json& object, const char* key, const double max)
  {
    const auto* value = member(object, key);
    return !value || (value->is_number() && std::abs(value->get<double>()) <= max);
  }

  void check_record(const json& value)
  {
    probe read;
    // The reader's verdict is taken first and the rules are then worked out from the JSON alone;
    // the two meet only at the comparison of `ok` and `valid`.
    const bool ok = static_cast<bool>(request::read(value, read));
    if (!value.is_object())
    {
      if (ok)
      {
        fuzz::fail("a value that is no object was read as a record");
      }
      return;
    }

    bool valid = true;
    valid = whole_field(value, "u8", read.u8, ok) && valid;
    valid = whole_field(value, "i8", read.i8, ok) && valid;
    valid = whole_field(value, "u16", read.u16, ok) && valid;
    valid = whole_field(value, "i16", read.i16, ok) && valid;
    valid = whole_field(value, "u32", read.u32, ok, true) && valid;
    valid = whole_field(value, "i32", read.i32, ok) && valid;
    valid = whole_field(value, "u64", read.u64, ok) && valid;
    valid = whole_field(value, "i64", read.i64, ok) && valid;
    const auto* flag = member(value, "flag");
    valid = (!flag || flag->is_boolean()) && valid;
    valid = real_field(value, "ratio", std::numeric_limits<float>::max()) && valid;
    valid = real_field(value, "amount", std::numeric_limits<double>::max()) && valid;
    valid = text_field(value, "name", 16) && valid;
    valid = text_field(value, "comment", 4) && valid;
    valid = text_field(value, "password", 0) && valid;
    valid = whole_list<std::uint32_t>(value, "ids", 3, read.ids, ok) && valid;
    // The fixed array follows the list rule with capacity 3, so [1, 2] is valid, and only the
    // elements present in the JSON are compared.
    valid = whole_list<std::int32_t>(value, "position", 3, read.position, ok) && valid;
    if (const auto* page = member(value, "page"))
    {
      // Both sides are optionals, so this also catches a page that was accepted but left empty.
      const auto expected = expected_whole<std::uint16_t>(*page);
      if (expected && ok && read.page != expected)
      {
        fuzz::fail("an optional read another value");
      }
      valid = expected.has_value() && valid;
    }
    else if (ok && read.page)
    {
      fuzz::fail("an optional was engaged without its key");
    }
    // A missing main_slot is valid even though a slot requires an id: the requirement starts once
    // the object is there.
    if (const auto* main_slot = member(value, "main_slot"))
    {
      valid = slot_valid(*main_slot, &read.main_slot, ok) && valid;
    }
    valid = list_valid(value, "slots", 2,
                       [&](const json& element, const std::size_t i) {
                         // The address is taken only for an accepted record, because a refused one
                         // may hold fewer slots than the JSON has elements.
                         return slot_valid(element, ok ? &read.slots.at(i) : nullptr, ok);
                       }) &&
            valid;

    // The check works in both directions, so a reader that is too strict fails just like one that
    // is too lax.
    if (ok != valid)
    {
      fuzz::fail(ok ? "a record that breaks a rule was read" : "a record that follows every rule was refused");
    }
    // Below this point every present field is known to have its proper kind, which the typed gets
    // and the string references need. Name and comment are compared by content, but password and
    // extra by address: they must point at the nodes inside `value`, and a copy with the same text
    // would fail.
    if (!ok)
    {
      return;
    }
    // What the record holds is what the JSON says.
    if ((flag && flag->get<bool>() != read.flag) ||
        (member(value, "name") && value["name"].get_ref<const std::string&>() != read.name) ||
        (member(value, "comment") && value["comment"].get_ref<const std::string&>() != read.comment) ||
        (member(value, "password") ? read.password != &value["password"].get_ref<const std::string&>()
                                   : read.password != nullptr) ||
        (member(value, "extra") ? read.extra != member(value, "extra") : read.extra != nullptr))
    {
      fuzz::fail("a record field differs from its JSON value");
    }
  }

  // The plain number and text rules, for every member of an object.
  void check_members(const json& value)
  {
    // Asking for a member of an array, a number or another non-object has to come back empty,
    // whatever key is named.
    if (!value.is_object())
    {
      if (request::number<std::uint32_t>(value, "k") || request::text(value, "k"))
      {
        fuzz::fail("a member was read from a value that is no object");
      }
      return;
    }
    for (const auto& [key, member_value] : value.items())
    {
      // The comparison is between optionals, so it checks both the value and whether the number
      // was refused. The types cover narrowing to 8 and 32 bits and both signs at full width.
      if (request::number<std::uint8_t>(value, key) != expected_plain<std::uint8_t>(member_value) ||
          request::number<std::int32_t>(value, key) != expected_plain<std::int32_t>(member_value) ||
          request::number<std::uint64_t>(value, key) != expected_plain<std::uint64_t>(member_value) ||
          request::number<std::int64_t>(value, key) != expected_plain<std::int64_t>(member_value))
      {
        fuzz::fail("a plain number differs from its rule");
      }
      // A text of 8 bytes must be read and one of 9 refused; a value that is no string must come
      // back empty too.
      const auto short_text = request::text(value, key, 8);
      const bool short_valid = member_value.is_string() && member_value.get_ref<const std::string&>().size() <= 8;
      if (short_text.has_value() != short_valid ||
          (short_text && *short_text != member_value.get_ref<const std::string&>()))
      {
        fuzz::fail("a text differs from its rule");
      }
    }
    if (request::number<std::uint32_t>(value, "\x01missing") || request::text(value, "\x01missing"))
    {
      fuzz::fail("a missing key was read");
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  // With exceptions turned off, nlohmann marks text that is not JSON as discarded instead of
  // throwing, and such input ends without a failure.
  const auto value = json::parse(fuzz::as_text(data, size), nullptr, false);
  if (value.is_discarded())
  {
    return 0;
  }
  // The value stays alive and unchanged through both checks, as the record read in the first holds
  // pointers into it.
  check_record(value);
  check_members(value);
  return 0;
}
