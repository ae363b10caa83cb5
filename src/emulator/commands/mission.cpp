/*
 * Applies the client's mission requests to the progress records of the user's current player. A
 * command reads members of the request JSON, changes a local copy of a stored record and hands the
 * whole record back to its setter. Commands that may touch several records run inside
 * in_transaction and group their writes with with_column_batch for that player id. The helpers in
 * the anonymous namespaces hold the steps that commands share: merging or replacing the mission
 * status, raising the story sequence, and applying an open list. Requests that do not read are
 * answered with ERR_INVALIDARG before the first write.
 */
#include "emulator/commands/mission.hpp"

#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using nlohmann::json;

    // Raises the stored story sequence number to n (compared unsigned); the record is stored either way.
    void raise_story_sequence(const players::player& player, const std::uint32_t n)
    {
      // The setter takes the whole record, so the stored one is loaded first and its other fields
      // go back with it. A stored 9 stays 9 for n = 5 and becomes 12 for n = 12.
      players::story_unlock_info_t story{};
      players::get_story_unlock_info(player, story);
      if (story.story_sequence_number < n)
      {
        story.story_sequence_number = n;
      }
      players::set_story_unlock_info(player, story);
    }

    // "story_sequence_number" when it is a number of any kind: the low 32 bits of its integer value.
    void raise_story_sequence(const players::player& player, const json& data)
    {
      // Without a usable number the record is neither loaded nor stored; the callers treat that as
      // normal, not as an error.
      if (const auto n = request::number<std::uint32_t>(data, "story_sequence_number"))
      {
        raise_story_sequence(player, *n);
      }
    }

    // The status merge of "current_mission_info" when it is an object: its fields over the stored status (the
    // reserved field and the replay tail stay). False when the object does not read; nothing is stored then.
    bool merge_mission_status(const players::player& player, json& data)
    {
      auto* object = object_member(data, "current_mission_info");
      // No object means nothing to merge, which counts as success so that the callers go on with
      // their other steps.
      if (!object)
      {
        return true;
      }
      players::mission_info_t status{};
      players::get_mission_info(player, status);
      // The reader works on the local copy, so a failure part of the way through leaves the stored
      // status as it was.
      if (!players::mission_info_from_json(status, *object))
      {
        return false;
      }
      players::set_mission_info(player, status);
      return true;
    }

    // The status replace: the object's fields over a zero status, stored whatever the reader said (the caller
    // refuses a status buffer that does not read first).
    void replace_mission_status(const players::player& player, const json& object)
    {
      // Unlike the merge, this does not load the stored status: fields that the object leaves out
      // end as zero instead of keeping their old value.
      players::mission_info_t status{};
      players::mission_info_from_json(status, object);
      players::set_mission_info(player, status);
    }

    // Sets the listed bit of each mission of "mission_code_list" (non-negative integers, their low 16 bits).
    void open_missions(players::mission_record_list_t& list, const json& codes)
    {
      const auto& positions = players::get_mission_positions();
      for (const auto& code : codes)
      {
        const auto value = non_negative_integer(&code);
        if (!value)
        {
          continue; // a negative number, a real or another kind
        }
        // The code is cut to 16 bits before the lookup, so 65537 is looked up as 1. A code without
        // a position is skipped without an error and the rest of the list still applies; the
        // capacity test keeps the write below inside the bit array.
        const auto index = positions.mission_index(static_cast<std::uint16_t>(*value));
        if (index && *index < players::mission_record_capacity)
        {
          // Bit i lives in byte i / 8 at place i % 8, lowest bit first: index 13 sets bit 5 (0x20)
          // of byte 1. The OR keeps the other bits, so opening a mission twice changes nothing.
          list.has_record[*index / 8] = static_cast<std::uint8_t>(list.has_record[*index / 8] | (1u << (*index % 8)));
        }
      }
    }

    // The open-list step over the working copy of the mission record list: the missions of "mission_code_list"
    // (stored with the copy), the quests of "quest_mission_code_list".
    void apply_open_list(const players::player& player, json& open_list, players::mission_record_list_t& missions,
                         bool& missions_changed)
    {
      // Only the working copy changes here. The caller stores it when the flag is set, which
      // happens for a list that is present even if it is empty or all its codes are skipped.
      if (const auto* codes = array_member(open_list, "mission_code_list"))
      {
        open_missions(missions, *codes);
        missions_changed = true;
      }
      if (const auto* quests = array_member(open_list, "quest_mission_code_list"))
      {
        // The quest list is stored at once instead of through a flag, because neither caller
        // changes it in another step.
        auto list = player.quest_record_list;
        players::quest_record_list_from_json(list, *quests);
        players::set_quest_record_list(player, list);
      }
    }

    // The reward summary of a command that grants nothing: the user's present box count.
    void add_reward_summary(json& reply, const database::users::user& user)
    {
      reply::present_box_summary(reply, "reward", database::present_box::count_entries(user.user_id));
    }
  }

  nlohmann::json cmd_mission_start::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto* status = object_member(data, "current_mission_info");
    const auto n = non_negative_integer(member_value(data, "story_sequence_number"));
    // All checks stand before the transaction, so a refused request writes nothing. The
    // readability test is needed because replace_mission_status ignores what the reader returns.
    if (!status || !n || !players::status_buffer_readable(*status))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& player = *user->current_player;
    in_transaction([&] {
      players::with_column_batch(player.player_id, [&] {
        players::story_unlock_info_t story{};
        players::get_story_unlock_info(player, story);
        // The sequence only rises: a stored 7 survives a request for 5. The cast comes before the
        // comparison, so 4294967298 counts as 2.
        story.story_sequence_number = std::max(story.story_sequence_number, static_cast<std::uint32_t>(*n));
        replace_mission_status(player, *status);
        players::set_story_unlock_info(player, story);
      });
      return true;
    });
    return reply::ok();
  }

  nlohmann::json cmd_mission_end::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    // The status is optional here, but one that is sent must read. This is settled before the
    // transaction, since the replace further down would store a half-read status.
    if (const auto* status = object_member(data, "current_mission_info");
        status && !players::status_buffer_readable(*status))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    in_transaction([&] {
      const auto& player = *user->current_player;
      players::with_column_batch(player.player_id, [&] {
        if (auto* story_object = object_member(data, "story_unlock_info"))
        {
          players::story_unlock_info_t story{};
          players::get_story_unlock_info(player, story);
          players::story_unlock_info_from_json(story, *story_object);
          players::set_story_unlock_info(player, story);
        }
        if (auto* status = object_member(data, "current_mission_info"))
        {
          replace_mission_status(player, *status);
        }
        // The record entry and the open list change this one copy in turn, and it is stored once
        // after both. With a copy each, taken from the same list, the later store would drop the
        // changes of the earlier one.
        auto missions = player.mission_record_list;
        bool missions_changed = false;
        if (const auto* entry = object_member(data, "mission_record_info"))
        {
          players::mission_record_entry_from_json(missions, *entry);
          missions_changed = true;
        }
        if (auto* open_list = object_member(data, "open_list"))
        {
          apply_open_list(player, *open_list, missions, missions_changed);
        }
        if (missions_changed)
        {
          players::set_mission_record_list(player, missions);
        }
      });
      return true;
    });
    json reply = json::object();
    add_reward_summary(reply, *user);
    return reply;
  }

  nlohmann::json cmd_mission_open::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto* open_list = object_member(data, "open_list");
    // Only the outer object is required. Both lists inside it are optional, so an empty object
    // writes nothing and is still answered with ok.
    if (!open_list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    in_transaction([&] {
      const auto& player = *user->current_player;
      players::with_column_batch(player.player_id, [&] {
        auto missions = player.mission_record_list;
        bool missions_changed = false;
        apply_open_list(player, *open_list, missions, missions_changed);
        if (missions_changed)
        {
          players::set_mission_record_list(player, missions);
        }
      });
      return true;
    });
    return reply::ok();
  }

  namespace
  {
    // The flag mission start, and with `record_step` its end: status merge, story sequence, mission record.
    json flag_mission(json& data, const database::users::user& user, const bool record_step)
    {
      const auto& player = *user.current_player;
      return in_transaction([&]() -> json {
        return players::with_column_batch(player.player_id, [&]() -> json {
          // The merge goes first because it is the only step that can refuse: when it does,
          // nothing has been stored yet and the error can be returned straight away.
          if (!merge_mission_status(player, data))
          {
            return reply::error(error_code::ERR_INVALIDARG);
          }
          raise_story_sequence(player, data);
          // For a mission start the pointer is null whatever was sent, so a "mission_record_info"
          // in that request is ignored.
          if (const auto* entry = record_step ? object_member(data, "mission_record_info") : nullptr)
          {
            auto missions = player.mission_record_list;
            players::mission_record_entry_from_json(missions, *entry);
            players::set_mission_record_list(player, missions);
          }
          return reply::ok();
        });
      });
    }
  }

  nlohmann::json cmd_flag_mission_start::execute(nlohmann::json& data,
                                                 const std::optional<database::users::user>& user)
  {
    return flag_mission(data, *user, false);
  }

  nlohmann::json cmd_flag_mission_end::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    return flag_mission(data, *user, true);
  }

  nlohmann::json cmd_quest_end::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    return in_transaction([&]() -> json {
      return players::with_column_batch(player.player_id, [&]() -> json {
        // As with the flag missions, the one step that can refuse comes before the other writes.
        if (!merge_mission_status(player, data))
        {
          return reply::error(error_code::ERR_INVALIDARG);
        }
        // An empty array is treated like a missing one, which spares a store that would change
        // nothing.
        if (const auto* quests = array_member(data, "quest_record_info"); quests && !quests->empty())
        {
          auto list = player.quest_record_list;
          players::quest_record_list_from_json(list, *quests);
          players::set_quest_record_list(player, list);
        }
        raise_story_sequence(player, data);
        return reply::ok();
      });
    });
  }

  nlohmann::json cmd_mission_replay_end::execute(nlohmann::json& data,
                                                 const std::optional<database::users::user>& user)
  {
    players::replay_info_entry_t result{};
    // The fields sit at the top level of the request, so the whole of it is passed to the reader.
    if (!players::read_replay_info(result, data))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // Replays have their own numbering: this index fits the arrays of replay_info_list and must
    // not be mixed with mission_index, which serves mission_record_list.
    const auto index = players::get_mission_positions().replay_index(result.mission_code);
    if (!index || *index >= players::replay_record_capacity)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    auto list = player.replay_info_list;
    // The highest difficulty is kept, so a report of 1 over a stored 3 leaves 3. It counts whether
    // or not the replay was cleared.
    list.difficulty[*index] = std::max(list.difficulty[*index], result.difficulty);
    // Only the lowest bit of is_clear matters. When it is 0 the stored bit stays, so a later
    // failed run does not take back an earlier clear.
    if (result.is_clear & 1)
    {
      list.cleared[*index / 8] = static_cast<std::uint8_t>(list.cleared[*index / 8] | (1u << (*index % 8)));
    }
    players::set_replay_info_list(player, list);

    // These are fixed values, not an echo of the request or of what was just stored.
    json reply{{"info",
                {{"difficulty", 0u}, {"is_clear", 0u}, {"is_reward", std::int64_t{1}}, {"mission_code", 0u}}}};
    add_reward_summary(reply, *user);
    return reply;
  }

  nlohmann::json cmd_mission_defense_mission_start::execute(nlohmann::json& data,
                                                            const std::optional<database::users::user>& user)
  {
    const auto* parameter = object_member(data, "defense_mission_parameter");
    if (!parameter)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& player = *user->current_player;
    // The copy starts from the stored record, which holds more than the four parameters, such as
    // mining_machine_life. If the read fails, the copy is dropped and the record stays as it was.
    auto info = player.defense_mission_info;
    if (!players::read_defense_mission_parameter(info, *parameter))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    players::set_defense_mission_info(player, info);
    return reply::ok();
  }
}
