#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "database/tables/boosts.hpp"
#include "emulator/handlers.hpp"

// Co-op missions, played by the members of one matching room: the owner starts, ends and confirms the end of the
// mission; every member reports the end of the lobby and its result. Every command needs a selected player.
namespace emulator::kwt
{
  // {"flag", "mission_code"} -> {"score_threshold"}: the owner records the mission and links it to the room
  // (status 1); other members get the same answer without a change.
  QBX_COMMAND(cmd_coop_mission_start)
  // The owner marks the mission ended (status 3), then the end confirmed (status 2).
  QBX_COMMAND(cmd_coop_mission_end)
  QBX_COMMAND(cmd_coop_mission_end_confirm)
  // Stores the member's inventory changes, tutorial tips and character status.
  QBX_COMMAND(cmd_coop_lobby_end)
  // -> "ERR_NOTIMPLEMENTED".
  QBX_COMMAND(cmd_coop_item_use)
  // Accepted without effect.
  QBX_COMMAND(cmd_coop_flag_set)
  QBX_COMMAND(cmd_coop_flag_reset)
  // The member's result of the room's mission: its state, the result row, rewards and event points, once.
  QBX_COMMAND(cmd_coop_mission_result)

  namespace coop
  {
    // A score that reaches no threshold has the rank index of the threshold count plus this. The mission's rank
    // rewards hold one entry more than it has thresholds (the consolation entry, at the threshold count), so
    // with 1 such a result draws no rank reward; 0 would give it the consolation entry.
    inline constexpr std::size_t unreached_rank_offset = 1;
    // With this many thresholds the best rank is answered as top_rank_answer and the others one lower.
    inline constexpr std::size_t extra_top_rank_thresholds = 6;
    inline constexpr std::uint32_t top_rank_answer = 10;

    // The position of the first threshold (best first) that the score reaches (greater or equal); see
    // unreached_rank_offset for a score that reaches none. At most 255.
    std::uint8_t rank_index(std::span<const std::uint32_t> thresholds, std::uint32_t score);
    // The "rank" the client is told for a rank index.
    std::uint32_t answered_rank(std::uint8_t rank_index, std::size_t threshold_count);

    // The energy factor of an active type-1 boost: its hundreds x 0.5 (so 150 gives 0.5, 200 gives 1.0); 1.0
    // without one.
    float energy_factor(const database::boosts::active_boost_t& energy_boost);
    // Personal energy is scaled by the factor x 1.1, rank energy by the factor x 2.2, in single precision and
    // truncated; a count past 32 bits stays at 4294967295.
    std::uint32_t personal_energy(std::uint32_t amount, float factor);
    std::uint32_t rank_energy(std::uint32_t amount, float factor);
  }
}
