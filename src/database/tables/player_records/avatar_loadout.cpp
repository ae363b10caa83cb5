/*
 * Turns the look of a character and its equipment loadouts from packed records into client JSON
 * and back, and supplies the loadouts a new character starts with. Reading clears the record
 * first, then fills it from a parsed tree while checking types and ranges. Writing has two forms,
 * one that fills a JSON tree and one that streams text, and both must give the same bytes. The
 * tree sorts its keys, so the streaming functions keep their members in alphabetical order by
 * hand.
 */
#include "database/tables/player_records/avatar_loadout.hpp"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "database/json_fields.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/json_writer.hpp"
#include "utils/object_list_writer.hpp"

namespace database::players
{
  namespace
  {
    using json = nlohmann::json;

    constexpr std::uint16_t no_inventory_index = 0xFFFF;

    // Clears all 64 bytes first so that no tail of a longer earlier name survives, then copies at
    // most 63 to keep a closing zero byte. Index 3 gives "LOAD OUT 3", 10 characters followed by
    // 54 zero bytes.
    void set_default_name(loadout_t& record, const std::uint32_t index)
    {
      std::memset(record.name, 0, sizeof(record.name));
      const auto name = fmt::format("LOAD OUT {}", index);
      std::memcpy(record.name, name.data(), std::min(name.size(), sizeof(record.name) - 1));
    }

    // Value initialisation zeroes the whole list, so only the names and the inventory indices need
    // setting. The ext production indices, ammo fields, skills, gadgets, survival and pouch
    // entries stay 0.
    loadout_list_t build_default_loadout_list()
    {
      loadout_list_t list{};
      for (std::uint32_t i = 0; i < loadout_count; ++i)
      {
        auto& loadout = list.loadouts[i];
        set_default_name(loadout, i);
        loadout.arm_inventory_index = no_inventory_index;
        loadout.body_inventory_index = no_inventory_index;
        loadout.head_inventory_index = no_inventory_index;
        loadout.leg_inventory_index = no_inventory_index;
        for (std::size_t w = 0; w < 3; ++w)
        {
          loadout.main_weapon_list[w].inventory_index = no_inventory_index;
          loadout.sub_weapon_list[w].inventory_index = no_inventory_index;
        }
      }
      return list;
    }

// Names the single-byte members once for both tree functions; each name serves as the field and,
// turned into a string, as the JSON key. A byte added here reaches avatar_to_json and
// avatar_from_json, but write_avatar spells its members out and must be extended by hand. The two
// byte arrays are absent because they travel as base64.
#define QBX_AVATAR_BYTES(X)                                                                                       \
  X(accessory)                                                                                                    \
  X(beard_length)                                                                                                 \
  X(beard_style)                                                                                                  \
  X(eyebrow_length)                                                                                               \
  X(eyebrow_style)                                                                                                \
  X(hair_color)                                                                                                   \
  X(hair_style)                                                                                                   \
  X(left_eye_brightness)                                                                                          \
  X(left_eye_color)                                                                                               \
  X(player_parts_type)                                                                                            \
  X(player_type)                                                                                                  \
  X(race)                                                                                                         \
  X(race_color)                                                                                                   \
  X(race_type)                                                                                                    \
  X(race_variation)                                                                                               \
  X(right_eye_brightness)                                                                                         \
  X(right_eye_color)                                                                                              \
  X(tattoo)                                                                                                       \
  X(tattoo_color)                                                                                                 \
  X(voice)                                                                                                        \
  X(voice_pitch)

    bool read_count_entry(loadout_count_t& entry, const json& element)
    {
      return QBX_RECORD_READ(element, "count", entry.count) &&
             QBX_RECORD_READ(element, "production_idx", entry.production_idx);
    }

    void write_count_entry(const loadout_count_t& entry, json& element)
    {
      QBX_RECORD_WRITE(element, "count", entry.count);
      QBX_RECORD_WRITE(element, "production_idx", entry.production_idx);
    }

    // A list whose length is not three is accepted without being read: the weapons keep the zeros
    // that loadout_from_json put there, and the loadout can still succeed. With three elements,
    // one that cannot be read refuses the whole loadout.
    bool read_weapon_list(loadout_weapon_t (&weapons)[3], const json& list)
    {
      if (list.size() != 3)
      {
        return true;
      }
      for (std::size_t i = 0; i < 3; ++i)
      {
        const auto& element = list[i];
        auto& weapon = weapons[i];
        if (!QBX_RECORD_READ(element, "ammo_count", weapon.ammo_count) ||
            !QBX_RECORD_READ(element, "ammo_idx", weapon.ammo_idx) ||
            !QBX_RECORD_READ(element, "init_ammo_count", weapon.init_ammo_count) ||
            !QBX_RECORD_READ(element, "init_ammo_idx", weapon.init_ammo_idx) ||
            !QBX_RECORD_READ(element, "inventory_index", weapon.inventory_index))
        {
          return false;
        }
      }
      return true;
    }

