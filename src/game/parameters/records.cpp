#include "game/parameters/records.hpp"

// The key tables of the game-parameter records, inner records first.
namespace game::reader
{
#define QBX_GRADE(stat, member)                                                                                   \
  QBX_FIELD(crew_type_t, stat ".low", member.low), QBX_FIELD(crew_type_t, stat ".high", member.high)

  QBX_TABLE(crew_type_t, QBX_FIELD(crew_type_t, "id_str", id_str), QBX_FIELD(crew_type_t, "id", id),
            QBX_FIELD(crew_type_t, "face", face), QBX_FIELD(crew_type_t, "race", race),
            QBX_FIELD(crew_type_t, "sex", sex), QBX_FIELD(crew_type_t, "body", body), QBX_GRADE("DEVELOP", develop),
            QBX_GRADE("FOOD", food), QBX_GRADE("MEDIC", medic), QBX_GRADE("FARM", farm),
            QBX_GRADE("BASE_DEFENSE", base_defense), QBX_GRADE("COMBAT_DEPLOY", combat_deploy),
            QBX_GRADE("THIRST_RESIST", thirst_resist), QBX_GRADE("HUNGER_RESIST", hunger_resist),
            QBX_GRADE("INJURY_RESIST", injury_resist), QBX_GRADE("SICK_RESIST", sick_resist),
            QBX_GRADE("SLEEPLACK_RESIST", sleeplack_resist), QBX_GRADE("LIFE", life),
            QBX_FIELD(crew_type_t, "job_table", job_table), QBX_FIELD(crew_type_t, "skill_table", skill_table))

#undef QBX_GRADE

  QBX_TABLE(crew_unique_type_t, QBX_FIELD(crew_unique_type_t, "face", face),
            QBX_FIELD(crew_unique_type_t, "race", race), QBX_FIELD(crew_unique_type_t, "sex", sex),
            QBX_FIELD(crew_unique_type_t, "body", body), QBX_FIELD(crew_unique_type_t, "DEVELOP", develop),
            QBX_FIELD(crew_unique_type_t, "FOOD", food), QBX_FIELD(crew_unique_type_t, "MEDIC", medic),
            QBX_FIELD(crew_unique_type_t, "FARM", farm),
            QBX_FIELD(crew_unique_type_t, "BASE_DEFENSE", base_defense),
            QBX_FIELD(crew_unique_type_t, "COMBAT_DEPLOY", combat_deploy),
            QBX_FIELD(crew_unique_type_t, "THIRST_RESIST", thirst_resist),
            QBX_FIELD(crew_unique_type_t, "HUNGER_RESIST", hunger_resist),
            QBX_FIELD(crew_unique_type_t, "INJURY_RESIST", injury_resist),
            QBX_FIELD(crew_unique_type_t, "SICK_RESIST", sick_resist),
            QBX_FIELD(crew_unique_type_t, "SLEEPLACK_RESIST", sleeplack_resist),
            QBX_FIELD(crew_unique_type_t, "LIFE", life), QBX_FIELD(crew_unique_type_t, "job_table", job_table),
            QBX_FIELD(crew_unique_type_t, "skill_table", skill_table), QBX_FIELD(crew_unique_type_t, "id", id),
            QBX_FIELD(crew_unique_type_t, "id_str", id_str))

  QBX_TABLE(crew_quest_t, QBX_FIELD(crew_quest_t, "id_str", id_str), QBX_FIELD(crew_quest_t, "id", id),
            QBX_FIELD(crew_quest_t, "crewType", slots[0].crew_type), QBX_FIELD(crew_quest_t, "ratio", slots[0].ratio),
            QBX_FIELD(crew_quest_t, "crewType2", slots[1].crew_type),
            QBX_FIELD(crew_quest_t, "ratio2", slots[1].ratio),
            QBX_FIELD(crew_quest_t, "crewType3", slots[2].crew_type),
            QBX_FIELD(crew_quest_t, "ratio3", slots[2].ratio),
            QBX_FIELD(crew_quest_t, "crewType4", slots[3].crew_type),
            QBX_FIELD(crew_quest_t, "ratio4", slots[3].ratio),
            QBX_FIELD(crew_quest_t, "crewType5", slots[4].crew_type),
            QBX_FIELD(crew_quest_t, "ratio5", slots[4].ratio))

  QBX_TABLE(crew_skill_t, QBX_FIELD(crew_skill_t, "id_str", id_str), QBX_FIELD(crew_skill_t, "id", id),
            QBX_FIELD(crew_skill_t, "level", level), QBX_FIELD(crew_skill_t, "low", low),
            QBX_FIELD(crew_skill_t, "high", high))

  QBX_TABLE(crew_sickness_t, QBX_FIELD(crew_sickness_t, "id_str", id_str), QBX_FIELD(crew_sickness_t, "id", id),
            QBX_FIELD(crew_sickness_t, "recovery", recovery),
            QBX_FIELD(crew_sickness_t, "probability1", probability1),
            QBX_FIELD(crew_sickness_t, "probability2", probability2))

