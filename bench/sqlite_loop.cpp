// The write case's physical limit on SQLite: one thread running the write command's UPDATE
// (database::users::set_ip_and_port) back to back on a database file of its own, through the server's own
// connection (the same journal and sync settings), each call storing values that differ from the stored ones.
// Prints the updates per second in the load client's form. With -slices it runs for the slices that
// bench_load_client asks for on its standard input ("run <ms>", answered with a line "slice <updates> <elapsed_us>"), so that
// the load test times it in turns with a drive of the server.
//
//   bench_sqlite_loop <directory> [accounts=64] [seconds=10 | -slices]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/users.hpp"

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s directory [accounts] [seconds]\n", argv[0]);
    return 2;
  }
  const int accounts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
  const bool slices = argc > 3 && std::string_view(argv[3]) == "-slices";
  const int seconds = argc > 3 && !slices ? std::max(1, std::atoi(argv[3])) : 10;
  database::database_config config;
  config.database_name = (std::filesystem::path(argv[1]) / "loop.db").string();
  try
  {
    database::set_for_tests(database::database_type::sqlite3, config, 1);
    database::create_tables();
    std::vector<std::uint64_t> users;
    for (int i = 0; i < accounts; ++i)
    {
      users.push_back(database::users::insert(76561198000000001ull + static_cast<std::uint64_t>(i)).user_id);
    }

    using clock_type = std::chrono::steady_clock;
    std::uint64_t updates = 0;
    // Updates until `end`; the seconds it took.
    const auto run_until = [&](const clock_type::time_point end) {
      const auto started = clock_type::now();
      while (clock_type::now() < end)
      {
        // Account i's calls alternate between two values, as the load test's write bodies do.
        const auto i = updates % users.size();
        const auto variant = static_cast<std::uint16_t>((updates / users.size()) % 2);
        database::users::set_ip_and_port(users[i], variant == 0 ? "203.0.113.7" : "198.51.100.9",
                                         static_cast<std::uint16_t>(40000 + 1000 * variant + i),
                                         variant == 0 ? "192.168.1.20" : "10.0.0.20",
                                         static_cast<std::uint16_t>(5733 + variant),
                                         variant == 0 ? "RESTRICTED_PORT_CONE_NAT" : "FULL_CONE_NAT");
        ++updates;
      }
      return std::chrono::duration<double>(clock_type::now() - started).count();
    };

    if (slices)
    {
      for (long long ms = 0; std::scanf(" run %lld", &ms) == 1;)
      {
        const auto before = updates;
        const auto elapsed = run_until(clock_type::now() + std::chrono::milliseconds(ms));
        std::printf("slice %llu %.0f\n", static_cast<unsigned long long>(updates - before), elapsed * 1e6);
        std::fflush(stdout);
      }
    }
    else
    {
      const double elapsed = run_until(clock_type::now() + std::chrono::seconds(seconds));
      std::printf("requests %llu  rps %.0f  mean %.0fus\n", static_cast<unsigned long long>(updates),
                  static_cast<double>(updates) / elapsed, elapsed * 1e6 / static_cast<double>(updates));
    }
    database::close_all_connections();
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "the loop failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
