#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/handlers.hpp"
#include "game/item.hpp"

// The running event and its rewards: the event information, the client's event log, the event shop (not
// offered), catalog purchases with event points, border and ranking rewards, and the daily gift.
namespace emulator::kwt
{
  // -> {"event_list": [the running event with the user's points, ranks and purchases], "season_flag"}.
  QBX_COMMAND(cmd_event_get_info)
  // {"data", "mission_id", "result_type", "size", "version"}: read and dropped.
  QBX_COMMAND(cmd_event_log_send)
  // The event shop is not offered: "ERR_NOTIMPLEMENTED" ({"id"} must be a number for the exchange).
  QBX_COMMAND(cmd_event_shop_exchange)
  QBX_COMMAND(cmd_event_shop_get_list)
  QBX_COMMAND(cmd_event_shop_get_point)
  // {"catalog_id"} -> {"remaining_point", "present_id"}: buys one catalog reward of the running event.
  QBX_COMMAND(cmd_event_catalog_reward_purchase)
  // {"type"}: 0 the reached border rewards and the ranking rewards of earlier events, 1 the ranking rewards
  // only -> {"reward_info"}.
  QBX_COMMAND(cmd_event_reward_receive)


  // Once per interval a gift of random items from the pools of daily_reward_settings.json.
  class cmd_get_daily_reward final : public command_handler
  {
  public:
    struct pool_t
    {
      struct reward_t
      {
        std::uint8_t category = 0;
        std::vector<std::uint32_t> codes;
        std::vector<std::uint32_t> nums;
      };

      std::string name;
      std::vector<reward_t> rewards;

      game::item_t draw() const;
    };

    struct settings_t
    {
      std::uint64_t reward_min = 0;
      std::uint64_t reward_max = 0;
      std::uint64_t reward_interval = 0; // seconds
      std::vector<pool_t> pools;
      std::vector<std::string> rewards;
    };

    // Reads and checks the settings (resource 214). Throws "[daily reward] failed to parse settings json" (also
    // for a pool, or a pool entry without codes or counts, that a slot could draw from), "[daily reward] invalid
    // reward_min" or "[daily reward] invalid reward type {}".
    cmd_get_daily_reward();

    // -> {"next_date", "is_reward", "reward_info"}.
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

    const settings_t& settings() const { return settings_; }
    // The items of one gift: reward_min to reward_max slots, a repeated code drawn again up to 7 times.
    std::vector<game::item_t> draw_gift() const;

  private:
    settings_t settings_;
    std::vector<const pool_t*> slot_pools_;
  };
}
