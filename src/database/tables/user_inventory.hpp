#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace utils::json
{
  class writer;
}

// The account-wide flag sets of the user inventory (users.user_inventory): what the account has obtained or
// opened, what the client still shows as new, and the background-music my-lists. Stored byte for byte as one
// 2345-byte blob; the client sees one base64 text per flag set.
namespace database::users
{
#pragma pack(push, 1)
  // One BGM my-list: cassette ids in list order (0 past its end) and a zero-terminated name of at most 23 bytes.
  struct bgm_my_list_entry_t
  {
    std::uint8_t cassette_ids[32];
    char name[24];
  };

  // Bit n of a set lives in byte n / 8 under the mask 1 << (n % 8). The sets lie in the order of their keys.
  struct user_inventory_t
  {
    std::uint8_t archive_new[32];
    std::uint8_t archive_obtained[32];
    std::uint8_t battle_pack_opened[128];
    std::uint8_t cassette_new[64];
    std::uint8_t cassette_obtained[64];
    std::uint8_t command_marker_new[16];
    std::uint8_t command_marker_obtained[16];
    std::uint8_t face_paint_new[8];
    std::uint8_t face_paint_obtained[8];
    std::uint8_t food_used[128];
    std::uint8_t gesture_new[16];
    std::uint8_t gesture_obtained[16];
    std::uint8_t name_plate_new[32];
    std::uint8_t name_plate_obtained[32];
    std::uint8_t preset_radio_new[32];
    std::uint8_t preset_radio_obtained[32];
    std::uint8_t production_opened[256];
    std::uint8_t recipe_new[256];
    std::uint8_t recipe_new_for_db[256];
    std::uint8_t recipe_opened[256];
    std::uint8_t recipe_used[256];
    std::uint8_t resource_opened[128];
    std::uint8_t bgm_my_list_setting;
    bgm_my_list_entry_t bgm_my_list[5];
  };
#pragma pack(pop)

  static_assert(sizeof(bgm_my_list_entry_t) == 56);
  static_assert(sizeof(user_inventory_t) == 2345);
  static_assert(offsetof(user_inventory_t, battle_pack_opened) == 64);
  static_assert(offsetof(user_inventory_t, food_used) == 368);
  static_assert(offsetof(user_inventory_t, production_opened) == 656);
  static_assert(offsetof(user_inventory_t, resource_opened) == 1936);
  static_assert(offsetof(user_inventory_t, bgm_my_list_setting) == 2064);
  static_assert(offsetof(user_inventory_t, bgm_my_list) == 2065);

  // One flag set: its JSON key, where it lies, and whether an inventory save ORs the sent bits in (a bit once
  // set stays set) or replaces the set.
  struct flag_set_t
  {
    std::string_view key;
    std::size_t offset;
    std::size_t size;
    bool merged_by_save;
  };

  // The 22 flag sets in layout order.
  extern const std::array<flag_set_t, 22> flag_sets;

  inline std::span<std::uint8_t> set_bytes(user_inventory_t& inventory, const flag_set_t& set)
  {
    return {reinterpret_cast<std::uint8_t*>(&inventory) + set.offset, set.size};
  }

  inline std::span<const std::uint8_t> set_bytes(const user_inventory_t& inventory, const flag_set_t& set)
  {
    return {reinterpret_cast<const std::uint8_t*>(&inventory) + set.offset, set.size};
  }

  // Bit n of a set; false past the set's end.
  template <std::size_t N>
  bool test_bit(const std::uint8_t (&set)[N], const std::uint64_t bit)
  {
    return bit < N * 8 && (set[bit / 8] & (1u << (bit % 8))) != 0;
  }

  // Sets bit n of a set; false (nothing set) past the set's end.
  template <std::size_t N>
  bool set_bit(std::uint8_t (&set)[N], const std::uint64_t bit)
  {
    if (bit >= N * 8)
    {
      return false;
    }
    set[bit / 8] = static_cast<std::uint8_t>(set[bit / 8] | (1u << (bit % 8)));
    return true;
  }

  // One my-list as the client sends it, while it is read.
  struct bgm_list_info_t
  {
    std::array<std::uint8_t, 32> cassette_ids{};
    std::uint8_t index = 0;
    std::string name;
  };

  // Loads the account's record: all zero unless the stored blob is exactly 2345 bytes (a missing row, NULL or
  // a blob of another length load as zero).
  void get_inventory(std::uint64_t user_id, user_inventory_t& inventory);
  // The load of a command that changes the record and stores it whole: the same, except that a stored blob of
  // another length (not empty, not NULL) throws stored_record_error, so that no zero record is written over it.
  void get_inventory_for_update(std::uint64_t user_id, user_inventory_t& inventory);
  // Stores the whole record; true when the account's row exists.
  bool set_inventory(std::uint64_t user_id, const user_inventory_t& inventory);

  // Builds a default record from a default data file's "inventory_user_info": every set but "command_marker_new"
  // and "preset_radio_new" (which stay zero) from base64 of exactly the set's size, and "bgm_my_list_setting"
  // (an integer or a bool, a float truncated toward zero, 0 to 255); the lists stay zero. Throws
  // std::runtime_error "Key not found." for a missing key, nlohmann::json::type_error for a value of the wrong
  // kind, and std::runtime_error "invalid user inventory data" for a text of the wrong size or a setting out of
  // range.
  user_inventory_t make_default_inventory(const nlohmann::json& default_data);
  // The process-wide default from default_data.json (resource 204), built on first use. A failure reaches the
  // caller and the next call tries again; the file itself is read only once it parsed.
  const user_inventory_t& get_default_inventory();

  // Writes the 22 sets (standard base64) and "bgm_my_list_setting" into the object; the lists are not part of it.
  void write_user_inventory(const user_inventory_t& inventory, nlohmann::json& object);
  // The same as a whole object, written straight (byte for byte the tree's text).
  void write_user_inventory(utils::json::writer& out, const user_inventory_t& inventory);

  // Applies an inventory save ("inventory_user_info_save"): each set sent as "key": [{"key": "<base64>"}] that
  // decodes to exactly the set's size is ORed in or replaces the set (flag_set_t::merged_by_save); anything else
  // leaves the set as it was. "bgm_my_list_setting" takes an integer from 0 to 255. The lists are not touched.
  bool read_user_inventory_save(user_inventory_t& inventory, const nlohmann::json& object);

  // The restore form (as written by write_user_inventory): a set's text that decodes to at most the set's size
  // is copied over its first bytes; the setting as in the save.
  bool read_user_inventory(user_inventory_t& inventory, const nlohmann::json& object);

  // Reads up to the first five elements of the client's my-lists ("cassette_ids" up to 32 ids of 0 to 255,
  // "index" below 5, "name" of at most 23 bytes, else the stored name stays); a malformed element is skipped.
  // False, with nothing changed, when the value is not an array.
  bool read_bgm_my_list(user_inventory_t& inventory, const nlohmann::json& value);
  // The five lists as an array of {"index", "name", "cassette_ids"}.
  void write_bgm_my_list(const user_inventory_t& inventory, nlohmann::json& value);
  void write_bgm_my_list(utils::json::writer& out, const user_inventory_t& inventory);
}
