/*
 * Splits the schema texts into named SQL strings and hands them out by backend and name. The first
 * lookup parses both resources into one shared store, and later lookups only read it. get_query
 * looks up the configured backend's text and fills in the database name in the returned string, so
 * the stored text keeps its placeholder.
 */
#include "database/queries.hpp"

#include "utils/resources.hpp"
#include "utils/string.hpp"

namespace database
{
  namespace
  {
    constexpr std::string_view marker = "-- query:";
    constexpr std::string_view blanks = " \t\n\r\f\v";

    std::string_view trim(std::string_view s)
    {
      const auto first = s.find_first_not_of(blanks);
      if (first == std::string_view::npos)
      {
        return {};
      }
      const auto last = s.find_last_not_of(blanks);
      // For " players\r" first is 1 and last is 7, so seven characters remain: "players".
      return s.substr(first, last - first + 1);
    }

    std::mutex store_mutex;
    std::atomic<bool> store_loaded{false};

    query_store& get_store()
    {
      static query_store store;
      return store;
    }

    void ensure_loaded()
    {
      // Pairs with the release store below: a thread that reads true also sees the filled maps,
      // without taking the mutex.
      if (store_loaded.load(std::memory_order_acquire))
      {
        return;
      }
      std::lock_guard guard(store_mutex);
      // Another thread may have finished loading while this one waited for the mutex.
      if (store_loaded.load(std::memory_order_relaxed))
      {
        return;
      }
      auto& store = get_store();
      // Parsing keeps the first text of a name, so entries left by an earlier load would win over
      // the ones read now.
      for (auto& map : store.maps)
      {
        map.clear();
      }
      load_queries(store.maps[1], utils::resources::load_resource(300));
      load_queries(store.maps[2], utils::resources::load_resource(301));
      store_loaded.store(true, std::memory_order_release);
    }
  }

  void load_queries(query_map& map, const std::string_view text)
  {
    bool open = false;
    std::string name;
    std::string body;

    const auto store = [&] {
      if (open)
      {
        map.try_emplace(std::move(name), std::move(body));
        // try_emplace leaves both strings unmoved when the name exists; without the clearing, a
        // duplicate's text would run into the next query's.
        name.clear();
        body.clear();
      }
    };

    std::size_t pos = 0;
    while (pos < text.size())
    {
      auto end = text.find('\n', pos);
      if (end == std::string_view::npos)
      {
        // A last line without a newline still counts; pos then passes the end and the loop stops.
        end = text.size();
      }
      const auto line = text.substr(pos, end - pos);
      pos = end + 1;

      if (line.starts_with(marker))
      {
        store();
        open = true;
        name = trim(line.substr(marker.size()));
      }
      else if (open)
      {
        body.append(line);
        body.push_back('\n');
      }
    }
    // No marker follows the last query, so it is stored here.
    store();
  }

  void load_queries(const database_type type, const std::string_view text)
  {
    const auto index = static_cast<std::size_t>(type);
    if (index == 0 || index >= get_store().maps.size())
    {
      return;
    }
    load_queries(get_store().maps[index], text);
  }

  std::string lookup_query(const database_type type, const std::string_view name)
  {
    ensure_loaded();
    const auto& maps = get_store().maps;
    const auto index = static_cast<std::size_t>(type);
    if (index < maps.size())
    {
      if (const auto it = maps[index].find(std::string(name)); it != maps[index].end())
      {
        return it->second;
      }
    }
    throw std::runtime_error(fmt::format("query not found {}", name));
  }

  std::string get_query(const std::string_view name)
  {
    return utils::string::replace_all(lookup_query(database_info.type, name), "$database_name",
                                      get_database_config().database_name);
  }

  void reset_queries_for_tests()
  {
    std::lock_guard guard(store_mutex);
    store_loaded.store(false, std::memory_order_release);
  }
}
