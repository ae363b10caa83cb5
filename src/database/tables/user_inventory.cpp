/*
 * Stores a user's inventory record as one raw blob in the users table and converts it to and from
 * JSON. The flag_sets table gives each flag array's key, place, size and save rule, and the
 * default builder, the readers and the writers loop over it instead of naming the arrays. Default
 * data that does not fit throws, while the client readers skip what they cannot use and leave
 * those parts of the record alone. The my-lists lie outside that table and have their own reader
 * and writers. Readers change only the record in memory; set_inventory must follow to keep the
 * result.
 */
#include "database/tables/user_inventory.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "database/database.hpp"
#include "database/json_fields.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/users.hpp"
#include "utils/cryptography.hpp"
#include "utils/json_writer.hpp"

namespace database::users
{
  namespace
  {
// The member's name is also the JSON key, so renaming a member changes what the readers look for,
// what the writers produce and what the default data must contain.
#define QBX_FLAG_SET(name, merged)                                                                                  \
  flag_set_t                                                                                                        \
  {                                                                                                                 \
    #name, offsetof(user_inventory_t, name), sizeof(user_inventory_t::name), merged                                 \
  }

    // Names for the last field of a flag set, which only read_user_inventory_save uses. The
    // "_obtained" and "_opened" sets are merged, the "_new" and "_used" ones replaced.
    constexpr bool replaced = false;
    constexpr bool merged = true;

    // A member of an object, or nullptr.
    const nlohmann::json* find_member(const nlohmann::json& object, const std::string_view key)
    {
      // Anything but an object counts as having no members, so callers can pass unchecked client
      // JSON. The returned pointer refers into that JSON and lasts only as long as it does.
      if (!object.is_object())
      {
        return nullptr;
      }
      const auto it = object.find(key);
      return it == object.end() ? nullptr : &*it;
    }

    // A whole JSON integer of 0 to 255, or false.
    bool read_small_unsigned(const nlohmann::json& value, std::uint8_t& out)
    {
      // The type test comes first because a real is refused even when it is whole: 3 passes, while
      // 3.0 and 256 do not.
      return value.is_number_integer() && detail::json_integer_in_range(value, out);
    }

    // The setting byte from a JSON integer of 0 to 255; anything else leaves it.
    void read_setting(user_inventory_t& inventory, const nlohmann::json& object)
    {
      const auto* value = find_member(object, "bgm_my_list_setting");
      std::uint8_t setting = 0;
      if (value && read_small_unsigned(*value, setting))
      {
        inventory.bgm_my_list_setting = setting;
      }
    }

    // The typed reader of one client my-list: an object whose known keys have exactly their types; unknown keys
    // are skipped, missing ones keep their starting values.
    bool read_bgm_list_info(const nlohmann::json& element, bgm_list_info_t& info)
    {
      if (!element.is_object())
      {
        return false;
      }

      // A false return can leave info partly filled, so the caller must drop it, as
      // read_bgm_my_list does.
      for (const auto& [key, value] : element.items())
      {
        if (key == "cassette_ids")
        {
          // The size is checked before the loop writes into the fixed array. A shorter list is
          // accepted: three ids fill the first three places and the rest keep their starting
          // values.
          if (!value.is_array() || value.size() > info.cassette_ids.size())
          {
            return false;
          }
          for (std::size_t i = 0; i < value.size(); ++i)
          {
            if (!read_small_unsigned(value[i], info.cassette_ids[i]))
            {
              return false;
            }
          }
        }
        else if (key == "index")
        {
          if (!read_small_unsigned(value, info.index))
          {
            return false;
          }
        }
        else if (key == "name")
        {
          if (!value.is_string())
          {
            return false;
          }
          // Any length is accepted here; read_bgm_my_list decides whether the name fits the
          // record.
          info.name = value.get<std::string>();
        }
      }
      return true;
    }

    // A member that the default data must have: "Key not found." when it is missing; the JSON library's type
    // error when the parent is not an object.
    const nlohmann::json& required_member(const nlohmann::json& object, const std::string_view key)
    {
      if (!object.is_object())
      {
        return object.at(std::string(key));
      }
      const auto* value = find_member(object, key);
      if (!value)
      {
        throw std::runtime_error("Key not found.");
      }
      return *value;
    }

  }

