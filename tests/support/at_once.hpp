#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

// Runs work on many threads released at the same moment, for tests of requests that meet.
namespace test
{
  // Calls f(i) for i in [0, count) on threads of their own, all started before any call begins; returns what
  // each call threw ("" for one that returned).
  template <typename F>
  std::vector<std::string> run_at_once(const int count, F&& f)
  {
    std::atomic<int> ready{0};
    std::vector<std::string> failures(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < count)
        {
          std::this_thread::yield();
        }
        try
        {
          f(i);
        }
        catch (const std::exception& e)
        {
          failures[static_cast<std::size_t>(i)] = e.what();
        }
      });
    }
    for (auto& thread : threads)
    {
      thread.join();
    }
    return failures;
  }
}
