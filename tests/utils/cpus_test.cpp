#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

#include "platform/cpus.hpp"

namespace
{
  // A thread pinned to n of the CPUs this process may use counts n: the pools are sized by the cores that
  // taskset or a cpuset grants, not by every processor of the machine.
  TEST(usable_cores, counts_the_cpus_of_the_affinity_mask)
  {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(platform::usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));

    std::thread([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      {
        if (CPU_ISSET(cpu, &all))
        {
          CPU_SET(cpu, &one);
          break;
        }
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
      EXPECT_EQ(platform::usable_cores(), 1u);
    }).join();
  }
}
