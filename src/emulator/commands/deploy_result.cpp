/*
 * Turns a returning team into database writes and a "deploy_result" reply. resolve_deploy_result
 * opens the transaction and resolve does the work in a fixed order: load the player's lists, draw
 * rewards, roll the crew, use up the supplies, send the team home, then grant. The helpers in the
 * deploy namespace only change values in memory; resolve writes those values back. The crew rolls
 * must come before the home update, because a lost member's seat is cleared in the crew ids that
 * update stores. A failed home update or grant rolls back all the writes made before it.
 */
#include "emulator/commands/deploy_result.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/clock.hpp"
#include "utils/random.hpp"

namespace emulator::kwt
{
  namespace deploy
  {
    namespace
    {
      namespace deployments = database::deployments;

      // A float truncated toward zero into [0, INT32_MAX]; the values here are never negative.
      std::int64_t truncate_to_int32(const float value)
      {
        constexpr float limit = 2147483648.0f; // 2^31, exact in float
        // The negated test also catches NaN, which compares false with everything and would be
        // undefined in the cast below. Infinity and anything from 2^31 up end here too.
        if (!(value < limit))
        {
          return std::numeric_limits<std::int32_t>::max();
        }
        // The value is below 2^31, so the cast is defined and drops the fraction: 10.5 gives 10.
        return static_cast<std::int32_t>(value);
      }

      std::int64_t need_for(const std::uint32_t penalty, const std::uint32_t required_time)
      {
        // Dividing as floats keeps the part beyond a whole 2400: 3600 gives 1.5, where integer
        // division would give 1. With a penalty of 7 the need is then 10.5, truncated to 10.
        const float length = static_cast<float>(required_time) / 2400.0f;
        return truncate_to_int32(static_cast<float>(penalty) * length);
      }

      // One pass over the slots for one need; `supply` picks the pass's supply value of a slot.
      template <typename Supply>
      void run_pass(std::array<supply_work_t, 5>& slots, std::int64_t need, Supply supply)
      {
        // The cursor lives across steps, so the slots take turns. With slot 0 holding 3 units and
        // slot 1 holding 1, each unit worth 10, a need of 35 takes slots 0, 1, 0, 0 and ends at
        // -5.
        std::uint32_t cursor = 0;
        // The need is tested first, so a need of zero uses nothing. The counter is decremented
        // before its test, which allows 99 steps and ends the pass even when gears cover next to
        // nothing each time.
        for (int steps = 100; need > 0 && --steps != 0;)
        {
          supply_work_t* chosen = nullptr;
          // Looks at each slot at most once, starting at the cursor. Skipped slots advance the
          // cursor, while the chosen one leaves it in place until the end of the step.
          for (int probe = 0; probe < 5; ++probe)
          {
            auto& candidate = slots[cursor % 5];
            if (candidate.slot.param1 != 0 && supply(candidate) != 0)
            {
              chosen = &candidate;
              break;
            }
            ++cursor;
          }
          if (chosen == nullptr)
          {
            // No slot has both stock left and a value for this pass, so the rest of the need stays
            // uncovered and nothing more is used.
            return;
          }

          auto& slot = chosen->slot;
          const std::uint32_t value = supply(*chosen);
          if (slot.type == 2)
          {
            // A type 2 slot is used in portions of up to 20, so a param1 of 50 goes as 20, 20 and
            // 10. The portion never exceeds param1, which keeps the subtraction below from
            // wrapping.
            const std::uint16_t take = std::min<std::uint16_t>(slot.param1, 20);
            // A gear without a life covers nothing (the catalogue refuses such supplies at load).
            if (chosen->life != 0)
            {
              // Covers the used share of the life: 20 of a life of 80 with a value of 30 is 7.5,
              // truncated to 7. A share worth less than 1 covers nothing, yet the portion is still
              // used up.
              need -= truncate_to_int32(static_cast<float>(take) / static_cast<float>(chosen->life) *
                                        static_cast<float>(value));
            }
            slot.param1 = static_cast<std::uint16_t>(slot.param1 - take);
          }
          else
          {
            // The need is signed and 64 bits wide, so a large value may push it below zero, which
            // simply ends the loop.
            need -= value;
            slot.param1 = static_cast<std::uint16_t>(slot.param1 - 1);
          }
          ++cursor;
        }
      }

