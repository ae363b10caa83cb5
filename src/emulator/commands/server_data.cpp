/*
 * Answers the commands that reset player data and those that hand out the game's parameters. One
 * reset puts the items, inventories and loadouts of the current player back to their defaults; the
 * other restarts a chosen player slot of the account, with its missions, crew and teams. Both
 * write inside a single transaction. The parameter commands do not look at the request or the user
 * and reply from members of the command object.
 */
#include "emulator/commands/server_data.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/player_records/avatar_loadout.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/parameters.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;

    // Read and checked; the lottery itself is not offered.
    struct supply_lottery_request
    {
      std::uint32_t base_exp_level = 0;
      std::uint8_t is_wormhole_portal_obtained = 0;

      // Lets request::read check the request's form. The values read are not used afterwards.
      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("base_exp_level", &supply_lottery_request::base_exp_level),
                          field("is_wormhole_portal_obtained",
                                &supply_lottery_request::is_wormhole_portal_obtained)};
      }
    };

    // A restarted slot gets as many deployment teams as the account has, at least one and at most five.
    constexpr std::uint32_t min_teams = 1;
    constexpr std::uint32_t max_teams = 5;
  }

  // Works on the current player, which must be set. The item lists become empty, while the
  // inventory and loadouts get their default contents; crew, teams and missions are not touched.
  nlohmann::json cmd_server_data_initialize::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    players::player_inventory_t inventory{};
    players::get_default_player_inventory(inventory);

    in_transaction([&] {
      players::with_column_batch(player.player_id, [&] {
        players::set_stackable_item_list(player, players::stackable_item_list_t{});
        players::set_nonstackable_item_list(player, players::nonstackable_item_list_t{});
        players::set_inventory_resource_list(player, players::inventory_resource_list_t{});
        players::set_battle_pack_list(player, players::battle_pack_list_t{});
        players::set_player_inventory(player, inventory);
        players::set_loadout_list(player, players::default_loadout_list());
      });
      // The inventory belongs to the account and not to the player, so it is set outside the
      // player's column batch but still in the same transaction.
      user->set_inventory(database::users::get_default_inventory());
    });
    return reply::ok();
  }

  // The first call builds the list from the parameters' hashes and names; later calls return a
  // copy of it. A parameter changed after that would not show up in the reply.
  nlohmann::json cmd_server_parameter_get_url_list::execute(nlohmann::json&,
                                                            const std::optional<database::users::user>&)
  {
    // Concurrent first calls wait here until one of them has built the list, so list_ is not read
    // half-filled. If building throws, the next call tries again.
    std::call_once(this->built_, [this] {
      auto list = nlohmann::json::array();
      for (const auto& parameter : game::parameters::parameter_list)
      {
        list.push_back({{"md5", parameter->md5()},
                        {"url", fmt::format("{}/kwtstmweb/parameter/{}.param", this->base_url_, parameter->name())}});
      }
      this->list_ = nlohmann::json{{"server_parameter_file_info_list", std::move(list)}};
    });
    return this->list_;
  }

  nlohmann::json cmd_server_parameter_load::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"server_parameter_list", this->table_}};
  }

  // Both outcomes are errors: a request that reads gets ERR_UNKNOWN, a malformed one
  // ERR_INVALIDARG.
  nlohmann::json cmd_survive_supply_lottery::execute(nlohmann::json& data,
                                                     const std::optional<database::users::user>&)
  {
    supply_lottery_request r;
    return reply::error(request::read(data, r) ? error_code::ERR_UNKNOWN : error_code::ERR_INVALIDARG);
  }

  nlohmann::json cmd_survivor_initialize::execute(nlohmann::json& data,
                                                  const std::optional<database::users::user>& user)
  {
    const auto index = request::number<std::uint64_t>(data, "player_index");
    if (!index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The lookup includes the user's id, so the index selects among this account's players. The
    // slot found need not be the current player.
    const auto player = players::get_player_by_index(user->user_id, *index);
    if (!player)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    // A count of 0 gives 1 team and 8 gives 5.
    const auto teams = std::clamp(user->team_count, min_teams, max_teams);
    in_transaction([&] {
      players::reset_player(player->player_id);
      database::defense_missions::delete_player_missions(player->player_id);
      // The teams refer to the crew members: they go first.
      database::deployments::delete_player_teams(player->player_id);
      // The crew is not refilled here: the restarted slot ends with new teams and no members.
      database::crew_members::delete_player_members(player->player_id);
      for (std::uint32_t i = 0; i < teams; ++i)
      {
        database::deployments::insert_team(player->player_id);
      }
    });
    return reply::ok();
  }
}
