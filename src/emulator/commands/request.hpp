#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_read.hpp"

// Reading a command's request: every command reads its "data" object through these, never by get<>() on the
// client's JSON itself, and answers its error (reply::error, normally "ERR_INVALIDARG") before it changes
// anything when a read fails.
//
// A typed request lists its fields once and is read whole:
//
//   struct buy_request
//   {
//     std::uint32_t catalog_id = 0;
//     std::uint32_t count = 1;
//     std::string_view comment; // points into the request
//
//     static constexpr auto fields()
//     {
//       using request::field;
//       return std::tuple{field("catalog_id", &buy_request::catalog_id, {.required = true}),
//                         field("count", &buy_request::count, {.min = 1, .max = 99}),
//                         field("comment", &buy_request::comment, {.max_length = 128})};
//     }
//   };
//
//   buy_request r;
//   if (!request::read(data, r))
//   {
//     return reply::error(error_code::ERR_INVALIDARG);
//   }
//
// A bound of a field (a range, a length, a list's capacity) goes into its options, so that a value outside it
// fails the read like a value of the wrong kind; a command checks by hand only what depends on more than the
// request (the stored rows, a running total) or answers another error.
//
// A single number that a command takes directly from the data (low bits of an integer, a real truncated toward
// zero) is read with request::number<T>(data, "key"), one element of a list by the same rule with
// request::plain_number<T>(element), one text with request::text(data, "key", max_length).
// utils/json_read.hpp holds the rules in full.
namespace emulator::request
{
  using utils::json_read::field;
  using utils::json_read::field_options;
  using utils::json_read::number;
  using utils::json_read::number_rule;
  using utils::json_read::plain_number;
  using utils::json_read::read_result;
  using utils::json_read::text;

  // Reads the whole request record from the command's data (or one member object of it).
  template <typename Record>
  read_result read(const nlohmann::json& data, Record& out)
  {
    return utils::json_read::read_record(data, out);
  }
}