  // The entries are in alphabetical order, and the streaming writer depends on it to produce
  // sorted keys. The array size is written out, so a new set needs the number raised as well.
  const std::array<flag_set_t, 22> flag_sets = {
    QBX_FLAG_SET(archive_new, replaced),
    QBX_FLAG_SET(archive_obtained, merged),
    QBX_FLAG_SET(battle_pack_opened, merged),
    QBX_FLAG_SET(cassette_new, replaced),
    QBX_FLAG_SET(cassette_obtained, merged),
    QBX_FLAG_SET(command_marker_new, replaced),
    QBX_FLAG_SET(command_marker_obtained, merged),
    QBX_FLAG_SET(face_paint_new, replaced),
    QBX_FLAG_SET(face_paint_obtained, merged),
    QBX_FLAG_SET(food_used, replaced),
    QBX_FLAG_SET(gesture_new, replaced),
    QBX_FLAG_SET(gesture_obtained, merged),
    QBX_FLAG_SET(name_plate_new, replaced),
    QBX_FLAG_SET(name_plate_obtained, merged),
    QBX_FLAG_SET(preset_radio_new, replaced),
    QBX_FLAG_SET(preset_radio_obtained, merged),
    QBX_FLAG_SET(production_opened, merged),
    QBX_FLAG_SET(recipe_new, replaced),
    QBX_FLAG_SET(recipe_new_for_db, replaced),
    QBX_FLAG_SET(recipe_opened, merged),
    QBX_FLAG_SET(recipe_used, replaced),
    QBX_FLAG_SET(resource_opened, merged),
  };
#undef QBX_FLAG_SET

  namespace
  {
    // The same SQL serves both backends; the record travels as a bound blob. With `exact`, a stored blob of
    // another length throws instead of loading as zero.
    void load_inventory(const std::uint64_t user_id, user_inventory_t& inventory, const bool exact)
    {
      // Clearing first means that a missing user, a NULL column and an empty blob all give a
      // zeroed record, and the caller cannot tell them apart.
      std::memset(&inventory, 0, sizeof(inventory));
      access([&](database_container& db) {
        auto q = db.query("SELECT user_inventory FROM users WHERE user_id = ?", user_id);
        if (!q.next() || q.is_null(0))
        {
          return;
        }
        const auto bytes = q.get<std::string_view>(0);
        // The blob is the struct's memory image, and its length is the only thing tested. Changing
        // the struct's size makes stored records mismatch; reordering members of the same total
        // size goes unnoticed and gives the bytes another meaning.
        if (bytes.size() == sizeof(inventory))
        {
          std::memcpy(&inventory, bytes.data(), sizeof(inventory));
        }
        else if (exact && !bytes.empty())
        {
          throw stored_record_error(fmt::format("[users] user {}: column user_inventory holds {} bytes, not {}",
                                                user_id, bytes.size(), sizeof(inventory)));
        }
      });
    }
  }

  void get_inventory(const std::uint64_t user_id, user_inventory_t& inventory)
  {
    load_inventory(user_id, inventory, false);
  }

  void get_inventory_for_update(const std::uint64_t user_id, user_inventory_t& inventory)
  {
    // Runs the same plain SELECT as get_inventory and takes no row lock by itself; the difference
    // is that a blob of the wrong length throws.
    load_inventory(user_id, inventory, true);
  }

  bool set_inventory(const std::uint64_t user_id, const user_inventory_t& inventory)
  {
    return access([&](database_container& db) {
      // Replaces the whole record, not just changed sets, so the caller must pass a complete one.
      // The result is false when no row counts as affected, as with an unknown user id.
      return db.exec("UPDATE users SET user_inventory = ? WHERE user_id = ?",
                     blob_view(&inventory, sizeof(inventory)), user_id)
               .affected_rows > 0;
    });
  }

  void user::get_inventory(user_inventory_t& inventory) const
  {
    users::get_inventory(this->user_id, inventory);
  }

  bool user::set_inventory(const user_inventory_t& inventory) const
  {
    return users::set_inventory(this->user_id, inventory);
  }

