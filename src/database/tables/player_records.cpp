#include "database/tables/player_records.hpp"
#include "database/tables/players.hpp"

namespace database::players
{
  const loadout_list_t& default_loadout_list()
  {
    static const loadout_list_t list = [] {
      loadout_list_t l{};
      for (int i = 0; i < 9; ++i)
      {
        auto& loadout = l.loadouts[i];
        const auto name = fmt::format("LOAD OUT {}", i);
        std::memcpy(loadout.name, name.data(), name.size());
        loadout.arm_inventory_index = 0xFFFF;
        loadout.body_inventory_index = 0xFFFF;
        loadout.head_inventory_index = 0xFFFF;
        loadout.leg_inventory_index = 0xFFFF;
        for (auto& weapon : loadout.main_weapon_list)
        {
          weapon.inventory_index = 0xFFFF;
        }
        for (auto& weapon : loadout.sub_weapon_list)
        {
          weapon.inventory_index = 0xFFFF;
        }
      }
      return l;
    }();
    return list;
  }

  defense_mission_info_t default_defense_mission_info()
  {
    defense_mission_info_t info{};
    info.mining_machine_life = mining_machine_full_life;
    return info;
  }

  // The defaults below are built from the default data file by the readers of their records; until those
  // readers exist they are the all-zero records, which is what the shipped data gives for the inventory.
  void get_default_player_inventory(player_inventory_t& record)
  {
    record = {};
  }

  void get_default_building_info(building_info_t& record)
  {
    std::memset(&record, 0, sizeof(record));
  }

  void get_default_communication_gesture_info(communication_gesture_info_t& record)
  {
    record = {};
  }
}
