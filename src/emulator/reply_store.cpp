#include "emulator/reply_store.hpp"

#include <iterator>

namespace emulator
{
  reply_store::reply_store(const std::size_t byte_limit) : byte_limit_(byte_limit) {}

  std::size_t reply_store::charge(const entry& e, const std::string_view msgid)
  {
    // The entry shares one allocation with its use counts (make_shared); a list node is the slot and two links, an
    // index node the key, the iterator, a link and the cached hash.
    constexpr std::size_t counts = 2 * sizeof(int) + sizeof(void*);
    constexpr std::size_t list_node = sizeof(slot) + 2 * sizeof(void*);
    constexpr std::size_t index_node = sizeof(index_map::value_type) + sizeof(void*) + sizeof(std::size_t);
    return counts + sizeof(entry) + e.crypto_key.capacity() + e.session_key.capacity() + e.source.capacity() +
           e.body.capacity() + list_node + index_node + msgid.size();
  }

  std::shared_ptr<const reply_store::entry> reply_store::find(const std::uint64_t user_id,
                                                              const std::string_view msgid)
  {
    if (byte_limit_ == 0)
    {
      return nullptr;
    }
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key{user_id, msgid});
    if (it == index_.end())
    {
      return nullptr;
    }
    slots_.splice(slots_.begin(), slots_, it->second);
    return it->second->value;
  }

  void reply_store::put(const std::uint64_t user_id, const std::string_view msgid, std::shared_ptr<const entry> value)
  {
    if (byte_limit_ == 0)
    {
      return;
    }
    // The new slot and its index node are made before the lock is taken; what leaves the store is freed after it
    // is released.
    const auto size = charge(*value, msgid);
    slot_list fresh;
    index_map::node_type node;
    if (size <= byte_limit_)
    {
      fresh.push_back(slot{user_id, std::string(msgid), std::move(value), size});
      index_map staging;
      node = staging.extract(staging.emplace(key{user_id, fresh.front().msgid}, fresh.begin()).first);
    }
    slot_list dropped;
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key{user_id, msgid}); it != index_.end())
    {
      bytes_ -= it->second->bytes;
      dropped.splice(dropped.end(), slots_, it->second);
      index_.erase(it);
    }
    if (fresh.empty())
    {
      return;
    }
    bytes_ += size;
    slots_.splice(slots_.begin(), fresh);
    index_.insert(std::move(node));
    while (bytes_ > byte_limit_)
    {
      // The new slot fits on its own, so the loop ends before it reaches it.
      const auto oldest = std::prev(slots_.end());
      bytes_ -= oldest->bytes;
      index_.erase(key{oldest->user_id, oldest->msgid});
      dropped.splice(dropped.end(), slots_, oldest);
    }
  }

  std::size_t reply_store::size() const
  {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

  std::size_t reply_store::bytes() const
  {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
}