  QBX_TABLE(line_info_t, QBX_FIELD(line_info_t, "rarity", rarity), QBX_FIELD(line_info_t, "icon_type", icon_type))

  QBX_TABLE(rank_reward_info_t, QBX_FIELD(rank_reward_info_t, "line_info", line_info),
            QBX_FIELD(rank_reward_info_t, "rank", rank))

  // "uiRewardInfo" is not in this table: its rank rewards are read by a pass of their own.
  QBX_TABLE(defense_mission_settings_t, QBX_FIELD(defense_mission_settings_t, "waveTime", waveTime),
            QBX_FIELD(defense_mission_settings_t, "interval", interval),
            QBX_FIELD(defense_mission_settings_t, "rankRewardThreashold", rankRewardThreashold),
            QBX_FIELD(defense_mission_settings_t, "missionType", missionType),
            QBX_FIELD(defense_mission_settings_t, "missionId", missionId),
            QBX_FIELD(defense_mission_settings_t, "waveCountMax", waveCountMax))

  QBX_TABLE(personal_reward_info_t, QBX_FIELD(personal_reward_info_t, "line_info", line_info),
            QBX_FIELD(personal_reward_info_t, "rank", rank))
  QBX_TABLE(iris_reward_info_t, QBX_FIELD(iris_reward_info_t, "line_info", line_info),
            QBX_FIELD(iris_reward_info_t, "rank", rank))
  QBX_TABLE(coop_ui_reward_info_t, QBX_FIELD(coop_ui_reward_info_t, "personal_info", personal_info),
            QBX_FIELD(coop_ui_reward_info_t, "iris_info", iris_info))
  QBX_TABLE(coop_mission_info_t, QBX_FIELD(coop_mission_info_t, "rankThreashold", rankThreashold),
            QBX_FIELD(coop_mission_info_t, "missionId", missionId),
            QBX_FIELD(coop_mission_info_t, "enemyLevel", enemyLevel),
            QBX_FIELD(coop_mission_info_t, "waveCountMax", waveCountMax),
            QBX_FIELD(coop_mission_info_t, "uiRewardInfo", uiRewardInfo))

  QBX_TABLE(cost_entry_t, QBX_FIELD(cost_entry_t, "id", id), QBX_FIELD(cost_entry_t, "type", type),
            QBX_FIELD(cost_entry_t, "count", count))
  QBX_TABLE(customize_option_t, QBX_FIELD(customize_option_t, "id", id), QBX_FIELD(customize_option_t, "price", price),
            QBX_FIELD(customize_option_t, "cost", cost))
  QBX_TABLE(option_entry_t, QBX_FIELD(option_entry_t, "optid", optid), QBX_FIELD(option_entry_t, "obtained", obtained),
            QBX_FIELD(option_entry_t, "level", level))
  QBX_TABLE(customize_option_group_t, QBX_FIELD(customize_option_group_t, "id_str", id_str),
            QBX_FIELD(customize_option_group_t, "id", id),
            QBX_FIELD(customize_option_group_t, "not_empty", not_empty),
            QBX_FIELD(customize_option_group_t, "options", options))
  QBX_TABLE(customize_t, QBX_FIELD(customize_t, "id", id), QBX_FIELD(customize_t, "optionSlotsMin", optionSlotsMin),
            QBX_FIELD(customize_t, "optionSlots", optionSlots), QBX_FIELD(customize_t, "option_slots", option_slots))
  QBX_TABLE(perk_entry_t, QBX_FIELD(perk_entry_t, "id", id), QBX_FIELD(perk_entry_t, "lock", lock))
  QBX_TABLE(potential_t, QBX_FIELD(potential_t, "id", id), QBX_FIELD(potential_t, "spec_min", spec_min),
            QBX_FIELD(potential_t, "spec_max", spec_max), QBX_FIELD(potential_t, "life_min", life_min),
            QBX_FIELD(potential_t, "life_max", life_max), QBX_FIELD(potential_t, "perk", perk))
  QBX_TABLE(building_t, QBX_FIELD(building_t, "id", id), QBX_FIELD(building_t, "edge", edge))
  QBX_TABLE(survival_gear_t, QBX_FIELD(survival_gear_t, "id", id), QBX_FIELD(survival_gear_t, "index", index))
  QBX_TABLE(weapon_t, QBX_FIELD(weapon_t, "id", id))
  QBX_TABLE(accessory_t, QBX_FIELD(accessory_t, "id", id))
  QBX_TABLE(resource_t, QBX_FIELD(resource_t, "id", id), QBX_FIELD(resource_t, "index", index),
            QBX_FIELD(resource_t, "sup_combat", sup_combat), QBX_FIELD(resource_t, "sup_survival", sup_survival))
  QBX_TABLE(production_t, QBX_FIELD(production_t, "id", id), QBX_FIELD(production_t, "index", index),
            QBX_FIELD(production_t, "type", type), QBX_FIELD(production_t, "life", life),
            QBX_FIELD(production_t, "only_flag", only_flag), QBX_FIELD(production_t, "countable", countable),
            QBX_FIELD(production_t, "customize", customize), QBX_FIELD(production_t, "related_id", related_id),
            QBX_FIELD(production_t, "base_c_water", base_c_water), QBX_FIELD(production_t, "base_food", base_food),
            QBX_FIELD(production_t, "base_medicine", base_medicine),
            QBX_FIELD(production_t, "sup_combat", sup_combat), QBX_FIELD(production_t, "sup_survival", sup_survival))
  QBX_TABLE(recipe_t, QBX_FIELD(recipe_t, "id", id), QBX_FIELD(recipe_t, "index", index),
            QBX_FIELD(recipe_t, "junk", junk), QBX_FIELD(recipe_t, "price", price), QBX_FIELD(recipe_t, "count", count),
            QBX_FIELD(recipe_t, "dev_level", dev_level), QBX_FIELD(recipe_t, "production", production),
            QBX_FIELD(recipe_t, "potentialId", potentialId), QBX_FIELD(recipe_t, "cost", cost),
            QBX_FIELD(recipe_t, "leftover", leftover))
  QBX_TABLE(battle_pack_t, QBX_FIELD(battle_pack_t, "id", id), QBX_FIELD(battle_pack_t, "index", index))

}

