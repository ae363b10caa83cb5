#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The process-wide notices of the information window and the message variables that their texts expand
// ("{name}"). Parts of the server add their entries while they start (the events add one per event, the
// information commands those of information_list.json); the information commands read them. Written during
// start-up only; read without a lock afterwards.
namespace game::information
{
  struct information_t
  {
    std::string title; // key of the title in the localised texts
    std::string text;  // key of the body text in the localised texts
    std::string url;
    bool important = false;
    bool is_note = false;
    std::uint8_t type = 0;
    std::int64_t update_date = 0;  // Unix seconds; 0: now
    std::int64_t release_date = 0; // Unix seconds; 0: now
    std::uint32_t info_id = 0;
    std::int32_t priority = 0; // smaller first
    // Whether the entry is shown now; empty: always.
    std::function<bool(const information_t&)> visible;
    // The dates shown now; add_information sets the defaults (default_release_date, default_update_date).
    std::function<std::int64_t(const information_t&)> get_release_date;
    std::function<std::int64_t(const information_t&)> get_update_date;
  };

  // The default date callbacks: the stored date, or the current time when it is 0.
  std::int64_t default_release_date(const information_t& entry);
  std::int64_t default_update_date(const information_t& entry);

  // Adds an entry; an info_id that is already listed throws "[information list] duplicate info_id {}". Empty date
  // callbacks get the defaults. The list is then sorted again: by priority, then the newer update date first
  // (the dates as the callbacks give them now; entries that tie keep the order in which they were added).
  void add_information(information_t entry);
  // Every entry, in display order.
  const std::vector<information_t>& get_information_list();
  // The first entry with the id, or null.
  const information_t* find_information(std::uint32_t info_id);

  // Adds the entries of an information list file: a JSON array of objects with any of the keys "title", "text",
  // "url" (texts), "important", "is_note" (true or false), "type" (0 to 255), "update_date", "release_date"
  // (whole seconds, not negative), "info_id" (unsigned 32-bit) and "priority" (signed 32-bit); other keys are
  // skipped. An element that does not read is skipped with a warning "[information list] ..." naming it and its
  // key. Null, a number, a bool and an empty object or text add nothing; another document that is not an array,
  // or a duplicate info_id, throws (entries added before a duplicate stay).
  void load_information_list(const nlohmann::json& document);
  // Loads resources/data/information_list.json (or its built-in copy) through load_information_list.
  void load_information_file();

  // A variable's text for a language number.
  using message_var = std::function<std::string(std::uint8_t language)>;
  // Stores the function under the name unless the name has one already (the first one stays).
  void register_message_var(std::string_view name, message_var function);
  // The function of a name, or null.
  const message_var* find_message_var(std::string_view name);

  // The text with its placeholders expanded in the language: "{name}" becomes the variable's text, an unknown
  // name and "{}" nothing; "{{" opens a literal run in which braces and text are copied as they are until the
  // next "}" outside a placeholder (so "{{word}}" gives "{word}"); a "}" outside a placeholder is copied; a
  // placeholder still open at the end gives its bare name. A variable's exception leaves this function.
  std::string expand_text(std::string_view text, std::uint8_t language);
  // The localised text of the key (game::get_lang_text) expanded.
  std::string expand_message(std::string_view key, std::uint8_t language);

  // Tests only: forgets every entry and variable.
  void clear_for_tests();
}
