#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "components/command.hpp"
#include "components/console.hpp"
#include "core/component_loader.hpp"
#include "core/config.hpp"
#include "database/commit_groups.hpp"
#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/users.hpp"
#include "emulator/auth.hpp"
#include "emulator/remote.hpp"
#include "emulator/emulator.hpp"
#include "emulator/server.hpp"
#include "game/battle_packs.hpp"
#include "game/lang_strings.hpp"
#include "game/mission_list.hpp"
#include "game/parameters/parameters.hpp"
#include "platform/cpus.hpp"
#include "utils/clock.hpp"
#include "utils/flags.hpp"
#include "utils/http_server.hpp"

namespace
{
  constexpr int exit_failure = 1;
  // How long shutdown lets requests and table tasks finish their database work before it interrupts it.
  constexpr auto shutdown_grace = std::chrono::seconds(5);
  // What run() ends with once the main loop stops: a refused sync of the database's files stops the server with a
  // failure.
  std::atomic<int> stop_status{0};

  void set_working_directory()
  {
    auto dir = std::filesystem::current_path().string();
    if (const auto flag = utils::flags::get_flag("working_dir"))
    {
      std::filesystem::current_path(*flag);
      dir = *flag;
    }
    console::print(4, "Working dir: %s\n", dir.c_str());
  }

  // The database client library is linked, so nothing is written out; this is still where the configuration is
  // read, which therefore resolves against the working directory just set.
  void extract_embedded_dlls()
  {
    config::set(config::load());
  }

