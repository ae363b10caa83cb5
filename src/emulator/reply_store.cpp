#include "emulator/reply_store.hpp"

#include <algorithm>
#include <mutex>

namespace emulator
{
  std::string reply_store::key_of(const std::uint64_t user_id, const std::string_view msgid)
  {
    std::string key(sizeof(user_id), '\0');
    std::memcpy(key.data(), &user_id, sizeof(user_id));
    key.append(msgid);
    return key;
  }

  std::size_t reply_store::bytes_of(const entry& e)
  {
    return e.crypto_key.size() + e.session_key.size() + e.source.size() + e.body.size() + sizeof(entry);
  }

  std::shared_ptr<const reply_store::entry> reply_store::find(const std::uint64_t user_id,
                                                              const std::string_view msgid) const
  {
    const auto key = key_of(user_id, msgid);
    std::shared_lock lock(mutex_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.second;
  }

  void reply_store::put(const std::uint64_t user_id, const std::string_view msgid, std::shared_ptr<const entry> value)
  {
    const auto size = bytes_of(*value);
    if (size > byte_limit_)
    {
      return;
    }
    auto key = key_of(user_id, msgid);
    std::unique_lock lock(mutex_);
    if (const auto it = entries_.find(key); it != entries_.end())
    {
      bytes_ -= bytes_of(*it->second.second);
      entries_.erase(it);
    }
    while (bytes_ + size > byte_limit_ && !entries_.empty())
    {
      const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.first < b.second.first;
      });
      bytes_ -= bytes_of(*oldest->second.second);
      entries_.erase(oldest);
    }
    bytes_ += size;
    entries_.emplace(std::move(key), std::make_pair(next_age_++, std::move(value)));
  }

  std::size_t reply_store::size() const
  {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }
}
