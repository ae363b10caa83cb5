#include "game/parameters/reader.hpp"

#include <cmath>
#include <limits>

namespace game::reader
{
  namespace
  {
    // A JSON integer, or a whole-number float, inside [min, max]; nothing is wrapped or clamped.
    template <typename I>
    read_error read_integer(I& out, const json& value)
    {
      constexpr auto min = std::numeric_limits<I>::min();
      constexpr auto max = std::numeric_limits<I>::max();

      switch (value.type())
      {
      case json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(max))
        {
          return read_error::parse_number_failure;
        }
        out = static_cast<I>(v);
        return read_error::none;
      }
      case json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(min) ||
            (static_cast<std::uint64_t>(max) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
             v > static_cast<std::int64_t>(max)))
        {
          return read_error::parse_number_failure;
        }
        out = static_cast<I>(v);
        return read_error::none;
      }
      case json::value_t::number_float: {
        // The parser turns exponent forms (1e3) into floats; only whole numbers in range are integers here.
        const auto v = value.get<double>();
        // Compared with max + 1, which a double holds exactly (2^64 - 1 itself rounds up to 2^64).
        if (!std::isfinite(v) || std::trunc(v) != v || v < static_cast<double>(min) ||
            v >= static_cast<double>(max) + 1.0)
        {
          return read_error::parse_number_failure;
        }
        out = static_cast<I>(v);
        return read_error::none;
      }
      default:
        return read_error::parse_number_failure;
      }
    }
  }

  read_error read_value(bool& out, const json& value)
  {
    if (!value.is_boolean())
    {
      return read_error::expected_true_or_false;
    }
    out = value.get<bool>();
    return read_error::none;
  }

  read_error read_value(std::uint8_t& out, const json& value)
  {
    return read_integer(out, value);
  }

  read_error read_value(std::uint16_t& out, const json& value)
  {
    return read_integer(out, value);
  }

  read_error read_value(std::uint32_t& out, const json& value)
  {
    return read_integer(out, value);
  }

  read_error read_value(std::uint64_t& out, const json& value)
  {
    return read_integer(out, value);
  }

  read_error read_value(std::int32_t& out, const json& value)
  {
    return read_integer(out, value);
  }

  read_error read_value(float& out, const json& value)
  {
    if (!value.is_number())
    {
      return read_error::parse_number_failure;
    }

    const auto v = value.get<double>();
    // From the largest float plus half a step on, rounding to float gives infinity.
    constexpr double overflow = 0x1.ffffffp+127;
    if (!std::isfinite(v) || std::abs(v) >= overflow)
    {
      return read_error::parse_number_failure;
    }

    const auto f = static_cast<float>(v);
    if (f == 0.0f && v != 0.0)
    {
      return read_error::parse_number_failure;
    }

    out = f;
    return read_error::none;
  }

  read_error read_value(std::string& out, const json& value)
  {
    if (!value.is_string())
    {
      return read_error::expected_quote;
    }
    out = value.get<std::string>();
    return read_error::none;
  }
}