    void write_weapon_list(const loadout_weapon_t (&weapons)[3], json& list)
    {
      list = json::array();
      for (const auto& weapon : weapons)
      {
        json element = json::object();
        QBX_RECORD_WRITE(element, "ammo_count", weapon.ammo_count);
        QBX_RECORD_WRITE(element, "ammo_idx", weapon.ammo_idx);
        QBX_RECORD_WRITE(element, "init_ammo_count", weapon.init_ammo_count);
        QBX_RECORD_WRITE(element, "init_ammo_idx", weapon.init_ammo_idx);
        QBX_RECORD_WRITE(element, "inventory_index", weapon.inventory_index);
        list.push_back(std::move(element));
      }
    }

    // N is deduced from the array, so one function serves the 16 gadgets and the 20 pouch entries.
    // Zero entries are written too, which keeps positions and gives the gadget list the exact
    // length the reader asks for.
    template <std::size_t N>
    void write_count_list(const loadout_count_t (&entries)[N], json& list)
    {
      list = json::array();
      for (const auto& entry : entries)
      {
        json element = json::object();
        write_count_entry(entry, element);
        list.push_back(std::move(element));
      }
    }
  }

  // The list is built by the first call, and concurrent first calls wait for it. The reference
  // stays valid until the program exits; copy the list to change a loadout.
  const loadout_list_t& default_loadout_list()
  {
    static const loadout_list_t list = build_default_loadout_list();
    return list;
  }

  void avatar_to_json(const avatar_t& record, nlohmann::json& object)
  {
// The macro carries its own semicolon because the name list expands to one statement after another
// with no separator between them.
#define QBX_WRITE_BYTE(name) QBX_RECORD_WRITE(object, #name, record.name);
    QBX_AVATAR_BYTES(QBX_WRITE_BYTE)
#undef QBX_WRITE_BYTE
    write_base64_field(object["parameter"], record.parameter, sizeof(record.parameter));
    write_base64_field(object["avatar_name"], record.avatar_name, sizeof(record.avatar_name));
  }

  // Members must stay in alphabetical order, because nlohmann::json keeps object keys sorted and
  // this text has to match its output. That is why avatar_name sits between accessory and
  // beard_length here, although it is the last field of the record.
  void write_avatar(utils::json::writer& out, const avatar_t& record)
  {
    out.begin_object();
    out.member("accessory", record.accessory);
    out.key("avatar_name");
    out.base64(record.avatar_name, sizeof(record.avatar_name));
    out.member("beard_length", record.beard_length);
    out.member("beard_style", record.beard_style);
    out.member("eyebrow_length", record.eyebrow_length);
    out.member("eyebrow_style", record.eyebrow_style);
    out.member("hair_color", record.hair_color);
    out.member("hair_style", record.hair_style);
    out.member("left_eye_brightness", record.left_eye_brightness);
    out.member("left_eye_color", record.left_eye_color);
    out.key("parameter");
    out.base64(record.parameter, sizeof(record.parameter));
    out.member("player_parts_type", record.player_parts_type);
    out.member("player_type", record.player_type);
    out.member("race", record.race);
    out.member("race_color", record.race_color);
    out.member("race_type", record.race_type);
    out.member("race_variation", record.race_variation);
    out.member("right_eye_brightness", record.right_eye_brightness);
    out.member("right_eye_color", record.right_eye_color);
    out.member("tattoo", record.tattoo);
    out.member("tattoo_color", record.tattoo_color);
    out.member("voice", record.voice);
    out.member("voice_pitch", record.voice_pitch);
    out.end_object();
  }

  bool avatar_from_json(avatar_t& record, const nlohmann::json& object)
  {
    record = {};
    const auto& name = record_member(object, "avatar_name");
    const auto& parameter = record_member(object, "parameter");
    if (!name.is_string() || !parameter.is_string())
    {
      return false;
    }

    // The chain stops at the first value that fails, and the macro extends it by one read for each
    // name in the byte list. The sizes 64 and 60 are those of the two arrays in avatar_t and must
    // change with them. A hair_color of 256 does not fit its byte and ends the chain.
    const bool read = read_base64_field<64>(name, record.avatar_name, false, false) &&
                      read_base64_field<60>(parameter, record.parameter, false, false)
#define QBX_READ_BYTE(name) &&QBX_RECORD_READ(object, #name, record.name)
                        QBX_AVATAR_BYTES(QBX_READ_BYTE);
#undef QBX_READ_BYTE
    if (!read)
    {
      // Reads before the failing one have already filled part of the record, so it is cleared
      // again and the caller gets everything or nothing.
      record = {};
    }
    return read;
  }

