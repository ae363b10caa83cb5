#pragma once

#include "emulator/handlers.hpp"

// The checkpoint commands: the state the client resumes play with, and the save it sends at every checkpoint.
namespace emulator::kwt
{
  // -> {"current_mission_info", "gimmick_save_info_afghan", "gimmick_save_info_africa", "gimmick_timer_info",
  // "inventory_player_info", "inventory_user_info", "load_out_list", "nonstackable_list", "resource_list",
  // "stackable_list", "story_unlock_info", "craft_board": [], "recipe_list": []}, written straight from the
  // records; an unchanged reply is sent again as it was encoded.
  class cmd_checkpoint_load final : public text_command
  {
  public:
    void write(nlohmann::json& data, const std::optional<database::users::user>& user, std::string_view msgid,
               command_reply& reply) override;
  };

  // The inventory save object and the checkpoint's parts (gimmicks, mission, base resources, story and map
  // unlocks, opened missions and quests, crew gained, changed and lost, crew levels, defense waves and
  // parameters, play records, challenge task progress) -> {"added_crew", "boost_flag", "capture_list",
  // "defense_mission_reward", "defense_reward_limit_result", "left_resources", "reward_event_point",
  // "stackable_list"}. Written in one transaction; an error answer after the inventory save keeps that save and
  // nothing after it.
  QBX_COMMAND(cmd_checkpoint_save)
}
