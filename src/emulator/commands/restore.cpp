/*
 * Writes an uploaded save over the current player's stored data, part by part. The command checks
 * a setting, opens one transaction with a column batch inside it, and hands the same JSON to a
 * series of helpers. A helper looks up its own part, converts it into a fresh record and stores
 * that, so nothing is passed from one helper to the next. restore_teams has to run before
 * restore_crew, and the helpers for the mission progress run only when that object is found. Crew,
 * defense and co-op entries that do not read or do not match the game's parameter tables are
 * skipped without failing the restore.
 */
#include "emulator/commands/restore.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "database/tables/coop_missions.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_base_defense_settings.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/kwt_ui_coop_mission_info.hpp"
#include "utils/config.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using nlohmann::json;

    // Most crew members a restore takes, and the range of the deployment teams it makes.
    constexpr std::size_t max_restored_crew = 30;
    // Both limits feed the clamp in restore_teams, so a restored player ends with at least one
    // team even when the account's count is 0.
    constexpr std::uint32_t min_teams = 1;
    constexpr std::uint32_t max_teams = 5;

    // One record of "defense_mission_record_info_list".
    struct defense_record_request
    {
      std::uint8_t clear_rank = 0;
      std::uint8_t waves = 0;
      // A number in the upload but a flag in the table: restore_records turns 0 into false and
      // every other value into true.
      std::uint8_t cleared = 0;
      std::uint32_t iris_score = 0;
      std::uint32_t mission_code = 0;

      // Pairs the JSON keys with the members for request::read. A member added to the struct but
      // not listed here would keep its default of 0.
      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("clear_rank", &defense_record_request::clear_rank),
                          field("waves", &defense_record_request::waves),
                          field("cleared", &defense_record_request::cleared),
                          field("iris_score", &defense_record_request::iris_score),
                          field("mission_code", &defense_record_request::mission_code)};
      }
    };

    // One record of the co-op record lists.
    struct coop_record_request
    {
      std::uint8_t clear_rank = 0;
      std::uint32_t iris_score = 0;
      std::uint32_t mission_code = 0;
      std::uint32_t personal_score = 0;
      std::uint32_t rescue = 0;
      std::uint32_t waves = 0;

      // Same scheme as in defense_record_request. Both co-op lists are read through this one
      // table, so their entries share one format.
      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("clear_rank", &coop_record_request::clear_rank),
                          field("iris_score", &coop_record_request::iris_score),
                          field("mission_code", &coop_record_request::mission_code),
                          field("personal_score", &coop_record_request::personal_score),
                          field("rescue", &coop_record_request::rescue),
                          field("waves", &coop_record_request::waves)};
      }
    };

    // The record lies two levels deep, as {"avatar": {"avatar": {...}}}. If either level is not
    // found, the stored avatar stays as it is.
    void restore_avatar(const players::player& player, json& data)
    {
      auto* outer = object_member(data, "avatar");
      auto* avatar = outer ? object_member(*outer, "avatar") : nullptr;
      if (!avatar)
      {
        return;
      }
      // Starts from a fresh record instead of the stored avatar, so the old and the uploaded
      // avatar are never mixed.
      players::avatar_t record{};
      players::avatar_from_json(record, *avatar);
      players::set_avatar(player, record);
    }

    // Three parts of the upload fill one record, which is then stored as a whole. A part that is
    // not found leaves its fields as the fresh record has them, and these are stored too; only a
    // missing outer "base_resource" keeps the old stock.
    void restore_base_resources(const players::player& player, json& data)
    {
      auto* base = object_member(data, "base_resource");
      if (!base)
      {
        return;
      }
      players::base_resources_t record{};
      if (auto* counts = object_member(*base, "base_resource_count"))
      {
        players::base_resource_count_from_json(record, *counts);
      }
      if (auto* counters = object_member(*base, "base_resource"))
      {
        players::base_resource_from_json(record, *counters);
      }
      if (auto* animals = array_member(*base, "animal_list"))
      {
        players::animal_list_from_json(record, *animals);
      }
      players::set_base_resources(player, record);
    }

    // Takes the first element of "building" and ignores further ones. The check for an empty array
    // must come before front(), which is undefined on an empty container.
    void restore_building(const players::player& player, json& data)
    {
      auto* buildings = array_member(data, "building");
      if (!buildings || buildings->empty() || !buildings->front().is_object())
      {
        return;
      }
      auto& building = buildings->front();
      // make_unique value-initialises the record, so cell groups and farms that the upload leaves
      // out are stored as a fresh record has them.
      const auto record = std::make_unique<players::building_info_t>();
      if (auto* cells = object_member(building, "cell_info"))
      {
        const std::pair<const char*, players::building_slot_kind> groups[] = {
          {"center_info", players::building_slot_kind::center},
          {"upper_edge_info", players::building_slot_kind::upper_edge},
          {"left_edge_info", players::building_slot_kind::left_edge}};
        // The three groups are read into the same record one after another; the slot kind tells
        // the reader which group the entries belong to.
        for (const auto& group : groups)
        {
          if (auto* entries = array_member(*cells, group.first))
          {
            players::building_cells_from_json(*record, *entries, group.second, false);
          }
        }
      }
      if (auto* farms = array_member(building, "farming_info"))
      {
        players::farming_info_from_json(*record, *farms);
      }
      players::set_building_info_afghan(player, *record);
    }

    // The list sits inside an object of the same name, as {"player_list": {"player_list": [...]}}.
    // Just the name plate of its first entry is used; without a usable number the stored plate
    // stays.
    void restore_name_plate(const players::player& player, json& data)
    {
      auto* outer = object_member(data, "player_list");
      auto* list = outer ? array_member(*outer, "player_list") : nullptr;
      if (!list || list->empty() || !list->front().is_object())
      {
        return;
      }
      if (const auto plate = non_negative_integer(member_value(list->front(), "name_plate")))
      {
        players::set_nameplate(player, static_cast<std::uint16_t>(*plate));
      }
    }

    // The teams are made anew before the crew is replaced: team rows refer to crew members.
    void restore_teams(const players::player& player, const database::users::user& user)
    {
      // A team count of 0 gives 1 team, 3 gives 3, and 9 gives 5.
      const auto count = std::clamp(user.team_count, min_teams, max_teams);
      // Deleting first makes the count exact: without it, a player with 2 teams who should get 3
      // would end with 5.
      database::deployments::delete_player_teams(player.player_id);
      for (std::uint32_t i = 0; i < count; ++i)
      {
        database::deployments::insert_team(player.player_id);
      }
    }

    // Levels and members are restored independently, each only when its key is found. A missing
    // "crew_list" keeps the stored members, while an empty one removes them, since the delete runs
    // before the loop.
    void restore_crew(const players::player& player, json& data)
    {
      auto* crew = object_member(data, "crew");
      if (!crew)
      {
        return;
      }
      if (auto* levels = object_member(*crew, "group_level"))
      {
        players::crew_levels_t record{};
        players::crew_levels_from_json(record, *levels);
        players::set_crew_levels(player, record);
      }
      auto* members = array_member(*crew, "crew_list");
      if (!members)
      {
        return;
      }
      // The uploaded members are inserted as new rows, so the old ones have to go first or the two
      // crews would add up. The team rows that referred to them were already deleted by
      // restore_teams.
      database::crew_members::delete_player_members(player.player_id);
      const auto& unique_types =
        game::parameters::get<game::parameters::kwt_crew_generator_table>().unique_types;
      // The limit counts entries looked at, not members stored. Of 40 entries the first 30 are
      // tried; if 2 of those are skipped, 28 members are stored and entry 31 does not move up.
      const auto count = std::min(members->size(), max_restored_crew);
      for (std::size_t i = 0; i < count; ++i)
      {
        database::crew_members::member_params_t params{};
        // An entry that cannot be read costs just that one member; the rest of the list is still
        // restored.
        if (!database::crew_members::read_member_params(params, (*members)[i]))
        {
          continue;
        }
        // Index 0 passes without a lookup. Any other index must be a key of the generator table's
        // unique types.
        if (params.unique_index != 0 && !unique_types.contains(params.unique_index))
        {
          continue; // not a unique crew member of the generator table
        }
        database::crew_members::insert_member(player.player_id, params);
      }
    }

    // The gimmick data is stored per map inside the loop, while the tails of both maps and the
    // timers are gathered in one info record that is written once at the end.
    void restore_gimmicks(const players::player& player, json& progress)
    {
      players::gimmick_info_t info{};
      // The number is used twice: as the index into info.tails and as the map argument of
      // set_gimmick_data. The two uses must stay in step.
      const std::pair<const char*, std::int32_t> maps[] = {{"gimmick_save_info_afghan", 0},
                                                           {"gimmick_save_info_africa", 1}};
      for (const auto& [key, map] : maps)
      {
        auto& tails = info.tails[map];
        auto* object = object_member(progress, key);
        if (!object)
        {
          continue;
        }
        const auto data = std::make_unique<players::gimmick_data_t>();
        // The tails are read only when the data of the same map was accepted, so tails from a
        // refused upload are not stored.
        if (players::gimmick_data_from_json(*data, *object))
        {
          players::gimmick_tails_from_json(tails, *object);
          players::set_gimmick_data(player, *data, map);
        }
      }
      if (auto* timers = object_member(progress, "gimmick_timer_info"))
      {
        players::gimmick_timers_from_json(info.timers, *timers);
      }
      // Written after the loop because it holds both maps together; writing it inside would store
      // the first map before the tails of the second were read.
      players::set_gimmick_info(player, info);
    }

    // Restores three things from separate keys: the player's inventory, the account's inventory
    // and the loadouts. Each is left untouched when its key is not found.
    void restore_inventories(const players::player& player, const database::users::user& user, json& progress)
    {
      if (auto* object = object_member(progress, "inventory_player_info"))
      {
        players::player_inventory_t record{};
        std::uint16_t name_plate = 0; // the name plate is restored from the player list
        // player_inventory_from_json needs somewhere to put a name plate, but the value is dropped
        // here; restore_name_plate has already handled it.
        if (players::player_inventory_from_json(record, *object, name_plate))
        {
          players::set_player_inventory(player, record);
        }
      }
      if (auto* object = object_member(progress, "inventory_user_info"))
      {
        database::users::user_inventory_t inventory{};
        database::users::read_user_inventory(inventory, *object);
        // The music lists are part of the account's inventory record, so "bgm_my_list" has an
        // effect only when "inventory_user_info" is given as well.
        if (auto* lists = array_member(progress, "bgm_my_list"))
        {
          database::users::read_bgm_my_list(inventory, *lists);
        }
        // Stored under the user id, not the player id: this part of the restore changes the
        // account and not just the current player.
        database::users::set_inventory(user.user_id, inventory);
      }
      if (auto* loadouts = array_member(progress, "load_out_list"))
      {
        // Slots that no accepted entry names keep the fresh loadout and are stored that way, so
        // the whole list is replaced and not merged.
        players::loadout_list_t list{};
        for (auto& element : *loadouts)
        {
          players::loadout_t loadout{};
          std::uint32_t index = 0;
          // The slot comes from the entry itself, not from its position in the array. The bound
          // keeps the write inside list.loadouts, and of two entries with the same index the later
          // one wins.
          if (players::loadout_from_json(loadout, element, index) &&
              index < players::loadout_count)
          {
            list.loadouts[index] = loadout;
          }
        }
        players::set_loadout_list(player, list);
      }
    }

    // Mission and quest records are each stored as one list on the player. Defense records are
    // rows of their own table, so they are deleted and inserted one by one. A list that is not
    // found keeps its stored records.
    void restore_records(const players::player& player, json& progress)
    {
      if (const auto* entries = array_member(progress, "mission_record_info_list"))
      {
        players::mission_record_list_t list{};
        players::mission_record_list_from_json(list, *entries);
        players::set_mission_record_list(player, list);
      }
      if (const auto* entries = array_member(progress, "quest_record_info_list"))
      {
        players::quest_record_list_t list{};
        players::quest_record_list_from_json(list, *entries);
        players::set_quest_record_list(player, list);
      }
      if (const auto* entries = array_member(progress, "defense_mission_record_info_list"))
      {
        // Runs as soon as the list is found, so an empty array clears the player's defense
        // records.
        database::defense_missions::delete_player_missions(player.player_id);
        const auto& missions = game::parameters::get<game::parameters::kwt_base_defense_settings>().missions;
        for (const auto& element : *entries)
        {
          defense_record_request r;
          // The read comes first in the condition: the mission code is looked up only once it has
          // really been filled from the entry.
          if (!request::read(element, r) || !missions.contains(r.mission_code))
          {
            continue;
          }
          database::defense_missions::insert_mission_record(
            player.player_id, {.clear_rank = r.clear_rank, .waves = r.waves, .cleared = r.cleared != 0,
                               .iris_score = r.iris_score, .mission_code = r.mission_code});
        }
      }
    }

    // The co-op results of both lists (embedded missions type 1, event missions type 2, as the progress load
    // shows them), replacing the player's results when either list is given (with its part in started missions,
    // which could otherwise be reported again); entries that do not read or name no co-op mission are skipped.
    void restore_coop_records(const players::player& player, json& progress)
    {
      // The array position is the result type minus one: lists[0] holds type 1 and lists[1] type
      // 2. Swapping the two keys would store the results under the wrong type.
      json* lists[] = {array_member(progress, "coop_embedded_mission_record_info_list"),
                       array_member(progress, "coop_event_mission_record_info_list")};
      if (!lists[0] && !lists[1])
      {
        return;
      }
      // Done once, ahead of the loop over both types. Inside the loop, the pass for type 2 would
      // delete the results just added for type 1.
      database::coop_missions::delete_player_data(player.player_id);
      const auto& missions = game::parameters::get<game::parameters::kwt_ui_coop_mission_info>().missions;
      for (std::uint8_t type = 1; type <= 2; ++type)
      {
        // One list may be absent. With just the event list given, type 1 is passed over here, and
        // its old results are already gone through the delete above.
        if (!lists[type - 1])
        {
          continue;
        }
        for (const auto& element : *lists[type - 1])
        {
          coop_record_request r;
          if (!request::read(element, r) || !missions.contains(r.mission_code))
          {
            continue;
          }
          database::coop_missions::add_result(player.player_id, type,
                                              {.clear_rank = r.clear_rank, .iris_score = r.iris_score,
                                               .mission_code = r.mission_code, .personal_score = r.personal_score,
                                               .rescue = r.rescue, .waves = r.waves});
        }
      }
    }

    // Reads the array under the key into a List and hands it to store only when assign_json
    // accepts it; otherwise the stored list stays. Callers must name List themselves, since it
    // cannot be deduced from a lambda passed as a std::function.
    template <typename List>
    void restore_list(json& progress, const char* key, const std::function<void(const List&)>& store)
    {
      if (auto* items = array_member(progress, key))
      {
        List list;
        if (list.assign_json(*items))
        {
          store(list);
        }
      }
    }

    // The four lists are handled separately, so one that is absent or refused does not keep the
    // others from being restored.
    void restore_item_lists(const players::player& player, json& progress)
    {
      restore_list<players::nonstackable_item_list_t>(progress, "nonstackable_list", [&](const auto& list) {
        players::set_nonstackable_item_list(player, list);
      });
      restore_list<players::battle_pack_list_t>(progress, "battle_pack_list", [&](const auto& list) {
        players::set_battle_pack_list(player, list);
      });
      restore_list<players::inventory_resource_list_t>(progress, "resource_list", [&](const auto& list) {
        players::set_inventory_resource_list(player, list);
      });
      restore_list<players::stackable_item_list_t>(progress, "stackable_list", [&](const auto& list) {
        players::set_stackable_item_list(player, list);
      });
    }

    // The story record with its tips and map unlocks, and then the mission status; only with a story record.
    void restore_story(const players::player& player, json& progress)
    {
      auto* object = object_member(progress, "story_unlock_info");
      if (!object)
      {
        return;
      }
      players::story_unlock_info_t story{};
      if (players::story_unlock_info_from_json(story, *object))
      {
        // The tips as the progress load shows them; without them every tip is unopened.
        if (auto* tips = object_member(progress, "tips_open_info"))
        {
          players::tips_open_info_from_json(story.tips_open, *tips);
        }
        players::set_story_unlock_info(player, story);
      }
      // Stands outside the check above, so the map unlocks are restored even when the story record
      // itself was refused.
      if (auto* maps = array_member(*object, "map_unlock_list"))
      {
        for (auto& element : *maps)
        {
          const auto location = non_negative_integer(member_value(element, "location_index"));
          if (!location || *location > 1)
          {
            continue; // only the two maps have lists
          }
          // A fresh list for each entry. An entry with a valid location but no "map_unlock"
          // therefore stores an empty list for that map.
          players::map_unlock_list_t list{};
          if (auto* numbers = member_value(element, "map_unlock"))
          {
            players::map_unlock_list_from_json(list, *numbers);
          }
          // Location 0 goes to the Afghan list; the check above leaves 1 as the only other value.
          if (*location == 0)
          {
            players::set_map_unlock_list_afghan(player, list);
          }
          else
          {
            players::set_map_unlock_list_africa(player, list);
          }
        }
      }
      if (auto* status = object_member(progress, "current_mission_info"))
      {
        players::mission_info_t record{};
        if (players::mission_info_from_json(record, *status))
        {
          players::set_mission_info(player, record);
        }
      }
    }

    // The play record is split over two arrays that fill one record. Both must be present and both
    // must convert, or nothing is stored, so a half-filled record never replaces the old one.
    void restore_play_records(const players::player& player, json& progress)
    {
      const auto* values = array_member(progress, "play_record_player");
      const auto* additional = array_member(progress, "play_record_player_additional_130");
      if (!values || !additional)
      {
        return;
      }
      players::player_play_record_t record{};
      if (players::player_play_record_from_json(record, *values) &&
          players::player_play_record_additional_from_json(record, *additional))
      {
        players::set_player_play_record(player, record);
      }
    }

    // Belongs to the account, like the user inventory, so it is set on the user and not on the
    // player.
    void restore_user_flag(const database::users::user& user, json& progress)
    {
      if (const auto flag = non_negative_integer(member_value(progress, "user_flag")))
      {
        user.set_user_flag(static_cast<std::uint32_t>(*flag));
      }
    }

    // Starts from the default info and lays the uploaded status and parameter over it. With
    // neither key present the defaults are stored, so the old defense info is replaced in every
    // case.
    void restore_defense_info(const players::player& player, json& progress)
    {
      auto info = players::default_defense_mission_info();
      if (const auto* status = object_member(progress, "defense_mission_status"))
      {
        players::read_defense_mission_status(info, *status);
      }
      if (const auto* parameter = object_member(progress, "defense_mission_parameter"))
      {
        players::read_defense_mission_parameter(info, *parameter);
      }
      players::set_defense_mission_info(player, info);
    }

    // Without the "communication_gesture_slot" object the stored slots stay; with it, the whole
    // record is replaced.
    void restore_gestures(const players::player& player, json& progress)
    {
      auto* object = object_member(progress, "communication_gesture_slot");
      if (!object)
      {
        return;
      }
      players::communication_gesture_info_t record{};
      // Each array is read only when the one before it was.
      const auto read = [&](const char* key, std::uint8_t (&destination)[16]) {
        const auto* value = member_value(*object, key);
        return value && players::communication_gesture_array_from_json(*value, destination);
      };
      (void)(read("communication_slot", record.communication_slot) &&
             read("communication_type", record.communication_type) &&
             read("gesture_slot", record.gesture_slot));
      // Stored even when the chain of reads stopped early. If "communication_type" fails, for
      // example, gesture_slot is not read and keeps the value of the fresh record.
      players::set_communication_gesture_info(player, record);
    }
  }

  // Needs a user with a current player, as both are dereferenced without a check. The helpers
  // receive the same JSON by reference, and they run inside the batch and the transaction so that
  // the parts of the save are stored together.
  nlohmann::json cmd_restore_save::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    // Checked before anything is read or written, so a refused restore changes nothing.
    if (!config::get().vars.allow_save_restore)
    {
      return reply::error(error_code::ERR_PERMISSION_DENIED);
    }
    const auto& player = *user->current_player;
    // The player's columns are held and written together, before each statement on another table.
    in_transaction([&] {
      players::with_column_batch(player.player_id, [&] {
        restore_avatar(player, data);
        restore_base_resources(player, data);
        restore_building(player, data);
        restore_name_plate(player, data);
        restore_teams(player, *user);
        restore_crew(player, data);
        // Without this object the gimmicks, inventories, records, item lists, story, flag, defense
        // info and gestures stay as stored; the parts above are restored all the same.
        if (auto* progress = object_member(data, "mission_progress"))
        {
          restore_gimmicks(player, *progress);
          restore_inventories(player, *user, *progress);
          restore_records(player, *progress);
          restore_coop_records(player, *progress);
          restore_item_lists(player, *progress);
          restore_story(player, *progress);
          restore_play_records(player, *progress);
          restore_user_flag(*user, *progress);
          restore_defense_info(player, *progress);
          restore_gestures(player, *progress);
        }
      });
      return true;
    });
    // Parts and entries that were skipped are not reported: the client gets the same reply as for
    // a complete restore.
    return reply::ok();
  }
}
