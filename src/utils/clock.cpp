#include "utils/clock.hpp"

#include <atomic>

namespace utils::clock
{
  namespace
  {
    // A pinned clock keeps its tick count here; the flag says whether it is pinned.
    struct pinned
    {
      std::atomic<bool> active{false};
      std::atomic<std::int64_t> ticks{0};
    };

    pinned& system_pin()
    {
      static pinned p;
      return p;
    }

    pinned& steady_pin()
    {
      static pinned p;
      return p;
    }

    template <typename TimePoint>
    void set(pinned& p, const std::optional<TimePoint>& value)
    {
      if (value)
      {
        p.ticks = value->time_since_epoch().count();
        p.active = true;
      }
      else
      {
        p.active = false;
      }
    }
  }

  system_time now()
  {
    auto& p = system_pin();
    if (p.active.load(std::memory_order_relaxed))
    {
      return system_time(system_time::duration(p.ticks.load()));
    }
    return std::chrono::system_clock::now();
  }

  steady_time steady_now()
  {
    auto& p = steady_pin();
    if (p.active.load(std::memory_order_relaxed))
    {
      return steady_time(steady_time::duration(p.ticks.load()));
    }
    return std::chrono::steady_clock::now();
  }

  void set_now(const std::optional<system_time> value)
  {
    set(system_pin(), value);
  }

  void set_steady_now(const std::optional<steady_time> value)
  {
    set(steady_pin(), value);
  }

  void advance(const std::chrono::milliseconds delta)
  {
    system_pin().ticks += std::chrono::duration_cast<system_time::duration>(delta).count();
    steady_pin().ticks += std::chrono::duration_cast<steady_time::duration>(delta).count();
  }
}