namespace game
{
  read_error read_crew_type_json(crew_type_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_crew_unique_type_json(crew_unique_type_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_crew_quest_json(crew_quest_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_crew_skill_json(crew_skill_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_crew_sickness_json(crew_sickness_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  // The skill sets and the job sets share one record; their entries differ in their keys only.
  namespace
  {
    using reader::field;
    using set_t = crew_weighted_set_t;
    using choice_t = crew_weighted_entry_t;

    const field<choice_t> skill_choice_fields[] = {QBX_FIELD(choice_t, "value", value),
                                                   QBX_FIELD(choice_t, "weight", weight)};
    const field<choice_t> job_choice_fields[] = {QBX_FIELD(choice_t, "job", value),
                                                 QBX_FIELD(choice_t, "ratio", weight)};

    template <bool Job>
    read_error read_choices(set_t& record, const nlohmann::json& value)
    {
      const std::span<const field<choice_t>> choices = Job ? std::span<const field<choice_t>>{job_choice_fields}
                                                           : std::span<const field<choice_t>>{skill_choice_fields};
      if (!value.is_array())
      {
        return read_error::expected_bracket;
      }

      record.list.resize(value.size());
      for (std::size_t i = 0; i < record.list.size(); ++i)
      {
        if (const auto error = reader::read_fields(record.list[i], value[i], choices); error != read_error::none)
        {
          return error;
        }
      }
      return read_error::none;
    }

    const field<set_t> skill_set_fields[] = {QBX_FIELD(set_t, "id", id), {"list", read_choices<false>}};
    const field<set_t> job_set_fields[] = {QBX_FIELD(set_t, "id", id), {"list", read_choices<true>}};
  }

  read_error read_crew_skill_set_json(crew_weighted_set_t& record, const nlohmann::json& element)
  {
    return reader::read_fields(record, element, std::span<const reader::field<set_t>>{skill_set_fields});
  }

  read_error read_crew_job_set_json(crew_weighted_set_t& record, const nlohmann::json& element)
  {
    return reader::read_fields(record, element, std::span<const reader::field<set_t>>{job_set_fields});
  }

  read_error read_rank_reward_info_json(rank_reward_info_t& slot, const nlohmann::json& element)
  {
    return reader::read_value(slot, element);
  }

  read_error read_defense_mission_settings_json(defense_mission_settings_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_coop_mission_info_json(coop_mission_info_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_resource_json(resource_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_production_json(production_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_recipe_json(recipe_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_battle_pack_json(battle_pack_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_potential_json(potential_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_customize_json(customize_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_customize_option_group_json(customize_option_group_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_customize_option_json(customize_option_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_building_json(building_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_survival_gear_json(survival_gear_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_weapon_json(weapon_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_accessory_json(accessory_t& record, const nlohmann::json& element)
  {
    return reader::read_value(record, element);
  }

  read_error read_cost_entry_json(cost_entry_t& entry, const nlohmann::json& element)
  {
    return reader::read_value(entry, element);
  }

  read_error read_option_entry_json(option_entry_t& entry, const nlohmann::json& element)
  {
    return reader::read_value(entry, element);
  }

  read_error read_perk_entry_json(perk_entry_t& entry, const nlohmann::json& element)
  {
    return reader::read_value(entry, element);
  }

  read_error read_option_slot_json(std::shared_ptr<customize_option_group_t>& slot, const nlohmann::json& element)
  {
    return reader::read_value(slot, element);
  }
}
