// The readers of the game-parameter tables (src/game/parameters): every typed record reader and the parse of each
// typed table. Parameter files come from outside the server (an operator's copy, or a download from the official
// server), so no text may crash them. The first byte picks a record reader or a table (modulo their count); the
// rest is one JSON value, which the table is built from or the reader applied to, along with the elements of the
// arrays it holds.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "game/parameters/kwt_base_defense_settings.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "game/parameters/kwt_ui_coop_mission_info.hpp"
#include "game/parameters/records.hpp"

namespace
{
  using json = nlohmann::json;

  template <typename Reader>
  struct record_of;
  template <typename Record>
  struct record_of<game::read_error (*)(Record&, const json&)>
  {
    using type = Record;
  };

  // A record reader on a new zero-filled record.
  template <auto reader>
  void read_one(const json& value)
  {
    typename record_of<decltype(reader)>::type record{};
    reader(record, value);
  }

  void read_option_slot(const json& value)
  {
    std::shared_ptr<game::customize_option_group_t> slot;
    game::read_option_slot_json(slot, value);
  }

  using record_reader = void (*)(const json& value);

  // The reader on the value and on the elements of every array within its first two levels, where the tables hold
  // their records.
  void read_within(const record_reader read, const json& value, const int depth)
  {
    read(value);
    if (depth == 0 || !value.is_structured())
    {
      return;
    }
    for (const auto& element : value)
    {
      if (element.is_array())
      {
        for (const auto& entry : element)
        {
          read(entry);
        }
      }
      read_within(read, element, depth - 1);
    }
  }

  template <typename Table>
  void build(const json& value)
  {
    Table table;
    table.load_json(value);
  }

  void build_crew(const json& value)
  {
    using table = game::parameters::kwt_crew_generator_table;
    table crew;
    crew.load_json(value);
    crew.link_quests(
      [](const std::string_view name) -> std::optional<table::quest_ref> {
        if (name.empty() || name.size() > 8)
        {
          return std::nullopt;
        }
        return table::quest_ref{static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(name.size() - 1)};
      },
      8);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  // The first byte picks a record reader or a table; the rest is the JSON value.
  const auto input = fuzz::selector_and_json(data, size);
  if (!input)
  {
    return 0;
  }
  const auto& [selector, value] = *input;

  static constexpr record_reader readers[] = {
    read_one<game::read_crew_type_json>,
    read_one<game::read_crew_unique_type_json>,
    read_one<game::read_crew_quest_json>,
    read_one<game::read_crew_skill_json>,
    read_one<game::read_crew_sickness_json>,
    read_one<game::read_crew_skill_set_json>,
    read_one<game::read_crew_job_set_json>,
    read_one<game::read_rank_reward_info_json>,
    read_one<game::read_defense_mission_settings_json>,
    read_one<game::read_coop_mission_info_json>,
    read_one<game::read_resource_json>,
    read_one<game::read_production_json>,
    read_one<game::read_recipe_json>,
    read_one<game::read_battle_pack_json>,
    read_one<game::read_potential_json>,
    read_one<game::read_customize_json>,
    read_one<game::read_customize_option_group_json>,
    read_one<game::read_customize_option_json>,
    read_one<game::read_building_json>,
    read_one<game::read_survival_gear_json>,
    read_one<game::read_weapon_json>,
    read_one<game::read_accessory_json>,
    read_one<game::read_cost_entry_json>,
    read_one<game::read_option_entry_json>,
    read_one<game::read_perk_entry_json>,
    read_option_slot,
  };
  static constexpr record_reader tables[] = {
    build<game::parameters::kwt_sbm_parameters>,
    build<game::parameters::kwt_base_defense_settings>,
    build<game::parameters::kwt_ui_coop_mission_info>,
    build_crew,
  };
  const std::size_t pick = selector % (std::size(readers) + std::size(tables));
  if (pick < std::size(readers))
  {
    read_within(readers[pick], value, 1);
  }
  else
  {
    tables[pick - std::size(readers)](value);
  }
  return 0;
}
