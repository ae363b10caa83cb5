#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The last encoded reply of each account's hot reads, kept so that an unchanged reply is not written, compressed
// and encrypted again (see emulator::command_reply). An entry holds the bytes the command read for it; it is
// used only when the command reads the same bytes again, under the same session, so the database stays the only
// source of what a reply says. Bounded in bytes: the oldest entries go first. The bound holds the hot replies of
// about 150 active mid-game accounts (a checkpoint load's entry is about 220 KB: its reply and the records it was
// read from).
namespace emulator
{
  class reply_store
  {
  public:
    struct entry
    {
      std::string crypto_key;  // the session's key, which encrypts the data layer
      std::string session_key; // the session id, which the outer layer echoes
      std::string source;      // the bytes read
      std::string body;        // the whole reply body
    };

    explicit reply_store(std::size_t byte_limit = std::size_t{32} << 20) : byte_limit_(byte_limit) {}

    // The entry of the account's last reply to `msgid`, or null.
    std::shared_ptr<const entry> find(std::uint64_t user_id, std::string_view msgid) const;
    // Replaces it; an entry larger than the whole limit is not kept.
    void put(std::uint64_t user_id, std::string_view msgid, std::shared_ptr<const entry> value);

    std::size_t size() const;

  private:
    static std::string key_of(std::uint64_t user_id, std::string_view msgid);
    static std::size_t bytes_of(const entry& e);

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::shared_ptr<const entry>>> entries_;
    std::uint64_t next_age_ = 0;
    std::size_t bytes_ = 0;
    std::size_t byte_limit_;
  };
}