  namespace
  {
    // The record from the default data's "inventory_user_info".
    user_inventory_t inventory_from_defaults(const nlohmann::json& info)
    {
      // Value-initialized, so the sets skipped below and the my-lists, which this function does
      // not read, have defined contents.
      user_inventory_t inventory{};
      for (const auto& set : flag_sets)
      {
        // Both "_new" sets of these kinds start empty whatever the file holds.
        if (set.key == "command_marker_new" || set.key == "preset_radio_new")
        {
          continue;
        }

        const auto& value = required_member(info, set.key);
        // get_ref throws the JSON library's type error when the value is not a string.
        const auto bytes = utils::cryptography::base64::decode(value.get_ref<const std::string&>());
        // The sizes must be equal before the copy: memcpy takes set.size bytes and would read past
        // a shorter result.
        if (bytes.size() != set.size)
        {
          throw std::runtime_error("invalid user inventory data");
        }
        std::memcpy(set_bytes(inventory, set).data(), bytes.data(), set.size);
      }

      // Booleans, reals and integers are all accepted here, unlike in read_setting, which takes
      // integers only.
      const auto* setting = &required_member(info, "bgm_my_list_setting");
      if (setting->is_boolean())
      {
        inventory.bgm_my_list_setting = setting->get<bool>() ? 1 : 0;
      }
      else if (setting->is_number_float())
      {
        // Cut before the range test, so 255.9 is stored as 255 and -0.5 as 0, while 256.0 and NaN
        // throw.
        const double truncated = std::trunc(setting->get<double>());
        if (!(truncated >= 0.0 && truncated <= 255.0))
        {
          throw std::runtime_error("invalid user inventory data");
        }
        inventory.bgm_my_list_setting = static_cast<std::uint8_t>(truncated);
      }
      else if (setting->is_number_integer())
      {
        if (!detail::json_integer_in_range(*setting, inventory.bgm_my_list_setting))
        {
          throw std::runtime_error("invalid user inventory data");
        }
      }
      else
      {
        // A string, array, object or null: the JSON library's type error.
        (void)setting->get<double>();
      }
      return inventory;
    }
  }

  user_inventory_t make_default_inventory(const nlohmann::json& default_data)
  {
    // Builds a new record from the given data on every call; get_default_inventory keeps one for
    // the process.
    return inventory_from_defaults(required_member(default_data, "inventory_user_info"));
  }

  const user_inventory_t& get_default_inventory()
  {
    // The default data file is read once it parsed (shared with the player's defaults); a failure to build the
    // record from it repeats on every call.
    static const user_inventory_t inventory = inventory_from_defaults(players::get_default_data("inventory_user_info"));
    return inventory;
  }

  void write_user_inventory(const user_inventory_t& inventory, nlohmann::json& object)
  {
    for (const auto& set : flag_sets)
    {
      const auto bytes = set_bytes(inventory, set);
      write_base64_field(object[std::string(set.key)], bytes.data(), bytes.size());
    }
    object["bgm_my_list_setting"] = static_cast<std::uint64_t>(inventory.bgm_my_list_setting);
  }

  void write_user_inventory(utils::json::writer& out, const user_inventory_t& inventory)
  {
    // The setting's key sorts between the sets "battle_pack_opened" and "cassette_new".
    out.begin_object();
    for (const auto& set : flag_sets)
    {
      // This set only marks the place for the setting. If it were renamed or taken out of
      // flag_sets, the setting would vanish from the output.
      if (set.key == "cassette_new")
      {
        out.member("bgm_my_list_setting", inventory.bgm_my_list_setting);
      }
      const auto bytes = set_bytes(inventory, set);
      out.key(set.key);
      out.base64(bytes.data(), bytes.size());
    }
    out.end_object();
  }

  bool read_user_inventory_save(user_inventory_t& inventory, const nlohmann::json& object)
  {
    for (const auto& set : flag_sets)
    {
      // "key": [{"key": "<base64>"}]; further elements are ignored.
      const auto* value = find_member(object, set.key);
      // A set that is absent or has another shape is skipped and keeps its current bytes, so a
      // save may carry only some of the sets.
      if (!value || !value->is_array() || value->empty())
      {
        continue;
      }
      const auto* text = find_member(value->front(), set.key);
      if (!text)
      {
        continue;
      }
      const auto bytes = set_bytes(inventory, set);
      // The set's own rule is passed on here, whereas read_user_inventory passes false for every
      // set.
      read_base64_bytes(*text, bytes.data(), bytes.size(), true, set.merged_by_save);
    }

    read_setting(inventory, object);
    return true;
  }

