#pragma once

#include <atomic>
#include <cstddef>

namespace utils
{
  // Bytes that several threads draw on together, up to a limit: a share is taken before the memory is allocated
  // and given back once it is freed.
  class byte_budget
  {
  public:
    explicit byte_budget(std::size_t limit) noexcept : limit_(limit) {}

    byte_budget(const byte_budget&) = delete;
    byte_budget& operator=(const byte_budget&) = delete;

    // Takes `bytes` when the budget holds at most `ceiling` (at most the limit) afterwards; false, with nothing
    // taken, otherwise.
    bool take(std::size_t bytes, std::size_t ceiling) noexcept
    {
      ceiling = ceiling < limit_ ? ceiling : limit_;
      auto held = held_.load(std::memory_order_relaxed);
      do
      {
        if (held > ceiling || bytes > ceiling - held)
        {
          return false;
        }
      } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
      return true;
    }
    bool take(std::size_t bytes) noexcept { return take(bytes, limit_); }

    void give_back(std::size_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
    std::size_t limit() const noexcept { return limit_; }
    // Before any thread draws on it.
    void set_limit(std::size_t limit) noexcept { limit_ = limit; }
    // What is left below `ceiling` (at most the limit).
    std::size_t left(std::size_t ceiling) const noexcept
    {
      ceiling = ceiling < limit_ ? ceiling : limit_;
      const auto now = held();
      return now < ceiling ? ceiling - now : 0;
    }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> held_{0};
  };

  // A share of a budget for a scope, given back at its end; false when the budget could not give it (a share
  // of nothing always can).
  class budget_share
  {
  public:
    budget_share(byte_budget& budget, std::size_t bytes) noexcept
      : budget_(budget), bytes_(bytes), taken_(bytes == 0 || budget.take(bytes))
    {
    }
    ~budget_share()
    {
      if (taken_)
      {
        budget_.give_back(bytes_);
      }
    }
    budget_share(const budget_share&) = delete;
    budget_share& operator=(const budget_share&) = delete;

    explicit operator bool() const noexcept { return taken_; }

  private:
    byte_budget& budget_;
    std::size_t bytes_;
    bool taken_;
  };
}