  void loadout_to_json(const loadout_t& record, nlohmann::json& object, const std::uint32_t index)
  {
    QBX_RECORD_WRITE(object, "class_info", record.class_info);
    object["index"] = static_cast<std::uint64_t>(index);

    auto& gear = object["gear_info"];
    gear = json::object();
    QBX_RECORD_WRITE(gear, "arm_inventory_index", record.arm_inventory_index);
    QBX_RECORD_WRITE(gear, "body_inventory_index", record.body_inventory_index);
    QBX_RECORD_WRITE(gear, "ext_head_production_idx", record.ext_head_production_idx);
    QBX_RECORD_WRITE(gear, "ext_suit_production_idx", record.ext_suit_production_idx);
    QBX_RECORD_WRITE(gear, "head_inventory_index", record.head_inventory_index);
    QBX_RECORD_WRITE(gear, "leg_inventory_index", record.leg_inventory_index);

    write_weapon_list(record.main_weapon_list, object["main_weapon_list"]);
    write_weapon_list(record.sub_weapon_list, object["sub_weapon_list"]);

    auto& skills = object["skill_list"];
    skills = json::array();
    for (const auto& skill : record.skill_list)
    {
      json element = json::object();
      write_int_array<std::uint16_t, 8>(element["slot"], skill.slot);
      skills.push_back(std::move(element));
    }

    write_count_list(record.gadget_list, object["gadget_list"]);
    write_count_list(record.porch_list, object["porch_list"]);
    write_int_array<std::uint16_t, 8>(object["survival_list"], record.survival_list);
    // strnlen stops at the first zero byte or after 64 bytes, so a stored name without a closing
    // zero is not read past its field.
    object["name"] = std::string(record.name, strnlen(record.name, sizeof(record.name)));
  }

  // Keys are in alphabetical order here, inside gear_info and in both lambdas, to equal the sorted
  // text of the tree from loadout_to_json. A new member goes to its sorted place, not to its place
  // in loadout_t.
  void write_loadout(utils::json::writer& out, const loadout_t& record, const std::uint32_t index)
  {
    const auto weapon_members = [&](const loadout_weapon_t& weapon) {
      out.member("ammo_count", weapon.ammo_count);
      out.member("ammo_idx", weapon.ammo_idx);
      out.member("init_ammo_count", weapon.init_ammo_count);
      out.member("init_ammo_idx", weapon.init_ammo_idx);
      out.member("inventory_index", weapon.inventory_index);
    };
    const auto count_members = [&](const loadout_count_t& entry) {
      out.member("count", entry.count);
      out.member("production_idx", entry.production_idx);
    };
    using utils::json::write_object_list;

    out.begin_object();
    out.member("class_info", record.class_info);
    write_object_list(out, "gadget_list", record.gadget_list, count_members);
    out.key("gear_info");
    out.begin_object();
    out.member("arm_inventory_index", record.arm_inventory_index);
    out.member("body_inventory_index", record.body_inventory_index);
    out.member("ext_head_production_idx", record.ext_head_production_idx);
    out.member("ext_suit_production_idx", record.ext_suit_production_idx);
    out.member("head_inventory_index", record.head_inventory_index);
    out.member("leg_inventory_index", record.leg_inventory_index);
    out.end_object();
    out.member("index", index);
    write_object_list(out, "main_weapon_list", record.main_weapon_list, weapon_members);
    out.member("name", std::string_view(record.name, strnlen(record.name, sizeof(record.name))));
    write_object_list(out, "porch_list", record.porch_list, count_members);
    write_object_list(out, "skill_list", record.skill_list, [&](const auto& skill) {
      out.key("slot");
      out.int_array<std::uint16_t, 8>(skill.slot);
    });
    write_object_list(out, "sub_weapon_list", record.sub_weapon_list, weapon_members);
    out.key("survival_list");
    out.int_array<std::uint16_t, 8>(record.survival_list);
    out.end_object();
  }

