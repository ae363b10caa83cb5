/*
 * Keeps the process-wide list of notices and the message variables, and expands localised texts
 * into finished messages. Elements of the list file and entries added by code both go through
 * add_information, which rejects a repeated id, fills in missing date callbacks and sorts the
 * whole list again. expand_message fetches a text by key and passes it to expand_text, which calls
 * the registered variables by name. Variables are looked up at the moment of expansion, so they
 * must be registered before the first text that uses them is expanded.
 */
#include "game/information.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "game/lang_strings.hpp"
#include "utils/clock.hpp"
#include "utils/json_read.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"

namespace game::information
{
  namespace
  {
    constexpr int information_list_resource = 212;

    // The list is built on the first call, so code that adds entries during static initialisation
    // finds it constructed.
    std::vector<information_t>& entries()
    {
      static std::vector<information_t> list;
      return list;
    }

    // The transparent comparator std::less<> lets find_message_var search with a string_view
    // without building a std::string.
    std::map<std::string, message_var, std::less<>>& variables()
    {
      static std::map<std::string, message_var, std::less<>> map;
      return map;
    }

    // Date 0 stands for the current time and is read from the clock again on each call, so such an
    // entry's date keeps moving forward.
    std::int64_t stored_or_now(const std::int64_t date)
    {
      if (date != 0)
      {
        return date;
      }
      return std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now().time_since_epoch()).count();
    }

    // Sorts by priority, then the newer update date first; ties keep their order. Each callback is asked once,
    // so a date that moves while the list is sorted (one that stands for "now") cannot upset the sort.
    void sort_entries(std::vector<information_t>& list)
    {
      struct sort_key
      {
        std::int32_t priority;
        std::int64_t update_date;
        std::size_t index;
      };
      std::vector<sort_key> keys;
      keys.reserve(list.size());
      for (std::size_t i = 0; i < list.size(); ++i)
      {
        // The callback must not be empty, since calling an empty std::function throws;
        // add_information sets the defaults before it sorts.
        keys.push_back({list[i].priority, list[i].get_update_date(list[i]), i});
      }
      // Equal priority and equal date compare false both ways, which leaves the order to the
      // stable sort. Priority and date pairs (1, 50), (0, 10), (1, 90) become (0, 10), (1, 90),
      // (1, 50).
      std::stable_sort(keys.begin(), keys.end(), [](const sort_key& a, const sort_key& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.update_date > b.update_date;
      });
      std::vector<information_t> sorted;
      sorted.reserve(list.size());
      for (const auto& k : keys)
      {
        // Each index occurs once in the keys, so no entry is moved from twice.
        sorted.push_back(std::move(list[k.index]));
      }
      list = std::move(sorted);
    }

    // One element of the list file. The dates are read unsigned (a sign is refused) and must fit the entry's
    // signed seconds.
    struct file_entry
    {
      std::string title;
      std::string text;
      std::string url;
      bool important = false;
      bool is_note = false;
      std::uint8_t type = 0;
      std::uint64_t update_date = 0;
      std::uint64_t release_date = 0;
      std::uint32_t info_id = 0;
      std::int32_t priority = 0;

