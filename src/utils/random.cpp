/*
 * Gives each thread its own random engine and draws integers, reals and chances from it. Each draw
 * goes through get_engine(), which compares the engine's generation with the global one and
 * reseeds on a difference; the mutex is taken only then.
 */
#include "utils/random.hpp"

#include <atomic>
#include <mutex>

namespace utils::random
{
  namespace
  {
    // A change of the test seed bumps the generation; each thread's engine reseeds when it sees a new one.
    std::atomic<uint64_t> generation{0};
    std::mutex seed_mutex;
    std::optional<uint32_t> test_seed;

    struct thread_engine
    {
      std::mt19937 engine;
      // A value the global counter does not start from, so a thread's first draw always seeds.
      uint64_t generation = UINT64_MAX;
    };

    void reseed(thread_engine& e, const uint64_t current)
    {
      std::optional<uint32_t> seed;
      {
        std::lock_guard lock(seed_mutex);
        seed = test_seed;
      }
      e.engine.seed(seed ? *seed : std::random_device{}());
      e.generation = current;
    }
  }

  std::mt19937& get_engine()
  {
    thread_local thread_engine e;
    const auto current = generation.load(std::memory_order_acquire);
    if (e.generation != current)
    {
      reseed(e, current);
    }
    return e.engine;
  }

  int64_t get_int(const int64_t min, const int64_t max)
  {
    auto& engine = get_engine();
    // Unsigned arithmetic avoids signed overflow: -2 to 3 gives 6, and the full range wraps to 0.
    const auto span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min) + 1;
    if (span == 0)
    {
      // The whole 64-bit range: two 32-bit draws.
      const uint64_t a = engine();
      const uint64_t b = engine();
      return static_cast<int64_t>(((a << 32) | b) + static_cast<uint64_t>(min));
    }

    std::uniform_int_distribution<uint64_t> distribution(0, span - 1);
    return static_cast<int64_t>(static_cast<uint64_t>(min) + distribution(engine));
  }

  double get_real()
  {
    auto& engine = get_engine();
    const uint64_t a = engine();
    const uint64_t b = engine();
    // 32 bits of b above the top 21 of a make 53, as many as a double holds exactly; the largest
    // result is 1 - 2^-53.
    return static_cast<double>((b << 21) | (a >> 11)) * 0x1.0p-53;
  }

  bool chance(const uint32_t percent)
  {
    // Against percent / 100 computed in single precision.
    const auto p = static_cast<double>(static_cast<float>(percent) / 100.0f);
    return get_real() < p;
  }

  void set_seed_for_tests(const std::optional<uint32_t> seed)
  {
    {
      std::lock_guard lock(seed_mutex);
      test_seed = seed;
    }
    // Bumped after the seed is stored, so a thread that sees the new generation also finds the new
    // seed.
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
}
