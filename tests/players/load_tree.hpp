#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"

// The blocks that the checkpoint load and the mission progress load both show, as the tree forms of the records
// that the column reads give.
namespace test_records
{
  // "current_mission_info", the gimmick save info of both maps and "gimmick_timer_info", "inventory_player_info",
  // "inventory_user_info", "load_out_list" (its loadouts appended; a member that is not there yet stays null when
  // there are none), "nonstackable_list", "resource_list", "stackable_list" and "story_unlock_info" with both maps'
  // unlock lists.
  inline void add_load_blocks(const database::users::user& user, nlohmann::json& reply)
  {
    using namespace database::players;
    const auto& player = *user.current_player;
    mission_info_t mission{};
    get_mission_info(player, mission);
    mission_info_to_json(mission, reply["current_mission_info"]);
    const char* keys[] = {"gimmick_save_info_afghan", "gimmick_save_info_africa"};
    for (std::int32_t map = 0; map < 2; ++map)
    {
      const auto gimmicks = std::make_unique<gimmick_data_t>();
      get_gimmick_data(player, *gimmicks, map);
      auto& object = reply[keys[map]];
      gimmick_data_to_json(*gimmicks, object, static_cast<std::uint32_t>(map));
      gimmick_tails_to_json(player.gimmick_info.tails[map], object);
    }
    gimmick_timers_to_json(player.gimmick_info.timers, reply["gimmick_timer_info"]);
    player_inventory_t inventory{};
    get_player_inventory(player, inventory);
    player_inventory_to_json(inventory, reply["inventory_player_info"], player.nameplate & 0xFFFF);
    database::users::user_inventory_t user_inventory{};
    database::users::get_inventory(user.user_id, user_inventory);
    database::users::write_user_inventory(user_inventory, reply["inventory_user_info"]);
    loadout_list_t loadouts{};
    get_loadout_list(player, loadouts);
    auto& list = reply["load_out_list"];
    for (std::uint32_t i = 0; i < std::min(user.loadout_count, loadout_count); ++i)
    {
      loadout_to_json(loadouts.loadouts[i], list.emplace_back(), i);
    }
    nonstackable_item_list_t weapons;
    get_nonstackable_item_list(player, weapons, 0);
    weapons.to_json(reply["nonstackable_list"]);
    inventory_resource_list_t resources;
    get_inventory_resource_list(player, resources, 0);
    resources.to_json(reply["resource_list"]);
    stackable_item_list_t stackables;
    get_stackable_item_list(player, stackables, 0);
    stackables.to_json(reply["stackable_list"]);
    story_unlock_info_t story{};
    get_story_unlock_info(player, story);
    map_unlock_list_t afghan{};
    map_unlock_list_t africa{};
    get_map_unlock_list_afghan(player, afghan);
    get_map_unlock_list_africa(player, africa);
    story_unlock_info_to_json(story, afghan, africa, reply["story_unlock_info"]);
  }
}
