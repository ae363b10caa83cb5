/*
 * Turns the mission settings JSON into records keyed by mission id. Parsing empties the map and
 * gives each array element to a reader that fills the nested rank rewards before the plain fields.
 * A second callback then files the finished record, so the map starts afresh on each parse.
 */
#include "game/parameters/kwt_base_defense_settings.hpp"

namespace game::parameters
{
  namespace
  {
    // Taken from the record's own array, so the copy loop below follows its size.
    constexpr std::size_t rank_reward_slots = std::tuple_size_v<decltype(defense_mission_settings_t::rank_reward_info)>;
  }

  kwt_base_defense_settings::kwt_base_defense_settings() : base_parameter(std::string(table_name))
  {
  }

  void kwt_base_defense_settings::parse()
  {
    this->missions.clear();

    // The rank rewards first: the record's own key table skips "uiRewardInfo". The pass stops at the first entry
    // that fails; they only feed the reward display, so the mission is kept.
    long long position = 0;
    // The reader is not passed an index, so it counts its calls to name the entry in its warning.
    const auto read = [this, &position](defense_mission_settings_t& record, const nlohmann::json& element) {
      const auto index = position++;
      if (element.is_object())
      {
        const auto info = element.find("uiRewardInfo");
        if (info != element.end() && info->is_object())
        {
          const auto ranks = info->find("rank_reward_info");
          if (ranks != info->end() && ranks->is_array())
          {
            // Ranks beyond the record's slots are ignored; a shorter list leaves the remaining
            // slots untouched.
            const auto count = std::min(ranks->size(), rank_reward_slots);
            for (std::size_t i = 0; i < count; ++i)
            {
              if (read_rank_reward_info_json(record.rank_reward_info[i], (*ranks)[i]) != read_error::none)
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
      return read_defense_mission_settings_json(record, element);
    };

    this->read_records<defense_mission_settings_t>(
        "missionSettings", "[KwtBaseDefenseSettings] invalid mission settings", read,
        [this](std::shared_ptr<defense_mission_settings_t> record, const long long index) {
          // A repeated id leaves the map unchanged, so the first mission with that id wins.
          if (record && !this->missions.emplace(record->missionId, record).second)
          {
            this->warn(fmt::format("[KwtBaseDefenseSettings] duplicate mission id {} at index {}\n",
                                   record->missionId, index));
          }
        });
  }
}
