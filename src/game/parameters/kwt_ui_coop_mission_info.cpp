/*
 * Reads the co-op mission entries into a map by mission id, emptied at the start of each parse.
 */
#include "game/parameters/kwt_ui_coop_mission_info.hpp"

namespace game::parameters
{
  kwt_ui_coop_mission_info::kwt_ui_coop_mission_info() : base_parameter(std::string(table_name))
  {
  }

  void kwt_ui_coop_mission_info::parse()
  {
    this->missions.clear();

    this->read_records<coop_mission_info_t>(
        "coopMissionInfo", "[KwtUiCoopMissionInfo] invalid coop mission info", read_coop_mission_info_json,
        [this](std::shared_ptr<coop_mission_info_t> record, const long long index) {
          // Records that are null are skipped, and a repeated mission id keeps the first record
          // and warns about the later one.
          if (record && !this->missions.emplace(record->missionId, record).second)
          {
            this->warn(fmt::format("[KwtUiCoopMissionInfo] duplicate mission id {} at index {}\n", record->missionId,
                                   index));
          }
        });
  }
}
