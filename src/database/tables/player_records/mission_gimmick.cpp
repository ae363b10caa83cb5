#include "database/tables/player_records/mission_gimmick.hpp"

#include <algorithm>
#include <string>

#include "database/json_fields.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/cryptography.hpp"
#include "utils/json_writer.hpp"
#include "utils/object_list_writer.hpp"
#include "utils/string.hpp"

namespace database::players
{
  namespace
  {
    using json = nlohmann::json;

    // The members of the replay tail and of the gimmick timers in key order: the typed reader, the tree writer and
    // the straight writer share them.
    constexpr record_json::typed_field replay_fields[] = {
      {"is_replay_mission", offsetof(replay_mission_info_t, is_replay_mission), 1},
      {"replay_mission_difficalty", offsetof(replay_mission_info_t, replay_mission_difficalty), 1},
      {"replay_mission_id", offsetof(replay_mission_info_t, replay_mission_id), 4},
      {"replay_mission_return_location_code", offsetof(replay_mission_info_t, replay_mission_return_location_code),
       4},
      {"replay_mission_return_mission_code", offsetof(replay_mission_info_t, replay_mission_return_mission_code),
       4},
    };

    constexpr record_json::typed_field timer_fields[] = {
      {"resource_timer_global_afghan", offsetof(gimmick_timers_t, resource_timer_global_afghan), 2},
      {"resource_timer_global_africa", offsetof(gimmick_timers_t, resource_timer_global_africa), 2},
      {"resource_timer_stock_afghan", offsetof(gimmick_timers_t, resource_timer_stock_afghan), 2},
      {"resource_timer_stock_africa", offsetof(gimmick_timers_t, resource_timer_stock_africa), 2},
    };

// The number members of "current_mission_info" other than the condition subset.
#define QBX_MISSION_OTHER_NUMBERS(X)                                                                              \
  X(equipment_slot)                                                                                               \
  X(flag_mission_code)                                                                                            \
  X(flag_mission_sequence_number)                                                                                 \
  X(location_code)                                                                                                \
  X(mission_code)                                                                                                 \
  X(sequence_number)                                                                                              \
  X(temp_body_id)                                                                                                 \
  X(temp_crew_type_code)                                                                                          \
  X(temp_face_id)                                                                                                 \
  X(temp_first_name_id)                                                                                           \
  X(temp_last_name_id)                                                                                            \
  X(temp_race_id)                                                                                                 \
  X(temp_sex_id)                                                                                                  \
  X(temp_unique_type_code)                                                                                        \
  X(temp_voice_type)                                                                                              \
  X(weather)                                                                                                      \
  X(pos_x)                                                                                                        \
  X(pos_y)                                                                                                        \
  X(pos_z)                                                                                                        \
  X(rot_y)                                                                                                        \
  X(clock)                                                                                                        \
  X(survival_sec)

// The condition subset.
#define QBX_MISSION_STATUS_NUMBERS(X)                                                                             \
  X(hunger)                                                                                                       \
  X(hunger_max_keep_time)                                                                                         \
  X(injury_whole)                                                                                                 \
  X(life)                                                                                                         \
  X(oxygen)                                                                                                       \
  X(stamina)                                                                                                      \
  X(thirst)                                                                                                       \
  X(thirst_max_keep_time)                                                                                         \
  X(tiredness)

#define QBX_READ_MEMBER(name) &&QBX_RECORD_READ(object, #name, record.name)
#define QBX_WRITE_MEMBER(name) QBX_RECORD_WRITE(object, #name, record.name);

    // Steps 2 to 5 of both readers: the injury tables, the status buffer and the variables.
    bool read_tables(mission_info_t& record, const json& object)
    {
      if (!read_int_array<std::uint16_t, 8>(record_member(object, "injury_part"), record.injury_part, true) ||
          !read_int_array<std::uint16_t, 32>(record_member(object, "injury_recovery_time"),
                                             record.injury_recovery_time, true))
      {
        return false;
      }

      const auto& buffers = record_member(object, "status_buffer");
      if (buffers.is_array() && buffers.size() == 32)
      {
        for (std::size_t i = 0; i < 32; ++i)
        {
          const auto& element = buffers[i];
          auto& entry = record.status_buffer[i];
          if (!QBX_RECORD_READ(element, "buffer_type", entry.buffer_type) ||
              !QBX_RECORD_READ(element, "remaining_time", entry.remaining_time))
          {
            return false;
          }
        }
      }

      return read_base64_field<640>(record_member(object, "vars"), record.vars, false, false);
    }

    // False when the table is neither an array nor null, or an entry is no record.
    template <std::size_t Size>
    bool read_gimmick_table(std::uint8_t (&entries)[4][Size], const json& object, const char* name)
    {
      const auto& table = record_member(object, name);
      if (table.is_null())
      {
        return true; // a missing or null table counts as an empty array
      }
      if (!table.is_array())
      {
        return false;
      }

      for (std::size_t i = 0; i < 4 && i < table.size(); ++i)
      {
        const auto& element = table[i];
        if (!is_record(element))
        {
          return false;
        }
        const auto& text = record_member(element, name);
        if (!text.is_string())
        {
          continue;
        }
        const auto decoded =
          utils::cryptography::base64::decode(utils::string::unescape_base64(text.get_ref<const std::string&>()));
        if (decoded.size() <= Size && !decoded.empty())
        {
          std::memcpy(entries[i], decoded.data(), decoded.size());
        }
      }
      return true;
    }

