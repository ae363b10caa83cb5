#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/parameters/parameters.hpp"
#include "game/parameters/records.hpp"

namespace game::parameters
{
  // The crew generator table (KwtCrewGeneratorTable): the kinds of generated crew member ("type_table"), the
  // unique crew members ("unique_table"), the crew quests ("quest_table"), the stat grades ("skill_table"), the
  // sicknesses ("sick_table") and the weighted skill and job sets ("skill_set_table", "job_set_table").
  class kwt_crew_generator_table final : public base_parameter
  {
  public:
    static constexpr std::string_view table_name = "KwtCrewGeneratorTable";

    kwt_crew_generator_table();

    void parse() override;

    id_map<crew_type_t> types;
    id_map<crew_unique_type_t> unique_types;
    std::vector<crew_skill_t> skills; // in file order
    // In file order: a crew member keeps the 1-based position of its sickness, so an entry that fails to read
    // stays in its place, zero-filled.
    std::vector<std::shared_ptr<crew_sickness_t>> sicknesses;
    id_map<crew_weighted_set_t> skill_sets;
    id_map<crew_weighted_set_t> job_sets;

    // A weighted random pick from a "skill_set_table" set: each value with probability weight / sum of the
    // set's weights. 0 when the set id is unknown or the set has nothing to pick (no entry, all weights 0).
    std::uint32_t pick_skill(std::uint32_t set_id) const;
    // The same over a "job_set_table" set's jobs and ratios.
    std::uint32_t pick_job(std::uint32_t set_id) const;

    // The crew quests by the id of the mission-list quest that their "id_str" names, and one flag per quest
    // index of the mission list, set where a crew quest names that quest. Both are filled by link_quests.
    id_map<crew_quest_t> quests;
    std::vector<bool> quest_flags;

    // A quest of the mission list: its id and its index.
    struct quest_ref
    {
      std::uint32_t id;
      std::uint32_t index;
    };
    using quest_finder = std::function<std::optional<quest_ref>(std::string_view name)>;

    // Files every crew quest that was read under the quest its "id_str" names (an entry that names no quest is
    // dropped silently) and sizes quest_flags to `quest_count`. The mission list owns the quest names, so
    // whoever builds it calls this once both exist.
    void link_quests(const quest_finder& find_quest, std::size_t quest_count);

    // The "quest_table" entries that were read, in file order.
    const std::vector<std::shared_ptr<crew_quest_t>>& quest_entries() const
    {
      return this->quest_entries_;
    }

  private:
    std::vector<std::shared_ptr<crew_quest_t>> quest_entries_;
  };
}
