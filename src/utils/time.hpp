#pragma once

#include <cstdint>

// Game time: game day 0 starts at the configured reference moment, and days are whole 86400-second steps
// from it (not from midnight). The clock is read through utils::clock.
namespace utils::time
{
  // The current system-clock time in 100-ns ticks since 1970-01-01 UTC.
  int64_t now_ticks();

  // The current game day counted from `reference_time` (Unix seconds): the floor of the elapsed whole seconds
  // divided by 86400, the elapsed time first cut to whole seconds toward zero.
  int64_t days_since_reference_time(int64_t reference_time);
  // The current game day counted from the setting vars.reference_time.
  int64_t days_since_reference_time();

  // Unix time in seconds, `days` times 24 hours from now.
  int64_t timestamp_after_days(uint8_t days);
}
