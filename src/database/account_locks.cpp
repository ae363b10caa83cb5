#include "database/account_locks.hpp"

#include <array>

namespace database
{
  std::mutex& account_lock(const std::uint64_t user_id)
  {
    static std::array<std::mutex, 256> stripes;
    // Fibonacci hashing spreads consecutive ids over the stripes.
    return stripes[(user_id * 0x9e3779b97f4a7c15ull) >> 56];
  }
}
