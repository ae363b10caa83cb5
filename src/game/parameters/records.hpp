#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/parameters/reader.hpp"

// The records of the game-parameter tables. Every record starts zero-filled (numbers 0, false, empty names,
// lists and pointers); a key absent from its JSON object leaves the member so. Once a table is loaded its
// records are shared read-only between threads.
namespace game
{
  // ---- crew generator table (KwtCrewGeneratorTable) ----

  // Skill level codes of the lowest and the highest grade that a generated crew member can get in one stat.
  struct crew_grade_range_t
  {
    std::uint32_t low{};
    std::uint32_t high{};
  };

  // One "type_table" entry: a kind of generated crew member. Keys: "id_str", "id", "face", "race", "sex",
  // "body", "<STAT>.low" and "<STAT>.high" for each stat, "job_table", "skill_table".
  struct crew_type_t
  {
    std::string id_str;
    std::uint32_t id{};
    std::int32_t face{};
    std::int32_t race{};
    std::int32_t sex{};
    std::int32_t body{};
    crew_grade_range_t develop;          // "DEVELOP"
    crew_grade_range_t food;             // "FOOD"
    crew_grade_range_t medic;            // "MEDIC"
    crew_grade_range_t farm;             // "FARM"
    crew_grade_range_t base_defense;     // "BASE_DEFENSE"
    crew_grade_range_t combat_deploy;    // "COMBAT_DEPLOY"
    crew_grade_range_t thirst_resist;    // "THIRST_RESIST"
    crew_grade_range_t hunger_resist;    // "HUNGER_RESIST"
    crew_grade_range_t injury_resist;    // "INJURY_RESIST"
    crew_grade_range_t sick_resist;      // "SICK_RESIST"
    crew_grade_range_t sleeplack_resist; // "SLEEPLACK_RESIST"
    crew_grade_range_t life;             // "LIFE"
    std::uint32_t job_table{};           // id of a "job_set_table" entry
    std::uint32_t skill_table{};         // id of a "skill_set_table" entry
  };

  // One "unique_table" entry: a fixed, named crew member. Keys: the upper-case stat names, "face", "race", "sex",
  // "body", "job_table", "skill_table", "id", "id_str".
  struct crew_unique_type_t
  {
    std::uint16_t face{};
    std::uint16_t race{};
    std::uint16_t sex{};
    std::uint16_t body{};
    std::uint16_t develop{};
    std::uint16_t food{};
    std::uint16_t medic{};
    std::uint16_t farm{};
    std::uint16_t base_defense{};
    std::uint16_t combat_deploy{};
    std::uint16_t thirst_resist{};
    std::uint16_t hunger_resist{};
    std::uint16_t injury_resist{};
    std::uint16_t sick_resist{};
    std::uint16_t sleeplack_resist{};
    std::uint16_t life{};
    std::uint16_t job_table{};
    std::uint16_t skill_table{};
    std::uint32_t id{};
    std::string id_str;
  };

  // A crew slot of a crew quest: a "type_table" or "unique_table" id and its share in percent.
  struct crew_quest_slot_t
  {
    std::uint32_t crew_type{};
    std::uint32_t ratio{};
  };

  // One "quest_table" entry. Keys: "id_str" (the quest's name in the mission list), "id", "crewType" and
  // "ratio", then "crewType2"/"ratio2" to "crewType5"/"ratio5".
  struct crew_quest_t
  {
    std::string id_str;
    std::uint32_t id{};
    std::array<crew_quest_slot_t, 5> slots{};
  };

  // One "skill_table" entry: the value range of one grade of one stat. Keys: "id_str", "id" (stat code),
  // "level" (skill level code), "low", "high".
  struct crew_skill_t
  {
    std::string id_str;
    std::uint32_t id{};
    std::uint32_t level{};
    std::uint32_t low{};
    std::uint32_t high{};
  };

  // One "sick_table" entry. Keys: "id_str", "id", "recovery", "probability1", "probability2".
  struct crew_sickness_t
  {
    std::string id_str;
    std::uint32_t id{};
    std::uint32_t recovery{};
    std::uint32_t probability1{};
    std::uint32_t probability2{};
  };

  // A weighted choice of a skill ("value", "weight") or of a job ("job", "ratio").
  struct crew_weighted_entry_t
  {
    std::uint32_t value{};
    std::uint32_t weight{};
  };

  // One "skill_set_table" or "job_set_table" entry. Keys: "id", "list".
  struct crew_weighted_set_t
  {
    std::uint32_t id{};
    std::vector<crew_weighted_entry_t> list;
  };

  // ---- base-defense settings (KwtBaseDefenseSettings) and co-op mission info (KwtUiCoopMissionInfo) ----

  // One reward line of a reward display. Keys: "rarity", "icon_type".
  struct line_info_t
  {
    std::uint8_t rarity{};
    std::uint32_t icon_type{};
  };