  // Checks the shape of the entry, then its index, and only then fills the record. A failure after
  // that can leave the record partly filled and the index set, unlike avatar_from_json, which
  // clears again, so use both only when true is returned.
  bool loadout_from_json(loadout_t& record, const nlohmann::json& object, std::uint32_t& index)
  {
    record = {};
    index = 0;

    const auto& gadgets = record_member(object, "gadget_list");
    const auto& main_weapons = record_member(object, "main_weapon_list");
    const auto& sub_weapons = record_member(object, "sub_weapon_list");
    const auto& pouch = record_member(object, "porch_list");
    const auto& skills = record_member(object, "skill_list");
    const auto& gear = record_member(object, "gear_info");
    const auto& name = record_member(object, "name");
    const auto& position = record_member(object, "index");
    // The lists tested here must be present even though their length may be wrong: an empty array
    // passes, a missing one does not. class_info and survival_list are not part of this test and
    // are read at the end.
    if (!gadgets.is_array() || !main_weapons.is_array() || !sub_weapons.is_array() || !pouch.is_array() ||
        !skills.is_array() || !gear.is_object() || !name.is_string() || !position.is_number_integer())
    {
      return false;
    }

    // A negative index fails the range check.
    if (!read_integer_field(position, index) || index >= loadout_count)
    {
      // A value such as 9 fits the integer and has already been stored, so it is reset to keep a
      // position outside the list from reaching the caller.
      index = 0;
      return false;
    }

    // A name must leave room for its closing zero: 63 bytes are taken whole, while a name of 64 or
    // more is not cut but skipped, which leaves the field empty for the test below.
    const auto& text = name.get_ref<const std::string&>();
    if (text.size() < sizeof(record.name))
    {
      // The name ends at its first zero byte, as it is written back; the bytes after it stay zero.
      std::memcpy(record.name, text.data(), strnlen(text.data(), text.size()));
    }
    // True for an empty name, an overlong one and one that begins with a zero byte. The index is
    // already checked here, so entry 4 becomes "LOAD OUT 4".
    if (record.name[0] == '\0')
    {
      set_default_name(record, index);
    }

    if (!QBX_RECORD_READ(gear, "arm_inventory_index", record.arm_inventory_index) ||
        !QBX_RECORD_READ(gear, "body_inventory_index", record.body_inventory_index) ||
        !QBX_RECORD_READ(gear, "ext_head_production_idx", record.ext_head_production_idx) ||
        !QBX_RECORD_READ(gear, "ext_suit_production_idx", record.ext_suit_production_idx) ||
        !QBX_RECORD_READ(gear, "head_inventory_index", record.head_inventory_index) ||
        !QBX_RECORD_READ(gear, "leg_inventory_index", record.leg_inventory_index))
    {
      return false;
    }

    // Gadgets need their exact count: a list of 15 or 17 is passed over and the entries stay zero.
    // At 16, one bad entry refuses the loadout.
    if (gadgets.size() == 16)
    {
      for (std::size_t i = 0; i < 16; ++i)
      {
        if (!read_count_entry(record.gadget_list[i], gadgets[i]))
        {
          return false;
        }
      }
    }

    if (!read_weapon_list(record.main_weapon_list, main_weapons) ||
        !read_weapon_list(record.sub_weapon_list, sub_weapons))
    {
      return false;
    }

    // The pouch takes a list of any length: three entries fill the first three places and leave 17
    // zero, while of 25 only the first 20 are read, which keeps the writes inside porch_list.
    const std::size_t pouch_count = std::min<std::size_t>(pouch.size(), 20);
    for (std::size_t i = 0; i < pouch_count; ++i)
    {
      if (!read_count_entry(record.porch_list[i], pouch[i]))
      {
        return false;
      }
    }

    // Any length other than five leaves the skills zero. A bad slot list does not refuse the
    // loadout, since this step has no failing return.
    if (skills.size() == 5)
    {
      for (std::size_t i = 0; i < 5; ++i)
      {
        read_int_array<std::uint16_t, 8>(record_member(skills[i], "slot"), record.skill_list[i].slot, true);
      }
    }

    if (!QBX_RECORD_READ(object, "class_info", record.class_info))
    {
      return false;
    }
    // Two kinds of bad class_info end differently: 300 does not fit the byte and has refused the
    // loadout above, while 7 fits but lies outside 0 to 4 and becomes 0.
    if (record.class_info >= 5)
    {
      record.class_info = 0;
    }

    // Elements past the eighth are ignored, as the pouch list ignores those past its capacity.
    read_int_array<std::uint16_t, 8>(record_member(object, "survival_list"), record.survival_list, false);
    return true;
  }
}
