#pragma once

#include "emulator/handlers.hpp"

// The present box commands: listing the account's presents, collecting one or all of them into the current
// player's inventory, clearing their new marks and asking whether anything new has arrived.
namespace emulator::kwt
{
#define QBX_PRESENT_BOX_COMMAND(name)                                                                            \
  class name final : public command_handler                                                                     \
  {                                                                                                              \
  public:                                                                                                        \
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;   \
    std::uint32_t get_flags() const override { return command_flags::current_player; }                          \
  };

  // {"is_expire", "sort", "num", "start"} (read, not applied) -> {"is_organized": 0, "present_list": [...],
  // "present_num"}: the unexpired presents.
  QBX_PRESENT_BOX_COMMAND(cmd_present_box_get_list)
  // -> {"present_list": [...]} of the presents collected (none: no key); expired presents are deleted, those that
  // do not fit stay.
  QBX_PRESENT_BOX_COMMAND(cmd_present_box_get_all)
  // {"id"} -> {"present": {...}}; "ERR_NOT_FOUND" for no present of this account or an expired one,
  // "ERR_OVER_CAPACITY" when it does not fit.
  QBX_PRESENT_BOX_COMMAND(cmd_present_box_get_item)
  // -> {"is_new": 0 or 1}: whether an unexpired present is still marked new.
  QBX_PRESENT_BOX_COMMAND(cmd_present_box_is_new)
  // {"id_list": [ids]}: clears the new mark of the account's presents of those ids; other elements are skipped.
  QBX_PRESENT_BOX_COMMAND(cmd_present_box_delete_new_flag)

#undef QBX_PRESENT_BOX_COMMAND
}
