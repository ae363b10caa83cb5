#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "game/parameters/parameters.hpp"
#include "game/parameters/records.hpp"

namespace game::parameters
{
  // The co-op mission info (KwtUiCoopMissionInfo): one "coopMissionInfo" entry per co-op mission.
  class kwt_ui_coop_mission_info final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtUiCoopMissionInfo";

    kwt_ui_coop_mission_info();

    void parse() override;

    // By "missionId".
    std::unordered_map<std::uint32_t, std::shared_ptr<coop_mission_info_t>> missions;
  };
}
