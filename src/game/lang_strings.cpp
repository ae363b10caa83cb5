/*
 * Loads the localised texts once and looks them up by key and language number. parse_lang_strings
 * checks the JSON strictly and gives each key a fixed array with one slot per language.
 * get_lang_strings keeps the parsed result for the life of the process, which is why get_lang_text
 * can return views into it without copying.
 */
#include "game/lang_strings.hpp"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/resources.hpp"

namespace game
{
  // The numbers index each key's array of texts, so they must stay below language_count.
  const std::unordered_map<std::string_view, std::uint8_t, utils::string::fnv1a_hash, std::equal_to<>>
    language_ids = {
      {"EN", 0}, {"FR", 1}, {"SP", 2}, {"PR", 3}, {"IT", 4},  {"GR", 5},
      {"AR", 6}, {"RU", 7}, {"JP", 8}, {"CH", 9}, {"KR", 10}, {"ANY", 11},
  };

  namespace
  {
    constexpr int lang_strings_resource = 206;

    [[noreturn]] void fail(const std::string& message)
    {
      throw std::runtime_error("[lang strings] " + message);
    }

    // The parsed value, refusing a key that repeats within one object (the parser would keep the last).
    nlohmann::json parse_unique_keys(const std::string_view text)
    {
      // A stack with one key set per open object: "EN" may occur under two different text keys,
      // but not twice under one.
      std::vector<std::unordered_set<std::string>> open_objects;
      const nlohmann::json::parser_callback_t check =
        [&open_objects](int, const nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          switch (event)
          {
          case nlohmann::json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
          case nlohmann::json::parse_event_t::object_end:
            open_objects.pop_back();
            break;
          case nlohmann::json::parse_event_t::key:
            if (!open_objects.back().insert(parsed.get<std::string>()).second)
            {
              fail(fmt::format("duplicate key \"{}\"", parsed.get<std::string>()));
            }
            break;
          default:
            break;
          }
          // Returning true keeps the value; false would make the parser drop it.
          return true;
        };

      try
      {
        return nlohmann::json::parse(text, check);
      }
      catch (const nlohmann::json::exception&)
      {
        // Only the parser's own exceptions are replaced. The std::runtime_error that fail throws
        // for a duplicate key is not one of them and passes through with its message.
        throw std::runtime_error(fmt::format("failed to load resource {}", lang_strings_resource));
      }
    }
  }

  lang_strings parse_lang_strings(const std::string_view text)
  {
    const auto data = parse_unique_keys(text);
    if (!data.is_object())
    {
      fail("the file is not an object");
    }

    lang_strings result;
    result.reserve(data.size());
    for (const auto& [key, entry] : data.items())
    {
      if (!entry.is_object())
      {
        fail(fmt::format("\"{}\" is not an object of texts", key));
      }

      // Creates the array with every slot empty, even for an entry without texts; an empty slot is
      // how get_lang_text recognises a missing language.
      auto& texts = result[key];
      for (const auto& [code, value] : entry.items())
      {
        const auto language = language_ids.find(code);
        if (language == language_ids.end())
        {
          fail(fmt::format("\"{}\": unknown language \"{}\"", key, code));
        }
        if (!value.is_string())
        {
          fail(fmt::format("\"{}\": the {} text is not a string", key, code));
        }
        texts[language->second] = value.get<std::string>();
      }
    }
    return result;
  }

  const lang_strings& get_lang_strings()
  {
    // If parsing throws, the static stays uninitialised and the next call tries again.
    static const lang_strings strings = parse_lang_strings(utils::resources::load_resource(lang_strings_resource));
    return strings;
  }

  std::string_view get_lang_text(const std::string_view key, std::uint8_t language)
  {
    const auto& strings = get_lang_strings();
    const auto it = strings.find(key);
    if (it == strings.end())
    {
      // This view refers to the caller's characters and lasts only as long as they do.
      return key;
    }

    if (language >= language_count)
    {
      // Without this, a number of 12 or more would index past the end of the array.
      language = language_any;
    }
    const auto& text = it->second[language];
    // An empty slot 4 gives the text of slot 11; if that is empty too, the result is empty, not
    // the key.
    return text.empty() ? it->second[language_any] : text;
  }

  std::string get_lang_string(const std::string_view key, const std::uint8_t language)
  {
    return std::string(get_lang_text(key, language));
  }
}
