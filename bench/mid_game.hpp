#pragma once

// A mid-game player for the checkpoint benchmarks: the checkpoint saves that give a new player 30 crew members,
// populated item lists (150 weapons and gear, 250 stackable stacks, 150 resource stacks, 30 battle packs), the
// gimmick state of both maps, 4000 map unlocks a map and a story in progress, and the checkpoint save that such
// a player sends at a checkpoint, and the rest of a real-play mix. Shared by bench_request_path and bench_login.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/cryptography.hpp"

namespace bench
{
  using json = nlohmann::json;

  // Deterministic filler bytes.
  inline std::string filler(const std::size_t size, const std::uint32_t seed)
  {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes)
    {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x);
    }
    return bytes;
  }

  inline std::string filler64(const std::size_t size, const std::uint32_t seed)
  {
    return utils::cryptography::base64::encode(filler(size, seed));
  }

  // One map's gimmick object, every table full.
  inline json gimmicks(const std::uint32_t map, const std::uint32_t seed)
  {
    json object{{"map_location", map}};
    const std::pair<const char*, std::size_t> tables[] = {{"instant", 2048},        {"permanent", 512},
                                                          {"resource_event", 896},  {"resource_normal", 1344},
                                                          {"resource_rare", 224},   {"resource_shared", 224}};
    for (const auto& [name, size] : tables)
    {
      auto& list = object[name];
      for (std::uint32_t i = 0; i < 4; ++i)
      {
        list.push_back({{name, filler64(size, seed + i * 31 + static_cast<std::uint32_t>(size))}});
      }
    }
    return object;
  }

  inline json mission_info(const std::uint32_t life)
  {
    json object{{"life", life},        {"hunger", 300},      {"thirst", 250},       {"oxygen", 1000},
                {"stamina", 800},      {"tiredness", 20},    {"location_code", 3},  {"mission_code", 30020},
                {"sequence_number", 7}, {"pos_x", -1250},    {"pos_y", 40},         {"pos_z", 9811},
                {"rot_y", 90},         {"clock", 86400123},  {"survival_sec", 51234}, {"weather", 2}};
    object["injury_part"] = std::vector<int>(8, 1);
    object["injury_recovery_time"] = std::vector<int>(32, 60);
    auto& buffers = object["status_buffer"];
    for (int i = 0; i < 32; ++i)
    {
      buffers.push_back({{"buffer_type", i % 4}, {"remaining_time", 100 * i}});
    }
    object["vars"] = filler64(640, 7);
    return object;
  }

  // The checkpoint saves that make a new player a mid-game one, in order.
  inline std::vector<json> mid_game_seed()
  {
    json save;
    auto& crew = save["reward_crew"];
    for (int i = 0; i < 30; ++i)
    {
      crew.push_back({{"crew_type_code", 3300001}});
    }
    auto& weapons = save["nonstackable_add_list"];
    for (int i = 0; i < 150; ++i)
    {
      json item{{"production_id", i % 2 ? 2000002 : 2000001}, {"inventory_index", i}, {"life", 500 + i},
                {"life_max", 1000}, {"grade", i % 5}, {"spec", 1000}, {"obtain_order", i}};
      for (int o = 0; o < 8; ++o)
      {
        item["option_list"].push_back({{"option_id", 7000 + o}, {"obtained", o % 4}});
      }
      for (int p = 0; p < 5; ++p)
      {
        item["perk_list"].push_back({{"perk_id", 9000 + p}, {"perk_level", p}});
      }
      weapons.push_back(std::move(item));
    }
    for (int i = 0; i < 250; ++i)
    {
      save["stackable_list"].push_back(
        {{"production_id", i % 2 ? 2000008 : 2000003}, {"inventory_index", i}, {"count", 1 + i}});
    }
    for (int i = 0; i < 150; ++i)
    {
      save["resource_list"].push_back(
        {{"resource_id", 1000001 + i % 3}, {"inventory_index", i}, {"count", 100 + i}});
    }
    for (int i = 0; i < 30; ++i)
    {
      save["battle_pack_list"].push_back(
        {{"recipe_id", i % 2 ? 4000002 : 4000001}, {"inventory_index", i}, {"count", 2}});
    }
    save["current_mission_info"] = mission_info(700);
    save["gimmick_save_info"] = gimmicks(0, 1);
    json story{{"story_sequence_number", 40},
               {"marker_afghan", filler64(522, 2)},
               {"marker_africa", filler64(522, 3)},
               {"fast_travel_unlock", filler64(8, 4)}};
    for (std::uint32_t map = 0; map < 2; ++map)
    {
      json unlocks = json::array();
      for (std::uint32_t n = map; n < 20000; n += 5)
      {
        unlocks.push_back(n);
      }
      story["map_unlock_list"].push_back({{"location_index", map}, {"map_unlock", std::move(unlocks)}});
    }
    save["story_unlock_info"] = std::move(story);
    save["tips_open_info"] = {{{"data", filler64(128, 5)}}};
    save["inventory_player_info_save"] = {{"energy", 5000}, {"class_opened", 31}, {"name_plate", 3}};
    save["group_level"] = {{"food", 3}, {"medic", 2}, {"develop", 4}, {"plant", 1}, {"base_defense", 2}};
    return {save, {{"gimmick_save_info", gimmicks(1, 2)}}};
  }

  // A checkpoint save of the mid-game player whose crew has these member ids; the two variants store other
  // values.
  inline json checkpoint_save(const int variant, const std::vector<std::uint64_t>& crew_ids)
  {
    json save{{"inventory_player_info_save", {{"energy", 5000 + variant}, {"name_plate", 3}}}};
    for (int i = 0; i < 10; ++i)
    {
      save["stackable_list"].push_back({{"production_id", 2000003}, {"inventory_index", 2 * i},
                                        {"count", 10 + i + variant}});
      save["resource_list"].push_back({{"resource_id", 1000001 + i % 3}, {"inventory_index", i},
                                       {"count", 200 + i + variant}});
      save["nonstackable_life_update_list"].push_back({{"inventory_index", i}, {"life", 400 + i + variant}});
    }
    // Seeds other than map 1's (2): the same seed would repeat that map's tables in the text, which then deflates
    // to two thirds of its size, and a player's reply would depend on which variant it saved last.
    save["gimmick_save_info"] = gimmicks(0, 1 + 2 * static_cast<std::uint32_t>(variant));
    save["gimmick_timer_info"] = {{"resource_event_tail", 3 + variant}, {"resource_normal_tail", 9},
                                  {"resource_timer_global_afghan", 120 + variant}};
    save["current_mission_info"] = mission_info(700 + static_cast<std::uint32_t>(variant));
    save["base_resource"] = {{{"food", 120 + variant}, {"clean_water", 80}, {"dirty_water", 40}}};
    save["story_unlock_info"] = {{"story_sequence_number", 40}};
    for (const auto id : crew_ids)
    {
      save["crew_update_list"].push_back({{"unique_id", id}, {"life", 900 + variant}, {"max_life", 1000}});
    }
    save["group_level"] = {{"food", 3}, {"medic", 2 + variant}, {"develop", 4}, {"plant", 1}, {"base_defense", 2}};
    save["play_record_save_checkpoint"] = std::vector<int>(92, 10 + variant);
    save["play_record_additional_130_checkpoint"] = std::vector<int>(23, 3);
    save["order_progress_list"] = json::array();
    return save;
  }

  // The rest of the real-play mix: a mission start and end of the mid-game player, its present box list.
  inline json mission_start()
  {
    return {{"msgid", "CMD_MISSION_START"}, {"current_mission_info", mission_info(700)},
            {"story_sequence_number", 40}};
  }

  inline json mission_end()
  {
    return {{"msgid", "CMD_MISSION_END"},
            {"story_unlock_info", {{"story_sequence_number", 40}}},
            {"current_mission_info", mission_info(701)},
            {"mission_record_info", {{"mission_code", 30020}, {"clear_flag", 1}, {"clear_rank", 2},
                                     {"clear_time", 1200}}}};
  }

  inline json present_box_list()
  {
    return {{"msgid", "CMD_PRESENT_BOX_GET_LIST"}, {"is_expire", 0}, {"sort", 0}, {"num", 100}, {"start", 0}};
  }
}
