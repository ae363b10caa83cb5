#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "game/parameters/parameters.hpp"
#include "game/parameters/records.hpp"

namespace game::parameters
{
  // The base-defense mission settings (KwtBaseDefenseSettings): one "missionSettings" entry per mission.
  class kwt_base_defense_settings final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtBaseDefenseSettings";

    kwt_base_defense_settings();

    void parse() override;

    // By "missionId".
    std::unordered_map<std::uint32_t, std::shared_ptr<defense_mission_settings_t>> missions;
  };
}
