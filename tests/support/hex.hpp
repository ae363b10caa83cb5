#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

// Bytes as the tests compare them when a mismatch must show where it is.
namespace test
{
  // Upper-case hex, two digits a byte.
  inline std::string to_hex(const std::string_view bytes)
  {
    std::string result;
    for (const auto c : bytes)
    {
      result += fmt::format("{:02X}", static_cast<unsigned char>(c));
    }
    return result;
  }
}
