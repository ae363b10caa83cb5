/*
 * Builds the default inventory record from a JSON resource and converts the packed record to and
 * from the client's JSON. Both readers go through read_numbers and read_cbox_tables and part ways
 * at the flag sets: the restore form takes plain base64 text, while the save form takes wrapped
 * text and merges part of it into what the record already holds. The two writers emit the same
 * members, one into a JSON tree and one straight to text, so a member added to one has to be added
 * to the other. The name plate travels as a separate argument, as the record has no field for it.
 */
#include "database/tables/player_records/player_inventory.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "database/json_fields.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/cryptography.hpp"
#include "utils/json_writer.hpp"
#include "utils/resources.hpp"

namespace database::players
{
  namespace
  {
    constexpr int default_data_resource = 204;

    using json = nlohmann::json;

    // The base64 text of a wrapped flag set, "key": [{"key": "<base64>"}], or null when the member is not in
    // that form.
    const json* wrapped_text(const json& object, const char* key)
    {
      const auto& member = record_member(object, key);
      // The empty check has to come before member[0]: operator[] on a const JSON array does not
      // check its bounds.
      if (!member.is_array() || member.empty())
      {
        return nullptr;
      }
      const auto& text = record_member(member[0], key);
      return text.is_string() ? &text : nullptr;
    }

    // Copies one base64 flag set of the defaults into a record field. `size` has to be the sizeof
    // of that field, since the field comes in as a bare pointer.
    void read_default_flag_set(const json& defaults, const char* key, void* field, const std::size_t size)
    {
      const auto it = defaults.find(key);
      if (it == defaults.end())
      {
        throw std::runtime_error("Key not found.");
      }
      const auto decoded = utils::cryptography::base64::decode(it->get_ref<const std::string&>());
      // An exact match is demanded, so memcpy neither reads past the decoded text nor leaves part
      // of the field unset: skill_status needs 255 bytes, and 254 or 256 throw.
      if (decoded.size() != size)
      {
        throw std::runtime_error("invalid player inventory data");
      }
      std::memcpy(field, decoded.data(), size);
    }

    // The && chain stops at the first number that is refused, so on false the earlier fields may
    // already hold new values. Callers have to treat the record as partly changed.
    bool read_numbers(player_inventory_t& record, const json& object, std::uint16_t& name_plate)
    {
      return QBX_RECORD_READ(object, "energy", record.energy) &&
             QBX_RECORD_READ(object, "class_opened", record.class_opened) &&
             QBX_RECORD_READ(object, "oxygen_convert_count", record.oxygen_convert_count) &&
             read_integer_field(record_member(object, "name_plate"), name_plate);
    }

    // Return values are dropped here, so a malformed table cannot make either reader fail.
    void read_cbox_tables(player_inventory_t& record, const json& object)
    {
      read_int_array<std::uint16_t, 3>(record_member(object, "cbox_history"), record.cbox_history, true);
      read_int_array<std::uint16_t, 3>(record_member(object, "cbox_location"), record.cbox_location, true);
      read_int_array<std::int32_t, 12>(record_member(object, "cbox_pos"), record.cbox_pos, true);
      read_int_array<std::uint16_t, 3>(record_member(object, "cbox_updated"), record.cbox_updated, true);
    }
  }

  const nlohmann::json& get_default_data(const std::string_view key)
  {
    // Initialisation of a local static is thread-safe, so concurrent first callers load the file
    // once. The data is const from then on, which keeps the returned references valid.
    static const json data = utils::resources::load_json_resource(default_data_resource);
    if (!data.is_object())
    {
      (void)data.at(std::string(key)); // throws the wrong-kind error of a non-object
    }

    const auto it = data.find(key);
    if (it == data.end())
    {
      throw std::runtime_error("Key not found.");
    }
    return *it;
  }

  player_inventory_t load_default_player_inventory()
  {
    const auto& defaults = get_default_data("inventory_player_info");
    if (!defaults.is_object())
    {
      (void)defaults.at("event_obtained");
    }

    player_inventory_t record{};
    read_default_flag_set(defaults, "event_obtained", record.event_obtained, sizeof(record.event_obtained));
    read_default_flag_set(defaults, "skill_status", record.skill_status, sizeof(record.skill_status));
    read_default_flag_set(defaults, "survival_new", record.survival_new, sizeof(record.survival_new));
    read_default_flag_set(defaults, "survival_obtained", record.survival_obtained,
                          sizeof(record.survival_obtained));
    read_default_flag_set(defaults, "survival_slot_new", record.survival_slot_new,
                          sizeof(record.survival_slot_new));

    const auto it = defaults.find("oxygen_convert_count");
    if (it == defaults.end())
    {
      throw std::runtime_error("Key not found.");
    }

    // A local takes the number first: the record is packed, so its own fields carry no alignment
    // guarantee.
    std::uint32_t oxygen = 0;
    if (it->is_boolean())
    {
      // A boolean is accepted as a count: true gives 1, false gives 0.
      oxygen = it->get<bool>() ? 1 : 0;
    }
    else if (it->is_number())
    {
      if (!record_json::read_u32_number(*it, oxygen))
      {
        throw std::runtime_error("invalid player inventory data");
      }
    }
    else
    {
      (void)it->get<double>(); // throws the wrong-kind error
    }
    record.oxygen_convert_count = oxygen;
    return record;
  }

  void get_default_player_inventory(player_inventory_t& destination)
  {
    // If loading throws, the static stays uninitialised, the destination is untouched and the next
    // call tries again.
    static const player_inventory_t defaults = load_default_player_inventory();
    destination = defaults;
  }

