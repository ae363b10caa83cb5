/*
 * Converts crew levels, communication and gesture slots, play counters and defense mission values
 * between fixed-layout records and JSON. The play record is one flat counter array that several
 * JSON shapes fill: the full arrays, and checkpoint and co-op arrays that each cover their own
 * ranges of it. Those readers check all their input before storing any of it, so a refused array
 * leaves the counters alone. The defense mission record is split over two JSON objects, each with
 * its own reader, and one writer fills both.
 */
#include "database/tables/player_records/crew_defense.hpp"

#include "database/json_fields.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/json_writer.hpp"

namespace database::players
{
  namespace
  {
    using json = nlohmann::json;

    // Checks that `values` is an array of `size` elements whose elements first..last-1 are each a number that
    // fits a counter or a non-number (which leaves its counter unchanged).
    bool play_record_array_fits(const json& values, const std::size_t size, const std::size_t first,
                                const std::size_t last)
    {
      // The length must match exactly; a shorter or longer array is refused as a whole, which also
      // keeps the indexing below in bounds.
      if (!values.is_array() || values.size() != size)
      {
        return false;
      }
      for (std::size_t i = first; i < last; ++i)
      {
        std::uint32_t v = 0;
        // Only a number that cannot be read as a counter is a failure. Null or a string passes
        // here and is later skipped.
        if (values[i].is_number() && !record_json::read_u32_number(values[i], v))
        {
          return false;
        }
      }
      return true;
    }

    // Sets counters from `counter` on from elements first..last-1; call only after play_record_array_fits.
    void apply_play_record(player_play_record_t& record, const json& values, const std::size_t first,
                           const std::size_t last, const std::size_t counter)
    {
      // Source and target positions are independent: with first 0 and counter 191, elements 0 to 3
      // go to counters 191 to 194. The caller must pick a range that ends within the record.
      for (std::size_t i = first; i < last; ++i)
      {
        std::uint32_t v = 0;
        // After the check a failed read can only mean a non-number, so the counter keeps its
        // value.
        if (record_json::read_u32_number(values[i], v))
        {
          record.values[counter + (i - first)] = v;
        }
      }
    }

    communication_gesture_info_t build_default_communication_gesture_info()
    {
      // Starts zeroed, so without an object in the default data all slots are 0.
      communication_gesture_info_t record{};
      json slots = get_default_data("communication_gesture_slot");
      if (slots.is_object())
      {
        communication_gesture_info_from_json(record, slots);
      }
      return record;
    }

  }

  bool crew_levels_from_json(crew_levels_t& record, const nlohmann::json& object)
  {
    // The chain stops at the first level that fails, and levels before it may already be stored. A
    // caller that needs the old record on failure has to read into a copy.
    return QBX_RECORD_READ(object, "base_defense", record.base_defense) &&
           QBX_RECORD_READ(object, "combat_deploy", record.combat_deploy) &&
           QBX_RECORD_READ(object, "develop", record.develop) && QBX_RECORD_READ(object, "food", record.food) &&
           QBX_RECORD_READ(object, "medic", record.medic) && QBX_RECORD_READ(object, "plant", record.plant);
  }

  // The member names must stay the same as in crew_levels_from_json, or written levels would not
  // be read back.
  void crew_levels_to_json(const crew_levels_t& record, nlohmann::json& object)
  {
    QBX_RECORD_WRITE(object, "base_defense", record.base_defense);
    QBX_RECORD_WRITE(object, "combat_deploy", record.combat_deploy);
    QBX_RECORD_WRITE(object, "develop", record.develop);
    QBX_RECORD_WRITE(object, "food", record.food);
    QBX_RECORD_WRITE(object, "medic", record.medic);
    QBX_RECORD_WRITE(object, "plant", record.plant);
  }

  // Taking the array by reference keeps its length in the type, so an array of another size does
  // not compile.
  bool communication_gesture_array_from_json(const nlohmann::json& value, std::uint8_t (&destination)[16])
  {
    return read_int_array<std::uint8_t, 16>(value, destination, true);
  }

  bool communication_gesture_info_from_json(communication_gesture_info_t& record, const nlohmann::json& object)
  {
    // Reading stops at the first array that fails, and the arrays before it have then already been
    // handled. The record can thus be partly updated when this returns false.
    return communication_gesture_array_from_json(record_member(object, "communication_slot"),
                                                 record.communication_slot) &&
           communication_gesture_array_from_json(record_member(object, "communication_type"),
                                                 record.communication_type) &&
           communication_gesture_array_from_json(record_member(object, "gesture_slot"), record.gesture_slot);
  }

  void communication_gesture_info_to_json(const communication_gesture_info_t& record, nlohmann::json& value)
  {
    // The value must be null or an object, since indexing anything else by name throws. The
    // references stay valid while further members are added, because the default nlohmann object
    // is a std::map, whose insertions do not move existing elements.
    auto& communication_slot = value["communication_slot"];
    auto& communication_type = value["communication_type"];
    auto& gesture_slot = value["gesture_slot"];
    for (std::size_t i = 0; i < 16; ++i)
    {
      communication_slot[i] = static_cast<std::uint64_t>(record.communication_slot[i]);
      communication_type[i] = static_cast<std::uint64_t>(record.communication_type[i]);
      gesture_slot[i] = static_cast<std::uint64_t>(record.gesture_slot[i]);
    }
  }

