/*
 * Reads the deployment missions from a JSON data file and writes missions and packed supply slots
 * as JSON. The field tables at the top drive the reading: load_mission_list runs each array entry
 * through them, and build_mission_map indexes the resulting list by id. get_mission_list and
 * get_mission_map hand out the two halves of one static object, built on the first call of either.
 * The supply slot functions do not use that object: they convert a slot to and from its 64-bit
 * column and look up its id in the parameter catalogue.
 */
#include "database/tables/deployment_teams.hpp"

#include "game/parameters/kwt_sbm_parameters.hpp"
#include "game/parameters/reader.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"

namespace game::reader
{
  using database::deployments::mission_reward_t;
  using database::deployments::mission_t;

  QBX_TABLE(mission_reward_t, QBX_FIELD(mission_reward_t, "combat_rate", combat_rate),
            (field<mission_reward_t>{"item_info",
                                     [](mission_reward_t& record, const json& value) {
                                       // The nested item has a reader of its own; its result
                                       // becomes the result of this field, so an item that does
                                       // not read fails the whole entry.
                                       return game::read_item_json(record.item_info, value);
                                     }}),
            QBX_FIELD(mission_reward_t, "rate", rate), QBX_FIELD(mission_reward_t, "survival_rate", survival_rate))

  QBX_TABLE(mission_t, QBX_FIELD(mission_t, "combat", combat), QBX_FIELD(mission_t, "combat_penalty", combat_penalty),
            QBX_FIELD(mission_t, "combat_revise", combat_revise),
            QBX_FIELD(mission_t, "destination_id", destination_id), QBX_FIELD(mission_t, "difficulty", difficulty),
            QBX_FIELD(mission_t, "id", id), QBX_FIELD(mission_t, "inactive", inactive),
            QBX_FIELD(mission_t, "info", info), QBX_FIELD(mission_t, "injure_base", injure_base),
            QBX_FIELD(mission_t, "injure_max", injure_max), QBX_FIELD(mission_t, "injure_min", injure_min),
            QBX_FIELD(mission_t, "is_new", is_new), QBX_FIELD(mission_t, "limit_index", limit_index),
            QBX_FIELD(mission_t, "limit_max", limit_max), QBX_FIELD(mission_t, "location", location),
            QBX_FIELD(mission_t, "name_id_01", name_id_01), QBX_FIELD(mission_t, "name_id_02", name_id_02),
            QBX_FIELD(mission_t, "pos_x", pos_x), QBX_FIELD(mission_t, "pos_z", pos_z),
            QBX_FIELD(mission_t, "required_time", required_time), QBX_FIELD(mission_t, "reward_id", reward_id),
            QBX_FIELD(mission_t, "reward_list", reward_list), QBX_FIELD(mission_t, "survival", survival),
            QBX_FIELD(mission_t, "survival_penalty", survival_penalty),
            QBX_FIELD(mission_t, "survival_revise", survival_revise),
            QBX_FIELD(mission_t, "time_revise", time_revise), QBX_FIELD(mission_t, "type", type))
}

namespace database::deployments
{
  namespace
  {
    constexpr int mission_list_resource = 208;

    // The map holds copies of the missions, not pointers into the list, so moving the list cannot
    // leave it dangling.
    struct missions
    {
      std::vector<mission_t> list;
      mission_map_t map;
    };

    // Built from one read of the data file on the first call; a build that throws leaves it unbuilt.
    const missions& get_missions()
    {
      // A local static is initialized once even when several threads make the first call together;
      // the others wait. Nothing changes it afterwards, so readers need no lock.
      static const missions built = [] {
        missions m;
        m.list = load_mission_list(utils::resources::load_json_resource(mission_list_resource));
        m.map = build_mission_map(m.list);
        return m;
      }();
      return built;
    }

    template <typename Entry>
    std::uint64_t catalogue_id(const std::vector<std::shared_ptr<Entry>>& by_index, const std::size_t index)
    {
      // The range test must come before the subscript. An index past the end and a null entry both
      // give 0.
      return index < by_index.size() && by_index[index] ? by_index[index]->id : 0;
    }
  }

  // Each cast keeps the low bits of the shifted value. For example 0x0001000300020005 gives index
  // 5, param1 2, param2 3 and type 1.
  supply_item_t supply_item_t::from_column(const std::uint64_t value)
  {
    supply_item_t item;
    item.index = static_cast<std::uint16_t>(value);
    item.param1 = static_cast<std::uint16_t>(value >> 16);
    item.param2 = static_cast<std::uint16_t>(value >> 32);
    item.type = static_cast<std::uint8_t>(value >> 48);
    return item;
  }

  std::uint64_t supply_item_t::to_column() const
  {
    // Each part is widened to 64 bits before its shift; shifting a 32-bit int by 32 or 48 would be
    // undefined. The parts do not overlap, so from_column gets the same four values back.
    return static_cast<std::uint64_t>(this->index) | (static_cast<std::uint64_t>(this->param1) << 16) |
           (static_cast<std::uint64_t>(this->param2) << 32) | (static_cast<std::uint64_t>(this->type) << 48);
  }