  void player_inventory_to_json(const player_inventory_t& record, nlohmann::json& object,
                                const std::uint32_t name_plate)
  {
    write_int_array<std::uint16_t, 3>(object["cbox_history"], record.cbox_history);
    write_int_array<std::uint16_t, 3>(object["cbox_location"], record.cbox_location);
    write_int_array<std::uint16_t, 3>(object["cbox_updated"], record.cbox_updated);
    write_int_array<std::int32_t, 12>(object["cbox_pos"], record.cbox_pos);
    write_int_array<std::uint32_t, 5>(object["energy_invested"], record.energy_invested);
    QBX_RECORD_WRITE(object, "class_opened", record.class_opened);
    QBX_RECORD_WRITE(object, "energy", record.energy);
    QBX_RECORD_WRITE(object, "oxygen_convert_count", record.oxygen_convert_count);
    object["name_plate"] = static_cast<std::uint64_t>(name_plate);
    write_base64_field(object["event_obtained"], record.event_obtained, sizeof(record.event_obtained));
    write_base64_field(object["skill_status"], record.skill_status, sizeof(record.skill_status));
    write_base64_field(object["survival_new"], record.survival_new, sizeof(record.survival_new));
    write_base64_field(object["survival_obtained"], record.survival_obtained, sizeof(record.survival_obtained));
    write_base64_field(object["survival_slot_new"], record.survival_slot_new, sizeof(record.survival_slot_new));
  }

  // Nothing sorts the keys here, so the calls themselves have to run in alphabetical order to
  // match the tree's text: cbox_pos goes before cbox_updated, although player_inventory_to_json
  // assigns them the other way round.
  void write_player_inventory(utils::json::writer& out, const player_inventory_t& record,
                              const std::uint32_t name_plate)
  {
    out.begin_object();
    out.key("cbox_history");
    out.int_array<std::uint16_t, 3>(record.cbox_history);
    out.key("cbox_location");
    out.int_array<std::uint16_t, 3>(record.cbox_location);
    out.key("cbox_pos");
    out.int_array<std::int32_t, 12>(record.cbox_pos);
    out.key("cbox_updated");
    out.int_array<std::uint16_t, 3>(record.cbox_updated);
    out.member("class_opened", record.class_opened);
    out.member("energy", record.energy);
    out.key("energy_invested");
    out.int_array<std::uint32_t, 5>(record.energy_invested);
    out.key("event_obtained");
    out.base64(record.event_obtained, sizeof(record.event_obtained));
    out.member("name_plate", name_plate);
    out.member("oxygen_convert_count", record.oxygen_convert_count);
    out.key("skill_status");
    out.base64(record.skill_status, sizeof(record.skill_status));
    out.key("survival_new");
    out.base64(record.survival_new, sizeof(record.survival_new));
    out.key("survival_obtained");
    out.base64(record.survival_obtained, sizeof(record.survival_obtained));
    out.key("survival_slot_new");
    out.base64(record.survival_slot_new, sizeof(record.survival_slot_new));
    out.end_object();
  }

  bool player_inventory_from_json(player_inventory_t& record, const nlohmann::json& object,
                                  std::uint16_t& name_plate)
  {
    if (!read_numbers(record, object, name_plate))
    {
      return false;
    }

    read_cbox_tables(record, object);
    read_int_array<std::uint32_t, 5>(record_member(object, "energy_invested"), record.energy_invested, true);

    // Here a bad flag set does fail the call, and the chain stops there: if survival_obtained is
    // refused, survival_new and skill_status are not read. The last argument, false, replaces the
    // stored bytes instead of ORing into them.
    return read_base64_field<2>(record_member(object, "event_obtained"), record.event_obtained, true, false) &&
           read_base64_field<2>(record_member(object, "survival_slot_new"), record.survival_slot_new, true, false) &&
           read_base64_field<32>(record_member(object, "survival_obtained"), record.survival_obtained, true, false) &&
           read_base64_field<32>(record_member(object, "survival_new"), record.survival_new, true, false) &&
           read_base64_field<255>(record_member(object, "skill_status"), record.skill_status, true, false);
  }

  bool player_inventory_from_save_json(player_inventory_t& record, const nlohmann::json& object,
                                       std::uint16_t& name_plate)
  {
    if (!read_numbers(record, object, name_plate))
    {
      return false;
    }

    read_cbox_tables(record, object);

    // A flag set that is missing or not wrapped is passed over and keeps its stored bytes.
    if (const auto* text = wrapped_text(object, "event_obtained"))
    {
      // The last argument, true, ORs the bytes in: a stored 0x05 and a received 0x02 give 0x07.
      // The result is not looked at, so bad base64 does not fail the save.
      read_base64_field<2>(*text, record.event_obtained, true, true);
    }
    if (const auto* text = wrapped_text(object, "survival_slot_new"))
    {
      read_base64_field<2>(*text, record.survival_slot_new, true, false);
    }
    // The last argument makes the same choice here: survival_obtained accumulates, while
    // survival_new is replaced, so its bits can also go back to 0.
    merge_bitset_from_json(object, "survival_obtained", record.survival_obtained, true);
    merge_bitset_from_json(object, "survival_new", record.survival_new, false);
    if (const auto* text = wrapped_text(object, "skill_status"))
    {
      read_base64_field<255>(*text, record.skill_status, true, true);
    }
    return true;
  }
}
