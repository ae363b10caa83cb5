#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// The last encoded reply of each account's hot reads, kept so that an unchanged reply is not written, compressed
// and encrypted again (see emulator::command_reply). An entry holds the bytes the command read for it; it is
// used only when the command reads the same bytes again, under the same session, so the database stays the only
// source of what a reply says. Bounded in bytes (the setting reply_store_bytes; 0 keeps nothing): the least
// recently used entries go first, a hit counts as a use. One store is shared by all workers; its lock is held for
// a lookup and a few pointer moves: entries are made and freed outside it (only a dropped entry's small index node
// is freed inside).
//
// Each game endpoint owns its store. Every method may be called from any thread at once. An entry is immutable
// and shared: one that find handed out stays valid while its holder keeps it, also after it is replaced.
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

    explicit reply_store(std::size_t byte_limit);

    // The entry of the account's last reply to `msgid`, or null; a hit makes it the most recently used.
    std::shared_ptr<const entry> find(std::uint64_t user_id, std::string_view msgid);
    // Replaces it (an entry larger than the whole limit is not kept, and the one it replaces is dropped), then
    // drops the least recently used entries until the rest fit in the limit.
    void put(std::uint64_t user_id, std::string_view msgid, std::shared_ptr<const entry> value);

    // What an entry counts against the limit: its buffers as allocated and the store's own bookkeeping.
    static std::size_t charge(const entry& e, std::string_view msgid);

    std::size_t size() const;
    std::size_t bytes() const;
    std::size_t byte_limit() const { return byte_limit_; }

  private:
    struct slot
    {
      std::uint64_t user_id;
      std::string msgid;
      std::shared_ptr<const entry> value;
      std::size_t bytes;
    };
    using slot_list = std::list<slot>; // most recently used first

    // The index's key views the msgid of its slot, which a list node keeps in place.
    struct key
    {
      std::uint64_t user_id;
      std::string_view msgid;
      friend bool operator==(const key&, const key&) = default;
    };
    struct key_hash
    {
      std::size_t operator()(const key& k) const noexcept
      {
        return std::hash<std::string_view>{}(k.msgid) ^ (k.user_id * 0x9E3779B97F4A7C15ull);
      }
    };
    using index_map = std::unordered_map<key, slot_list::iterator, key_hash>;

    mutable std::mutex mutex_;
    slot_list slots_;
    index_map index_;
    std::size_t bytes_ = 0;
    const std::size_t byte_limit_;
  };
}
