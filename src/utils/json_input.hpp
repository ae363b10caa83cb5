#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

// JSON from outside (clients, other servers): the parser builds one value per level of nesting, so a text of a
// few megabytes of "[" would take gigabytes. Such texts are refused by a scan of their brackets before parsing.
namespace utils::json_input
{
  inline constexpr std::size_t max_depth = 64;

  // Whether no array or object of the text lies more than max_depth levels deep. Brackets inside strings do not
  // count. The text need not be valid JSON: for a text that parses, the result is that of its real nesting.
  bool nesting_within(std::string_view text, std::size_t max_depth = json_input::max_depth) noexcept;

  // The parsed text, or a discarded value (as nlohmann::json::parse without exceptions gives) when it does not
  // parse or nests deeper than max_depth. simdjson reads it where it can, into the value nlohmann's parser gives,
  // to the kind of every number.
  nlohmann::json parse(std::string_view text, std::size_t max_depth = json_input::max_depth);

  // The text capacity of every simdjson parser alive (those kept per thread and those shared): what their
  // buffers were grown for, about a sixteenth of the bytes they hold.
  std::size_t parser_capacity();
}