  bool read_user_inventory(user_inventory_t& inventory, const nlohmann::json& object)
  {
    for (const auto& set : flag_sets)
    {
      // The value is expected directly under its key, without the array and inner object that the
      // save form wraps around it.
      if (const auto* value = find_member(object, set.key))
      {
        const auto bytes = set_bytes(inventory, set);
        read_base64_bytes(*value, bytes.data(), bytes.size(), false, false);
      }
    }

    read_setting(inventory, object);
    return true;
  }

  bool read_bgm_my_list(user_inventory_t& inventory, const nlohmann::json& value)
  {
    if (!value.is_array())
    {
      return false;
    }

    // Elements beyond the number of lists in the record are ignored, and a bad element still uses
    // up one of the places.
    const std::size_t count = std::min<std::size_t>(value.size(), std::size(inventory.bgm_my_list));
    for (std::size_t i = 0; i < count; ++i)
    {
      bgm_list_info_t info{};
      // The element's "index", not its position, picks the list, so it is checked before it serves
      // as a subscript. When two elements name the same list, the later one is applied last.
      if (!read_bgm_list_info(value[i], info) || info.index >= std::size(inventory.bgm_my_list))
      {
        continue;
      }

      auto& list = inventory.bgm_my_list[info.index];
      // Looked up in the JSON again because info cannot tell a missing name from an empty one: a
      // missing name keeps the stored one, while "" clears it.
      const auto* name = find_member(value[i], "name");
      // Strictly less, which leaves room for a closing zero byte. A longer name is dropped, but
      // the cassette ids of that element are still taken.
      if (name && info.name.size() < sizeof(list.name))
      {
        // Clearing first removes the tail of a longer old name: "XY" over "ABCDE" leaves "XY" and
        // zeros.
        std::memset(list.name, 0, sizeof(list.name));
        std::memcpy(list.name, info.name.data(), info.name.size());
      }
      // All ids are replaced at once, even when the element has no "cassette_ids"; then info's
      // starting values are written.
      std::memcpy(list.cassette_ids, info.cassette_ids.data(), sizeof(list.cassette_ids));
    }
    return true;
  }

  void write_bgm_my_list(const user_inventory_t& inventory, nlohmann::json& value)
  {
    value = nlohmann::json::array();
    // Every list is written, empty ones too, and its position becomes the "index" that
    // read_bgm_my_list uses to find it again.
    for (std::size_t i = 0; i < std::size(inventory.bgm_my_list); ++i)
    {
      const auto& list = inventory.bgm_my_list[i];
      nlohmann::json ids = nlohmann::json::array();
      for (const auto id : list.cassette_ids)
      {
        ids.push_back(static_cast<std::uint64_t>(id));
      }
      value.push_back({
        {"index", static_cast<std::uint64_t>(i)},
        {"name", std::string(list.name, ::strnlen(list.name, sizeof(list.name)))},
        {"cassette_ids", std::move(ids)},
      });
    }
  }

  void write_bgm_my_list(utils::json::writer& out, const user_inventory_t& inventory)
  {
    out.begin_array();
    for (std::size_t i = 0; i < std::size(inventory.bgm_my_list); ++i)
    {
      const auto& list = inventory.bgm_my_list[i];
      // The keys are written by hand in alphabetical order, the order in which the JSON library's
      // sorted objects keep them in the other overload.
      out.begin_object();
      out.key("cassette_ids");
      // The count of 32 is spelled out and has to follow the size of cassette_ids in the record.
      out.int_array<std::uint8_t, 32>(list.cassette_ids);
      out.member("index", i);
      // strnlen stops at the end of the array, so a name that fills it without a zero byte is not
      // read beyond its end.
      out.member("name", std::string_view(list.name, ::strnlen(list.name, sizeof(list.name))));
      out.end_object();
    }
    out.end_array();
  }
}
