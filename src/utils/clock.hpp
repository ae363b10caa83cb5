#pragma once

#include <chrono>
#include <optional>

// The one seam through which the server reads time. Tests pin the clocks instead of sleeping.
namespace utils::clock
{
  using system_time = std::chrono::system_clock::time_point;
  using steady_time = std::chrono::steady_clock::time_point;

  // Wall-clock time: stored dates, game days, expiry of sessions and tokens.
  system_time now();
  // Monotonic time: deadlines, intervals and ages.
  steady_time steady_now();

  // Pins a clock to a value; nullopt returns it to the real clock. Any thread may read the clocks while a test
  // pins or advances them: a pin is held in atomics, no lock.
  void set_now(std::optional<system_time> value);
  void set_steady_now(std::optional<steady_time> value);
  // Moves every pinned clock forward.
  void advance(std::chrono::milliseconds delta);
}
