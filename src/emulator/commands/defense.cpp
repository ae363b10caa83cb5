#include "emulator/commands/defense.hpp"

#include <algorithm>
#include <limits>

#include "database/tables/boosts.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/event_points.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_base_defense_settings.hpp"
#include "utils/clock.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace missions = database::defense_missions;
    namespace players = database::players;
    namespace boosts = database::boosts;

    constexpr std::uint32_t history_limit = 30;
    // Rank index 5: no threshold reached.
    constexpr std::uint8_t no_rank = 5;

    struct start_request
    {
      std::uint16_t mission_code = 0;
      std::uint8_t wave = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("mission_code", &start_request::mission_code),
                          field("wave", &start_request::wave)};
      }
    };

    const game::defense_mission_settings_t* find_settings(const std::uint32_t mission_code)
    {
      const auto& map = game::parameters::get<game::parameters::kwt_base_defense_settings>().missions;
      const auto it = map.find(mission_code);
      return it == map.end() || !it->second ? nullptr : it->second.get();
    }

    std::int64_t seconds_of(const utils::clock::system_time t)
    {
      return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    }

    // The first threshold (in thousands of points, best first) that the score reaches, in single precision as
    // the client ranks it.
    std::uint8_t rank_of(const std::uint32_t score, const game::defense_mission_settings_t& settings)
    {
      const auto t = static_cast<std::uint32_t>(static_cast<float>(score) / 1000.0f);
      for (std::uint8_t j = 0; j < settings.rankRewardThreashold.size(); ++j)
      {
        if (t >= settings.rankRewardThreashold[j])
        {
          return j;
        }
      }
      return no_rank;
    }

    // Where one wave report takes the mission.
    struct wave_outcome
    {
      std::uint8_t result = missions::in_progress;
      std::uint8_t current_wave = 0;
      std::int64_t next_wave_date = 0;
      std::uint32_t total_score = 0;
      std::uint8_t rank = no_rank;
      bool rewarded = false;
    };

    wave_outcome outcome_of(const missions::mission_t& mission, const missions::wave_result_t& rec,
                            const game::defense_mission_settings_t& settings, const bool early,
                            const std::int64_t now_s)
    {
      constexpr std::uint32_t max_score = std::numeric_limits<std::uint32_t>::max();
      const auto w = mission.current_wave;
      const auto next_wave = static_cast<std::uint8_t>(w == 255 ? 255 : w + 1);

      wave_outcome o;
      o.current_wave = w;
      o.next_wave_date = rec.end_date;
      o.total_score = mission.total_score;
      if (rec.result == 0 || rec.result == 1)
      {
        // A score never wraps.
        o.total_score = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{mission.total_score} + rec.total_score, max_score));
      }
      o.rank = rank_of(o.total_score, settings);

      switch (rec.result)
      {
      case 0:
        o.current_wave = next_wave;
        o.next_wave_date = w < settings.interval.size() ? now_s + std::int64_t{settings.interval[w]} * 3600 : now_s;
        break;
      case 1:
        o.result = missions::cleared;
        o.current_wave = next_wave;
        o.rewarded = true;
        break;
      case 3:
        o.result = missions::ended;
        o.next_wave_date = early ? mission.next_wave_date : rec.end_date;
        o.rewarded = true;
        break;
      default:
        break;
      }
      return o;
    }

    // The current player's lists and records that rewards go into, loaded whole and stored whole. Battle packs
    // have no list here, so they go to the present box.
    struct reward_targets
    {
      players::stackable_item_list_t stackables;
      players::nonstackable_item_list_t nonstackables;
      players::inventory_resource_list_t resources;
      players::player_inventory_t player_inventory{};
      database::users::user_inventory_t user_inventory{};
      database::users::item_targets_t targets;

      explicit reward_targets(const database::users::user& user)
      {
        const auto& player = *user.current_player;
        players::get_stackable_item_list(player, this->stackables, 0);
        players::get_nonstackable_item_list(player, this->nonstackables, 0);
        players::get_inventory_resource_list(player, this->resources, 0);
        players::get_player_inventory(player, this->player_inventory);
        user.get_inventory(this->user_inventory);
        this->targets.stackable_items = &this->stackables;
        this->targets.nonstackable_items = &this->nonstackables;
        this->targets.resources = &this->resources;
        this->targets.player_inventory = &this->player_inventory;
        this->targets.user_inventory = &this->user_inventory;
        this->targets.text_id = reply::present_box_text_id;
      }

      void store(const database::users::user& user) const
      {
        const auto& player = *user.current_player;
        players::set_inventory_resource_list(player, this->resources);
        players::set_stackable_item_list(player, this->stackables);
        players::set_nonstackable_item_list(player, this->nonstackables);
        players::set_player_inventory(player, this->player_inventory);
        user.set_inventory(this->user_inventory);
      }
    };

    // The rewards of a mission finished at `rank`: each tier's items into the lists, what does not fit into the
    // present box in one add, one reward summary per rewarded tier in the reply. The wave row keeps the first 32
    // items granted. False when the box cannot take that add whole: nothing is stored then, and the caller's
    // transaction, not committed, takes back what the grants and the event points wrote.
    bool grant_rewards(nlohmann::json& reply, const database::users::user& user, missions::reward_list_t& wave_rewards,
                       const game::defense_mission_settings_t& settings, const std::uint8_t rank)
    {
      std::uint32_t event_points = 0;
      auto drawn = missions::draw_rewards(missions::get_reward_pools(), settings, rank, event_points);

      const auto active = boosts::get_active_boosts(user.user_id);
      const auto& energy_boost = active[boosts::boost_kind_1];
      const auto& point_boost = active[boosts::boost_kind_2];
      reply["boost_flag"] = std::uint64_t{energy_boost.active || point_boost.active ? 1u : 0u};
      // The tier's event points count only for a mission of the running event.
      if (const auto granted = grant_mission_event_points(user, settings.missionId, event_points, point_boost))
      {
        reply["reward_event_point"] = std::uint64_t{granted};
      }
      if (drawn.empty())
      {
        return true;
      }

      reward_targets targets(user);
      constexpr std::size_t rewarded_tiers = no_rank;
      std::array<database::users::granted_items_t, rewarded_tiers> groups;
      std::array<bool, rewarded_tiers> used{};
      const auto expire = utils::time::timestamp_after_days(database::present_box::reward_expiry_days);
      std::vector<game::item_t> overflow;

      for (auto& [tier, item] : drawn)
      {
        // The last tier stands for no rank and grants nothing.
        if (tier >= rewarded_tiers)
        {
          continue;
        }
        auto& g = groups[tier];
        used[tier] = true;
        g.text_id = reply::present_box_text_id;
        g.expire_date = expire;
        if (energy_boost.active && item.category == game::item_category_energy)
        {
          const auto factor = static_cast<float>(energy_boost.whole_hundreds());
          const auto bonus = static_cast<std::uint32_t>(factor * 0.5f * 0.1f * static_cast<float>(item.num));
          item.num = item.num > std::numeric_limits<std::uint32_t>::max() - bonus
                       ? std::numeric_limits<std::uint32_t>::max()
                       : item.num + bonus;
          g.kub_boost_flag = 1;
        }
        wave_rewards.append_item(item);
        if (!user.give_item(item, targets.targets, &g))
        {
          overflow.push_back(item);
          g.present_list.push_back(item);
        }
      }

      if (!database::present_box::add_items(user.user_id, database::present_box::is_expire, expire, overflow,
                                            reply::present_box_text_id))
      {
        return false;
      }
      const auto box_size = database::present_box::count_entries(user.user_id);
      auto& list = reply["defense_mission_reward"];
      for (std::size_t t = 0; t < rewarded_tiers; ++t)
      {
        if (used[t])
        {
          groups[t].present_box_num = box_size;
          nlohmann::json summary = nlohmann::json::object();
          groups[t].to_json(summary, false);
          list.push_back(std::move(summary));
        }
      }
      targets.store(user);
      return true;
    }

    // Applies one wave report in one transaction. ERR_OVER_CAPACITY, with nothing of the report stored, when
    // the present box cannot take its rewards; else NOERR, also for a report that counts nothing.
    error_code apply_wave(nlohmann::json& reply, const nlohmann::json& element, const database::users::user& user,
                          const game::defense_mission_settings_t& settings, const std::uint64_t mission_id,
                          players::defense_mission_info_t& info)
    {
      missions::wave_result_t rec{};
      missions::wave_params_t params{};
      if (!missions::read_wave_result(rec, element) || !missions::read_wave_params(params, element))
      {
        return error_code::NOERR;
      }

      const auto now = utils::clock::now();
      return in_transaction([&](command_transaction& tx) {
        // Each report is judged against the mission as the report before it left it.
        const auto mission = missions::get_current_mission(user.current_player->player_id);
        if (!mission || mission->defense_mission_id != mission_id)
        {
          return error_code::NOERR;
        }
        const bool early = now < utils::clock::system_time{std::chrono::seconds{mission->next_wave_date}};
        if ((early && rec.result != 3) || missions::has_wave(mission_id, rec))
        {
          return error_code::NOERR;
        }

        const auto o = outcome_of(*mission, rec, settings, early, seconds_of(now));
        // The claim: of two reports computed from the same state only one applies.
        if (!missions::advance_mission(*mission, o.result, o.current_wave, o.rank, o.total_score, rec.end_date,
                                       o.next_wave_date))
        {
          return error_code::NOERR;
        }

        missions::reward_list_t rewards;
        if (o.rewarded && !grant_rewards(reply, user, rewards, settings, o.rank))
        {
          return tx.rollback(error_code::ERR_OVER_CAPACITY);
        }
        missions::injury_crew_list_t injured;
        missions::broken_facility_list_t broken;
        if (const auto it = element.find("injury_crew_list"); it != element.end())
        {
          auto value = *it;
          injured.assign_json(value);
        }
        if (const auto it = element.find("broken_facility_list"); it != element.end())
        {
          auto value = *it;
          broken.assign_json(value);
        }
        rec.wave = mission->current_wave;
        missions::insert_wave(mission_id, rec, params, broken, injured, rewards);
        info.mining_machine_life = params.mining_machine_life_after;
        return error_code::NOERR;
      });
    }
  }

  error_code apply_defense_mission_wave_result(nlohmann::json& reply, const nlohmann::json& wave_results,
                                               const database::users::user& user)
  {
    const auto& player = *user.current_player;
    const auto mission = missions::get_current_mission(player.player_id);
    if (!mission)
    {
      return error_code::NOERR;
    }
    const auto* settings = find_settings(mission->mission_code);
    if (!settings)
    {
      return error_code::NOERR;
    }

    auto info = player.defense_mission_info;
    auto& limit = reply["defense_reward_limit_result"];
    limit["limit_result"] = nlohmann::json::array();
    limit["mission_code"] = std::uint64_t{mission->mission_code};
    reply["defense_mission_reward"] = nlohmann::json::array();

    auto result = error_code::NOERR;
    try
    {
      if (wave_results.is_array())
      {
        for (const auto& element : wave_results)
        {
          result = apply_wave(reply, element, user, *settings, mission->defense_mission_id, info);
          if (result != error_code::NOERR)
          {
            break;
          }
        }
      }
    }
    catch (...)
    {
      // The defense state is stored also when a wave failed; a failing store must not hide the first error.
      try
      {
        players::set_defense_mission_info(player, info);
      }
      catch (...)
      {
      }
      throw;
    }
    players::set_defense_mission_info(player, info);
    return result;
  }

  nlohmann::json cmd_defense_mission_start::execute(nlohmann::json& data,
                                                    const std::optional<database::users::user>& user)
  {
    start_request r;
    if (!request::read(data, r) || !find_settings(r.mission_code))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& player = *user->current_player;
    auto info = player.defense_mission_info;
    if (info.mining_machine_life == 0)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    if (r.wave != 0)
    {
      return reply::ok();
    }

    in_transaction([&](command_transaction& tx) {
      const auto current = missions::get_current_mission(player.player_id);
      if (current && current->mission_code == r.mission_code)
      {
        return tx.rollback();
      }
      // A mission of another code that was in progress stays as it was; the new one is the current one.
      missions::insert_mission(player.player_id, r.mission_code);
      info.flag = 0;
      info.threat = 0;
      info.threat_threshold = 0;
      info.attack_time = 0;
      players::set_defense_mission_info(player, info);
    });
    return reply::ok();
  }

  nlohmann::json cmd_defense_mission_cancel::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    const auto current = missions::get_current_mission(user->current_player->player_id);
    if (!current)
    {
      return reply::error(error_code::ERR_DEFENSE_MISSION_NOT_IN_MISSION);
    }
    missions::update_mission(*current, missions::ended, current->current_wave, current->clear_rank,
                             current->total_score, current->end_date, current->next_wave_date);
    return reply::ok();
  }

  nlohmann::json cmd_defense_mission_get_history_list::execute(nlohmann::json&,
                                                               const std::optional<database::users::user>& user)
  {
    nlohmann::json reply = nlohmann::json::object();
    for (const auto& mission : missions::get_mission_history(user->current_player->player_id, history_limit))
    {
      nlohmann::json entry;
      missions::mission_to_json(mission, entry);
      reply["defense_mission_history_list"].push_back(std::move(entry));
    }
    return reply;
  }

  nlohmann::json cmd_defense_mission_get_history_detail::execute(nlohmann::json& data,
                                                                 const std::optional<database::users::user>& user)
  {
    const auto id = request::number<std::uint32_t>(data, "history_unique_id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto mission = missions::get_mission(*id);
    if (!mission || mission->f_player_id != user->current_player->player_id)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    nlohmann::json reply = nlohmann::json::object();
    for (const auto& wave : missions::get_mission_waves(mission->defense_mission_id))
    {
      nlohmann::json entry;
      missions::wave_to_json(wave, entry);
      reply["defense_mission_wave_history"].push_back(std::move(entry));
    }
    return reply;
  }
}
