#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Typed reading of client JSON, with the two rules every game command follows.
//
// Records: a struct lists its fields once, and read_record fills it from a JSON object.
//
//   struct room_request
//   {
//     std::uint64_t room_id = 0;
//     std::string_view password;                // points into the request, no copy
//     std::vector<attribute> attributes;        // attribute lists its own fields()
//     std::uint8_t max_slot = 0;
//
//     static constexpr auto fields()
//     {
//       using utils::json_read::field;
//       return std::tuple{field("room_id", &room_request::room_id, {.required = true}),
//                         field("password", &room_request::password, {.max_length = 64}),
//                         field("int_attr", &room_request::attributes, {.capacity = 16}),
//                         field("max_slot", &room_request::max_slot, {.max = 5})};
//     }
//   };
//
//   - keys match exactly; keys the record does not list are skipped with their values; a missing key keeps the
//     field's default (unless the field is `required`); a repeated key has its last value (the parser keeps it);
//   - an integer field takes a JSON number that is whole and fits its width and signedness: 1e3 and 12.0 are read,
//     12.5, -1 for an unsigned field and 4294967296 for a 32-bit one fail (number_rule::whole; the field's
//     `numbers` option picks another rule); a value outside the field's [min, max] fails as one that does not fit
//     its type;
//   - a text field (std::string, or std::string_view or const std::string* pointing into the request) takes a
//     string of at most `max_length` bytes (when set); a bool field true or false; a real
//     field any number that fits it; a nested record an object; a list (std::vector, std::array) an array of at
//     most `capacity` (std::array: its size) elements, each read by its own rule; std::optional is engaged
//     when the key is present; a `const nlohmann::json*` field points at the value as it is;
//   - any other kind (null included) fails the whole record. Fields read before the failure keep their new values:
//     callers answer an error and use nothing of a failed record.
//
// Plain numbers: number<T>(object, key) reads one key directly. An integer gives its low bits up to T's width, a
// real is truncated toward zero first and is invalid outside the 64-bit range; every other kind, a missing key
// included, is invalid.
namespace utils::json_read
{
  using json = nlohmann::json;

  // How an integer field takes a JSON number.
  enum class number_rule : std::uint8_t
  {
    // A JSON integer within the field's type, or a real that is a whole number within it (12.0, 1e3).
    whole,
    // A JSON integer within the field's type; no real, whole or not.
    integer,
  };

  struct field_options
  {
    // A missing key fails the record instead of keeping the default.
    bool required = false;
    // Texts: the longest accepted text in bytes; 0 for any length.
    std::size_t max_length = 0;
    // std::vector: the most elements accepted; 0 for any number.
    std::size_t capacity = 0;
    // Integers (each element of a list of them): the range accepted.
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    number_rule numbers = number_rule::whole;
  };

  template <typename Record, typename Member>
  struct field_t
  {
    std::string_view key;
    Member Record::*member;
    field_options options;
  };

  template <typename Record, typename Member>
  constexpr field_t<Record, Member> field(const std::string_view key, Member Record::*member,
                                          const field_options options = {})
  {
    return {key, member, options};
  }

  // Where a read failed: the key of the innermost field that failed, "" when the value itself was refused (not an
  // object, for a record).
  struct read_result
  {
    bool ok = true;
    std::string_view key;

    explicit operator bool() const
    {
      return ok;
    }
  };

  namespace detail
  {
    template <typename T>
    struct is_vector : std::false_type
    {
    };
    template <typename T, typename A>
    struct is_vector<std::vector<T, A>> : std::true_type
    {
    };

    template <typename T>
    struct is_array : std::false_type
    {
    };
    template <typename T, std::size_t N>
    struct is_array<std::array<T, N>> : std::true_type
    {
    };

    template <typename T>
    struct is_optional : std::false_type
    {
    };
    template <typename T>
    struct is_optional<std::optional<T>> : std::true_type
    {
    };

    template <typename T>
    concept record = requires { T::fields(); };

    // 2^bits as a double (exact).
    constexpr double power_of_two(const int bits)
    {
      double v = 1.0;
      for (int i = 0; i < bits; ++i)
      {
        v *= 2.0;
      }
      return v;
    }
  }

  // The integer rule of record fields: a JSON integer within T's range, or a real that is a whole number within it.
  template <typename T>
  bool read_whole_number(const json& value, T& out)
  {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using limits = std::numeric_limits<T>;
    if (value.is_number_unsigned())
    {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(limits::max()))
      {
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_integer())
    {
      const auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>)
      {
        if (v < 0 || static_cast<std::uint64_t>(v) > limits::max())
        {
          return false;
        }
      }
      else if (v < static_cast<std::int64_t>(limits::min()) || v > static_cast<std::int64_t>(limits::max()))
      {
        return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_float())
    {
      const double d = value.get<double>();
      // [min, max + 1) with both bounds powers of two, so the comparison is exact; NaN fails every comparison.
      constexpr double upper = detail::power_of_two(limits::digits);
      constexpr double lower = std::is_signed_v<T> ? -upper : 0.0;
      if (!(d >= lower && d < upper) || std::trunc(d) != d)
      {
        return false;
      }
      out = static_cast<T>(d);
      return true;
    }
    return false;
  }

