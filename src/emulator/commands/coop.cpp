#include "emulator/commands/coop.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "database/tables/challenge_tasks.hpp"
#include "database/tables/coop_missions.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/matching.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/inventory.hpp"
#include "emulator/commands/event_points.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_ui_coop_mission_info.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace coop
  {
    std::uint8_t rank_index(const std::span<const std::uint32_t> thresholds, const std::uint32_t score)
    {
      std::size_t index = 0;
      while (index < thresholds.size() && score < thresholds[index])
      {
        ++index;
      }
      if (index == thresholds.size())
      {
        index += unreached_rank_offset;
      }
      return static_cast<std::uint8_t>(std::min<std::size_t>(index, std::numeric_limits<std::uint8_t>::max()));
    }

    std::uint32_t answered_rank(const std::uint8_t rank_index, const std::size_t threshold_count)
    {
      if (threshold_count != extra_top_rank_thresholds)
      {
        return rank_index;
      }
      return rank_index == 0 ? top_rank_answer : rank_index - 1u;
    }

    float energy_factor(const database::boosts::active_boost_t& energy_boost)
    {
      return energy_boost.active ? static_cast<float>(energy_boost.whole_hundreds()) * 0.5f : 1.0f;
    }

    namespace
    {
      std::uint32_t scale(const std::uint32_t amount, const float multiplier)
      {
        const float value = static_cast<float>(amount) * multiplier;
        constexpr float limit = 4294967296.0f; // 2^32, exact in float
        if (!(value < limit))
        {
          return std::numeric_limits<std::uint32_t>::max();
        }
        return value > 0.0f ? static_cast<std::uint32_t>(value) : 0;
      }
    }

    std::uint32_t personal_energy(const std::uint32_t amount, const float factor)
    {
      return scale(amount, factor * 1.1f);
    }

    std::uint32_t rank_energy(const std::uint32_t amount, const float factor)
    {
      return scale(amount, factor * 2.2f);
    }
  }

  namespace
  {
    namespace players = database::players;
    namespace matching = database::matching;
    namespace coop_missions = database::coop_missions;
    namespace boosts = database::boosts;
    using nlohmann::json;

    // Room status as the owner's commands set it.
    constexpr std::uint32_t status_started = 1;
    constexpr std::uint32_t status_ended = 3;
    constexpr std::uint32_t status_end_confirmed = 2;

    constexpr std::size_t answered_thresholds = 6;

    struct start_request
    {
      std::uint8_t flag = 0;
      std::uint32_t mission_code = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("flag", &start_request::flag), field("mission_code", &start_request::mission_code)};
      }
    };

    struct result_request
    {
      std::uint8_t clear_type = 0;
      std::uint8_t event_flag = 0;
      std::uint32_t mission_id = 0;
      std::uint8_t rank = 0;      // read, not used
      std::uint8_t rescue = 0;
      std::uint8_t rule_type = 0; // read, not used
      std::uint16_t story_sequence_number = 0;
      std::uint32_t personal_score = 0;
      std::uint32_t score = 0;
      std::uint8_t waves = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = result_request;
        return std::tuple{field("clear_type", &r::clear_type),
                          field("event_flag", &r::event_flag),
                          field("mission_id", &r::mission_id),
                          field("rank", &r::rank),
                          field("rescue", &r::rescue),
                          field("rule_type", &r::rule_type),
                          field("story_sequence_number", &r::story_sequence_number),
                          field("personal_score", &r::personal_score),
                          field("score", &r::score),
                          field("waves", &r::waves)};
      }
    };

    const game::coop_mission_info_t* find_mission(const std::uint32_t mission_code)
    {
      const auto& missions = game::parameters::get<game::parameters::kwt_ui_coop_mission_info>().missions;
      const auto it = missions.find(mission_code);
      return it == missions.end() ? nullptr : it->second.get();
    }

    // Element 0 of an array key that the co-op commands apply: null when the key is no array or an empty one.
    json* first_element(json& data, const std::string_view key)
    {
      const auto it = data.find(key);
      if (it == data.end() || !it->is_array() || it->empty())
      {
        return nullptr;
      }
      return &(*it)[0];
    }

    // Element 0 of "tips_open_info" and of "avatar_condition" must be an object (or null, an empty one).
    bool first_elements_readable(json& data)
    {
      for (const auto key : {"tips_open_info", "avatar_condition"})
      {
        const auto* element = first_element(data, key);
        if (element && !element->is_object() && !element->is_null())
        {
          return false;
        }
      }
      return true;
    }

    // The tips of "tips_open_info" element 0 over the start of the record's tips; decoded data longer than the
    // tips area, or a "data" that is no text, leaves them as they are.
    void apply_tips(json& data, players::story_unlock_info_t& story)
    {
      if (auto* element = first_element(data, "tips_open_info"))
      {
        (void)players::tips_open_info_from_json(story.tips_open, *element);
      }
    }

    // The character status of "avatar_condition" element 0, stored with whatever of it reads (the status
    // reader keeps the fields it read before a value that does not fit).
    void store_avatar_condition(json& data, const players::player& player)
    {
      if (auto* element = first_element(data, "avatar_condition"))
      {
        players::mission_info_t info{};
        players::get_mission_info(player, info);
        (void)players::mission_status_from_json(info, *element);
        players::set_mission_info(player, info);
      }
    }

    // The owner-only status change of the end commands.
    json set_status_if_owner(const database::users::user& user, const std::uint32_t status)
    {
      const auto player_id = user.current_player->player_id;
      if (const auto room = matching::get_room_of_player(player_id); room && room->owner_player_id == player_id)
      {
        matching::set_room_status(room->room_id, status);
      }
      return reply::ok();
    }

    // The lists that the rewards go into.
    struct reward_targets
    {
      players::stackable_item_list_t stackables;
      players::nonstackable_item_list_t nonstackables;
      players::inventory_resource_list_t resources;
      players::player_inventory_t player_inventory{};
      players::battle_pack_list_t battle_packs;
      database::users::item_targets_t targets{};

      explicit reward_targets(const players::player& player)
      {
        players::get_stackable_item_list(player, this->stackables, 0);
        players::get_nonstackable_item_list(player, this->nonstackables, 0);
        players::get_inventory_resource_list(player, this->resources, 0);
        players::get_player_inventory(player, this->player_inventory);
        players::get_battle_pack_list(player, this->battle_packs, 0);
        this->targets.stackable_items = &this->stackables;
        this->targets.nonstackable_items = &this->nonstackables;
        this->targets.resources = &this->resources;
        this->targets.player_inventory = &this->player_inventory;
        this->targets.battle_packs = &this->battle_packs;
        // No user inventory: the kinds of item that need it go to the present box.
        this->targets.text_id = reply::present_box_text_id;
      }

      // One UPDATE of the player's row.
      void store(const players::player& player) const
      {
        players::with_column_batch(player.player_id, [&] {
          players::set_inventory_resource_list(player, this->resources);
          players::set_stackable_item_list(player, this->stackables);
          players::set_nonstackable_item_list(player, this->nonstackables);
          players::set_player_inventory(player, this->player_inventory);
          players::set_battle_pack_list(player, this->battle_packs);
        });
      }
    };

    // What the member's client reports of its own state with the result; NOERR, or the error that answers it.
    error_code store_client_state(json& data, const database::users::user& user, const result_request& r)
    {
      const auto& player = *user.current_player;
      // The player's columns go out together, before the challenge tasks' statement or at the end.
      return players::with_column_batch(player.player_id, [&] {
        if (const auto saved = save_inventory(data, user); saved != error_code::NOERR)
        {
          return saved;
        }

        if (const auto it = data.find("gimmick_timer_info"); it != data.end() && it->is_object())
        {
          // The gimmick info as loaded with the user for this request; a timer that does not fit keeps its value.
          auto info = player.gimmick_info;
          (void)players::gimmick_timers_from_json(info.timers, *it);
          players::set_gimmick_info(player, info);
        }

        players::story_unlock_info_t story{};
        players::get_story_unlock_info(player, story);
        story.story_sequence_number = std::max<std::uint32_t>(story.story_sequence_number, r.story_sequence_number);
        apply_tips(data, story);
        players::set_story_unlock_info(player, story);

        store_avatar_condition(data, player);

        const auto play = data.find("play_record_save_coop");
        const auto additional = data.find("play_record_additional_130_coop");
        if (play != data.end() && additional != data.end() && play->is_array() && additional->is_array())
        {
          players::player_play_record_t record{};
          players::get_player_play_record(player, record);
          if (players::player_play_record_from_coop_json(record, *play, *additional))
          {
            players::set_player_play_record(player, record);
          }
        }

        if (const auto it = data.find("order_progress_list"); it != data.end())
        {
          database::challenge_tasks::update_progress(player.player_id, *it);
        }
        return error_code::NOERR;
      });
    }

    json empty_granted(const std::uint8_t kub_boost_flag)
    {
      database::users::granted_items_t granted;
      granted.kub_boost_flag = kub_boost_flag;
      json out = json::object();
      granted.to_json(out, false);
      return out;
    }

    // The rewards into the player's lists, what does not fit into the present box; "personal_reward" and
    // "reward" of the reply. False when the box cannot take that part whole: nothing is stored then, and the
    // caller's transaction, not committed, takes back what the grants wrote.
    bool grant_rewards(json& reply, const database::users::user& user,
                       std::vector<coop_missions::drawn_reward_t>& personal,
                       std::vector<coop_missions::drawn_reward_t>& ranked, const std::size_t threshold_count,
                       const boosts::active_boost_t& energy_boost)
    {
      const auto expire = utils::time::timestamp_after_days(database::present_box::reward_expiry_days);
      const auto factor = coop::energy_factor(energy_boost);
      const std::uint8_t boosted = energy_boost.active ? 1 : 0;
      const auto& player = *user.current_player;

      reward_targets lists(player);
      std::vector<game::item_t> overflow;
      const auto give = [&](game::item_t& item, database::users::granted_items_t& granted) {
        if (!user.give_item(item, lists.targets, &granted))
        {
          granted.present_list.push_back(item);
          overflow.push_back(item);
        }
      };

      database::users::granted_items_t personal_list;
      personal_list.kub_boost_flag = boosted;
      personal_list.text_id = reply::present_box_text_id;
      personal_list.expire_date = expire;
      for (auto& [rank, item] : personal)
      {
        if (item.category == game::item_category_energy && energy_boost.duration != 0)
        {
          item.num = coop::personal_energy(item.num, factor);
        }
        give(item, personal_list);
      }

      std::vector<database::users::granted_items_t> rank_lists(threshold_count);
      for (auto& [rank, item] : ranked)
      {
        // Ranks past the thresholds are dropped.
        if (rank >= threshold_count)
        {
          continue;
        }
        auto& list = rank_lists[rank];
        list.expire_date = expire;
        list.kub_boost_flag = static_cast<std::uint8_t>(rank * 4 + 2 + boosted);
        list.text_id = reply::present_box_text_id;
        if (item.category == game::item_category_energy && energy_boost.active)
        {
          item.num = coop::rank_energy(item.num, factor);
        }
        give(item, list);
      }

      if (!database::present_box::add_items(user.user_id, database::present_box::is_expire, expire, overflow,
                                            reply::present_box_text_id))
      {
        return false;
      }
      reply::reward(reply, "personal_reward", personal_list);
      const auto box_size = database::present_box::count_entries(user.user_id);
      auto& rewards = reply["reward"];
      for (auto& list : rank_lists)
      {
        if (list.text_id != 0)
        {
          list.present_box_num = box_size;
          json summary = json::object();
          list.to_json(summary, false);
          rewards.push_back(std::move(summary));
        }
      }
      lists.store(player);
      return true;
    }
  }

  json cmd_coop_mission_start::execute(json& data, const std::optional<database::users::user>& user)
  {
    start_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* mission = find_mission(r.mission_code);
    if (!mission)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto player_id = user->current_player->player_id;
    const auto room = matching::get_room_of_player(player_id);
    if (!room)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }
    if (room->owner_player_id == player_id)
    {
      in_transaction([&] {
        const auto id = coop_missions::add_mission(player_id, mission->missionId, r.flag);
        // The room's row first: a join of the room, which holds it while it checks and inserts, is then either
        // among the members recorded or after them.
        matching::set_coop_mission_id(room->room_id, id);
        coop_missions::add_room_members(id, room->room_id);
        matching::set_room_status(room->room_id, status_started);
      });
    }

    json thresholds = json::array();
    const auto& values = mission->rankThreashold;
    for (std::size_t rank = 0; rank < answered_thresholds; ++rank)
    {
      const bool has = rank < values.size();
      thresholds.push_back({{"lottery", has ? 1 : 0}, {"rank", rank}, {"threshold", has ? values[rank] : 0u}});
    }
    return {{"score_threshold", {{"mission_id", r.mission_code}, {"score_threshold", std::move(thresholds)}}}};
  }

  json cmd_coop_mission_end::execute(json&, const std::optional<database::users::user>& user)
  {
    return set_status_if_owner(*user, status_ended);
  }

  json cmd_coop_mission_end_confirm::execute(json&, const std::optional<database::users::user>& user)
  {
    return set_status_if_owner(*user, status_end_confirmed);
  }

  json cmd_coop_lobby_end::execute(json& data, const std::optional<database::users::user>& user)
  {
    if (!first_elements_readable(data))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& player = *user->current_player;
    return in_transaction([&](command_transaction& tx) {
      // The player's columns, the inventory save's among them, go out as one UPDATE.
      return players::with_column_batch(player.player_id, [&] {
        // The inventory-save keys, as the inventory save stores them; its error answers the request.
        if (const auto saved = save_inventory(data, *user); saved != error_code::NOERR)
        {
          return tx.rollback(reply::error(saved));
        }
        if (first_element(data, "tips_open_info"))
        {
          players::story_unlock_info_t story{};
          players::get_story_unlock_info(player, story);
          apply_tips(data, story);
          players::set_story_unlock_info(player, story);
        }
        store_avatar_condition(data, player);
        return reply::ok();
      });
    });
  }

  json cmd_coop_item_use::execute(json&, const std::optional<database::users::user>&)
  {
    return {{"result", "ERR_NOTIMPLEMENTED"}};
  }

  json cmd_coop_flag_set::execute(json&, const std::optional<database::users::user>&)
  {
    return reply::ok();
  }

  json cmd_coop_flag_reset::execute(json&, const std::optional<database::users::user>&)
  {
    return reply::ok();
  }

  json cmd_coop_mission_result::execute(json& data, const std::optional<database::users::user>& user)
  {
    result_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* mission = find_mission(r.mission_id);
    if (!mission)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (!first_elements_readable(data))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    // A result counts only from a member of the room that runs this mission, who was in the room at its start.
    const auto& player = *user->current_player;
    const auto room = matching::get_room_of_player(player.player_id);
    const auto started = room && room->f_coop_mission_id != 0
                           ? coop_missions::get_mission_of_member(room->f_coop_mission_id, player.player_id)
                           : std::nullopt;
    if (!started || started->mission_code != mission->missionId)
    {
      return reply::error(error_code::ERR_NOT_IN_ROOM);
    }

    return in_transaction([&](command_transaction& tx) -> json {
      const auto active = boosts::get_active_boosts(user->user_id);
      const auto& energy_boost = active[boosts::boost_kind_1];
      const auto& point_boost = active[boosts::boost_kind_2];
      const auto& thresholds = mission->rankThreashold;
      const auto rank_index = coop::rank_index(thresholds, r.score);

      json reply = {{"boost_flag", energy_boost.active || point_boost.active ? 1 : 0},
                    {"limit_result", {{"limit_result", json::array()}, {"mission_code", r.mission_id}}},
                    {"personal_reward", nullptr},
                    {"rank", coop::answered_rank(rank_index, thresholds.size())},
                    {"reward", json::array()},
                    {"reward_event_point", 0}};

      // A cleared mission (clear_type not 0) needs the least personal score to count; the client's state counts
      // all the same, unless the player reported this mission already. A repeat stores nothing.
      if (r.clear_type != 0 && r.personal_score < coop_missions::get_reward_settings().min_personal_score)
      {
        if (coop_missions::has_result(player.player_id, started->coop_mission_id))
        {
          return tx.rollback(reply::error(error_code::ERR_ALREADY_COMPLETED));
        }
        if (const auto stored = store_client_state(data, *user, r); stored != error_code::NOERR)
        {
          return tx.rollback(reply::error(stored));
        }
        return reply;
      }

      coop_missions::best_result_t result;
      result.clear_rank = rank_index;
      result.iris_score = r.score;
      result.mission_code = mission->missionId;
      result.personal_score = r.personal_score;
      result.rescue = r.rescue;
      result.waves = r.waves;
      const std::uint8_t mission_type = 1 + (r.event_flag & 1);
      if (!coop_missions::add_result(player.player_id, mission_type, result, started->coop_mission_id))
      {
        return tx.rollback(reply::error(error_code::ERR_ALREADY_COMPLETED));
      }
      if (const auto stored = store_client_state(data, *user, r); stored != error_code::NOERR)
      {
        return tx.rollback(reply::error(stored));
      }

      auto personal = coop_missions::draw_personal_rewards(mission->enemyLevel, r.personal_score);
      std::uint32_t drawn_points = 0;
      auto ranked = coop_missions::draw_rank_rewards(*mission, rank_index, drawn_points);
      reply["reward_event_point"] = grant_mission_event_points(*user, mission->missionId, drawn_points, point_boost);

      // Both kinds of reward are needed for either to be granted.
      if (personal.empty() || ranked.empty())
      {
        reply["personal_reward"] = empty_granted(energy_boost.active ? 1 : 0);
        return reply;
      }
      // A box that cannot take the rewards keeps the result unreported (no row, no points), to be reported again.
      if (!grant_rewards(reply, *user, personal, ranked, thresholds.size(), energy_boost))
      {
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      return reply;
    });
  }
}
