#pragma once

#include <chrono>
#include <cstdint>

// Process-wide copies of settings, written once by the run function before the server starts and read without
// locks afterwards.
namespace emulator
{
  extern std::uint64_t session_heartbeat;     // seconds
  extern std::uint32_t server_version;
  extern bool disable_tutorial_tips;
  // Recorded right after the HTTP listener opened; the status endpoint measures the uptime from it.
  extern std::chrono::system_clock::time_point start_time;
}
