/*
 * Collects the progress of the current player and its account and writes it as one JSON text
 * straight into the reply. cmd_mission_progress_load::write fills a progress_state from the
 * database tables, then write_source lays the state and the session's row out as raw bytes in
 * reply.source. If reuse_if_unchanged accepts those bytes, the work ends there; otherwise
 * write_reply produces the text. The two functions belong together: a record or field newly shown
 * by write_reply needs its bytes in write_source too, or a change in it could go unnoticed.
 */
#include <cstring>
#include <memory>

#include "database/tables/boosts.hpp"
#include "database/tables/challenge_tasks.hpp"
#include "database/tables/coop_missions.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/events.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/mission.hpp"
#include "emulator/emulator.hpp"
#include "utils/json_writer.hpp"
#include "utils/object_list_writer.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;

    // A full crew: the quests that recruit crew are shown as done.
    constexpr std::uint64_t crew_capacity = 30;

    // Everything the reply is written from beside the session's rows; read for every request.
    struct progress_state
    {
      players::progress_records records;
      database::users::user_inventory_t user_inventory{};
      // Sum of the play records of the account's players. It is built up by addition, so it has to
      // start at zero.
      players::player_play_record_t user_total{};
      database::boosts::active_boosts_t boosts{};
      std::vector<std::uint32_t> bp_missions;
      // Empty when the player has no current defense mission; the reply then shows zeros in its
      // place.
      std::optional<database::defense_missions::mission_t> defense_mission;
      std::vector<database::defense_missions::mission_record_t> defense_records;
      bool crew_full = false;
      // The best co-op results: of the embedded missions (type 1) and of the event missions (type 2).
      std::vector<database::coop_missions::best_result_t> coop_results[2];
      // The challenge task lists as JSON text: small, and written by their own tree form.
      std::string order_expired_list;
      std::string order_task_list;
    };

    // The element count goes ahead of the elements so that neighbouring lists cannot run together:
    // {1},{2,3} and {1,2},{3} would otherwise give the same bytes. Elements are copied as they lie
    // in memory, so the container must be contiguous and its element type must hold its values
    // itself, not pointers to them. A std::string works too, as a list of characters.
    template <typename Vector>
    void append_items(std::string& out, const Vector& items)
    {
      append_bytes(out, std::uint64_t{items.size()});
      out.append(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(typename Vector::value_type));
    }

    // The bytes of everything the reply shows, as read: equal bytes give an equal reply.
    void write_source(std::string& source, const database::users::user& user, const progress_state& state)
    {
      const auto& row = *user.current_player;
      const auto& r = state.records;
      // The order of these calls need not follow the reply; it only has to be the same on each
      // run, since the result is compared as a block of bytes.
      append_bytes(source, user.user_flag);
      append_bytes(source, user.loadout_count);
      append_bytes(source, user.additional_storage_01);
      append_bytes(source, user.additional_storage_02);
      append_bytes(source, row.nameplate);
      append_bytes(source, row.gimmick_info);
      append_bytes(source, row.defense_mission_info);
      append_bytes(source, row.communication_gesture_info);
      append_bytes(source, row.mission_record_list);
      append_bytes(source, row.quest_record_list);
      append_bytes(source, row.replay_info_list);
      // This record also carries the replay part that the reply shows under "replay_mission_info",
      // so that key needs no entry of its own.
      append_bytes(source, r.mission_info);
      append_bytes(source, r.story_unlock_info);
      append_bytes(source, r.map_unlock_list_afghan);
      append_bytes(source, r.map_unlock_list_africa);
      append_bytes(source, r.gimmick_data);
      append_bytes(source, r.player_inventory);
      append_bytes(source, r.loadout_list);
      append_bytes(source, r.play_record);
      append_items(source, r.nonstackable_list);
      append_items(source, r.battle_pack_list);
      append_items(source, r.resource_list);
      append_items(source, r.stackable_list);
      append_bytes(source, state.user_inventory);
      append_bytes(source, state.user_total);
      // The fields go in one by one, which keeps any padding between them out of the comparison.
      // Inactive boosts are included although the reply leaves them out; a change in one costs a
      // rewrite at most.
      for (const auto& boost : state.boosts)
      {
        append_bytes(source, boost.active);
        append_bytes(source, boost.boost_type);
        append_bytes(source, boost.duration);
        append_bytes(source, boost.mag1);
        append_bytes(source, boost.mag2);
        append_bytes(source, boost.expire_date);
      }
      append_items(source, state.bp_missions);
      // Whether a mission exists is recorded before its fields, so that the bytes of a missing
      // mission cannot be confused with those of the defense records that follow.
      append_bytes(source, state.defense_mission.has_value());
      if (const auto& m = state.defense_mission)
      {
        append_bytes(source, m->mission_code);
        append_bytes(source, m->current_wave);
        append_bytes(source, m->start_date);
        append_bytes(source, m->next_wave_date);
        append_bytes(source, m->total_score);
      }
      append_bytes(source, std::uint64_t{state.defense_records.size()});
      // The count marks where the records end. As with the boosts, records that the reply filters
      // out are included.
      for (const auto& record : state.defense_records)
      {
        append_bytes(source, record.clear_rank);
        append_bytes(source, record.waves);
        append_bytes(source, record.cleared);
        append_bytes(source, record.iris_score);
        append_bytes(source, record.mission_code);
      }
      // Only the result of the comparison is recorded, not the number of members: a crew growing
      // from 12 to 13 does not by itself call for a new text.
      append_bytes(source, state.crew_full);
      for (const auto& results : state.coop_results)
      {
        // Each of the two lists has its own count, so a result that moves from one type to the
        // other changes the bytes even if its fields are the same.
        append_bytes(source, std::uint64_t{results.size()});
        for (const auto& result : results)
        {
          append_bytes(source, result.clear_rank);
          append_bytes(source, result.iris_score);
          append_bytes(source, result.mission_code);
          append_bytes(source, result.personal_score);
          append_bytes(source, result.rescue);
          append_bytes(source, result.waves);
        }
      }
      // Both texts enter with their length first, so the end of one cannot pass for the start of
      // the next.
      append_items(source, state.order_expired_list);
      append_items(source, state.order_task_list);
    }

    // Keeps a key in the reply with [] as its value, for lists that this command has no data for.
    void write_empty_array(utils::json::writer& out, const std::string_view key)
    {
      out.key(key);
      out.begin_array();
      out.end_array();
    }

    void write_coop_results(utils::json::writer& out, const std::string_view key,
                            const std::vector<database::coop_missions::best_result_t>& results)
    {
      utils::json::write_object_list(out, key, results, [&](const database::coop_missions::best_result_t& result) {
        out.member("clear_rank", result.clear_rank);
        out.member("iris_score", result.iris_score);
        out.member("mission_code", result.mission_code);
        out.member("personal_score", result.personal_score);
        out.member("rescue", result.rescue);
        out.member("waves", result.waves);
      });
    }

    // The pointer carries no length, so N must not exceed the number of values behind it. It is a
    // template argument because int_array takes the count at compile time.
    template <std::size_t N>
    void write_u32_array(utils::json::writer& out, const std::string_view key, const std::uint32_t* values)
    {
      out.key(key);
      out.int_array<std::uint32_t, N>(values);
    }

    // The text is written in one pass, so each key must be followed by its value, and each begin
    // by its end. The keys stand in ascending byte order, the order in which a default
    // nlohmann::json object prints its members. Nothing here sorts them, so a new key has to be
    // put in its place by hand to keep that order.
    void write_reply(utils::json::writer& out, const database::users::user& user, const progress_state& state,
                     const std::string_view msgid)
    {
      const auto& row = *user.current_player;
      const auto& r = state.records;

      out.begin_object();
      out.key("additional_storage_info");
      out.begin_object();
      out.key("count");
      out.begin_array();
      out.value(user.additional_storage_01);
      out.value(user.additional_storage_02);
      out.end_array();
      out.end_object();
      out.key("battle_pack_list");
      players::write_items(out, r.battle_pack_list);
      out.key("bgm_my_list");
      database::users::write_bgm_my_list(out, state.user_inventory);
      // Boosts that are not active are left out of the list altogether, not written with a flag.
      const auto active = [](const auto& boost) { return boost.active; };
      utils::json::write_object_list_if(out, "boost_list", state.boosts, active, [&](const auto& boost) {
        out.member("expire_date", boost.expire_date);
        out.member("mag1", boost.mag1);
        out.member("mag2", boost.mag2);
        out.member("time", boost.duration);
        out.member("type", boost.boost_type);
      });
      out.key("bp_mission_list");
      out.begin_array();
      for (const auto code : state.bp_missions)
      {
        out.value(code);
      }
      out.end_array();
      write_empty_array(out, "cage_list");
      out.key("communication_gesture_slot");
      players::write_communication_gesture_info(out, row.communication_gesture_info);
      write_coop_results(out, "coop_embedded_mission_record_info_list", state.coop_results[0]);
      write_coop_results(out, "coop_event_mission_record_info_list", state.coop_results[1]);
      write_empty_array(out, "coop_reward_limit_list");
      write_empty_array(out, "craft_board");
      out.key("current_mission_info");
      players::write_mission_info(out, r.mission_info);

      // This one record feeds two objects: four of its fields go into "defense_mission_parameter",
      // while mining_machine_life goes into "defense_mission_status" further down.
      const auto& defense = row.defense_mission_info;
      out.key("defense_mission_parameter");
      out.begin_object();
      out.member("attack_time", defense.attack_time);
      out.member("flag", defense.flag);
      out.member("threat", defense.threat);
      out.member("threat_threshold", defense.threat_threshold);
      out.end_object();
      // Only cleared defense missions are listed; the others stay in the state but are not shown.
      const auto cleared = [](const auto& record) { return record.cleared; };
      utils::json::write_object_list_if(out, "defense_mission_record_info_list", state.defense_records, cleared,
                                        [&](const auto& record) {
                                          out.member("clear_rank", record.clear_rank);
                                          // The cast makes the flag a number in the JSON instead
                                          // of true or false.
                                          out.member("cleared", static_cast<std::uint8_t>(record.cleared));
                                          out.member("iris_score", record.iris_score);
                                          out.member("mission_code", record.mission_code);
                                          out.member("waves", record.waves);
                                        });
      out.key("defense_mission_status");
      out.begin_object();
      out.member("disconnect_flag", 0);
      out.member("mining_machine_life", defense.mining_machine_life);
      // Both branches write the same five keys, so the object has the same shape with and without
      // a current mission. The two members above do not depend on the mission.
      if (const auto& m = state.defense_mission)
      {
        out.member("mission_code", m->mission_code);
        out.member("mission_start_date", m->start_date);
        out.member("next_wave_start_date", m->next_wave_date);
        out.member("total_score", m->total_score);
        out.member("wave", m->current_wave);
      }
      else
      {
        out.member("mission_code", 0);
        out.member("mission_start_date", 0);
        out.member("next_wave_start_date", 0);
        out.member("total_score", 0);
        out.member("wave", 0);
      }
      out.end_object();
      write_empty_array(out, "defense_reward_limit_list");

      out.key("gimmick_save_info_afghan");
      // The save data comes from the records read for this request, its tail from the session's
      // row. Index 0 is the afghan map and 1 the africa map in both arrays, and the last argument
      // repeats that index.
      players::write_gimmick_save_info(out, r.gimmick_data[0], row.gimmick_info.tails[0], 0);
      out.key("gimmick_save_info_africa");
      players::write_gimmick_save_info(out, r.gimmick_data[1], row.gimmick_info.tails[1], 1);
      out.key("gimmick_timer_info");
      players::write_gimmick_timers(out, row.gimmick_info.timers);
      out.key("inventory_player_info");
      // Only the low 16 bits of the nameplate are passed on: 0x00020005 is shown as 5.
      players::write_player_inventory(out, r.player_inventory, row.nameplate & 0xFFFF);
      out.key("inventory_user_info");
      database::users::write_user_inventory(out, state.user_inventory);
      out.key("load_out_list");
      out.begin_array();
      // The user's count is capped at the number of loadouts a player record holds, so k stays
      // inside the array. A count of 3 writes loadouts 0, 1 and 2.
      const auto loadouts = std::min<std::uint32_t>(user.loadout_count, players::loadout_count);
      for (std::uint32_t k = 0; k < loadouts; ++k)
      {
        players::write_loadout(out, r.loadout_list.loadouts[k], k);
      }
      out.end_array();
      out.key("mission_record_info_list");
      players::write_mission_record_list(out, row.mission_record_list);
      out.member("msgid", msgid);
      out.key("nonstackable_list");
      players::write_items(out, r.nonstackable_list);
      out.key("order_expired_list");
      // The text is inserted as it stands, without quoting or escaping, so it must already be a
      // complete JSON value. The dump calls in cmd_mission_progress_load::write see to that.
      out.raw(state.order_expired_list);
      out.key("order_task_list");
      out.raw(state.order_task_list);

      // A play record is one flat array: the first player_count values go under the plain key, the
      // additional_count values after them under the "additional_130" key. The player's record and
      // the account total are split in the same way.
      constexpr auto player_count = players::play_record_player_count;
      constexpr auto additional_count = players::play_record_additional_count;
      write_u32_array<player_count>(out, "play_record_player", r.play_record.values);
      write_u32_array<additional_count>(out, "play_record_player_additional_130", r.play_record.values + player_count);
      write_u32_array<player_count>(out, "play_record_user_total", state.user_total.values);
      write_u32_array<additional_count>(out, "play_record_user_total_additional_130",
                                        state.user_total.values + player_count);

      out.key("quest_record_info_list");
      players::write_quest_record_list(out, row.quest_record_list, state.crew_full);
      write_empty_array(out, "recipe_list");
      write_empty_array(out, "recommend_bp_mission_list");
      out.key("replay_info_list");
      players::write_replay_info_list(out, row.replay_info_list);
      out.key("replay_mission_info");
      players::write_replay_mission_info(out, r.mission_info.replay);
      out.key("resource_list");
      players::write_items(out, r.resource_list);
      // This command has no path that refuses a request, so the result is a constant.
      out.member("result", "NOERR");
      out.key("stackable_list");
      players::write_items(out, r.stackable_list);
      out.key("story_unlock_info");
      players::write_story_unlock_info(out, r.story_unlock_info, &r.map_unlock_list_afghan,
                                       &r.map_unlock_list_africa);

      out.key("tips_open_info");
      out.begin_object();
      out.key("data");
      // With the setting on, every bit of a local buffer is set, so all tips show as opened. The
      // buffer has the size of the stored field, which keeps the base64 text the same length. The
      // stored bits are not touched, so the player's own state shows again once the setting is
      // off.
      if (emulator::disable_tutorial_tips)
      {
        std::uint8_t opened[sizeof(r.story_unlock_info.tips_open)];
        std::memset(opened, 0xFF, sizeof(opened));
        out.base64(opened, sizeof(opened));
      }
      else
      {
        out.base64(r.story_unlock_info.tips_open, sizeof(r.story_unlock_info.tips_open));
      }
      out.end_object();
      out.member("user_flag", user.user_flag);
      out.end_object();
    }
  }

  void cmd_mission_progress_load::write(nlohmann::json&, const std::optional<database::users::user>& user,
                                        const std::string_view msgid, command_reply& reply)
  {
    const auto& row = *user->current_player;
    // The state holds complete records by value, so it is kept on the heap instead of the stack.
    auto state = std::make_unique<progress_state>();
    players::get_progress_records(row, state->records);
    database::users::get_inventory(user->user_id, state->user_inventory);
    for (const auto& record : players::get_play_records_by_user(user->user_id))
    {
      // The values are added position by position: two players with 4 and 6 at index 0 give a
      // total of 10 there.
      for (std::size_t i = 0; i < std::size(record.values); ++i)
      {
        state->user_total.values[i] += record.values[i]; // 32-bit wrap-around, as the client adds them
      }
    }
    state->boosts = database::boosts::get_active_boosts(user->user_id);
    // Without a current event, or with one that has no parameters, the list stays empty and the
    // reply shows [].
    if (const auto event = database::events::get_current_event(); event && event->params)
    {
      state->bp_missions = event->params->bp_mission_list;
    }
    state->defense_mission = database::defense_missions::get_current_mission(row.player_id);
    state->defense_records = database::defense_missions::get_mission_records(row.player_id);
    // 29 members are not a full crew; 30 or more are.
    state->crew_full = database::crew_members::count_members(row.player_id) >= crew_capacity;
    state->coop_results[0] = database::coop_missions::get_best_results(row.player_id, 1);
    state->coop_results[1] = database::coop_missions::get_best_results(row.player_id, 2);
    nlohmann::json expired_list;
    nlohmann::json task_list;
    // The task lists are turned into text before write_source runs, because that text is part of
    // the bytes it compares.
    database::challenge_tasks::get_task_list(row.player_id, expired_list, task_list);
    // The indent of -1 gives compact text on one line. With the replace handler, bytes that are
    // not valid UTF-8 become the replacement character; the default handler would throw and the
    // whole load would fail.
    state->order_expired_list = expired_list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    state->order_task_list = task_list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // The state must be complete by now: anything loaded after this call would be missing from the
    // comparison.
    write_source(reply.source, *user, *state);
    // The tables are read for every request in any case; a match saves only the writing of the
    // text.
    if (reply.reuse_if_unchanged())
    {
      return;
    }
    // Static, so the hint lasts from one request to the next. It starts at 256 KiB (262144 bytes)
    // and is then fed with what finish() returns for each text written, so that later buffers can
    // be sized from it.
    static utils::json::size_hint text_size(256 * 1024);
    utils::json::writer out(reply.text, text_size.next());
    write_reply(out, *user, *state, msgid);
    text_size.learn(out.finish());
  }
}