  const std::vector<mission_t>& get_mission_list()
  {
    return get_missions().list;
  }

  const mission_map_t& get_mission_map()
  {
    return get_missions().map;
  }

  std::vector<mission_t> load_mission_list(const nlohmann::json& file)
  {
    // Past this check the value can be walked by position as an array.
    if (!utils::resources::holds_list(file, mission_list_resource, "[deployments]"))
    {
      return {};
    }

    std::vector<mission_t> missions;
    missions.reserve(file.size());
    for (std::size_t i = 0; i < file.size(); ++i)
    {
      // A fresh mission for each pass, so nothing read from one entry carries over into the next.
      mission_t mission{};
      if (game::reader::read_value(mission, file[i]) != game::read_error::none)
      {
        // A half-read mission is never offered to clients.
        console::print(3, "[deployments] bad mission entry %zu\n", i);
        continue;
      }
      missions.push_back(std::move(mission));
    }
    return missions;
  }

  mission_map_t build_mission_map(const std::vector<mission_t>& missions)
  {
    mission_map_t map;
    for (const auto& mission : missions)
    {
      // emplace leaves an existing entry alone and reports false. Ids 7, 9, 7 give a map of two
      // missions, with the first 7 kept and a warning for the third entry.
      if (!map.emplace(mission.id, mission).second)
      {
        console::print(3, "[deployments] duplicate mission id %u\n", mission.id);
      }
    }
    return map;
  }

  void mission_to_json(const mission_t& m, nlohmann::json& target)
  {
    // For 32-bit unsigned members only: a 64-bit value would lose its upper half here, and a
    // negative one would turn into a large positive number.
    const auto set = [&target](const char* key, const std::uint32_t value) {
      target[key] = static_cast<std::uint64_t>(value);
    };
    set("combat", m.combat);
    set("combat_penalty", m.combat_penalty);
    set("combat_revise", m.combat_revise);
    set("destination_id", m.destination_id);
    set("difficulty", m.difficulty);
    set("id", m.id);
    set("inactive", m.inactive);
    set("info", m.info);
    set("injure_base", m.injure_base);
    set("injure_max", m.injure_max);
    set("injure_min", m.injure_min);
    set("is_new", m.is_new);
    set("limit_index", m.limit_index);
    set("limit_max", m.limit_max);
    set("location", m.location);
    // The name ids are 64 bits wide and so bypass the helper.
    target["name_id_01"] = m.name_id_01;
    target["name_id_02"] = m.name_id_02;
    // Positions are signed: -5 must stay -5, where the helper would write 4294967291.
    target["pos_x"] = static_cast<std::int64_t>(m.pos_x);
    target["pos_z"] = static_cast<std::int64_t>(m.pos_z);
    set("required_time", m.required_time);
    set("reward_id", m.reward_id);
    // Assigning a new array drops any reward list the target already had, so writing twice does
    // not double the entries.
    auto& rewards = target["reward_list"] = nlohmann::json::array();
    for (const auto& reward : m.reward_list)
    {
      // The reference is used only within this pass, since the next emplace_back may move the
      // entries.
      auto& entry = rewards.emplace_back(nlohmann::json::object());
      entry["combat_rate"] = static_cast<std::uint64_t>(reward.combat_rate);
      game::item_to_json(reward.item_info, entry["item_info"]);
      entry["rate"] = static_cast<std::uint64_t>(reward.rate);
      entry["survival_rate"] = static_cast<std::uint64_t>(reward.survival_rate);
    }
    set("survival", m.survival);
    set("survival_penalty", m.survival_penalty);
    set("survival_revise", m.survival_revise);
    set("time_revise", m.time_revise);
    set("type", m.type);
  }

  void supply_item_to_json(const supply_item_t& item, nlohmann::json& target)
  {
    // For a type above 2 no id is set, and one already on the target stays as it was.
    if (item.type <= 2)
    {
      // An empty slot (all zero) names nothing, whatever the catalogue holds at index 0.
      const bool empty = item.index == 0 && item.param1 == 0 && item.param2 == 0 && item.type == 0;
      const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
      // Only the slot with all four parts zero counts as empty: type 0, index 0 with param1 5 is
      // still looked up, at index 0 of the resources. Types 1 and 2 share the productions.
      target["id"] = empty ? 0 : item.type == 0 ? catalogue_id(catalogue.resources_by_index, item.index)
                                    : catalogue_id(catalogue.productions_by_index, item.index);
    }
    target["param1"] = static_cast<std::uint64_t>(item.param1);
    target["param2"] = static_cast<std::uint64_t>(item.param2);
    target["type"] = static_cast<std::uint64_t>(item.type);
  }
}
