#pragma once

#include "emulator/handlers.hpp"

// The course of the current player's missions: story missions, opened missions, free-roam flag missions, quests,
// replays and the start of a base defense, each patching the player's progress records; and the whole progress
// state that the client loads when it enters the game world.
namespace emulator::kwt
{
  // {"current_mission_info": object, "story_sequence_number": non-negative integer}, both required: the mission
  // status is replaced, the story sequence number raised.
  QBX_COMMAND(cmd_mission_start)
  // {"story_unlock_info", "current_mission_info", "mission_record_info", "open_list"}, each optional ->
  // {"reward": the reward summary}.
  QBX_COMMAND(cmd_mission_end)
  // {"open_list": {"mission_code_list", "quest_mission_code_list"}}, required.
  QBX_COMMAND(cmd_mission_open)
  // {"current_mission_info" (merged over the stored status), "story_sequence_number" (any number)}.
  QBX_COMMAND(cmd_flag_mission_start)
  // As the flag mission start, with "mission_record_info".
  QBX_COMMAND(cmd_flag_mission_end)
  // {"current_mission_info", "quest_record_info": [entries], "story_sequence_number"}.
  QBX_COMMAND(cmd_quest_end)
  // {"difficulty", "is_clear", "mission_code"} of a replay mission -> {"info", "reward"}.
  QBX_COMMAND(cmd_mission_replay_end)
  // {"defense_mission_parameter": {"flag", "threat", "threat_threshold", "attack_time"}}, required.
  QBX_COMMAND(cmd_mission_defense_mission_start)

  // -> the whole progress state of the current player and its account, written straight from the records.
  class cmd_mission_progress_load final : public text_command
  {
  public:
    void write(nlohmann::json& data, const std::optional<database::users::user>& user, std::string_view msgid,
               command_reply& reply) override;
  };
}
