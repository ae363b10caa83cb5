#include "emulator/commands/crew.hpp"

#include "database/tables/crew_members.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/cryptography.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace crew = database::crew_members;
    namespace deployments = database::deployments;
    using request::field;

    struct group_transfer_entry_t
    {
      std::uint64_t unique_id = 0;
      std::uint16_t group_id = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("unique_id", &group_transfer_entry_t::unique_id),
                          field("group_id", &group_transfer_entry_t::group_id)};
      }
    };

    struct update_flag_entry_t
    {
      std::uint32_t flag = 0;
      std::uint64_t unique_id = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("flag", &update_flag_entry_t::flag),
                          field("unique_id", &update_flag_entry_t::unique_id)};
      }
    };

    struct update_nickname_entry_t
    {
      std::string_view nickname; // points into the request
      std::uint64_t unique_id = 0;

      static constexpr auto fields()
      {
        // A longer nickname is no change: the entry is skipped.
        return std::tuple{field("nickname", &update_nickname_entry_t::nickname,
                                {.max_length = crew::max_nickname_length}),
                          field("unique_id", &update_nickname_entry_t::unique_id)};
      }
    };

    struct treat_entry_t
    {
      std::uint64_t unique_id = 0;
      std::uint32_t treat_item_injury_1 = 0;
      std::uint32_t treat_item_injury_2 = 0;
      std::uint32_t treat_item_sickness_1 = 0;
      std::uint32_t treat_item_sickness_2 = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("unique_id", &treat_entry_t::unique_id),
                          field("treat_item_injury_1", &treat_entry_t::treat_item_injury_1),
                          field("treat_item_injury_2", &treat_entry_t::treat_item_injury_2),
                          field("treat_item_sickness_1", &treat_entry_t::treat_item_sickness_1),
                          field("treat_item_sickness_2", &treat_entry_t::treat_item_sickness_2)};
      }
    };

    struct use_item_entry_t
    {
      std::uint32_t item_resource_id = 0;
      std::uint8_t num = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("item_resource_id", &use_item_entry_t::item_resource_id),
                          field("num", &use_item_entry_t::num)};
      }
    };

    // The values that treat and use-party-item check, of any kind of number; neither is used further.
    struct treat_option_t
    {
      double option = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("option", &treat_option_t::option, {.required = true})};
      }
    };

    struct party_item_t
    {
      double item_id = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("item_id", &party_item_t::item_id, {.required = true})};
      }
    };

    // The member that an element of a "crew_update_list" (a client crew object) names: a JSON integer only, as
    // every integer of a crew object.
    struct crew_status_entry_t
    {
      std::uint64_t unique_id = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("unique_id", &crew_status_entry_t::unique_id,
                                {.required = true, .numbers = request::number_rule::integer})};
      }
    };

    // The growth items, in the order of the member's counters item1_count to item6_count.
    constexpr std::uint32_t growth_items[6] = {0xb046a179, 0x1089fb99, 0xb2d82397,
                                               0x03caa3fa, 0x6283e344, 0x80604989};
    constexpr std::uint32_t max_growth_per_request = 255;

    // Calls f with each element of the list that reads as the entry record; the others are skipped.
    template <typename Entry, typename F>
    void for_each_entry(const nlohmann::json* list, F&& f)
    {
      for (const auto& element : *list)
      {
        Entry entry{};
        if (request::read(element, entry))
        {
          f(entry);
        }
      }
    }

    template <typename Entry>
    std::uint32_t code_at(const std::vector<std::shared_ptr<Entry>>& by_index, const std::uint32_t index)
    {
      return index < by_index.size() && by_index[index] ? by_index[index]->id : 0;
    }

    // Moves a member to a group. A member that leaves the deployment group leaves its teams first, so that no
    // team keeps a member that may not stand in it.
    void move_member(const crew::member_t& member, const std::uint32_t group)
    {
      if (member.current_group == crew::deployment_group && group != crew::deployment_group)
      {
        deployments::remove_crew_member(member.f_player_id, member.member_id);
      }
      crew::update_current_group(member, group);
    }

    // Takes one item of the production from the first stack that holds that production; false when the code is
    // no production, no stack holds it, or that stack is empty.
    bool consume_treat_item(database::players::stackable_item_list_t& list, const std::uint32_t code)
    {
      const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
      if (code == 0 || !catalogue.productions.contains(code))
      {
        return false;
      }
      for (auto& element : list)
      {
        if (code_at(catalogue.productions_by_index, element.index()) == code)
        {
          // Only the first stack of the item is looked at.
          if (element.count() == 0)
          {
            return false;
          }
          element.set_count(element.count() - 1);
          return true;
        }
      }
      return false;
    }
  }

  nlohmann::json cmd_crew_add::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto* params = object_member(data, "add_crew_param");
    crew::member_params_t record{};
    if (!params || !crew::generate_member_params(record, *params))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto player_id = user->current_player->player_id;
    // The insert itself refuses a 31st member.
    const auto member_id = crew::insert_member(player_id, record);
    const auto member = member_id == 0 ? std::nullopt : crew::get_member(player_id, member_id);
    if (!member)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    nlohmann::json reply;
    crew::member_to_json(*member, reply["added_crew"]);
    return reply;
  }

  nlohmann::json cmd_crew_load::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    nlohmann::json reply;
    auto& levels = reply["group_level"] = nlohmann::json::object();
    database::players::crew_levels_to_json(player.crew_levels, levels);
    auto& list = reply["crew_list"] = nlohmann::json::array();
    for (const auto& member : crew::get_members(player.player_id))
    {
      crew::member_to_json(member, list.emplace_back());
    }
    return reply;
  }

  nlohmann::json cmd_crew_banish::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto* ids = array_member(data, "unique_id_list");
    if (!ids)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto player_id = user->current_player->player_id;
    in_transaction([&] {
      for (const auto& element : *ids)
      {
        // An integer or a real (truncated) names a member; other elements are skipped.
        const auto id = request::plain_number<std::uint64_t>(element);
        if (!id)
        {
          continue;
        }
        deployments::remove_crew_member(player_id, *id);
        crew::delete_member(player_id, *id);
      }
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_crew_group_transfer::execute(nlohmann::json& data,
                                                  const std::optional<database::users::user>& user)
  {
    const auto* list = array_member(data, "group_transfer_list");
    if (!list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto player_id = user->current_player->player_id;
    in_transaction([&] {
      for_each_entry<group_transfer_entry_t>(list, [&](const group_transfer_entry_t& entry) {
        if (const auto member = crew::get_member(player_id, entry.unique_id))
        {
          move_member(*member, entry.group_id);
        }
      });
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_crew_treat::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    treat_option_t option;
    const auto* list = array_member(data, "treat_list");
    if (!request::read(data, option) || !list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    in_transaction([&] {
      database::players::stackable_item_list_t items;
      database::players::get_stackable_item_list(player, items, 0);
      for_each_entry<treat_entry_t>(list, [&](const treat_entry_t& entry) {
        const auto member = crew::get_member(player.player_id, entry.unique_id);
        if (!member)
        {
          return;
        }
        const auto& m = *member;
        // At most one slot of each kind is healed; the second item is tried only when the first is not at hand.
        if (consume_treat_item(items, entry.treat_item_injury_1))
        {
          crew::update_injuries(m, m.life_max, 0, m.injury_id_2, 0, m.injury_time_2);
        }
        else if (consume_treat_item(items, entry.treat_item_injury_2))
        {
          crew::update_injuries(m, m.life_max, m.injury_id_1, 0, m.injury_time_1, 0);
        }
        if (consume_treat_item(items, entry.treat_item_sickness_1))
        {
          crew::update_sicknesses(m, m.life_max, 0, m.sickness_id_2, 0, m.sickness_time_2);
        }
        else if (consume_treat_item(items, entry.treat_item_sickness_2))
        {
          crew::update_sicknesses(m, m.life_max, m.sickness_id_1, 0, m.sickness_time_1, 0);
        }
      });
      database::players::set_stackable_item_list(player, items);
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_crew_use_item::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto member_id = request::number<std::uint64_t>(data, "unique_id");
    const auto* list = array_member(data, "item_list");
    if (!member_id || !list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
    database::players::inventory_resource_list_t items;
    database::players::get_inventory_resource_list(player, items, 0);
    if (!crew::get_member(player.player_id, *member_id))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    std::array<std::uint32_t, 6> counters{};
    std::optional<error_code> failure;
    for_each_entry<use_item_entry_t>(list, [&](const use_item_entry_t& entry) {
      if (failure)
      {
        return;
      }
      // Take the items from the stacks in list order.
      std::uint32_t remaining = entry.num;
      for (auto& element : items)
      {
        if (remaining == 0)
        {
          break;
        }
        if (code_at(catalogue.resources_by_index, element.index()) == entry.item_resource_id)
        {
          const auto taken = std::min(remaining, element.count());
          element.set_count(element.count() - taken);
          remaining -= taken;
        }
      }
      if (remaining != 0)
      {
        failure = error_code::ERR_RESOURCE_SHORTAGE;
        return;
      }

      const auto* growth = std::find(std::begin(growth_items), std::end(growth_items), entry.item_resource_id);
      if (growth == std::end(growth_items))
      {
        failure = error_code::ERR_INVALIDARG;
        return;
      }
      auto& counter = counters[static_cast<std::size_t>(growth - std::begin(growth_items))];
      counter += entry.num;
      if (counter > max_growth_per_request)
      {
        failure = error_code::ERR_RESULT_OUTOFRANGE;
      }
    });
    if (failure)
    {
      return reply::error(*failure);
    }

    in_transaction([&] {
      crew::add_item_counts(player.player_id, *member_id, counters);
      database::players::set_inventory_resource_list(player, items);
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_crew_update::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    const auto player_id = player.player_id;
    in_transaction([&] {
      if (auto* group_level = object_member(data, "group_level"))
      {
        database::players::crew_levels_t levels{};
        // A level missing from the object is 0; levels that do not fit their byte leave the stored ones as they
        // are.
        if (database::players::crew_levels_from_json(levels, *group_level))
        {
          database::players::set_crew_levels(player, levels);
        }
      }

      if (const auto* list = array_member(data, "group_transfer_list"))
      {
        for_each_entry<group_transfer_entry_t>(list, [&](const group_transfer_entry_t& entry) {
          if (const auto member = crew::get_member(player_id, entry.unique_id))
          {
            move_member(*member, entry.group_id);
          }
        });
      }

      if (const auto* list = array_member(data, "update_flag_list"))
      {
        for_each_entry<update_flag_entry_t>(list, [&](const update_flag_entry_t& entry) {
          crew::update_health_flag(player_id, entry.unique_id, entry.flag);
        });
      }

      if (const auto* list = array_member(data, "update_nickname_list"))
      {
        for_each_entry<update_nickname_entry_t>(list, [&](const update_nickname_entry_t& entry) {
          const auto nickname = utils::cryptography::base64::normalize(entry.nickname);
          crew::update_nickname(player_id, entry.unique_id, nickname);
        });
      }
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_crew_use_party_item::execute(nlohmann::json& data,
                                                  const std::optional<database::users::user>& user)
  {
    party_item_t item;
    if (!request::read(data, item))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return {{"result", "ERR_NOTIMPLEMENTED"}};
  }
}

namespace emulator::kwt
{
  void update_crew_status(const std::uint64_t player_id, const nlohmann::json* crew_updates)
  {
    if (!crew_updates || !crew_updates->is_array())
    {
      return;
    }
    std::vector<std::pair<std::uint64_t, crew::member_params_t>> statuses;
    statuses.reserve(crew_updates->size());
    for (const auto& element : *crew_updates)
    {
      crew_status_entry_t entry;
      crew::member_params_t status{};
      // An entry whose numbers do not fit is skipped; another player's member changes nothing.
      if (!request::read(element, entry) || !crew::read_member_status(status, element))
      {
        continue;
      }
      statuses.emplace_back(entry.unique_id, status);
    }
    crew::update_member_statuses(player_id, statuses);
  }

  void remove_dead_crew(const std::uint64_t player_id, const nlohmann::json* crew_deaths)
  {
    if (!crew_deaths || !crew_deaths->is_array())
    {
      return;
    }
    for (const auto& element : *crew_deaths)
    {
      // Integers and reals (truncated) name members; other elements are skipped. A member leaves its
      // deployment teams before it is deleted, so that no team keeps a member that is gone.
      const auto id = request::plain_number<std::uint64_t>(element);
      if (!id)
      {
        continue;
      }
      database::deployments::remove_crew_member(player_id, *id);
      database::crew_members::delete_member(player_id, *id);
    }
  }
}
