#include "game/parameters/kwt_ui_coop_mission_info.hpp"

namespace game::parameters
{
  kwt_ui_coop_mission_info::kwt_ui_coop_mission_info() : base_parameter(std::string(table_name))
  {
  }

  void kwt_ui_coop_mission_info::parse()
  {
    this->missions.clear();

    const auto& data = this->data();
    if (!data.is_object())
    {
      return;
    }
    const auto it = data.find("coopMissionInfo");
    if (it == data.end())
    {
      return;
    }
    if (!it->is_array())
    {
      this->warn("[KwtUiCoopMissionInfo] coopMissionInfo is not an array\n");
      return;
    }

    long long index = 0;
    for (const auto& element : *it)
    {
      auto record = std::make_shared<coop_mission_info_t>();
      if (read_coop_mission_info_json(*record, element) != read_error::none)
      {
        this->warn(fmt::format("[KwtUiCoopMissionInfo] invalid coop mission info at index {}\n", index));
      }
      else if (!this->missions.emplace(record->missionId, record).second)
      {
        this->warn(
            fmt::format("[KwtUiCoopMissionInfo] duplicate mission id {} at index {}\n", record->missionId, index));
      }
      ++index;
    }
  }
}