      template <typename Entry>
      const Entry* entry_at(const std::vector<std::shared_ptr<Entry>>& by_index, const std::size_t index)
      {
        // A null result covers both an index past the end and an empty entry, so callers need one
        // test. The pointer is borrowed from the list and must not outlive the entry.
        return index < by_index.size() ? by_index[index].get() : nullptr;
      }
    }

    supply_work_t supply_work(const deployments::supply_item_t slot)
    {
      // The values start at zero and stay so when no catalogue entry is found. run_pass then skips
      // the slot, and its stock is left as it was.
      supply_work_t work{slot};
      const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
      if (slot.type == 0)
      {
        if (const auto* resource = entry_at(catalogue.resources_by_index, slot.index))
        {
          work.sup_combat = resource->sup_combat;
          work.sup_survival = resource->sup_survival;
        }
      }
      else if (slot.type <= 2)
      {
        if (const auto* production = entry_at(catalogue.productions_by_index, slot.index))
        {
          work.sup_combat = production->sup_combat;
          work.sup_survival = production->sup_survival;
          if (slot.type == 2)
          {
            // Only the low 16 bits count, so a stored 0x10064 gives a life of 100.
            work.life = production->life & 0xffffu;
          }
        }
      }
      return work;
    }

    void use_supplies(std::array<supply_work_t, 5>& slots, const std::uint32_t required_time,
                      const std::uint32_t survival_penalty, const std::uint32_t combat_penalty)
    {
      // The supplies used by the survival pass are gone for the combat pass.
      run_pass(slots, need_for(survival_penalty, required_time),
               [](const supply_work_t& s) { return s.sup_survival; });
      run_pass(slots, need_for(combat_penalty, required_time), [](const supply_work_t& s) { return s.sup_combat; });
    }

    // Changes only the member passed in; the caller stores the new columns according to the
    // returned kind. Both status lists must hold at least one entry, since a drawn index is used
    // on them directly.
    std::optional<crew_roll_t> roll_member(database::crew_members::member_t& m, const std::uint32_t injure_rate,
                                           const std::vector<database::crew_members::bad_status_t>& injuries,
                                           const std::vector<database::crew_members::bad_status_t>& sicknesses)
    {
      if (!utils::random::chance(injure_rate))
      {
        return std::nullopt;
      }
      crew_roll_t roll{};
      roll.recovery = static_cast<std::uint32_t>(utils::random::get_int(1000, 5000));
      // The random number is drawn first, even when both injury slots are taken, so the number of
      // draws does not depend on the member. With both taken the result is always a sickness or a
      // loss.
      if (utils::random::get_real() < 0.5 && (m.injury_id_1 == 0 || m.injury_id_2 == 0))
      {
        roll.what = crew_roll_t::kind::injury;
        roll.id = injuries[utils::random::index(injuries)].index;
        if (m.injury_id_1 == 0)
        {
          m.injury_id_1 = roll.id;
          m.injury_time_1 = roll.recovery;
        }
        else
        {
          // The outer condition found at least one free injury slot and the first is taken, so the
          // second must be free and nothing is overwritten.
          m.injury_id_2 = roll.id;
          m.injury_time_2 = roll.recovery;
        }
        return roll;
      }

      // The sickness is drawn even when no slot is free.
      roll.what = crew_roll_t::kind::sickness;
      roll.id = sicknesses[utils::random::index(sicknesses)].index;
      if (m.sickness_id_1 == 0)
      {
        m.sickness_id_1 = roll.id;
        m.sickness_time_1 = roll.recovery;
      }
      else if (m.sickness_id_2 == 0)
      {
        m.sickness_id_2 = roll.id;
        m.sickness_time_2 = roll.recovery;
      }
      else
      {
        // Reached only with both sickness slots taken. The drawn sickness id is replaced by 99,
        // but the recovery time stays in the roll and is sent to the client with it.
        roll.what = crew_roll_t::kind::lost;
        roll.id = lost_member;
      }
      return roll;
    }
  }

