/*
 * Loads four lists of mission and quest ids from a JSON resource and maps each id to its fixed
 * index. parse_mission_list calls read_list once per row of the lists table, and the row sets the
 * JSON key, the index limit, the member to fill and whether names are kept. get_mission_list holds
 * the parsed result for the process, and the index lookups read from it. link_mission_list needs
 * the crew generator table loaded first; it resolves that table's quest names and then passes
 * copies of the ids and indices to the player records.
 */
#include "game/mission_list.hpp"

#include <fmt/format.h>

#include "database/tables/player_records/progress.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/reader.hpp"
#include "utils/resources.hpp"

namespace game
{
  namespace
  {
    constexpr int mission_list_resource = 211;

    // read_list accepts indices up to limit - 1, and link_mission_list passes these same indices
    // to the player records, so the limits and the capacities must change together.
    static_assert(mission_list::mission_limit == database::players::mission_record_capacity &&
                  mission_list::quest_limit == database::players::quest_record_capacity &&
                  mission_list::replay_mission_limit == database::players::replay_record_capacity);

    // The member pointer lets one read_list fill any of the four lists; named makes it require and
    // store a name per entry.
    struct list_spec
    {
      std::string_view key;
      std::uint32_t limit;
      mission_id_list mission_list::*member;
      bool named;
    };

    constexpr list_spec lists[] = {
      {"mission_id_list", mission_list::mission_limit, &mission_list::missions, false},
      {"quest_id_list", mission_list::quest_limit, &mission_list::quests, true},
      {"defense_mission_id_list", mission_list::defense_mission_limit, &mission_list::defense_missions, false},
      {"replay_mission_id_list", mission_list::replay_mission_limit, &mission_list::replay_missions, false},
    };

    [[noreturn]] void fail(const std::string& message)
    {
      throw std::runtime_error("[mission list] " + message);
    }

    // A missing key and an unreadable value fail with the same message. The position counts from
    // 0.
    std::uint32_t read_u32(const nlohmann::json& entry, const std::string_view list, const std::size_t position,
                           const char* key)
    {
      const auto it = entry.find(key);
      std::uint32_t value{};
      if (it == entry.end() || reader::read_value(value, *it) != read_error::none)
      {
        fail(fmt::format("{} entry {}: \"{}\" must be an unsigned 32-bit integer", list, position, key));
      }
      return value;
    }

    void read_list(mission_list& result, const nlohmann::json& data, const list_spec& spec)
    {
      auto& target = result.*spec.member;
      const auto it = data.find(spec.key);
      // A list that the file lacks stays empty and is not an error.
      if (it == data.end())
      {
        return;
      }
      if (!it->is_array())
      {
        fail(fmt::format("{} is not an array", spec.key));
      }

      // Tracks used indices separately because ids holds 0 in its gaps, and 0 could also be a
      // listed id.
      std::vector<bool> taken(spec.limit, false);
      std::size_t position = 0;
      for (const auto& entry : *it)
      {
        if (!entry.is_object())
        {
          fail(fmt::format("{} entry {} is not an object", spec.key, position));
        }
        const auto id = read_u32(entry, spec.key, position, "id");
        const auto index = read_u32(entry, spec.key, position, "index");
        // Must come before taken[index] is read, as taken has exactly limit elements.
        if (index >= spec.limit)
        {
          fail(fmt::format("{} entry {}: index {} is not below {}", spec.key, position, index, spec.limit));
        }
        if (!target.index_by_id.emplace(id, index).second)
        {
          fail(fmt::format("duplicate id {} in {}", id, spec.key));
        }
        if (taken[index])
        {
          fail(fmt::format("duplicate index {} in {}", index, spec.key));
        }
        taken[index] = true;
        // Entries may come in any order: index 3 first makes the size 4, and a later index 1 fills
        // its slot. Indices that no entry names keep id 0.
        if (target.ids.size() <= index)
        {
          target.ids.resize(index + 1, 0);
        }
        target.ids[index] = id;

        if (spec.named)
        {
          const auto name = entry.find("name");
          // The kind is tested before get_ref, which throws a JSON type error on a value that is
          // not a string.
          if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
          {
            fail(fmt::format("{} entry {}: \"name\" must be a non-empty string", spec.key, position));
          }
          const auto& text = name->get_ref<const std::string&>();
          if (!result.quest_ids_by_name.emplace(text, id).second)
          {
            fail(fmt::format("duplicate name \"{}\" in {}", text, spec.key));
          }
          // Grows in step with ids, so for quests both vectors end with the same size; a gap has
          // an empty name.
          if (result.quest_names.size() <= index)
          {
            result.quest_names.resize(index + 1);
          }
          result.quest_names[index] = text;
        }
        ++position;
      }
    }
  }

  // Searches the map and not ids, where a gap would pass for id 0.
  std::int32_t mission_id_list::index_of(const std::uint32_t id) const
  {
    const auto it = this->index_by_id.find(id);
    return it == this->index_by_id.end() ? -1 : static_cast<std::int32_t>(it->second);
  }

  mission_list parse_mission_list(const nlohmann::json& data)
  {
    if (!data.is_object())
    {
      fail("the file is not an object");
    }

    // The result is local, so a failure in a later list discards everything read before it.
    mission_list result;
    for (const auto& spec : lists)
    {
      read_list(result, data, spec);
    }
    return result;
  }

  const mission_list& get_mission_list()
  {
    // Parsed on the first call; if that throws, the next call loads and parses again.
    static const mission_list list = parse_mission_list(utils::resources::load_json_resource(mission_list_resource));
    return list;
  }

  std::int32_t get_mission_index(const std::uint32_t id)
  {
    return get_mission_list().missions.index_of(id);
  }

  std::int32_t get_quest_index(const std::uint32_t id)
  {
    return get_mission_list().quests.index_of(id);
  }

  void link_mission_list()
  {
    using crew_table = parameters::kwt_crew_generator_table;
    const auto& list = get_mission_list();
    // Called only for its check: it has to come before the instance is dereferenced below.
    static_cast<void>(parameters::get<crew_table>()); // throws when the table is not loaded
    auto& table = *parameters::detail::instance<crew_table>;
    // Gives the table a lookup from quest name to id and index, plus the number of quest slots,
    // which is the highest index + 1 with gaps included.
    table.link_quests(
      [&list](const std::string_view name) -> std::optional<crew_table::quest_ref> {
        const auto it = list.quest_ids_by_name.find(name);
        if (it == list.quest_ids_by_name.end())
        {
          return std::nullopt;
        }
        // at() finds the id, because read_list stores it in index_by_id before it stores the name.
        return crew_table::quest_ref{it->second, list.quests.index_by_id.at(it->second)};
      },
      list.quests.ids.size());

    // The player records get their own copies, filled completely before they are handed over.
    auto positions = std::make_shared<database::players::mission_positions>();
    positions->mission_ids = list.missions.ids;
    positions->quest_ids = list.quests.ids;
    positions->replay_ids = list.replay_missions.ids;
    positions->mission_indices = list.missions.index_by_id;
    positions->quest_indices = list.quests.index_by_id;
    positions->replay_indices = list.replay_missions.index_by_id;
    // Read after link_quests; copying earlier would take the flags as they were before linking.
    positions->crew_quest_flags = table.quest_flags;
    database::players::set_mission_positions(std::move(positions));
  }
}
