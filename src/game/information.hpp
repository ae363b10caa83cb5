#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The process-wide notices of the information window and the message variables that their texts expand
// ("{name}"). Parts of the server add their entries while they start (the events add one per event); the
// information commands read them. Written during start-up only; read without a lock afterwards.
namespace game::information
{
  struct information_t
  {
    std::string title;
    std::string text;
    std::string url;
    bool important = false;
    bool is_note = false;
    std::uint8_t type = 0;
    std::int64_t update_date = 0;  // Unix seconds
    std::int64_t release_date = 0; // Unix seconds
    std::uint32_t info_id = 0;
    std::int32_t priority = 0;
    // Whether the entry is shown now; empty: always.
    std::function<bool(const information_t&)> visible;
    // The dates shown now; empty: the stored ones.
    std::function<std::int64_t(const information_t&)> get_release_date;
    std::function<std::int64_t(const information_t&)> get_update_date;
  };

  // Adds an entry; an info_id that is already listed throws "[information list] duplicate info_id {}".
  void add_information(information_t entry);
  // Every entry, in the order added.
  const std::vector<information_t>& get_information_list();

  // A variable's text for a language byte.
  using message_var = std::function<std::string(unsigned char language)>;
  // Stores the function under the name unless the name has one already (the first one stays).
  void register_message_var(std::string_view name, message_var function);
  // The function of a name, or null.
  const message_var* find_message_var(std::string_view name);

  // Tests only: forgets every entry and variable.
  void clear_for_tests();
}