  namespace
  {
    namespace deployments = database::deployments;
    namespace crew = database::crew_members;

    // The update that sends a team home: no mission, zero params, complete now, the given crew, no one away.
    deployments::team_update_t home_update(const deployments::team_t& team, const std::array<std::uint64_t, 4>& crew)
    {
      // Value initialisation supplies the zero mission and params, so only the fields that differ
      // from zero are set below.
      deployments::team_update_t u{};
      u.info_combat = team.info_combat;
      u.info_survive = team.info_survive;
      u.info_status = 1;
      u.info_name = team.info_name;
      u.complete_date = utils::clock::now();
      u.crew_id_01 = crew[0];
      u.crew_id_02 = crew[1];
      u.crew_id_03 = crew[2];
      u.crew_id_04 = crew[3];
      return u;
    }

    error_code resolve(const database::users::user& user, const deployments::team_t& team, nlohmann::json& reply,
                       command_transaction& tx)
    {
      // The result falls on the crew the team was sent out with; the team comes home with the crew it holds now
      // (changed while it was out, perhaps), less the members lost.
      std::array<std::uint64_t, 4> crew_ids{team.crew_id_01, team.crew_id_02, team.crew_id_03, team.crew_id_04};
      const auto& sent = team.sent_crew;

      const auto& missions = deployments::get_mission_map();
      const auto found = missions.find(team.mission_id);
      if (found == missions.end())
      {
        // Sent home without any draw; the caller still answers the failure.
        if (!deployments::update_team(team, home_update(team, crew_ids)))
        {
          // Only a failed update is rolled back. After a successful one the error is returned
          // without a rollback, so the team's return home stands.
          tx.rollback();
        }
        return error_code::ERR_DATABASE;
      }
      const auto& mission = found->second;
      const auto& player = *user.current_player;

      // The references taken here stay valid while further keys are added, because nlohmann::json
      // keeps object members in a std::map whose nodes do not move.
      auto& result = reply["deploy_result"] = nlohmann::json::object();
      auto& bad_statuses = result["bad_status_list"] = nlohmann::json::array();
      auto& motivations = result["motivation_list"] = nlohmann::json::array();
      auto& item_list = result["item_list"] = nlohmann::json::array();

      database::players::inventory_resource_list_t resources;
      database::players::stackable_item_list_t stackables;
      database::players::player_inventory_t inventory{};
      database::players::get_inventory_resource_list(player, resources, 0);
      database::players::get_stackable_item_list(player, stackables, 0);
      database::players::get_player_inventory(player, inventory);

      // Rewards: drawn only for the entries the deployment chose; granted at the end.
      std::vector<game::item_t> won;
      if (team.info_status == 2 || team.info_status == 4)
      {
        const auto& rewards = mission.reward_list;
        // Each reward has one bit in reward_valid, hence the stop at 32 entries.
        for (std::size_t i = 0; i < rewards.size() && i < 32; ++i)
        {
          // The shift binds tighter than the mask: a reward_valid of 5 (binary 101) chooses
          // entries 0 and 2.
          if ((team.params.reward_valid >> i & 1u) != 0 && utils::random::chance(rewards[i].rate))
          {
            won.push_back(rewards[i].item_info);
          }
        }
      }

      // Crew: every member's motivation; a roll for each team member.
      const auto& injuries = crew::injury_statuses();
      const auto& sicknesses = crew::sickness_statuses();
      for (auto& member : crew::get_members(player.player_id))
      {
        // Added before the team test and the roll, so members who stayed at home and members lost
        // below are listed too.
        motivations.push_back({{"motivation", static_cast<std::uint64_t>(member.motivation_history[10])},
                               {"unique_id", member.member_id}});
        // Zero stands for an empty seat, so it must not match an empty place in the sent crew.
        if (member.member_id == 0 || std::find(sent.begin(), sent.end(), member.member_id) == sent.end())
        {
          continue;
        }
        const auto roll = deploy::roll_member(member, team.params.injure_rate, injuries, sicknesses);
        if (!roll)
        {
          continue;
        }
        bad_statuses.push_back({{"bad_status_type", static_cast<std::uint64_t>(roll->id)},
                                {"recovery_time", static_cast<std::uint64_t>(roll->recovery)},
                                {"unique_id", member.member_id}});
        switch (roll->what)
        {
        case deploy::crew_roll_t::kind::injury:
          // roll_member has already changed one slot in the member, so both slots are written and
          // the other keeps its values.
          crew::update_injuries(member, member.life, member.injury_id_1, member.injury_id_2, member.injury_time_1,
                                member.injury_time_2);
          break;
        case deploy::crew_roll_t::kind::sickness:
          crew::update_sicknesses(member, member.life, member.sickness_id_1, member.sickness_id_2,
                                  member.sickness_time_1, member.sickness_time_2);
          break;
        case deploy::crew_roll_t::kind::lost:
          // Does nothing when the member was sent out but has since left the team. Otherwise the
          // seat becomes 0 in the crew that home_update stores.
          std::replace(crew_ids.begin(), crew_ids.end(), member.member_id, std::uint64_t{0});
          deployments::remove_crew_member(player.player_id, member.member_id);
          crew::delete_member(player.player_id, member.member_id);
          break;
        }
      }

      // Supplies, by the mission's own length.
      std::array<deploy::supply_work_t, 5> slots;
      // The array order is the slot number passed to update_team_items below, so it must follow
      // the columns.
      const std::uint64_t stored[5] = {team.item_01, team.item_02, team.item_03, team.item_04, team.item_05};
      for (std::size_t j = 0; j < 5; ++j)
      {
        slots[j] = deploy::supply_work(deployments::supply_item_t::from_column(stored[j]));
      }
      deploy::use_supplies(slots, mission.required_time, mission.survival_penalty, mission.combat_penalty);
      for (std::size_t j = 0; j < 5; ++j)
      {
        auto slot = slots[j].slot;
        // A used-up slot is cleared completely, so no type or index remains with a count of zero
        // in the row or the reply.
        if (slot.param1 == 0)
        {
          slot = {};
        }
        deployments::update_team_items(team, static_cast<std::int32_t>(j), slot.to_column());
        deployments::supply_item_to_json(slot, item_list.emplace_back());
      }

      // Home; a row that no longer holds the loaded status was resolved by someone else.
      if (!deployments::update_team(team, home_update(team, crew_ids)))
      {
        return tx.rollback(error_code::ERR_DATABASE);
      }

      // The targets hold plain pointers to the lists loaded above, so give_rewards works on those
      // same objects and they must outlive the call.
      database::users::item_targets_t targets{};
      targets.resources = &resources;
      targets.stackable_items = &stackables;
      targets.player_inventory = &inventory;
      targets.text_id = reply::present_box_text_id;
      database::users::granted_items_t granted{};
      if (!user.give_rewards(won, targets, reply::present_box_text_id, granted))
      {
        // Not committed: the team stays out with its result, to be settled once the box has room.
        return tx.rollback(error_code::ERR_OVER_CAPACITY);
      }
      // The lists are stored only after give_rewards has succeeded, since they carry what it
      // placed in them.
      database::players::with_column_batch(player.player_id, [&] {
        database::players::set_inventory_resource_list(player, resources);
        database::players::set_stackable_item_list(player, stackables);
        database::players::set_player_inventory(player, inventory);
      });
      reply::reward(result, "reward_info", granted);
      return error_code::NOERR;
    }
  }

  error_code resolve_deploy_result(const database::users::user& user, const deployments::team_t& team,
                                   nlohmann::json& reply)
  {
    return in_transaction([&](command_transaction& tx) { return resolve(user, team, reply, tx); });
  }
}
