#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "utils/clock.hpp"

// A value that many threads read and that is costly to take (a count query): taken again only once it is at least
// max_age old (steady clock), by one caller at a time. While that caller takes it, the others go on with the
// previous value; only callers that find no value at all wait for the one taking it. No lock is held while the
// value is taken.
//
//   utils::shared_snapshot<std::int64_t> users(std::chrono::seconds(1), [] { return count_users(); });
//   const auto n = users.get();
//
// A take that throws gives its exception to its caller and leaves the previous value (or none); the next caller
// tries again.
namespace utils
{
  template <typename T>
  class shared_snapshot
  {
  public:
    shared_snapshot(const std::chrono::steady_clock::duration max_age, std::function<T()> take)
      : max_age_(max_age), take_(std::move(take))
    {
    }

    shared_snapshot(const shared_snapshot&) = delete;
    shared_snapshot& operator=(const shared_snapshot&) = delete;

    T get()
    {
      std::unique_lock lock(mutex_);
      auto now = clock::steady_now();
      while (!value_ || now - taken_at_ >= max_age_)
      {
        if (!taking_)
        {
          return take_and_store(lock, now);
        }
        if (value_)
        {
          return *value_;
        }
        cv_.wait(lock);
        now = clock::steady_now();
      }
      return *value_;
    }

  private:
    T take_and_store(std::unique_lock<std::mutex>& lock, const clock::steady_time started)
    {
      taking_ = true;
      lock.unlock();
      struct done_t
      {
        shared_snapshot& self;
        std::unique_lock<std::mutex>& lock;
        ~done_t()
        {
          if (!lock.owns_lock())
          {
            lock.lock();
          }
          self.taking_ = false;
          self.cv_.notify_all();
        }
      } done{*this, lock};
      T fresh = take_();
      lock.lock();
      value_ = fresh;
      // Dated by the start of the take: the value is at least that recent.
      taken_at_ = started;
      return fresh;
    }

    const std::chrono::steady_clock::duration max_age_;
    const std::function<T()> take_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    clock::steady_time taken_at_{};
    bool taking_ = false;
  };
}
