#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/string.hpp"

namespace game
{
  constexpr std::uint8_t language_count = 12;
  constexpr std::uint8_t language_any = 11;

  // Language codes and their numbers: "EN" 0, "FR" 1, "SP" 2, "PR" 3, "IT" 4, "GR" 5, "AR" 6, "RU" 7, "JP" 8,
  // "CH" 9, "KR" 10, "ANY" 11. Exact, case-sensitive lookup.
  extern const std::unordered_map<std::string_view, std::uint8_t, utils::string::fnv1a_hash, std::equal_to<>>
    language_ids;

  // The localised texts (resources/data/lang_strings.json): an object from text key to an object from language
  // code to text, {"<key>": {"EN": "...", "ANY": "..."}}. A language an entry lacks has the empty text.
  using lang_strings =
    std::unordered_map<std::string, std::array<std::string, language_count>, utils::string::fnv1a_hash,
                       std::equal_to<>>;

  // Builds the texts from the file's text. Throws std::runtime_error "[lang strings] ..." when it is not JSON,
  // when an entry is not an object of texts by known language code, and when a key or a language repeats.
  lang_strings parse_lang_strings(std::string_view text);

  // The process-wide texts, built from resource 206 on first use; throws as parse_lang_strings.
  const lang_strings& get_lang_strings();

  // The key's text in a language: a number of 12 or more reads as "ANY", an empty text falls back to the "ANY"
  // text, and a key the file lacks is returned itself.
  std::string get_lang_string(std::string_view key, std::uint8_t language);
  // The same text without a copy: it points into the process-wide texts, or is the key itself.
  std::string_view get_lang_text(std::string_view key, std::uint8_t language);
}
