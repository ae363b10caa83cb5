#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "database/tables/item_granting.hpp"
#include "emulator/errors.hpp"

// Reply shapes that many commands share. The dispatcher completes every reply: an object without "result" gets
// "NOERR", and a reply whose "result" names an error is cut to {"result": name} alone, whatever else the
// command had put into it.
namespace emulator::reply
{
  // The text id of the present-box entries that rewards make when the player's lists are full.
  inline constexpr std::uint64_t present_box_text_id = 891818793; // 0x35281329

  // The whole answer of a command that succeeds with nothing else to say; the dispatcher completes it to
  // {"result": "NOERR"}.
  inline nlohmann::json ok()
  {
    return nlohmann::json::object();
  }

  // The whole answer of a command that fails: {"result": name}.
  inline nlohmann::json error(const error_code code)
  {
    return make_error_result(code);
  }

  // The reward summary: what the command granted, in the full form of granted_items_t ("energy",
  // "expire_date", "kub_boost_flag", "present_box_num", "text_id" and the six lists), under `key` of the reply.
  void reward(nlohmann::json& reply, std::string_view key, const database::users::granted_items_t& granted);

  // The reward summary of a command that grants nothing itself but reports the present box: every list empty,
  // "energy", "expire_date" and "kub_boost_flag" 0, the box's entry count and the present-box text id.
  void present_box_summary(nlohmann::json& reply, std::string_view key, std::uint64_t present_box_num,
                           std::uint64_t text_id = present_box_text_id);
}
