#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables/crew_members.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/users.hpp"
#include "emulator/errors.hpp"

// Settling a deployed team: its rewards, its crew's injuries, sicknesses and losses, and the supplies it used.
namespace emulator::kwt
{
  // Resolves a team that its caller loaded with status 2, 3 or 4 and puts "deploy_result" into the reply: the
  // reward draws (status 2 and 4 only), the crew rolls, the supply use, the team back at home, the rewards in the
  // player's lists and the rest in the present box. Every write is one transaction: ERR_DATABASE (the team as it
  // was, nothing granted) when the team row no longer holds the loaded status, so a team is resolved once, and
  // ERR_OVER_CAPACITY (likewise) when the present box cannot take what the lists do not. A team whose mission is
  // not in the mission list is only sent home, and the answer is ERR_DATABASE. NOERR when it was resolved.
  error_code resolve_deploy_result(const database::users::user& user, const database::deployments::team_t& team,
                                   nlohmann::json& reply);

  namespace deploy
  {
    // What a supply slot gives in the two passes of the supply use, from the item catalogue.
    struct supply_work_t
    {
      database::deployments::supply_item_t slot{};
      std::uint32_t sup_combat = 0;
      std::uint32_t sup_survival = 0;
      std::uint32_t life = 0; // type 2: the production's life (low 16 bits)
    };

    // The catalogue values of a slot; zeros for an index past the lists, an empty entry or a type above 2.
    supply_work_t supply_work(database::deployments::supply_item_t slot);

    // Uses up the supplies for a mission: the survival pass, then the combat pass, each with its own cursor and
    // at most 99 steps. The needs are penalty x (required_time / 2400) in single precision, truncated.
    void use_supplies(std::array<supply_work_t, 5>& slots, std::uint32_t required_time,
                      std::uint32_t survival_penalty, std::uint32_t combat_penalty);

    // A member's roll for a bad status; nothing when the injure chance failed.
    struct crew_roll_t
    {
      enum class kind
      {
        injury,
        sickness,
        lost,
      } what = kind::injury;
      std::uint32_t id = 0; // the bad-status id given; 99 for a lost member
      std::uint32_t recovery = 0;
    };
    constexpr std::uint32_t lost_member = 99;

    // Draws, in this order: the injure chance, the recovery time (1000 to 5000), the kind, the bad status. Sets
    // the chosen free slot of the member.
    std::optional<crew_roll_t> roll_member(database::crew_members::member_t& member, std::uint32_t injure_rate,
                                           const std::vector<database::crew_members::bad_status_t>& injuries,
                                           const std::vector<database::crew_members::bad_status_t>& sicknesses);
  }
}