  // The reward display of one rank of a defense mission. Keys: "line_info" (8 slots), "rank".
  struct rank_reward_info_t
  {
    std::array<line_info_t, 8> line_info{};
    std::string rank;
  };

  // One "missionSettings" entry. Keys: "waveTime", "interval", "rankRewardThreashold" (5 slots),
  // "missionType", "missionId", "waveCountMax"; "uiRewardInfo"."rank_reward_info" is read by its own pass
  // (read_rank_reward_info_json) into rank_reward_info.
  struct defense_mission_settings_t
  {
    std::vector<float> waveTime;
    std::vector<std::uint32_t> interval; // hours from wave i to wave i + 1
    std::array<std::uint32_t, 5> rankRewardThreashold{};
    std::uint32_t missionType{};
    std::uint16_t missionId{};
    std::uint16_t waveCountMax{};
    std::array<rank_reward_info_t, 6> rank_reward_info{};
  };

  // Rewards by personal placing. Keys: "line_info", "rank".
  struct personal_reward_info_t
  {
    std::vector<line_info_t> line_info;
    std::uint8_t rank{};
  };

  // Rewards by team rank. Keys: "line_info", "rank".
  struct iris_reward_info_t
  {
    std::vector<line_info_t> line_info;
    std::string rank;
  };

  // Keys: "personal_info", "iris_info".
  struct coop_ui_reward_info_t
  {
    std::vector<personal_reward_info_t> personal_info;
    std::vector<iris_reward_info_t> iris_info; // by rank index, the best rank first
  };

  // One "coopMissionInfo" entry. Keys: "rankThreashold", "missionId", "enemyLevel", "waveCountMax",
  // "uiRewardInfo".
  struct coop_mission_info_t
  {
    std::vector<std::uint32_t> rankThreashold; // falling, the best rank first
    std::uint32_t missionId{};
    std::uint32_t enemyLevel{};
    std::uint16_t waveCountMax{};
    coop_ui_reward_info_t uiRewardInfo;
  };

  // ---- item catalogue (KwtSbmParameters) ----

  // Values of cost_entry_t::type.
  constexpr std::uint32_t cost_type_resource = 0xE085B4E7;
  constexpr std::uint32_t cost_type_production = 0xC63D65B9;

  // Values of production_t::type.
  constexpr std::uint32_t production_type_weapon = 0x1970D961;
  constexpr std::uint32_t production_type_accessory = 0xA32F10EC;

  // One entry of a cost table. Keys: "id", "type", "count". An id of 0 marks an unused entry.
  struct cost_entry_t
  {
    std::uint32_t id{};
    std::uint32_t type{};
    std::uint32_t count{};
  };

  // Keys: "id", "price", "cost" (4 slots).
  struct customize_option_t
  {
    std::uint32_t id{};
    std::uint32_t price{};
    std::array<cost_entry_t, 4> cost{};
  };

  // Keys: "optid", "obtained", "level". `option` is linked by the catalogue from optid.
  struct option_entry_t
  {
    std::uint32_t optid{};
    bool obtained{};
    std::uint8_t level{};
    std::shared_ptr<customize_option_t> option;
  };

  // Keys: "id_str", "id", "not_empty", "options" (8 slots).
  struct customize_option_group_t
  {
    std::string id_str;
    std::uint32_t id{};
    bool not_empty{};
    std::array<option_entry_t, 8> options{};
  };

  // Keys: "id", "optionSlotsMin", "optionSlots" (8 group ids), "option_slots" (8 groups given inline, or null).
  // The catalogue links each nonzero optionSlots id into option_slots.
  struct customize_t
  {
    std::uint32_t id{};
    std::uint32_t optionSlotsMin{};
    std::array<std::uint32_t, 8> optionSlots{};
    std::array<std::shared_ptr<customize_option_group_t>, 8> option_slots{};
  };

  // Keys: "id", "lock".
  struct perk_entry_t
  {
    std::uint32_t id{};
    bool lock{};
  };

  // Keys: "id", "spec_min", "spec_max", "life_min", "life_max", "perk" (5 slots).
  struct potential_t
  {
    std::uint32_t id{};
    float spec_min{};
    float spec_max{};
    float life_min{};
    float life_max{};
    std::array<perk_entry_t, 5> perk{};
  };

  // Keys: "id", "edge" (true for buildings that stand on a cell border).
  struct building_t
  {
    std::uint32_t id{};
    bool edge{};
  };

  // Keys: "id", "index".
  struct survival_gear_t
  {
    std::uint32_t id{};
    std::uint32_t index{};
  };

  // Keys: "id".
  struct weapon_t
  {
    std::uint32_t id{};
  };

  // Keys: "id".
  struct accessory_t
  {
    std::uint32_t id{};
  };

  // Keys: "id", "index" (below 32768), "sup_combat", "sup_survival".
  struct resource_t
  {
    std::uint32_t id{};
    std::uint32_t index{};
    std::uint32_t sup_combat{};
    std::uint32_t sup_survival{};
  };

