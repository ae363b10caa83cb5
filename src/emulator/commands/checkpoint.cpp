/*
 * Stores a player's checkpoint from one request and writes the stored state back as reply text.
 * Saving handles the inventory first, then runs a chain of steps under a savepoint; the steps take
 * their keys from the request, mostly lay them over values already stored, and the first result
 * other than NOERR ends the chain. The column writes are gathered in a batch inside one
 * transaction, so step order matters where a later step reads what an earlier one stored. Loading
 * reads the rows, collects the bytes its reply depends on, and builds the text only when an
 * earlier reply cannot be reused.
 */
#include "emulator/commands/checkpoint.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "database/json_fields.hpp"
#include "database/tables/challenge_tasks.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/crew.hpp"
#include "emulator/commands/defense.hpp"
#include "emulator/commands/inventory.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/writes.hpp"
#include "game/mission_list.hpp"
#include "utils/json_read.hpp"
#include "utils/json_writer.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    namespace crew = database::crew_members;
    using json = nlohmann::json;

    // A null value that stands in for absent request members, so that readers taking a reference
    // can be called without a separate branch.
    const json none;

    // The checkpoint save's gimmick step: the map's tails and the timers into the gimmick info of the loaded
    // row, and the map's gimmick data replaced.
    error_code save_gimmicks(json& data, const players::player& player)
    {
      // The whole step hangs on this object: without it, a "gimmick_timer_info" in the request is
      // not stored either.
      auto* save = object_member(data, "gimmick_save_info");
      if (!save)
      {
        return error_code::NOERR;
      }
      const auto location = member_value(*save, "map_location");
      if (!location || !location->is_number_unsigned())
      {
        return error_code::ERR_INVALIDARG;
      }
      const auto map = static_cast<std::uint32_t>(location->get<std::uint64_t>());
      // The value indexes the two tail sets, 0 for Afghan and 1 for Africa, so it must be checked
      // before info.tails[map] is touched.
      if (map > 1)
      {
        return error_code::ERR_INVALIDARG;
      }

      // Without "gimmick_timer_info" the map's tails become 0 and the timers keep their values.
      const auto* timer_info = member_value(data, "gimmick_timer_info");
      const auto& timers = timer_info ? *timer_info : none;
      // Null counts as a record here, which is how the absent case passes; a string or a number is
      // refused.
      if (!database::is_record(timers))
      {
        return error_code::ERR_INVALIDARG;
      }
      // Starts from a copy of the loaded value because the column is stored whole: the other map's
      // tails must survive a save that names one map.
      auto info = player.gimmick_info;
      // Missing or non-integer tails become 0.
      players::gimmick_tails_from_json(info.tails[map], timers);
      if (timers.is_object())
      {
        players::gimmick_timers_from_json(info.timers, timers);
      }
      // This write comes before the gimmick data is read, so a failure below depends on the caller
      // rolling back to its savepoint.
      players::set_gimmick_info(player, info);

      auto gimmicks = std::make_unique<players::gimmick_data_t>();
      if (!players::gimmick_data_from_json(*gimmicks, *save))
      {
        return error_code::ERR_INVALIDARG;
      }
      players::set_gimmick_data(player, *gimmicks, static_cast<std::int32_t>(map));
      return error_code::NOERR;
    }

    // A first element that is neither an object nor null answers ERR_INVALIDARG.
    error_code save_base_resources(json& data, const players::player& player)
    {
      const auto* count = first_element(data, "base_resource_count");
      const auto* resource = first_element(data, "base_resource");
      // Both elements are checked before anything is loaded or changed, so a bad "base_resource"
      // cannot leave a record with only the counts applied.
      if ((count && !database::is_record(*count)) || (resource && !database::is_record(*resource)))
      {
        return error_code::ERR_INVALIDARG;
      }
      // The stored record is loaded first and the three parts are laid over it; a part the request
      // lacks keeps its stored values. The record is written back even when all three are absent.
      players::base_resources_t record{};
      players::get_base_resources(player, record);
      if (count)
      {
        players::base_resource_count_from_json(record, *count);
      }
      if (resource)
      {
        players::base_resource_from_json(record, *resource);
      }
      if (auto* animals = first_element(data, "animal_list"))
      {
        players::animal_list_from_json(record, *animals);
      }
      players::set_base_resources(player, record);
      return error_code::NOERR;
    }

    // The map unlocks of "story_unlock_info": each map's list is loaded and stored once, with the bits of all
    // its entries.
    void apply_map_unlock_list(const players::player& player, json& story)
    {
      auto* entries = story.is_object() ? array_member(story, "map_unlock_list") : nullptr;
      if (!entries)
      {
        return;
      }
      // A null pointer marks a map that no usable entry has named; such a map is neither read nor
      // written. For entries with locations 1, 0, 1, the Africa list is loaded, then the Afghan
      // one, and the third entry adds to the Africa list already held.
      std::unique_ptr<players::map_unlock_list_t> lists[2];
      for (auto& entry : *entries)
      {
        auto* location = entry.is_object() ? member_value(entry, "location_index") : nullptr;
        auto* bits = entry.is_object() ? array_member(entry, "map_unlock") : nullptr;
        // An unusable entry is passed over and the rest still count, unlike the gimmick step,
        // where a bad map location fails the save.
        if (!location || !location->is_number_unsigned() || !bits || bits->empty())
        {
          continue;
        }
        const auto map = static_cast<std::uint32_t>(location->get<std::uint64_t>());
        if (map > 1)
        {
          continue;
        }
        auto& list = lists[map];
        if (!list)
        {
          list = std::make_unique<players::map_unlock_list_t>();
          map == 0 ? players::get_map_unlock_list_afghan(player, *list)
                   : players::get_map_unlock_list_africa(player, *list);
        }
        players::map_unlock_list_from_json(*list, *bits);
      }
      if (lists[0])
      {
        players::set_map_unlock_list_afghan(player, *lists[0]);
      }
      if (lists[1])
      {
        players::set_map_unlock_list_africa(player, *lists[1]);
      }
    }

    // Story progress and opened tips share one record, so they are loaded, changed and stored
    // together. The step needs tips or a story object to do anything: a story that is a string is
    // ignored when it comes alone, but answers ERR_INVALIDARG when tips come with it. A null story
    // beside tips is accepted.
    error_code save_story(json& data, const players::player& player)
    {
      auto* tips = first_element(data, "tips_open_info");
      auto* story = member_value(data, "story_unlock_info");
      if (!tips && !(story && story->is_object()))
      {
        return error_code::NOERR;
      }
      if ((story && !story->is_object() && !story->is_null()) || (tips && !database::is_record(*tips)))
      {
        return error_code::ERR_INVALIDARG;
      }
      players::story_unlock_info_t record{};
      players::get_story_unlock_info(player, record);
      // Without "story_unlock_info" its numbers read as 0 (the sequence number never decreases).
      json none = json::object();
      // The local empty object hides the null constant of the same name. It must be modifiable, as
      // apply_map_unlock_list takes a non-const reference, and having no "map_unlock_list" it
      // leaves the map columns alone.
      auto& value = story && story->is_object() ? *story : none;
      players::story_unlock_info_from_json(record, value);
      apply_map_unlock_list(player, value);
      if (tips)
      {
        players::tips_open_info_from_json(record.tips_open, *tips);
      }
      players::set_story_unlock_info(player, record);
      return error_code::NOERR;
    }

    // The current mission and the replay mission live in one record, which is stored only after
    // both have been read, so a failure in either stores nothing from this step. Of the replay
    // list only the front element is used, and an empty list leaves the loaded replay as it was.
    error_code save_mission(json& data, const players::player& player)
    {
      auto* current = object_member(data, "current_mission_info");
      auto* replay = array_member(data, "replay_mission_info");
      if (!current && !replay)
      {
        return error_code::NOERR;
      }
      players::mission_info_t record{};
      players::get_mission_info(player, record);
      if (current && !players::mission_info_from_json(record, *current))
      {
        return error_code::ERR_INVALIDARG;
      }
      if (replay && !replay->empty() && !players::read_replay_mission_info(record.replay, replay->front()))
      {
        return error_code::ERR_INVALIDARG;
      }
      players::set_mission_info(player, record);
      return error_code::NOERR;
    }

    // The repop decrement: a boolean is 0 or 1, a number gives its low 8 bits (a real truncated first).
    std::uint8_t repop_decrement(const json& value)
    {
      if (value.is_boolean())
      {
        return value.get<bool>() ? 1 : 0;
      }
      // A value that cannot be read becomes 0, which lowers no count.
      return utils::json_read::plain_number<std::uint8_t>(value).value_or(0);
    }

    // Opened missions, opened quests, the repop decrement and the quest records. The quest records are applied
    // over the opened quests and the decrement, and the quest list is stored once.
    error_code save_missions_and_quests(json& data, const players::player& player)
    {
      auto* open = object_member(data, "open_list");
      auto* decrement = member_value(data, "quest_repop_count_decrement");
      if (decrement && !decrement->is_number() && !decrement->is_boolean())
      {
        decrement = nullptr;
      }
      // The first element is asked for as well as the array, so a list without one does not by
      // itself cause a quest write.
      auto* records = first_element(data, "quest_record_info") ? array_member(data, "quest_record_info") : nullptr;
      if (!open && !decrement && !records)
      {
        return error_code::NOERR;
      }

      // A working copy that passes through up to three changes in a fixed order. The decrement
      // must come before the quest records, or it would also lower a count that a record had just
      // set.
      auto quests = player.quest_record_list;
      if (open)
      {
        if (auto* codes = array_member(*open, "mission_code_list"))
        {
          auto missions = player.mission_record_list;
          for (const auto& code : *codes)
          {
            if (!code.is_number_unsigned())
            {
              continue;
            }
            const auto index = game::get_mission_index(static_cast<std::uint16_t>(code.get<std::uint64_t>()));
            // A code without a place in the mission list is skipped, and the other codes are still
            // recorded.
            if (index == -1)
            {
              continue;
            }
            // A mission list longer than the record holds cannot be recorded.
            if (index < 0 || static_cast<std::size_t>(index) >= players::mission_record_capacity)
            {
              // Returning here leaves both columns of this step untouched, since the mission list
              // is stored after the loop and the quest list at the end.
              return error_code::ERR_INVALIDARG;
            }
            // One bit per mission, eight to a byte, lowest bit first: index 10 sets bit 2 of byte
            // 1, a mask of 4. Bits are only ever added, so opening a mission twice changes
            // nothing.
            missions.has_record[index / 8] = static_cast<std::uint8_t>(missions.has_record[index / 8] |
                                                                       (1u << (index % 8)));
          }
          players::set_mission_record_list(player, missions);
        }
        if (auto* opened = array_member(*open, "quest_mission_code_list"))
        {
          players::quest_record_list_from_json(quests, *opened);
        }
      }
      if (decrement)
      {
        const auto d = repop_decrement(*decrement);
        for (auto& quest : quests.quests)
        {
          // Stops at 0 instead of wrapping round in the unsigned byte: a count of 5 with a
          // decrement of 2 becomes 3, and a count of 2 with a decrement of 3 becomes 0, not 255.
          quest.repop_count = static_cast<std::uint8_t>(quest.repop_count > d ? quest.repop_count - d : 0);
        }
      }
      if (records)
      {
        players::quest_record_list_from_json(quests, *records);
      }
      players::set_quest_record_list(player, quests);
      return error_code::NOERR;
    }

    // Creates a crew member for each usable reward and appends the new member to the reply's list.
    // The caller passes a list that is already an array, so with no rewards the reply still holds
    // an empty one.
    error_code add_reward_crew(json& data, const players::player& player, json& added)
    {
      auto* rewards = array_member(data, "reward_crew");
      if (!rewards)
      {
        return error_code::NOERR;
      }
      // Counted once and then kept up by hand with each insert. The count is taken before
      // remove_dead_crew runs, so members reported dead in the same request still take up room.
      auto count = crew::count_members(player.player_id);
      for (const auto& element : *rewards)
      {
        crew::member_params_t params{};
        if (!crew::generate_member_params(params, element))
        {
          // A reward that gives no parameters is skipped before the limit is tested and uses up no
          // place.
          continue;
        }
        if (count >= crew::max_members)
        {
          // A full crew is not an error: with one place left and three usable rewards, the first
          // is added, the other two are dropped and the save goes on.
          break;
        }
        const auto id = crew::insert_member(player.player_id, params);
        // An id of 0 means that no row was inserted. The error makes the caller undo the members
        // added earlier in this loop too.
        if (id == 0)
        {
          return error_code::ERR_DATABASE;
        }
        ++count;
        // The member is read back so that the reply shows the row as stored, not the parameters it
        // was made from.
        if (const auto member = crew::get_member(player.player_id, id))
        {
          crew::member_to_json(*member, added.emplace_back());
        }
      }
      return error_code::NOERR;
    }

    // Lays the defense parameters over the mission info. The waves_applied flag says whether the
    // wave step has run in this save, because the info in the request's player copy is out of date
    // after it.
    void save_defense_parameters(json& data, const players::player& player, const bool waves_applied)
    {
      auto* parameter = object_member(data, "defense_mission_parameter");
      if (!parameter)
      {
        return;
      }
      // The wave step stores the mining machine's life: it is kept, not the life the request was loaded with.
      auto info = player.defense_mission_info;
      if (waves_applied)
      {
        // Reads the row afresh, which sends the batched column writes out first. If no row comes
        // back, the info loaded with the request is used.
        if (const auto current = players::get_player(player.player_id))
        {
          info = current->defense_mission_info;
        }
      }
      // Keys it does not hold keep their values; a value that does not read is ignored.
      players::read_defense_mission_parameter(info, *parameter);
      players::set_defense_mission_info(player, info);
    }

    // Steps 2 on of the checkpoint save, after the inventory save.
    error_code save_checkpoint(json& data, const database::users::user& user, json& reply)
    {
      // This is the row as loaded before the save. Steps that copy a column from it do not see
      // what another step has written to that column since.
      const auto& player = *user.current_player;
      if (const auto result = save_gimmicks(data, player); result != error_code::NOERR)
      {
        return result;
      }
      if (const auto result = save_base_resources(data, player); result != error_code::NOERR)
      {
        return result;
      }
      if (const auto result = save_story(data, player); result != error_code::NOERR)
      {
        return result;
      }
      if (const auto result = save_mission(data, player); result != error_code::NOERR)
      {
        return result;
      }
      if (const auto result = save_missions_and_quests(data, player); result != error_code::NOERR)
      {
        return result;
      }
      if (const auto result = add_reward_crew(data, player, reply["added_crew"]); result != error_code::NOERR)
      {
        return result;
      }
      update_crew_status(player.player_id, member_value(data, "crew_update_list"));
      remove_dead_crew(player.player_id, member_value(data, "crew_died_list"));
      if (auto* levels = object_member(data, "group_level"))
      {
        // Starts from zeros and not from the stored levels, so "group_level" is taken as the whole
        // set and the stored values are not merged in.
        players::crew_levels_t record{};
        players::crew_levels_from_json(record, *levels);
        players::set_crew_levels(player, record);
      }
      // Must come before the defense parameters are saved: both write the same mission info, and
      // the later step builds on what this one stored.
      auto* waves = array_member(data, "defense_mission_wave_result");
      if (waves)
      {
        // Wave rewards that the present box cannot take leave the wave unrecorded, to be reported again.
        if (const auto result = apply_defense_mission_wave_result(reply, *waves, user); result != error_code::NOERR)
        {
          return result;
        }
      }
      save_defense_parameters(data, player, waves != nullptr);
      auto* play_record = array_member(data, "play_record_save_checkpoint");
      auto* additional = array_member(data, "play_record_additional_130_checkpoint");
      // The two lists are applied together or not at all; with just one of them the stored play
      // record stays as it is.
      if (play_record && additional)
      {
        players::player_play_record_t record{};
        players::get_player_play_record(player, record);
        players::player_play_record_from_checkpoint_json(record, *play_record, *additional);
        players::set_player_play_record(player, record);
      }
      auto* progress = member_value(data, "order_progress_list");
      // Runs even when the request has no progress list, in which case it is handed null.
      database::challenge_tasks::update_progress(player.player_id, progress ? *progress : none);
      return error_code::NOERR;
    }
  }

  // Nests three scopes: the transaction, within it the column batch, and within that a savepoint
  // around the steps after the inventory. Neither error path calls tx.rollback, which is why the
  // saved inventory outlives a failure in a later step.
  json cmd_checkpoint_save::execute(json& data, const std::optional<database::users::user>& user)
  {
    // The player's columns are written by one UPDATE at the end (or before a statement that reads the row), and
    // those that its steps read are read by one SELECT.
    static const std::vector<std::string_view> reads = {
      "player_inventory",  "loadout_list",      "nonstackable_item_list", "stackable_item_list",
      "inventory_resource_list", "battle_pack_list", "base_resources",   "story_unlock_info",
      "map_unlock_list_afghan",  "map_unlock_list_africa", "mission_info", "player_play_record"};
    return in_transaction([&](command_transaction& tx) -> json {
      return players::with_column_batch(user->current_player->player_id, [&]() -> json {
        const auto saved = save_inventory(data, *user);
        if (saved != error_code::NOERR)
        {
          // Nothing was written.
          return reply::error(saved);
        }

        // Gives the reply its full shape before the steps run; keys that no step fills go out with
        // these values. "added_crew" has to be an array already because new members are appended
        // to it.
        json reply = {{"added_crew", json::array()},
                      {"boost_flag", 0},
                      {"capture_list", json::array()},
                      {"defense_mission_reward", json::array()},
                      {"defense_reward_limit_result", {{"limit_result", json::array()}, {"mission_code", 0}}},
                      {"left_resources", json::array()},
                      {"reward_event_point", 0},
                      {"stackable_list", json::array()}};
        // An error after the inventory save keeps that save and undoes the steps after it.
        auto result = error_code::NOERR;
        {
          // The savepoint is opened after save_inventory, so rolling back to it cannot reach the
          // inventory. For example, a bad map location in the gimmick step loses the gimmick
          // changes but keeps the items.
          database::savepoint rest(tx.db());
          result = save_checkpoint(data, *user, reply);
          if (result == error_code::NOERR)
          {
            rest.release();
          }
          else
          {
            rest.rollback();
          }
        }
        // On failure the partly filled reply is thrown away, so the client is not told of crew
        // members whose rows were undone.
        return result == error_code::NOERR ? reply : reply::error(result);
      }, reads);
    });
  }

  // Writes the reply as text directly, without building a JSON tree. The bytes gathered in
  // reply.source stand for its inputs; when they match those of an earlier reply, the work ends
  // before any text is written.
  void cmd_checkpoint_load::write(json&, const std::optional<database::users::user>& user, const std::string_view msgid,
                                  command_reply& reply)
  {
    const auto& player = *user->current_player;
    // Limited to the capacity constant because it bounds the loop over the record's loadouts
    // below.
    const auto loadouts = std::min(user->loadout_count, players::loadout_count);
    const auto name_plate = static_cast<std::uint16_t>(player.nameplate);

    // The reply is a function of the rows read and of these values of the loaded player row.
    auto record = std::make_unique<players::checkpoint_t>();
    auto& source = reply.source;
    source.reserve(sizeof(players::checkpoint_t) + 1024);
    players::get_checkpoint(player, *record, source);
    // The checkpoint record does not carry these values, so they are added by hand. Any further
    // field of the player or user that the text comes to use must be appended here as well, or a
    // change to it alone would not stop an old reply from being reused.
    append_bytes(source, player.gimmick_info);
    append_bytes(source, name_plate);
    append_bytes(source, loadouts);
    if (reply.reuse_if_unchanged())
    {
      return;
    }

    // Shared by all calls: the first guess is 262144 bytes, and each finished reply teaches it a
    // size, so that later buffers seldom have to grow.
    static utils::json::size_hint text_size(256 * 1024);
    utils::json::writer out(reply.text, text_size.next());
    // Keys are written by hand in alphabetical order, the order in which a default nlohmann::json
    // object would print them. A new key belongs in its sorted place.
    out.begin_object();
    out.key("craft_board");
    out.begin_array();
    out.end_array();
    out.key("current_mission_info");
    players::write_mission_info(out, record->mission_info);
    out.key("gimmick_save_info_afghan");
    // The gimmick data comes from the record just read but the tails come from the loaded player
    // row, which is why gimmick_info is part of the source bytes.
    players::write_gimmick_save_info(out, record->gimmick_data[0], player.gimmick_info.tails[0], 0);
    out.key("gimmick_save_info_africa");
    players::write_gimmick_save_info(out, record->gimmick_data[1], player.gimmick_info.tails[1], 1);
    out.key("gimmick_timer_info");
    players::write_gimmick_timers(out, player.gimmick_info.timers);
    out.key("inventory_player_info");
    players::write_player_inventory(out, record->player_inventory, name_plate);
    out.key("inventory_user_info");
    database::users::write_user_inventory(out, record->user_inventory);
    out.key("load_out_list");
    // With no loadouts the value is null and not an empty array.
    if (loadouts == 0)
    {
      out.value(nullptr);
    }
    else
    {
      out.begin_array();
      for (std::uint32_t i = 0; i < loadouts; ++i)
      {
        players::write_loadout(out, record->loadout_list.loadouts[i], i);
      }
      out.end_array();
    }
    out.member("msgid", msgid);
    out.key("nonstackable_list");
    players::write_items(out, record->nonstackable_items);
    out.key("recipe_list");
    out.begin_array();
    out.end_array();
    out.key("resource_list");
    players::write_items(out, record->inventory_resources);
    out.member("result", "NOERR");
    out.key("stackable_list");
    players::write_items(out, record->stackable_items);
    out.key("story_unlock_info");
    players::write_story_unlock_info(out, record->story_unlock_info, &record->map_unlock_lists[0],
                                     &record->map_unlock_lists[1]);
    out.end_object();
    // Finishing the text yields the value that the size hint learns from, so this must stay the
    // last use of the writer.
    text_size.learn(out.finish());
  }
}