  // Streams the same three members without building a JSON tree. Their alphabetical order is also
  // the one in which the default nlohmann object keeps them, so a member added to one writer
  // belongs in the other too.
  void write_communication_gesture_info(utils::json::writer& out, const communication_gesture_info_t& record)
  {
    out.begin_object();
    out.key("communication_slot");
    out.int_array<std::uint8_t, 16>(record.communication_slot);
    out.key("communication_type");
    out.int_array<std::uint8_t, 16>(record.communication_type);
    out.key("gesture_slot");
    out.int_array<std::uint8_t, 16>(record.gesture_slot);
    out.end_object();
  }

  void get_default_communication_gesture_info(communication_gesture_info_t& destination)
  {
    // Built once, on the first call, and copied on every later one. The default data must be
    // available by then, because a zeroed result would be kept for the rest of the run.
    static const communication_gesture_info_t defaults = build_default_communication_gesture_info();
    destination = defaults;
  }

  bool player_play_record_from_json(player_play_record_t& record, const nlohmann::json& values)
  {
    if (!play_record_array_fits(values, play_record_player_count, 0, play_record_player_count))
    {
      return false;
    }
    // Element i sets counter i, from the start of the record.
    apply_play_record(record, values, 0, play_record_player_count, 0);
    return true;
  }

  bool player_play_record_additional_from_json(player_play_record_t& record, const nlohmann::json& values)
  {
    if (!play_record_array_fits(values, play_record_additional_count, 0, play_record_additional_count))
    {
      return false;
    }
    // The additional counters follow directly behind the player counters, so element 0 lands at
    // play_record_player_count.
    apply_play_record(record, values, 0, play_record_additional_count, play_record_player_count);
    return true;
  }

  bool player_play_record_from_checkpoint_json(player_play_record_t& record, const nlohmann::json& values,
                                               const nlohmann::json& additional)
  {
    // Both arrays are checked before either is applied; otherwise a bad second array would leave
    // the first one's counters changed.
    if (!play_record_array_fits(values, 92, 1, 92) || !play_record_array_fits(additional, 23, 0, 4))
    {
      return false;
    }
    // Elements 1 to 91 keep their position. Element 0 is neither checked nor stored, so counter 0
    // is untouched.
    apply_play_record(record, values, 1, 92, 1);
    // Only the first 4 of the 23 elements are used, for counters 191 to 194; the others are not
    // even checked.
    apply_play_record(record, additional, 0, 4, 191);
    return true;
  }

  bool player_play_record_from_coop_json(player_play_record_t& record, const nlohmann::json& values,
                                         const nlohmann::json& additional)
  {
    if (!play_record_array_fits(values, 82, 0, 82) || !play_record_array_fits(additional, 23, 0, 4))
    {
      return false;
    }
    // Elements 0 to 81 go to counters 92 to 173, starting right after the last one that a
    // checkpoint sets.
    apply_play_record(record, values, 0, 82, 92);
    // Counters 214 to 217 lie 23 places, one full additional array, above the checkpoint's 191 to
    // 194, so the two modes never overwrite each other.
    apply_play_record(record, additional, 0, 4, 214);
    return true;
  }

  void player_play_record_to_json(const player_play_record_t& record, nlohmann::json& object)
  {
    // Splits the flat array at the same place where the two full readers join it, so what is
    // written here reads back into the same counters.
    write_int_array<std::uint32_t, play_record_player_count>(object["play_record_player"], record.values);
    write_int_array<std::uint32_t, play_record_additional_count>(object["play_record_player_additional_130"],
                                                                 record.values + play_record_player_count);
  }

  typed_read_result read_defense_mission_status(defense_mission_info_t& record, const nlohmann::json& value)
  {
    // Each entry pairs a JSON name with the place of its field in the record. The offsets count
    // from the start of the struct, so the reader must be given the address of the record itself.
    static constexpr record_json::typed_field fields[] = {
      {"mining_machine_life", offsetof(defense_mission_info_t, mining_machine_life), 4},
    };
    return record_json::read_typed_fields(&record, value, fields, std::size(fields));
  }

  defense_mission_info_t default_defense_mission_info()
  {
    // Everything but the machine's life starts at zero.
    defense_mission_info_t info{};
    info.mining_machine_life = mining_machine_full_life;
    return info;
  }

  typed_read_result read_defense_mission_parameter(defense_mission_info_t& record, const nlohmann::json& value)
  {
    // Covers the four fields that read_defense_mission_status leaves alone, so both can fill the
    // same record without undoing each other.
    static constexpr record_json::typed_field fields[] = {
      {"attack_time", offsetof(defense_mission_info_t, attack_time), 4},
      {"flag", offsetof(defense_mission_info_t, flag), 4},
      {"threat", offsetof(defense_mission_info_t, threat), 4},
      {"threat_threshold", offsetof(defense_mission_info_t, threat_threshold), 4},
    };
    return record_json::read_typed_fields(&record, value, fields, std::size(fields));
  }

  void defense_mission_info_to_json(const defense_mission_info_t& record, nlohmann::json& status,
                                    nlohmann::json& parameter)
  {
    // The life goes to the status object and the rest to the parameter object, the same division
    // the two readers expect; a field moved here must move there as well.
    QBX_RECORD_WRITE(status, "mining_machine_life", record.mining_machine_life);
    QBX_RECORD_WRITE(parameter, "attack_time", record.attack_time);
    QBX_RECORD_WRITE(parameter, "flag", record.flag);
    QBX_RECORD_WRITE(parameter, "threat", record.threat);
    QBX_RECORD_WRITE(parameter, "threat_threshold", record.threat_threshold);
  }
}