  // Keys: "id", "index" (below 32768), "type", "life", "only_flag", "countable", "customize" (a customize id),
  // "related_id" (the id of the building, survival gear, weapon or accessory record), "base_c_water",
  // "base_food", "base_medicine", "sup_combat", "sup_survival". The pointers are linked by the catalogue.
  struct production_t
  {
    std::uint32_t id{};
    std::uint32_t index{};
    std::uint32_t type{};
    std::uint32_t life{};
    bool only_flag{};
    bool countable{};
    std::uint32_t customize{};
    std::uint32_t related_id{};
    std::uint32_t base_c_water{};
    std::uint32_t base_food{};
    std::uint32_t base_medicine{};
    std::uint32_t sup_combat{};
    std::uint32_t sup_survival{};

    std::shared_ptr<customize_t> customize_ref;        // from customize
    std::shared_ptr<building_t> building;              // from related_id, when it names a building
    std::shared_ptr<survival_gear_t> survival_gear;    // from related_id, when it names a survival gear
    std::shared_ptr<weapon_t> weapon;                  // from related_id, for the weapon type only
    std::shared_ptr<accessory_t> accessory;            // from related_id, for the accessory type only

    bool is_stackable() const
    {
      return this->countable && !this->only_flag;
    }
  };

  // Keys: "id", "index", "junk", "price", "count", "dev_level", "production" (the id of what it makes),
  // "potentialId", "cost" (6 slots), "leftover" (1 slot). The pointers are linked by the catalogue.
  struct recipe_t
  {
    std::uint32_t id{};
    std::uint32_t index{};
    bool junk{};
    std::uint32_t price{};
    std::uint32_t count{};
    std::uint32_t dev_level{};
    std::uint32_t production{};
    std::uint32_t potentialId{};
    std::array<cost_entry_t, 6> cost{};
    std::array<cost_entry_t, 1> leftover{};

    std::shared_ptr<production_t> production_ref; // empty when production names nothing
    std::shared_ptr<potential_t> potential;       // empty when potentialId is 0 or names nothing
  };

  // Keys: "id", "index" (below 128).
  struct battle_pack_t
  {
    std::uint32_t id{};
    std::uint32_t index{};
  };

  // ---- record readers: each reads one JSON element into a record that the caller prepared ----
  // The record is not cleared first. read_error::none means the element was read in full; after a failure the
  // record holds what was read before it and is to be dropped.

  read_error read_crew_type_json(crew_type_t& record, const nlohmann::json& element);
  read_error read_crew_unique_type_json(crew_unique_type_t& record, const nlohmann::json& element);
  read_error read_crew_quest_json(crew_quest_t& record, const nlohmann::json& element);
  read_error read_crew_skill_json(crew_skill_t& record, const nlohmann::json& element);
  read_error read_crew_sickness_json(crew_sickness_t& record, const nlohmann::json& element);
  read_error read_crew_skill_set_json(crew_weighted_set_t& record, const nlohmann::json& element);
  read_error read_crew_job_set_json(crew_weighted_set_t& record, const nlohmann::json& element);

  read_error read_rank_reward_info_json(rank_reward_info_t& slot, const nlohmann::json& element);
  read_error read_defense_mission_settings_json(defense_mission_settings_t& record, const nlohmann::json& element);
  read_error read_coop_mission_info_json(coop_mission_info_t& record, const nlohmann::json& element);

  read_error read_resource_json(resource_t& record, const nlohmann::json& element);
  read_error read_production_json(production_t& record, const nlohmann::json& element);
  read_error read_recipe_json(recipe_t& record, const nlohmann::json& element);
  read_error read_battle_pack_json(battle_pack_t& record, const nlohmann::json& element);
  read_error read_potential_json(potential_t& record, const nlohmann::json& element);
  read_error read_customize_json(customize_t& record, const nlohmann::json& element);
  read_error read_customize_option_group_json(customize_option_group_t& record, const nlohmann::json& element);
  read_error read_customize_option_json(customize_option_t& record, const nlohmann::json& element);
  read_error read_building_json(building_t& record, const nlohmann::json& element);
  read_error read_survival_gear_json(survival_gear_t& record, const nlohmann::json& element);
  read_error read_weapon_json(weapon_t& record, const nlohmann::json& element);
  read_error read_accessory_json(accessory_t& record, const nlohmann::json& element);

  // The entry readers nested in the catalogue records, one array element each.
  read_error read_cost_entry_json(cost_entry_t& entry, const nlohmann::json& element);
  read_error read_option_entry_json(option_entry_t& entry, const nlohmann::json& element);
  read_error read_perk_entry_json(perk_entry_t& entry, const nlohmann::json& element);
  read_error read_option_slot_json(std::shared_ptr<customize_option_group_t>& slot, const nlohmann::json& element);
}
