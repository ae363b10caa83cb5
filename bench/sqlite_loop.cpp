// The physical limits of a durable write on SQLite, on a database file of its own in the directory, in one of three
// forms:
//   single:  one thread running the write command's UPDATE (database::users::set_ip_and_port) back to back through
//            the server's own connection (the same journal and sync settings): one commit and one sync an UPDATE;
//   grouped: `threads` threads each running that UPDATE in the server's commit groups
//            (database::run_in_commit_group), as the server's workers run their writes: the UPDATEs that arrive
//            while a group commits go into the next, one commit and one sync a group;
//   sync:    the disk's sync rate: a 512-byte write at the start of a file and its fdatasync, back to back.
// Each call stores values that differ from the stored ones. Prints the operations (UPDATEs or syncs) a second in
// the load client's form. With -slices it runs for the slices that bench_load_client asks for on its standard input
// ("run <ms>", answered with a line "slice <operations> <elapsed_us>"), so that the load test times it in turns
// with a drive of the server.
//
//   bench_sqlite_loop <directory> [accounts=64] [seconds=10 | -slices] [single | grouped <threads> | sync]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "database/commit_groups.hpp"
#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/users.hpp"

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s directory [accounts] [seconds | -slices] [single | grouped threads | sync]\n",
                 argv[0]);
    return 2;
  }
  const int accounts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
  const bool slices = argc > 3 && std::string_view(argv[3]) == "-slices";
  const int seconds = argc > 3 && !slices ? std::max(1, std::atoi(argv[3])) : 10;
  const std::string_view mode = argc > 4 ? argv[4] : "single";
  const int threads = mode == "grouped" && argc > 5 ? std::clamp(std::atoi(argv[5]), 1, 256) : 1;
  if (mode != "single" && mode != "grouped" && mode != "sync")
  {
    std::fprintf(stderr, "the form is single, grouped <threads> or sync\n");
    return 2;
  }
  const auto directory = std::filesystem::path(argv[1]);
  database::database_config config;
  config.database_name = (directory / "loop.db").string();
  try
  {
    std::vector<std::uint64_t> users;
    int probe = -1;
    if (mode == "sync")
    {
      probe = ::open((directory / "sync.probe").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (probe < 0)
      {
        throw std::runtime_error("cannot open the sync probe file");
      }
    }
    else
    {
      database::set_for_tests(database::database_type::sqlite3, config, 1);
      database::create_tables();
      for (int i = 0; i < accounts; ++i)
      {
        users.push_back(database::users::insert(76561198000000001ull + static_cast<std::uint64_t>(i)).user_id);
      }
    }

    // Account i's calls alternate between two values, as the load test's write bodies do.
    const auto update = [&](const std::uint64_t n) {
      const auto i = n % users.size();
      const auto variant = static_cast<std::uint16_t>((n / users.size()) % 2);
      database::users::set_ip_and_port(users[i], variant == 0 ? "203.0.113.7" : "198.51.100.9",
                                       static_cast<std::uint16_t>(40000 + 1000 * variant + i),
                                       variant == 0 ? "192.168.1.20" : "10.0.0.20",
                                       static_cast<std::uint16_t>(5733 + variant),
                                       variant == 0 ? "RESTRICTED_PORT_CONE_NAT" : "FULL_CONE_NAT");
    };

    using clock_type = std::chrono::steady_clock;
    std::uint64_t operations = 0;
    // Operations until `end`; the seconds it took.
    const auto run_until = [&](const clock_type::time_point end) {
      const auto started = clock_type::now();
      if (mode == "single")
      {
        while (clock_type::now() < end)
        {
          update(operations++);
        }
      }
      else if (mode == "sync")
      {
        char block[512];
        while (clock_type::now() < end)
        {
          std::memset(block, static_cast<int>('a' + operations % 26), sizeof(block));
          if (::pwrite(probe, block, sizeof(block), 0) != static_cast<ssize_t>(sizeof(block)) ||
              ::fdatasync(probe) != 0)
          {
            throw std::runtime_error("the probe's write or sync failed");
          }
          ++operations;
        }
      }
      else
      {
        // Thread t updates the accounts t, t + threads, ...: no two threads write one account at once, as the
        // server's account locks keep it.
        std::atomic<std::uint64_t> done{0};
        std::vector<std::thread> workers;
        const auto base = operations;
        for (int t = 0; t < threads; ++t)
        {
          workers.emplace_back([&, t] {
            std::uint64_t n = base + static_cast<std::uint64_t>(t);
            std::uint64_t mine = 0;
            while (clock_type::now() < end)
            {
              database::run_in_commit_group([&](database::database_container&) {
                update(n);
                return true;
              });
              n += static_cast<std::uint64_t>(threads);
              ++mine;
            }
            done += mine;
          });
        }
        for (auto& w : workers)
        {
          w.join();
        }
        operations += done;
      }
      return std::chrono::duration<double>(clock_type::now() - started).count();
    };

    if (slices)
    {
      for (long long ms = 0; std::scanf(" run %lld", &ms) == 1;)
      {
        const auto before = operations;
        const auto elapsed = run_until(clock_type::now() + std::chrono::milliseconds(ms));
        std::printf("slice %llu %.0f\n", static_cast<unsigned long long>(operations - before), elapsed * 1e6);
        std::fflush(stdout);
      }
    }
    else
    {
      const double elapsed = run_until(clock_type::now() + std::chrono::seconds(seconds));
      std::printf("requests %llu  rps %.0f  mean %.0fus\n", static_cast<unsigned long long>(operations),
                  static_cast<double>(operations) / elapsed, elapsed * 1e6 / static_cast<double>(operations));
    }
    if (probe >= 0)
    {
      ::close(probe);
    }
    else
    {
      database::close_all_connections();
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "the loop failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