      // Pairs each JSON key with the member it fills. A new key needs a line here and a copy into
      // information_t in load_information_list.
      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("title", &file_entry::title),
                          field("text", &file_entry::text),
                          field("url", &file_entry::url),
                          field("important", &file_entry::important),
                          field("is_note", &file_entry::is_note),
                          field("type", &file_entry::type),
                          field("update_date", &file_entry::update_date),
                          field("release_date", &file_entry::release_date),
                          field("info_id", &file_entry::info_id),
                          field("priority", &file_entry::priority)};
      }
    };

    // An element that does not read is skipped with a warning naming it and its key; the others still load.
    void skip_element(const std::size_t index, const std::string_view key)
    {
      // The key is a string_view without a guaranteed terminator, so its length is passed as the
      // int that "%.*s" expects.
      console::print(3, "[information list] element %zu: bad value of \"%.*s\"\n", index,
                     static_cast<int>(key.size()), key.data());
    }
  }

  std::int64_t default_release_date(const information_t& entry)
  {
    return stored_or_now(entry.release_date);
  }

  std::int64_t default_update_date(const information_t& entry)
  {
    return stored_or_now(entry.update_date);
  }

  void add_information(information_t entry)
  {
    auto& list = entries();
    // Checked before anything changes, so a duplicate leaves the list as it was.
    if (find_information(entry.info_id))
    {
      throw std::runtime_error(fmt::format("[information list] duplicate info_id {}", entry.info_id));
    }
    if (!entry.get_release_date)
    {
      entry.get_release_date = &default_release_date;
    }
    if (!entry.get_update_date)
    {
      entry.get_update_date = &default_update_date;
    }
    list.push_back(std::move(entry));
    sort_entries(list);
  }

  const std::vector<information_t>& get_information_list()
  {
    return entries();
  }

  // The pointer refers to an element of the vector; the next add_information or clear_for_tests
  // invalidates it.
  const information_t* find_information(const std::uint32_t info_id)
  {
    const auto& list = entries();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.info_id == info_id; });
    return it == list.end() ? nullptr : &*it;
  }

  void load_information_list(const nlohmann::json& document)
  {
    if (!utils::resources::holds_list(document, information_list_resource, "[information list]"))
    {
      return;
    }
    // The largest date that the signed field can hold. Without this bound 9223372036854775808
    // would turn into a negative date in the casts below.
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (std::size_t i = 0; i < document.size(); ++i)
    {
      const auto& element = document[i];
      if (!element.is_object())
      {
        console::print(3, "[information list] element %zu is not an object\n", i);
        continue;
      }
      // A fresh record for each element keeps values of the previous one from carrying over.
      file_entry r;
      if (const auto read = utils::json_read::read_record(element, r); !read)
      {
        skip_element(i, read.key);
        continue;
      }
      if (r.update_date > latest || r.release_date > latest)
      {
        // When both dates are too large, the warning names update_date only.
        skip_element(i, r.update_date > latest ? "update_date" : "release_date");
        continue;
      }

      information_t entry;
      entry.title = std::move(r.title);
      entry.text = std::move(r.text);
      entry.url = std::move(r.url);
      entry.important = r.important;
      entry.is_note = r.is_note;
      entry.type = r.type;
      entry.update_date = static_cast<std::int64_t>(r.update_date);
      entry.release_date = static_cast<std::int64_t>(r.release_date);
      entry.info_id = r.info_id;
      entry.priority = r.priority;
      // A duplicate id throws out of the loop, so later elements are not read. An info_id of 0
      // counts as an id like the others, so a second entry with 0 throws too.
      add_information(std::move(entry));
    }
  }

  void load_information_file()
  {
    load_information_list(utils::resources::load_json_resource(information_list_resource));
  }

  void register_message_var(const std::string_view name, message_var function)
  {
    variables().try_emplace(std::string(name), std::move(function));
  }

  // Map nodes do not move, so the pointer stays valid through later registrations, until
  // clear_for_tests.
  const message_var* find_message_var(const std::string_view name)
  {
    const auto& map = variables();
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }

  // One pass with two flags: inside is set while a placeholder is open, literal while text is
  // copied instead of counted as a name. For "a{x}b" the name begins at 2 with size 1, the
  // variable x is called at the closing brace, and a and b are copied.
  std::string expand_text(const std::string_view text, const std::uint8_t language)
  {
    std::string out;
    out.reserve(text.size());
    bool inside = false;
    bool literal = false;
    // The name is the run of bytes right after the opening brace: once a literal run starts, nothing more is
    // added to it until the placeholder closes.
    std::size_t name_begin = 0;
    std::size_t name_size = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
      // Working byte by byte suits UTF-8, where no byte of a multi-byte character equals a brace.
      const char c = text[i];
      if (c == '{')
      {
        if (!inside)
        {
          inside = true;
          name_begin = i + 1;
          name_size = 0;
        }
        else
        {
          // In "{{word}}" this second brace is written out and starts the copying. The first "}"
          // then closes a placeholder with an empty name, and the second one is written, which
          // gives "{word}".
          literal = true;
          out += '{';
        }
      }
      else if (c == '}')
      {
        if (inside)
        {
          if (name_size != 0)
          {
            if (const auto* variable = find_message_var(text.substr(name_begin, name_size)))
            {
              // The variable's text is appended without being scanned, so braces in it stay as
              // they are.
              out += (*variable)(language);
            }
          }
          // Without this reset the append after the loop would repeat the last name: "a{x}" would
          // end in an extra x.
          name_size = 0;
          inside = false;
        }
        else
        {
          // Only a "}" outside a placeholder ends the literal run; the one that closes the
          // placeholder leaves the flag set.
          literal = false;
          out += '}';
        }
      }
      else if (!inside || literal)
      {
        out += c;
      }
      else
      {
        ++name_size;
      }
    }
    // name_size is nonzero here only when a placeholder is still open: "a{bc" gives "abc".
    // Otherwise this adds nothing, and name_begin is at most text.size(), so substr does not
    // throw.
    out += text.substr(name_begin, name_size);
    return out;
  }

  // The language picks both the text and the variables' output. get_lang_text returns an unknown
  // key itself, so the key is then expanded like a text.
  std::string expand_message(const std::string_view key, const std::uint8_t language)
  {
    return expand_text(get_lang_text(key, language), language);
  }

  void clear_for_tests()
  {
    entries().clear();
    variables().clear();
  }
}
