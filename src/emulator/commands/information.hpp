#pragma once

#include <string_view>

#include "emulator/handlers.hpp"

// The information commands: the notices of game::information (information_list.json and one per event) with
// their titles and texts expanded in the request's language. None needs a session.
namespace emulator::kwt
{
  // The text of "{version}".
  inline constexpr std::string_view build_identifier = "1.0";

  // Registers the message variables "online_players" and "total_players" (the active and the total account
  // counts, taken together at most once a second and shared by every request) and "version".
  void register_information_variables();

  // {"lang" code text, "region" text} -> {"info_num", "info_list": [{"date", "info_id", "important" "TRUE" or
  // "FALSE", "mes_subject", "mes_body"}]}: every entry ("info_list" absent when there is none).
  QBX_COMMAND(cmd_get_informationlist)

  // {"lang", "region", "is_note" u8, "start", "num" u64} -> {"info_num", "info_list": [title objects]}: the
  // visible entries of the window of list positions whose is_note matches ("info_list" absent when none).
  class cmd_information_get_title final : public command_handler
  {
  public:
    // Registers the variables and, once a process, adds the entries of information_list.json; throws
    // "[information list] ..." for a bad or repeated entry.
    cmd_information_get_title();

    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
  };

  // {"lang", "is_note" u8, "info_id" u32} -> {"title": title object, "text", "url"} (zero forms for an unknown id).
  QBX_COMMAND(cmd_information_get_detail)
  // {"lang", "is_note" u8, "info_id" u32} -> {"text", "url"} ("" for an unknown id).
  QBX_COMMAND(cmd_information_get_text)
}
