#include "game/parameters/kwt_base_defense_settings.hpp"

namespace game::parameters
{
  namespace
  {
    constexpr std::size_t rank_reward_slots = std::tuple_size_v<decltype(defense_mission_settings_t::rank_reward_info)>;
  }

  kwt_base_defense_settings::kwt_base_defense_settings() : base_parameter(std::string(table_name))
  {
  }

  void kwt_base_defense_settings::parse()
  {
    this->missions.clear();

    const auto& data = this->data();
    if (!data.is_object())
    {
      return;
    }
    const auto it = data.find("missionSettings");
    if (it == data.end())
    {
      return;
    }
    if (!it->is_array())
    {
      this->warn("[KwtBaseDefenseSettings] missionSettings is not an array\n");
      return;
    }

    long long index = 0;
    for (const auto& element : *it)
    {
      auto record = std::make_shared<defense_mission_settings_t>();

      // The rank rewards first: the record's own key table skips "uiRewardInfo". The pass stops at the first
      // entry that fails; they only feed the reward display, so the mission is kept.
      if (element.is_object())
      {
        const auto info = element.find("uiRewardInfo");
        if (info != element.end() && info->is_object())
        {
          const auto ranks = info->find("rank_reward_info");
          if (ranks != info->end() && ranks->is_array())
          {
            const auto count = std::min(ranks->size(), rank_reward_slots);
            for (std::size_t i = 0; i < count; ++i)
            {
              if (read_rank_reward_info_json(record->rank_reward_info[i], (*ranks)[i]) != read_error::none)
              {
                this->warn(fmt::format(
                    "[KwtBaseDefenseSettings] invalid rank reward info {} of mission settings at index {}\n", i,
                    index));
                break;
              }
            }
          }
        }
      }

      if (read_defense_mission_settings_json(*record, element) != read_error::none)
      {
        this->warn(fmt::format("[KwtBaseDefenseSettings] invalid mission settings at index {}\n", index));
      }
      else if (!this->missions.emplace(record->missionId, record).second)
      {
        this->warn(
            fmt::format("[KwtBaseDefenseSettings] duplicate mission id {} at index {}\n", record->missionId, index));
      }
      ++index;
    }
  }
}