  // The plain number rule, for one value: the low bits of an integer, or of a real truncated toward zero;
  // nullopt for a real outside [-2^63, 2^64) and for every kind that is not a number.
  template <typename T>
  std::optional<T> plain_number(const json& value)
  {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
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
      const double d = std::trunc(value.get<double>());
      constexpr double two_63 = detail::power_of_two(63);
      if (d >= 0.0 && d < 2.0 * two_63)
      {
        return static_cast<T>(static_cast<std::uint64_t>(d));
      }
      if (d < 0.0 && d >= -two_63)
      {
        return static_cast<T>(static_cast<std::int64_t>(d));
      }
    }
    return std::nullopt;
  }

  // The plain number rule for one key of an object; nullopt for a missing key and for a value that is not an
  // object.
  template <typename T>
  std::optional<T> number(const json& object, const std::string_view key)
  {
    if (!object.is_object())
    {
      return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end())
    {
      return std::nullopt;
    }
    return plain_number<T>(*it);
  }

  // One key's text, refused (nullopt) when missing, not a string or longer than max_length bytes (0: any length).
  // The view points into the object.
  std::optional<std::string_view> text(const json& object, std::string_view key, std::size_t max_length = 0);

  template <detail::record Record>
  read_result read_record(const json& value, Record& out);

  // Reads one value by the rule of the destination's type.
  template <typename T>
  bool read_value(const json& value, T& out, const field_options& options, read_result& failure)
  {
    if constexpr (std::is_same_v<T, bool>)
    {
      if (!value.is_boolean())
      {
        return false;
      }
      out = value.get<bool>();
      return true;
    }
    else if constexpr (std::is_integral_v<T>)
    {
      T v{};
      if ((options.numbers == number_rule::integer && !value.is_number_integer()) || !read_whole_number(value, v) ||
          std::cmp_less(v, options.min) || std::cmp_greater(v, options.max))
      {
        return false;
      }
      out = v;
      return true;
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
      if (!value.is_number())
      {
        return false;
      }
      const double d = value.get<double>();
      if (!(std::abs(d) <= static_cast<double>(std::numeric_limits<T>::max())))
      {
        return false;
      }
      out = static_cast<T>(d);
      return true;
    }
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>)
    {
      if (!value.is_string())
      {
        return false;
      }
      const auto& s = value.get_ref<const std::string&>();
      if (options.max_length != 0 && s.size() > options.max_length)
      {
        return false;
      }
      out = s;
      return true;
    }
    else if constexpr (std::is_same_v<T, const std::string*>)
    {
      if (!value.is_string())
      {
        return false;
      }
      out = &value.get_ref<const std::string&>();
      return !(options.max_length != 0 && out->size() > options.max_length);
    }
    else if constexpr (std::is_same_v<T, const json*>)
    {
      out = &value;
      return true;
    }
    else if constexpr (detail::is_optional<T>::value)
    {
      return read_value(value, out.emplace(), options, failure);
    }
    else if constexpr (detail::is_vector<T>::value || detail::is_array<T>::value)
    {
      if (!value.is_array())
      {
        return false;
      }
      const auto& elements = value.get_ref<const json::array_t&>();
      if constexpr (detail::is_array<T>::value)
      {
        if (elements.size() > std::tuple_size_v<T>)
        {
          return false;
        }
      }
      else
      {
        if (options.capacity != 0 && elements.size() > options.capacity)
        {
          return false;
        }
        out.clear();
        out.resize(elements.size());
      }
      const field_options element_options{
        .max_length = options.max_length, .min = options.min, .max = options.max, .numbers = options.numbers};
      for (std::size_t i = 0; i < elements.size(); ++i)
      {
        if (!read_value(elements[i], out[i], element_options, failure))
        {
          return false;
        }
      }
      return true;
    }
    else if constexpr (detail::record<T>)
    {
      failure = read_record(value, out);
      return failure.ok;
    }
    else
    {
      static_assert(sizeof(T) == 0, "no JSON reading rule for this field type");
    }
  }

  // Reads a JSON object into the record by its fields(); see the rules at the top.
  template <detail::record Record>
  read_result read_record(const json& value, Record& out)
  {
    if (!value.is_object())
    {
      return {false, {}};
    }
    read_result result;
    std::apply(
      [&](const auto&... fields) {
        const auto one = [&](const auto& f) {
          const auto it = value.find(f.key);
          if (it == value.end())
          {
            if (f.options.required)
            {
              result = {false, f.key};
            }
            return result.ok;
          }
          read_result inner;
          if (!read_value(*it, out.*(f.member), f.options, inner))
          {
            // A nested record names its own failing key.
            result = inner.ok || inner.key.empty() ? read_result{false, f.key} : inner;
          }
          return result.ok;
        };
        (one(fields) && ...);
      },
      Record::fields());
    return result;
  }
}
