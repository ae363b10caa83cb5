#pragma once

#include <cstddef>

#include "emulator/handlers.hpp"

// What the client reports: its errors and statistics (checked, logged in one cut line at most, not stored), and
// reports about other players (stored in wicked_reports) with the list of reasons to choose from.
namespace emulator::kwt
{
  // The longest texts a report may carry; a longer one refuses the report.
  inline constexpr std::size_t max_error_message = 1024;
  inline constexpr std::size_t max_statistics_data = 4096;

  // {"action", "error", "info" (unsigned 32-bit), "message" (text)}: logged as one line.
  QBX_COMMAND(cmd_error_info_send)
  // {"id": any number}.
  QBX_COMMAND(cmd_error_lang_id_send)
  // {"data_type" (unsigned 32-bit), "data" (text)}: logged as one line.
  QBX_COMMAND(cmd_send_statistics_data)
  // {"cancel_flag", "flag", "matching_time", "member_num", "region_level", "room_id", "rtt_reject" (unsigned
  // 32-bit), "search_num" (signed 32-bit)}.
  QBX_COMMAND(cmd_statistics_matching_time)
  // {"lang": number (its low 8 bits)} -> {"report_list": [{"report_id", "text"}]} in that language. No session
  // needed.
  QBX_COMMAND(cmd_wicked_get_text)
  // {"target": {"id": account id, "type": 3}, "report_list": [reason ids]}: one row with the first five reasons.
  // "ERR_INVALIDARG" for another type or an unknown reason, "ERR_NOT_FOUND" for no such account,
  // "ERR_DATABASE" for a report about oneself.
  QBX_COMMAND(cmd_wicked_report)
}
