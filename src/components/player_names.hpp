#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/component_interface.hpp"

// Display names of the accounts, fetched from the Steam Web API's player-summaries service by a background
// thread (only when steam_api_key is set) and kept in a process-wide cache.
namespace player_names
{
  struct name_entry
  {
    std::string name;
    std::int64_t fetched_at = 0; // system-clock time of the fetch, 100-ns ticks since 1970-01-01 UTC
  };

  // Readers and the thread hold the mutex for every access. Entries are added or overwritten, never removed.
  extern std::unordered_map<std::uint64_t, name_entry> name_cache;
  extern std::mutex name_cache_mutex;

  // The cached name of the account, if any.
  std::optional<std::string> find_name(std::uint64_t account_id);

  // A name is fetched again once it is older than this (3600 s, in 100-ns ticks; exactly 3600 s is fresh).
  inline constexpr std::int64_t refresh_after = 36'000'000'000;
  // At most this many ids are asked for in one request.
  inline constexpr std::size_t max_ids_per_request = 100;

  // What a pass reads: the account ids (in database order) and one GET (a body, or nothing when the transfer
  // failed).
  struct sources
  {
    std::function<std::vector<std::uint64_t>()> account_ids;
    std::function<std::optional<std::string>(const std::string& url)> get;
  };

  // The passes of the player-name thread, with their state: the count of consecutive failed passes and the ids
  // that Steam left out of a reply (asked again only after refresh_after, not on every pass). Not thread-safe:
  // its runner's thread alone uses it; what it shares with the readers is name_cache, under its mutex.
  class fetcher
  {
  public:
    // api_url: the service's base address ("https://api.steampowered.com"); api_key is never printed.
    fetcher(std::string api_url, std::string api_key, sources src);

    // One pass: asks for at most max_ids_per_request ids without a fresh name and stores the names received.
    // A failed transfer, an unreadable reply or an exception counts as a failed pass.
    void fetch_names();

    std::uint64_t failure_count() const { return failure_count_; }
    // The pause after the last pass: 500 ms, 500 ms longer for each consecutive failure, at most 5000 ms.
    std::chrono::milliseconds pause() const;

    // The request URL for these ids (each followed by a comma).
    std::string request_url(const std::vector<std::uint64_t>& ids) const;

  private:
    enum class outcome
    {
      nothing_asked,
      succeeded,
      failed,
    };
    outcome pass();
    std::vector<std::uint64_t> wanted_ids(std::int64_t now) const;

    std::string api_url_;
    std::string api_key_;
    sources sources_;
    std::uint64_t failure_count_ = 0;
    std::unordered_map<std::uint64_t, std::int64_t> not_found_at_;
  };

  // Parses the service's reply: each player's "steamid" and "personaname", in reply order. Empty when the text
  // is not JSON, "response" is missing or not an object, or a listed key has the wrong type.
  std::optional<std::vector<std::pair<std::string, std::string>>> parse_reply(const std::string& body);

  // The information texts' variable "online_player_list": one line "- {name}\n" per account seen within the
  // session time-out, in database order, "[unknown]" for an account without a cached name; empty without one.
  std::string online_player_list();
  // Registers it (game::information); pre_start does, before any request is served.
  void register_message_vars();

  // Registers the variable in pre_start; starts the thread in post_start when steam_api_key is set; pre_destroy
  // stops and joins it.
  class component final : public component_interface
  {
  public:
    void pre_start() override;
    void post_start() override;
    void pre_destroy() override;
  };

  // Runs passes of the fetcher with their pauses on a thread of its own until stopped or destroyed. Owns the
  // fetcher and the thread; stop and the destructor are called by the owner, on one thread.
  class runner
  {
  public:
    explicit runner(std::unique_ptr<fetcher> f);
    ~runner();

    runner(const runner&) = delete;
    runner& operator=(const runner&) = delete;

    // Ends the thread after the pass under way; the pause is cut short.
    void stop();

  private:
    void run();

    std::unique_ptr<fetcher> fetcher_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
  };
}
