/*
 * Fills a process-wide cache of account names from a background thread and serves it to readers.
 * The runner's thread calls fetch_names and then sleeps for the fetcher's pause; each pass picks
 * the ids that need a name, sends one request, parses the reply and writes name_cache. Readers go
 * through find_name, which online_player_list uses to build a message variable. name_cache_mutex
 * guards the cache, while the runner has a mutex of its own for the stop flag.
 */
#include "components/player_names.hpp"

#include <cstdlib>

#include "components/console.hpp"
#include "core/component_loader.hpp"
#include "core/config.hpp"
#include "database/tables/users.hpp"
#include "game/information.hpp"
#include "utils/http.hpp"
#include "utils/json_input.hpp"
#include "utils/string.hpp"
#include "utils/time.hpp"

namespace player_names
{
  std::unordered_map<std::uint64_t, name_entry> name_cache;
  std::mutex name_cache_mutex;

  namespace
  {
    // A text member: absent leaves `out` empty; any other type than a string fails.
    bool read_text(const nlohmann::json& object, const char* key, std::string& out)
    {
      const auto it = object.find(key);
      if (it == object.end())
      {
        return true;
      }
      if (!it->is_string())
      {
        return false;
      }
      out = it->get<std::string>();
      return true;
    }
  }

  std::optional<std::string> find_name(std::uint64_t account_id)
  {
    std::lock_guard lock(name_cache_mutex);
    const auto it = name_cache.find(account_id);
    if (it == name_cache.end())
    {
      return std::nullopt;
    }
    // Returned as a copy, because the thread may overwrite the entry once the lock is released. An
    // entry with an empty name yields an empty string, not nothing.
    return it->second.name;
  }

