/*
 * Reads the crew generator arrays into lookup maps and ordered lists, and draws random skills and
 * jobs from weighted sets. Crew quests take two steps: parsing collects them in file order, and a
 * later linking call files them under quest ids using a finder that the caller supplies. Parsing
 * also empties the linked results, so linking has to run again after each parse.
 */
#include "game/parameters/kwt_crew_generator_table.hpp"

#include "utils/random.hpp"

namespace game::parameters
{
  namespace
  {
    // Copies the weights in list order, so the position drawn is also the position of the value.
    // With weights 1 and 3, the first value comes up a quarter of the time and the second three
    // quarters.
    std::uint32_t pick_weighted(const id_map<crew_weighted_set_t>& sets, const std::uint32_t set_id)
    {
      const auto it = sets.find(set_id);
      if (it == sets.end())
      {
        return 0;
      }

      const auto& list = it->second->list;
      std::vector<double> weights;
      weights.reserve(list.size());
      double total = 0;
      for (const auto& entry : list)
      {
        weights.push_back(entry.weight);
        total += entry.weight;
      }
      // The standard distribution needs a positive sum; a set without weight has nothing to pick.
      if (total <= 0)
      {
        // An empty list ends here too, since its total stays 0; the draw below therefore has at
        // least one entry to return.
        return 0;
      }

      std::discrete_distribution<std::size_t> distribution(weights.begin(), weights.end());
      return list[distribution(utils::random::get_engine())].value;
    }
  }

  kwt_crew_generator_table::kwt_crew_generator_table() : base_parameter(std::string(table_name))
  {
  }

  void kwt_crew_generator_table::parse()
  {
    this->types.clear();
    this->unique_types.clear();
    this->skills.clear();
    this->sicknesses.clear();
    this->skill_sets.clear();
    this->job_sets.clear();
    this->quests.clear();
    this->quest_flags.clear();
    this->quest_entries_.clear();

    // Records found by their "id"; a second record of an id is refused.
    const auto by_id = [this]<typename T>(const std::string_view what, id_map<T>& map) {
      // The label is captured by value because it is a parameter of the outer lambda, which has
      // returned by the time records arrive. The map is a member of the table, so a reference to
      // it stays valid.
      return [&map, what, this](std::shared_ptr<T> record, const long long index) {
        if (record && !map.emplace(record->id, record).second)
        {
          this->warn(fmt::format("[KwtCrewGeneratorTable] duplicate {} id {} at index {}\n", what, record->id, index));
        }
      };
    };

    this->read_records<crew_type_t>("type_table", "invalid crew type", read_crew_type_json,
                                    by_id("crew type", this->types));
    this->read_records<crew_unique_type_t>("unique_table", "invalid unique crew type", read_crew_unique_type_json,
                                           by_id("unique crew type", this->unique_types));
    this->read_records<crew_quest_t>("quest_table", "invalid crew quest", read_crew_quest_json,
                                     [this](std::shared_ptr<crew_quest_t> record, long long) {
                                       if (record)
                                       {
                                         // Kept in a plain list for now, because the quest ids
                                         // that will serve as keys are not known until linking.
                                         this->quest_entries_.push_back(std::move(record));
                                       }
                                     });
    this->read_records<crew_skill_t>("skill_table", "invalid crew skill", read_crew_skill_json,
                                     [this](const std::shared_ptr<crew_skill_t>& record, long long) {
                                       if (record)
                                       {
                                         this->skills.push_back(*record);
                                       }
                                     });
    this->read_records<crew_sickness_t>(
        "sick_table", "invalid crew sickness", read_crew_sickness_json,
        [this](std::shared_ptr<crew_sickness_t> record, long long) {
          // If the second of three entries fails, the blank put here keeps the third at position
          // 3.
          this->sicknesses.push_back(record ? std::move(record) : std::make_shared<crew_sickness_t>());
        });
    this->read_records<crew_weighted_set_t>("skill_set_table", "invalid skill set", read_crew_skill_set_json,
                                            by_id("skill set", this->skill_sets));
    this->read_records<crew_weighted_set_t>("job_set_table", "invalid job set", read_crew_job_set_json,
                                            by_id("job set", this->job_sets));
  }

  void kwt_crew_generator_table::link_quests(const quest_finder& find_quest, const std::size_t quest_count)
  {
    // Starting from empty results lets linking be repeated with another quest list without reading
    // the table again.
    this->quests.clear();
    this->quest_flags.assign(quest_count, false);

    for (const auto& entry : this->quest_entries_)
    {
      const auto quest = find_quest(entry->id_str);
      if (!quest)
      {
        continue;
      }
      // When two crew quests name the same quest, the earlier one in the file stays and the later
      // one is ignored without a warning.
      this->quests.emplace(quest->id, entry);
      // A quest index at or past the given count sets no flag, which avoids a write beyond the
      // end; the quest is still filed by id above.
      if (quest->index < this->quest_flags.size())
      {
        this->quest_flags[quest->index] = true;
      }
    }
  }

  std::uint32_t kwt_crew_generator_table::pick_skill(const std::uint32_t set_id) const
  {
    return pick_weighted(this->skill_sets, set_id);
  }

  std::uint32_t kwt_crew_generator_table::pick_job(const std::uint32_t set_id) const
  {
    return pick_weighted(this->job_sets, set_id);
  }
}
