#include "emulator/commands/challenge.hpp"

#include <algorithm>

#include "database/tables/challenge_tasks.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "utils/clock.hpp"
#include "utils/config.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace tasks = database::challenge_tasks;
    namespace players = database::players;
    using database::users::user;

    constexpr std::uint64_t reward_text_id = 0xac914f85;

    std::uint64_t player_id_of(const std::optional<user>& account)
    {
      return account->current_player->player_id;
    }

    // The offered task of that id, looked up in a held copy of the tasks; what `take` copies out of it, or
    // nullopt when the task is not offered now.
    template <typename Take>
    auto find_task(tasks::current_tasks& copy, const std::uint32_t id, Take&& take)
    {
      return copy.use([&](const std::vector<tasks::task_t>& offered) {
        const auto it =
          std::find_if(offered.begin(), offered.end(), [&](const tasks::task_t& t) { return t.id == id; });
        return it == offered.end() ? std::nullopt : std::optional(take(*it));
      });
    }
  }

  nlohmann::json cmd_challenge_task_get_list::execute(nlohmann::json&, const std::optional<user>& account)
  {
    nlohmann::json reply = nlohmann::json::object();
    reply["next_date"] = tasks::day_start(config::get().vars.reference_time,
                                          utils::time::days_since_reference_time() + 1);
    tasks::get_task_list(player_id_of(account), reply["expired_list"], reply["task_list"]);
    return reply;
  }

  nlohmann::json cmd_challenge_task_decide::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    const auto id = request::number<std::uint32_t>(data, "id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    static tasks::current_tasks copy;
    const auto expire_date = find_task(copy, *id, [](const tasks::task_t& t) { return t.expire_date; });
    // An order lives until its task's expiry, which must still lie ahead.
    const auto expiry = utils::clock::system_time(std::chrono::seconds(expire_date.value_or(0)));
    if (!expire_date || expiry <= utils::clock::now())
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto player_id = player_id_of(account);
    if (tasks::find_order(player_id, *id))
    {
      return reply::error(error_code::ERR_ALREADY_EXISTS);
    }
    if (tasks::insert_order(player_id, *id, expiry) == 0)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    return reply::ok();
  }

  nlohmann::json cmd_challenge_task_progress::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    if (const auto it = data.find("order_progress_list"); it != data.end())
    {
      tasks::update_progress(player_id_of(account), *it);
    }
    return reply::ok();
  }

  nlohmann::json cmd_challenge_task_complete::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    const auto id = request::number<std::uint32_t>(data, "id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // No rewards when the task is no longer offered (the settings changed since the order was taken).
    static tasks::current_tasks copy;
    auto rewards = find_task(copy, *id, [](const tasks::task_t& t) { return t.reward_list; })
                     .value_or(std::vector<game::item_t>{});

    const auto& player = *account->current_player;
    return in_transaction([&](command_transaction& tx) {
      const auto order = tasks::find_order(player.player_id, *id);
      if (!order)
      {
        return tx.rollback(reply::error(error_code::ERR_NOT_FOUND));
      }
      // The claim: only the request that completes the order grants its rewards.
      if (!tasks::complete_order(order->task_order_id))
      {
        return tx.rollback(reply::error(error_code::ERR_DATABASE));
      }

      // Battle packs go into the player's list; whatever else the task gives waits in the present box.
      players::battle_pack_list_t battle_packs;
      players::get_battle_pack_list(player, battle_packs, 0);
      database::users::item_targets_t targets;
      targets.battle_packs = &battle_packs;
      targets.text_id = reward_text_id;
      database::users::granted_items_t granted;
      if (!account->give_rewards(rewards, targets, reward_text_id, granted))
      {
        // The order stays open, to be completed once the box has room.
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      if (!granted.battle_pack_list.empty())
      {
        players::set_battle_pack_list(player, battle_packs);
      }

      // This reply reports no box size.
      granted.present_box_num = 0;
      nlohmann::json reply;
      reply::reward(reply, "reward_info", granted);
      return reply;
    });
  }

  nlohmann::json cmd_challenge_task_cancel::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    const auto id = request::number<std::uint32_t>(data, "id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto order = tasks::find_order(player_id_of(account), *id);
    if (!order)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // A completed order stays: it has been rewarded.
    if (order->is_complete || !tasks::delete_order(order->task_order_id))
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    return reply::ok();
  }
}