  // Table tasks about every 100 ms and, with MySQL, the idle-connection sweep. A failed pass is logged and the
  // next one tries again.
  void database_thread()
  {
    while (!command::quit_flag)
    {
      try
      {
        database::close_idle_connections(std::chrono::seconds(database::users::session_timeout));
        database::run_tasks();
      }
      catch (const std::exception& e)
      {
        console::print(1, "database thread: %s\n", e.what());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Raises the soft limit of open files to what the listeners' connections and the database connections need,
  // within the hard limit, and says so when the hard limit is lower: connections past it wait to be accepted.
  void raise_open_file_limit(const config::settings& cfg)
  {
    const bool https = !cfg.cert_file.empty() && !cfg.key_file.empty();
    // Beside the connections: the listeners, each polling thread's wake-up and event descriptors, the
    // database's files, the log.
    constexpr std::uint64_t spare = 256;
    const std::uint64_t needed = std::uint64_t{cfg.http_connections} * (https ? 2 : 1) +
                                 database::database_info.connection_count + spare;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
    {
      return;
    }
    rlimit raised = limit;
    raised.rlim_cur = std::min<rlim_t>(needed, limit.rlim_max);
    if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
    {
      limit = raised;
    }
    if (limit.rlim_cur < needed)
    {
      console::print(3,
                     "[http] the open file limit is %llu (hard limit %llu), below the %llu that %u connections per "
                     "listener need: connections past it wait to be accepted; raise the hard limit (ulimit -Hn, "
                     "LimitNOFILE=) or lower http_connections\n",
                     static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max),
                     static_cast<unsigned long long>(needed), cfg.http_connections);
    }
  }

  emulator::server::options server_options(const config::settings& cfg)
  {
    emulator::server::options o;
    o.http_port = cfg.http_port;
    o.https_port = cfg.https_port;
    o.cert_file = cfg.cert_file;
    o.key_file = cfg.key_file;
    o.client_ip_header = cfg.http_client_ip_header;
    o.connections_per_address = cfg.http_connections_per_address;
    o.connections = cfg.http_connections;
    o.header_deadline = std::chrono::seconds(cfg.http_header_timeout);
    o.body_min_rate = cfg.http_body_min_rate;
    o.enable_web_api = cfg.enable_web_api;
    o.polling_threads = utils::http_server::polling_threads_for(cfg.http_threads, platform::usable_cores());
    return o;
  }

  // Start-up, the console-line loop and shutdown. Returns the process's exit status.
  int run()
  {
    struct destroy_guard
    {
      ~destroy_guard() { component_loader::pre_destroy(); }
    } guard;
    component_loader::pre_start();

    const auto& cfg = config::get();

    // The official game server's client, before any request; then what the auth mode lacks.
    remote::setup(cfg.official_base_url, cfg.envelope_key);
    auth::print_start_up_warnings(cfg);

    // Data that requests need: the account lists, then the game data (the parameter tables, the mission list
    // with the crew quests filed under it, the localised texts, the battle packs). Bad data stops start-up.
    auth::get_allow_list();
    auth::get_deny_list();
    game::parameters::load_all();
    game::link_mission_list();
    static_cast<void>(game::get_lang_strings());
    game::battle_packs::register_generators();

    try
    {
      database::get_database_config();
      if (database::database_info.type == database::database_type::mysql &&
          cfg.database_password == config::settings{}.database_password)
      {
        console::print(3, "[database] database_password is the built-in default: set a password of your own\n");
      }
      database::set_connection_count();
      emulator::session_heartbeat = cfg.vars.session_heartbeat;
      database::users::session_timeout = cfg.vars.session_timeout;
      emulator::server_version = cfg.vars.server_version;
      emulator::disable_tutorial_tips = cfg.vars.disable_tutorial_tips;
      database::create_tables();
    }
    catch (const std::exception& e)
    {
      console::print(1, "Failed to initialize database: %s\n", e.what());
      return exit_failure;
    }

    raise_open_file_limit(cfg);
    emulator::server server(
      utils::http_server::worker_count_for(database::database_info.connection_count, cfg.max_worker_threads,
                                           platform::usable_cores()),
      server_options(cfg));
    if (!server.start())
    {
      const int err = errno;
      console::print(1, "Failed to start server (%i)\n", err);
      return exit_failure;
    }
    emulator::start_time = utils::clock::now();
    server.http().serve();

    std::thread db_thread(database_thread);
    struct thread_joiner
    {
      std::thread& db;
      emulator::server& server;
      // Runs on every way out from here: the HTTP front end stops (it accepts and starts nothing more, its
      // workers end, then its polling threads once every reply is out) before the pooled connections close.
      // Work in the database gets a grace period to finish; after it, the connections are interrupted, so that
      // a worker stuck in a statement (a stalled server) cannot hold the shutdown up.
      ~thread_joiner()
      {
        command::quit_flag = true;

        std::mutex stop_mutex;
        std::condition_variable stopped_signal;
        bool stopped = false;
        std::thread watchdog([&] {
          std::unique_lock lock(stop_mutex);
          if (!stopped_signal.wait_for(lock, shutdown_grace, [&] { return stopped; }))
          {
            console::print(3, "shutdown: interrupting the database work still running\n");
            database::interrupt_connections();
          }
        });
        server.http().stop();
        db.join();
        {
          std::lock_guard lock(stop_mutex);
          stopped = true;
        }
        stopped_signal.notify_all();
        watchdog.join();
        database::close_all_connections();
      }
    } joiner{db_thread, server};

    // Nothing committed after a refused sync of the database's files may be acknowledged: the server stops, and a
    // restart replays the log from what the disk holds.
    database::set_log_failure_handler([](const std::string& error) {
      console::print(1,
                     "[database] %s: stopping the server. Writes after the last sync that succeeded were not "
                     "acknowledged; a restart replays the log from what the disk holds\n",
                     error.c_str());
      stop_status = exit_failure;
      command::enqueue("quit");
    });
    database::start_tables();
    component_loader::post_start();

    // Woken by a queued line (console input, a signal's "quit"); the timeout only bounds how long a quit flag
    // set without a line waits.
    while (!command::quit_flag)
    {
      command::execute_queued();
      if (!command::quit_flag)
      {
        command::wait_for_lines(std::chrono::seconds(1));
      }
    }
    return stop_status.load();
  }
}

int main(int argc, char** argv)
{
  // Buffers from 512 KiB up (large request bodies, their decoding and inflation) get pages of their own, given
  // back when freed: what the process holds follows what its budgets count. A threshold that is set stays where
  // it is; the allocator's own would rise with every such buffer freed and keep the next ones in its heaps.
  ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // The buffers of a reply below that (its JSON text, its layers, its body: 50 to 500 KiB each) are freed as
  // every reply ends. A heap keeps up to 4 MiB free at its top for the next reply: at the default of 128 KiB,
  // which the fixed threshold above keeps, it gave those pages back every time and faulted them in again (a
  // quarter of a player list's CPU).
  ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  // glibc gives a thread that finds the heaps busy a heap of its own, up to eight a core: with MySQL's hundred
  // workers that is a hundred heaps, each keeping its freed memory (the 4 MiB above and the gaps between live
  // blocks), 200 MB after half an hour of play and still growing. Eight heaps kept a third of that or less and
  // levelled off; the workers mostly wait on the database, so they rarely meet at a heap. MALLOC_ARENA_MAX, when
  // set, decides instead.
  if (!std::getenv("MALLOC_ARENA_MAX"))
  {
    ::mallopt(M_ARENA_MAX, 8);
  }
  try
  {
    utils::flags::parse(argc, argv);
    set_working_directory();
    extract_embedded_dlls();
    const int status = run();
    // A sync refused while the connections closed (the log's last copy into the file) fails the exit too.
    return status != 0 ? status : stop_status.load();
  }
  catch (const std::exception& e)
  {
    console::print(1, "%s\n", e.what());
  }
  return exit_failure;
}