  std::optional<std::vector<std::pair<std::string, std::string>>> parse_reply(const std::string& body)
  {
    const auto doc = utils::json_input::parse(body);
    if (doc.is_discarded() || !doc.is_object())
    {
      return std::nullopt;
    }
    const auto response = doc.find("response");
    if (response == doc.end() || !response->is_object())
    {
      return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> players;
    const auto list = response->find("players");
    if (list == response->end())
    {
      // A response without "players" is a valid, empty reply: the pass succeeds and the ids it
      // asked for are noted as not found.
      return players;
    }
    if (!list->is_array())
    {
      return std::nullopt;
    }
    players.reserve(list->size());
    for (const auto& entry : *list)
    {
      if (!entry.is_object())
      {
        return std::nullopt;
      }
      std::pair<std::string, std::string> player;
      if (!read_text(entry, "steamid", player.first) || !read_text(entry, "personaname", player.second))
      {
        // One member of the wrong type rejects the whole reply, so pass stores none of its names.
        return std::nullopt;
      }
      players.push_back(std::move(player));
    }
    return players;
  }

  fetcher::fetcher(std::string api_url, std::string api_key, sources src)
    : api_url_(std::move(api_url)), api_key_(std::move(api_key)), sources_(std::move(src))
  {
    // request_url adds its own slash after the base address, so trailing ones are removed here.
    while (!api_url_.empty() && api_url_.back() == '/')
    {
      api_url_.pop_back();
    }
  }

  std::chrono::milliseconds fetcher::pause() const
  {
    // No failures give 500 ms, three give 2000 ms, and from nine on the factor stays at 10, which
    // is 5000 ms.
    return std::chrono::milliseconds(500) * std::min<std::uint64_t>(failure_count_ + 1, 10);
  }

  std::string fetcher::request_url(const std::vector<std::uint64_t>& ids) const
  {
    std::string list;
    for (const auto id : ids)
    {
      fmt::format_to(std::back_inserter(list), "{},", id);
    }
    return fmt::format("{}/ISteamUser/GetPlayerSummaries/v0002/?key={}&steamids={}", api_url_,
                       utils::http::escape(api_key_), list);
  }

  std::vector<std::uint64_t> fetcher::wanted_ids(std::int64_t now) const
  {
    // The ids are read before the cache is locked; the scan only looks entries up.
    const auto ids = sources_.account_ids();
    std::vector<std::uint64_t> wanted;
    std::lock_guard lock(name_cache_mutex);
    for (const auto id : ids)
    {
      if (id == 0)
      {
        continue;
      }
      const auto entry = name_cache.find(id);
      // An entry with an empty name does not count as fresh; not_found_at_ then decides whether
      // the id is asked for again.
      if (entry != name_cache.end() && !entry->second.name.empty() && now - entry->second.fetched_at <= refresh_after)
      {
        continue;
      }
      const auto missing = not_found_at_.find(id);
      if (missing != not_found_at_.end() && now - missing->second <= refresh_after)
      {
        continue;
      }
      wanted.push_back(id);
      // The rest waits for later passes, since ids just answered or noted as not found are skipped
      // there. With 250 ids due, successful passes ask for 100, 100 and 50; after a failed pass
      // the same ids are due again.
      if (wanted.size() == max_ids_per_request)
      {
        break;
      }
    }
    return wanted;
  }

  fetcher::outcome fetcher::pass()
  {
    const auto wanted = wanted_ids(utils::time::now_ticks());
    if (wanted.empty())
    {
      return outcome::nothing_asked;
    }
    const auto body = sources_.get(request_url(wanted));
    if (!body)
    {
      return outcome::failed;
    }
    const auto players = parse_reply(*body);
    if (!players)
    {
      return outcome::failed;
    }

    // One time stamp serves the whole pass, so that fetched_at == t below singles out the entries
    // this reply has written.
    const auto t = utils::time::now_ticks();
    {
      std::lock_guard lock(name_cache_mutex);
      for (const auto& [steamid, name] : *players)
      {
        // Steam ids are decimal ("0x10" is no id); a name reaches the console and the logs, so it loses its
        // control characters (an escape sequence would drive the terminal).
        const auto id = utils::string::parse_uint64(steamid);
        if (id && *id != 0)
        {
          name_cache[*id] = name_entry{utils::string::strip_control_characters(name), t};
        }
      }
      // Ids that came back without a name are asked again only once refresh_after has passed.
      for (const auto id : wanted)
      {
        const auto entry = name_cache.find(id);
        if (entry != name_cache.end() && !entry->second.name.empty() && entry->second.fetched_at == t)
        {
          not_found_at_.erase(id);
        }
        else
        {
          // An id left out of the reply keeps any older name in name_cache, and readers still get
          // it.
          not_found_at_[id] = t;
        }
      }
    }
    return outcome::succeeded;
  }

  void fetcher::fetch_names()
  {
    // Starts as failed so that an exception from pass counts as a failure.
    auto result = outcome::failed;
    try
    {
      result = pass();
    }
    catch (const std::exception& e)
    {
      console::print(1, "[player_names] %s\n", e.what());
    }
    // When nothing was asked, neither branch runs, and the failure count and the pause stay as
    // they were.
    if (result == outcome::succeeded)
    {
      failure_count_ = 0;
    }
    else if (result == outcome::failed)
    {
      ++failure_count_;
    }
  }

  // thread_ must stay the last member declared: members are initialised in that order, and run
  // uses the mutex, the condition variable and the flag as soon as the thread starts.
  runner::runner(std::unique_ptr<fetcher> f)
    : fetcher_(std::move(f)), thread_([this] { run(); })
  {
  }

  runner::~runner()
  {
    stop();
  }

  void runner::stop()
  {
    {
      // Setting the flag under the mutex keeps the wake-up from falling between the check of stop_
      // in run and its wait, where it would be lost.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    // Makes a second call harmless, as when the destructor follows an explicit stop.
    if (thread_.joinable())
    {
      thread_.join();
    }
  }

  void runner::run()
  {
    std::unique_lock lock(mutex_);
    while (!stop_)
    {
      // The lock is released during the pass, so stop can set the flag without waiting for a
      // request to finish.
      lock.unlock();
      fetcher_->fetch_names();
      lock.lock();
      // The predicate ignores spurious wake-ups and ends the wait at once if stop_ was set during
      // the pass.
      cv_.wait_for(lock, fetcher_->pause(), [this] { return stop_; });
    }
  }
}

namespace player_names
{
  namespace
  {
    std::unique_ptr<runner>& thread_runner()
    {
      static std::unique_ptr<runner> r;
      return r;
    }
  }

  std::string online_player_list()
  {
    std::string lines;
    for (const auto account_id : database::users::get_active_users(database::users::session_timeout * 1000))
    {
      const auto name = find_name(account_id);
      // The conditional yields a view into name, which outlives the formatting.
      fmt::format_to(std::back_inserter(lines), "- {}\n", name ? *name : std::string_view("[unknown]"));
    }
    return lines;
  }

  void register_message_vars()
  {
    // The list is built afresh on each call and does not depend on the argument.
    game::information::register_message_var("online_player_list", [](std::uint8_t) { return online_player_list(); });
  }

  void component::pre_start()
  {
    register_message_vars();
  }

  void component::post_start()
  {
    const auto& settings = config::get();
    if (settings.steam_api_key.empty())
    {
      return;
    }
    auto f = std::make_unique<fetcher>(settings.steam_api_url, settings.steam_api_key,
                                       sources{&database::users::get_account_ids,
                                               [](const std::string& url) { return utils::http::get_data(url); }});
    thread_runner() = std::make_unique<runner>(std::move(f));
  }

  void component::pre_destroy()
  {
    // Destroying the runner joins its thread, so this waits for a pass under way. Without an API
    // key the pointer is empty and nothing happens.
    thread_runner().reset();
  }
}

REGISTER_COMPONENT(player_names::component)
