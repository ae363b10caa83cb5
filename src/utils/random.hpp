#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>

// Game-rule randomness (rewards, crews, picks); not for secrets, which come from utils::cryptography::random.
// Every thread draws from its own std::mt19937, seeded on its first use with one value from std::random_device,
// so concurrent draws never share state and take no lock.
namespace utils::random
{
  // The calling thread's engine, for draws with standard distributions.
  std::mt19937& get_engine();

  // A uniformly distributed integer in [min, max], both ends included; requires min <= max.
  int64_t get_int(int64_t min, int64_t max);

  // A uniformly distributed real in [0, 1) with 53 random bits.
  double get_real();

  // True with probability percent / 100: 0 is never true, 100 and more always. Draws one get_real.
  bool chance(uint32_t percent);

  // A uniformly distributed index into a non-empty container.
  template <typename Container>
  size_t index(const Container& container)
  {
    if (std::empty(container))
    {
      throw std::runtime_error("[random::index] container is empty");
    }
    return static_cast<size_t>(get_int(0, static_cast<int64_t>(std::size(container)) - 1));
  }

  // Test seam: from its next draw on, the engine of every thread is reseeded with `seed`, so draws repeat;
  // nullopt goes back to seeding each engine from std::random_device.
  void set_seed_for_tests(std::optional<uint32_t> seed);
}