    template <std::size_t Size>
    void write_gimmick_table(const std::uint8_t (&entries)[4][Size], json& object, const char* name)
    {
      auto& table = object[name];
      table = json::array();
      for (const auto& entry : entries)
      {
        json element = json::object();
        write_base64_field(element[name], entry, Size);
        table.push_back(std::move(element));
      }
    }
  }

  bool mission_info_from_json(mission_info_t& record, const nlohmann::json& object)
  {
    const bool numbers = true QBX_MISSION_OTHER_NUMBERS(QBX_READ_MEMBER) QBX_MISSION_STATUS_NUMBERS(QBX_READ_MEMBER);
    return numbers && read_tables(record, object);
  }

  bool mission_status_from_json(mission_info_t& record, const nlohmann::json& object)
  {
    const bool numbers = true QBX_MISSION_STATUS_NUMBERS(QBX_READ_MEMBER);
    return numbers && read_tables(record, object);
  }

  bool status_buffer_readable(const nlohmann::json& object)
  {
    const auto& buffers = record_member(object, "status_buffer");
    return !buffers.is_array() || buffers.size() != 32 || std::all_of(buffers.begin(), buffers.end(), is_record);
  }

  void mission_info_to_json(const mission_info_t& record, nlohmann::json& object)
  {
    QBX_MISSION_OTHER_NUMBERS(QBX_WRITE_MEMBER)
    QBX_MISSION_STATUS_NUMBERS(QBX_WRITE_MEMBER)
    write_int_array<std::uint16_t, 8>(object["injury_part"], record.injury_part);
    write_int_array<std::uint16_t, 32>(object["injury_recovery_time"], record.injury_recovery_time);

    auto& buffers = object["status_buffer"];
    buffers = json::array();
    for (const auto& entry : record.status_buffer)
    {
      json element = json::object();
      QBX_RECORD_WRITE(element, "buffer_type", entry.buffer_type);
      QBX_RECORD_WRITE(element, "remaining_time", entry.remaining_time);
      buffers.push_back(std::move(element));
    }

    write_base64_field(object["vars"], record.vars, sizeof(record.vars));
  }

  typed_read_result read_replay_mission_info(replay_mission_info_t& tail, const nlohmann::json& value)
  {
    return record_json::read_typed_fields(&tail, value, replay_fields, std::size(replay_fields));
  }

  void replay_mission_info_to_json(const replay_mission_info_t& tail, nlohmann::json& object)
  {
    record_json::write_typed_fields(&tail, object, replay_fields, std::size(replay_fields));
  }

  void write_replay_mission_info(utils::json::writer& out, const replay_mission_info_t& tail)
  {
    out.begin_object();
    record_json::write_typed_fields(out, &tail, replay_fields, std::size(replay_fields));
    out.end_object();
  }

  bool gimmick_data_from_json(gimmick_data_t& record, const nlohmann::json& object)
  {
    return object.is_object() && read_gimmick_table(record.instant, object, "instant") &&
           read_gimmick_table(record.permanent, object, "permanent") &&
           read_gimmick_table(record.resource_event, object, "resource_event") &&
           read_gimmick_table(record.resource_normal, object, "resource_normal") &&
           read_gimmick_table(record.resource_rare, object, "resource_rare") &&
           read_gimmick_table(record.resource_shared, object, "resource_shared");
  }

  void gimmick_data_to_json(const gimmick_data_t& record, nlohmann::json& object, const std::uint32_t map_location)
  {
    object["map_location"] = static_cast<std::uint64_t>(map_location);
    write_gimmick_table(record.instant, object, "instant");
    write_gimmick_table(record.permanent, object, "permanent");
    write_gimmick_table(record.resource_event, object, "resource_event");
    write_gimmick_table(record.resource_normal, object, "resource_normal");
    write_gimmick_table(record.resource_rare, object, "resource_rare");
    write_gimmick_table(record.resource_shared, object, "resource_shared");
  }

  gimmick_tails_t* gimmick_tails_of(gimmick_info_t& info, const std::int64_t map)
  {
    return map >= 0 && map < static_cast<std::int64_t>(std::size(info.tails)) ? &info.tails[map] : nullptr;
  }

  const gimmick_tails_t* gimmick_tails_of(const gimmick_info_t& info, const std::int64_t map)
  {
    return gimmick_tails_of(const_cast<gimmick_info_t&>(info), map);
  }

  bool gimmick_tails_from_json(gimmick_tails_t& tails, const nlohmann::json& object)
  {
    return QBX_RECORD_READ(object, "resource_event_tail", tails.resource_event_tail) &&
           QBX_RECORD_READ(object, "resource_normal_tail", tails.resource_normal_tail) &&
           QBX_RECORD_READ(object, "resource_rare_tail", tails.resource_rare_tail) &&
           QBX_RECORD_READ(object, "resource_shared_tail", tails.resource_shared_tail);
  }

