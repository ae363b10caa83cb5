#include "utils/time.hpp"

#include <chrono>

#include "utils/clock.hpp"
#include "utils/config.hpp"

namespace utils::time
{
  namespace
  {
    using ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    constexpr int64_t ticks_per_second = 10000000;
  }

  int64_t now_ticks()
  {
    return std::chrono::duration_cast<ticks>(utils::clock::now().time_since_epoch()).count();
  }

  int64_t days_since_reference_time(const int64_t reference_time)
  {
    // 128-bit intermediates: any configured reference time is accepted without overflow.
    const auto elapsed = static_cast<__int128>(now_ticks()) - static_cast<__int128>(reference_time) * ticks_per_second;
    const auto seconds = elapsed / ticks_per_second;
    auto days = seconds / 86400;
    if (days * 86400 > seconds)
    {
      --days;
    }
    return static_cast<int64_t>(days);
  }

  int64_t days_since_reference_time()
  {
    return days_since_reference_time(config::get().vars.reference_time);
  }

  int64_t timestamp_after_days(const uint8_t days)
  {
    return (now_ticks() + static_cast<int64_t>(days) * 24 * 3600 * ticks_per_second) / ticks_per_second;
  }
}
