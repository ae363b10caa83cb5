#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils::string
{
  // 64-bit FNV-1a: the hash of every name map (commands, platforms, endpoints, console commands, flags).
  constexpr std::uint64_t fnv1a_64(const std::string_view text) noexcept
  {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text)
    {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ull;
    }
    return hash;
  }

  // Hasher for name maps; transparent, so a std::string_view finds a std::string key without a copy
  // (use it together with std::equal_to<>).
  struct fnv1a_hash
  {
    using is_transparent = void;

    std::size_t operator()(const std::string_view text) const noexcept
    {
      return static_cast<std::size_t>(fnv1a_64(text));
    }
  };

  // Gives the string size n without writing the characters past its old size: they hold whatever the buffer held
  // and must be overwritten before they are read. For buffers that are written whole at once (a body, a writer's
  // room), where resize would first fill them with zeros.
  void resize_uninitialized(std::string& s, std::size_t n);

  // CR LF after every 76 bytes and one CR LF at the end.
  std::string wrap_lines(const std::string& text);
  // "%2B" becomes '+', CR LF pairs are dropped.
  std::string unescape_base64(std::string_view text);
  std::string dump_hex(const std::string& bytes, const std::string& separator = "", bool upper = true);
  // The pieces between delimiters, as std::getline reads them (no trailing empty piece).
  std::vector<std::string> split(const std::string& text, char delimiter);
  std::string to_lower(std::string text);
  // A decimal number of 64 bits that is the whole text: digits only (no sign, blank or prefix), within range.
  std::optional<std::uint64_t> parse_uint64(std::string_view text);
  // Every occurrence, left to right; inserted text is not searched again.
  std::string replace_all(std::string text, const std::string& from, const std::string& to);
  // The length of the well-formed UTF-8 sequence that starts at text[i] (1 for ASCII, up to 4), or 0 when none
  // does (shortest forms only, no surrogates, nothing past U+10FFFF).
  std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
  // The length that the multi-byte UTF-8 sequence starting at text[i] must have (2 to 4), or 0 when text[i] is no
  // lead byte of one; `valid` receives how many of its bytes are there and valid (the first failing byte starts
  // the next sequence).
  std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& valid);
  // True when the bytes are well-formed UTF-8 (shortest forms only, no surrogates, nothing past U+10FFFF).
  bool is_utf8(std::string_view text);
  // The text without C0 control characters, DEL and C1 control characters (U+0080-U+009F); a byte that is not
  // UTF-8 is kept as it is.
  std::string strip_control_characters(std::string_view text);
}
