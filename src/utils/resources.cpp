#include "utils/resources.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "utils/io.hpp"
#include "utils/nt.hpp"

namespace utils::resources
{
  namespace
  {
    constexpr std::array<resource_entry, 49> resource_table{{
        {200, "resources/data/data.json"},
        {201, "resources/data/gdpr_check.json"},
        {203, "resources/data/server_parameter_list.json"},
        {204, "resources/data/default_data.json"},
        {205, "resources/data/base_defense_reward_pools.json", true},
        {206, "resources/data/lang_strings.json"},
        {207, "resources/data/steam_shop_item_list.json", true},
        {208, "resources/data/deployments_mission_list.json", true},
        {209, "resources/data/shop_product_list.json", true},
        {210, "resources/data/shop_item_list.json", true},
        {211, "resources/data/mission_list.json"},
        {212, "resources/data/information_list.json", true},
        {213, "resources/data/wicked_report_types.json", true},
        {214, "resources/data/daily_reward_settings.json"},
        {215, "resources/data/challenge_task_settings.json"},
        {216, "resources/data/event_settings.json"},
        {217, "resources/data/coop_mission_reward_settings.json"},
        {300, "resources/sql/mysql.sql"},
        {301, "resources/sql/sqlite3.sql"},
        {400, "resources/data/parameter/KwtBuildingParameterTable.json"},
        {401, "resources/data/parameter/DefenseGameBaseDigging.json"},
        {402, "resources/data/parameter/DefenseGameQuest.json"},
        {403, "resources/data/parameter/KwtBaseDefenseSettings.json"},
        {404, "resources/data/parameter/KwtBuffParameter.json"},
        {405, "resources/data/parameter/KwtBuffParameter_debug.json"},
        {406, "resources/data/parameter/KwtCollectionItems.json"},
        {407, "resources/data/parameter/KwtCombatDeployParameterTable.json"},
        {408, "resources/data/parameter/KwtEquipParameters.json"},
        {409, "resources/data/parameter/KwtEquipParameters_debug.json"},
        {410, "resources/data/parameter/KwtEquipParameters_opt.json"},
        {411, "resources/data/parameter/KwtPlayerParameters.json"},
        {412, "resources/data/parameter/KwtReplayMissionInfo_opt.json"},
        {413, "resources/data/parameter/KwtWalkerGearParameters.json"},
        {414, "resources/data/parameter/KwtWeaponParameters.json"},
        {415, "resources/data/parameter/KwtWeaponParameters_debug.json"},
        {416, "resources/data/parameter/KwtWeaponParameters_opt.json"},
        {417, "resources/data/parameter/KwtCrewGeneratorTable.json"},
        {418, "resources/data/parameter/KwtNpcLevelParameters.json"},
        {419, "resources/data/parameter/KwtDamageParameter.json"},
        {420, "resources/data/parameter/KwtDamageParameter_debug.json"},
        {421, "resources/data/parameter/KwtDamageParameter_opt.json"},
        {422, "resources/data/parameter/DefenseGameEmbeddedMission.json"},
        {423, "resources/data/parameter/KwtSbmParameters.json"},
        {424, "resources/data/parameter/KwtSbmParameters_debug.json"},
        {425, "resources/data/parameter/KwtSbmParameters_opt.json"},
        {426, "resources/data/parameter/DefenseGameEventMission.json"},
        {427, "resources/data/parameter/KwtBuffParameter_opt.json"},
        {428, "resources/data/parameter/KwtDlcMissionSettings.json"},
        {429, "resources/data/parameter/KwtUiCoopMissionInfo.json"},
    }};
  }

  std::span<const resource_entry> get_resources()
  {
    return resource_table;
  }

  const resource_entry* find_resource(const int id)
  {
    const auto it = std::lower_bound(resource_table.begin(), resource_table.end(), id,
                                     [](const resource_entry& e, const int value) { return e.id < value; });
    return it != resource_table.end() && it->id == id ? &*it : nullptr;
  }

  const resource_entry* find_resource(const std::string_view path)
  {
    for (const auto& entry : resource_table)
    {
      if (entry.path == path)
      {
        return &entry;
      }
    }
    return nullptr;
  }

  std::string load_resource(const int id)
  {
    const auto* entry = find_resource(id);
    if (entry == nullptr)
    {
      throw std::runtime_error(fmt::format("invalid resource id {}", id));
    }

    std::string data;
    if (io::read_file(std::string(entry->path), &data))
    {
      return data;
    }
    return nt::load_resource(id);
  }

  nlohmann::json load_json_resource(const int id)
  {
    const auto text = load_resource(id);
    if (text.find_first_not_of(" \t\n\r") == std::string::npos)
    {
      // No value at all: a list file holds no elements, as with null; any other file has nothing to read.
      const auto* entry = find_resource(id);
      if (entry->list)
      {
        return nullptr;
      }
      throw std::runtime_error(fmt::format("failed to load resource {}: {} is empty", id, entry->path));
    }
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
    {
      throw std::runtime_error(fmt::format("failed to load resource {}", id));
    }
    return value;
  }

  bool holds_list(const nlohmann::json& value, const int id, const std::string_view tag)
  {
    if (value.is_array())
    {
      return true;
    }
    if ((value.is_object() && !value.empty()) || (value.is_string() && !value.get_ref<const std::string&>().empty()))
    {
      const auto* entry = find_resource(id);
      throw std::runtime_error(fmt::format("{} {} is not an array", tag, entry ? entry->path : "resource"));
    }
    return false;
  }

  nlohmann::json load_json_list(const int id, const std::string_view tag)
  {
    auto top = load_json_resource(id);
    return holds_list(top, id, tag) ? std::move(top) : nlohmann::json::array();
  }
}