  void gimmick_tails_to_json(const gimmick_tails_t& tails, nlohmann::json& object)
  {
    QBX_RECORD_WRITE(object, "resource_event_tail", tails.resource_event_tail);
    QBX_RECORD_WRITE(object, "resource_normal_tail", tails.resource_normal_tail);
    QBX_RECORD_WRITE(object, "resource_rare_tail", tails.resource_rare_tail);
    QBX_RECORD_WRITE(object, "resource_shared_tail", tails.resource_shared_tail);
  }

  bool gimmick_timers_from_json(gimmick_timers_t& timers, const nlohmann::json& object)
  {
    return QBX_RECORD_READ(object, "resource_timer_global_afghan", timers.resource_timer_global_afghan) &&
           QBX_RECORD_READ(object, "resource_timer_global_africa", timers.resource_timer_global_africa) &&
           QBX_RECORD_READ(object, "resource_timer_stock_afghan", timers.resource_timer_stock_afghan) &&
           QBX_RECORD_READ(object, "resource_timer_stock_africa", timers.resource_timer_stock_africa);
  }

  void gimmick_timers_to_json(const gimmick_timers_t& timers, nlohmann::json& object)
  {
    record_json::write_typed_fields(&timers, object, timer_fields, std::size(timer_fields));
  }

  void write_mission_info(utils::json::writer& out, const mission_info_t& record)
  {
    out.begin_object();
    out.member("clock", record.clock);
    out.member("equipment_slot", record.equipment_slot);
    out.member("flag_mission_code", record.flag_mission_code);
    out.member("flag_mission_sequence_number", record.flag_mission_sequence_number);
    out.member("hunger", record.hunger);
    out.member("hunger_max_keep_time", record.hunger_max_keep_time);
    out.key("injury_part");
    out.int_array<std::uint16_t, 8>(record.injury_part);
    out.key("injury_recovery_time");
    out.int_array<std::uint16_t, 32>(record.injury_recovery_time);
    out.member("injury_whole", record.injury_whole);
    out.member("life", record.life);
    out.member("location_code", record.location_code);
    out.member("mission_code", record.mission_code);
    out.member("oxygen", record.oxygen);
    out.member("pos_x", record.pos_x);
    out.member("pos_y", record.pos_y);
    out.member("pos_z", record.pos_z);
    out.member("rot_y", record.rot_y);
    out.member("sequence_number", record.sequence_number);
    out.member("stamina", record.stamina);
    utils::json::write_object_list(out, "status_buffer", record.status_buffer, [&](const status_buffer_entry_t& entry) {
      out.member("buffer_type", entry.buffer_type);
      out.member("remaining_time", entry.remaining_time);
    });
    out.member("survival_sec", record.survival_sec);
    out.member("temp_body_id", record.temp_body_id);
    out.member("temp_crew_type_code", record.temp_crew_type_code);
    out.member("temp_face_id", record.temp_face_id);
    out.member("temp_first_name_id", record.temp_first_name_id);
    out.member("temp_last_name_id", record.temp_last_name_id);
    out.member("temp_race_id", record.temp_race_id);
    out.member("temp_sex_id", record.temp_sex_id);
    out.member("temp_unique_type_code", record.temp_unique_type_code);
    out.member("temp_voice_type", record.temp_voice_type);
    out.member("thirst", record.thirst);
    out.member("thirst_max_keep_time", record.thirst_max_keep_time);
    out.member("tiredness", record.tiredness);
    out.key("vars");
    out.base64(record.vars, sizeof(record.vars));
    out.member("weather", record.weather);
    out.end_object();
  }

  void write_gimmick_save_info(utils::json::writer& out, const gimmick_data_t& record, const gimmick_tails_t& tails,
                               const std::uint32_t map_location)
  {
    const auto table = [&out](const char* name, const auto& entries) {
      utils::json::write_object_list(out, name, entries, [&](const auto& entry) {
        out.key(name);
        out.base64(entry, sizeof(entry));
      });
    };
    out.begin_object();
    table("instant", record.instant);
    out.member("map_location", map_location);
    table("permanent", record.permanent);
    table("resource_event", record.resource_event);
    out.member("resource_event_tail", tails.resource_event_tail);
    table("resource_normal", record.resource_normal);
    out.member("resource_normal_tail", tails.resource_normal_tail);
    table("resource_rare", record.resource_rare);
    out.member("resource_rare_tail", tails.resource_rare_tail);
    table("resource_shared", record.resource_shared);
    out.member("resource_shared_tail", tails.resource_shared_tail);
    out.end_object();
  }

  void write_gimmick_timers(utils::json::writer& out, const gimmick_timers_t& timers)
  {
    out.begin_object();
    record_json::write_typed_fields(out, &timers, timer_fields, std::size(timer_fields));
    out.end_object();
  }
}
