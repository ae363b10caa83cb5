#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "support/game_server.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

// The server on SQLite over a disk that keeps only what was synced (tests/support/preload/disk_model.cpp): every
// write the server acknowledged is in what a power cut leaves, also when a sync of the log failed before it.
namespace
{
  namespace fs = std::filesystem;

  // The disk model's settings, in the environment that the server started next inherits.
  class disk_model_environment
  {
  public:
    disk_model_environment(const fs::path& images, const long fail_sync, const char* fail_file, const int delay_ms)
    {
      set("LD_PRELOAD", QBX_DISK_MODEL);
      set("QBX_DISK_PREFIX", "e2e.db");
      set("QBX_DISK_IMAGE", images.string());
      set("QBX_DISK_ARM", (images / "armed").string());
      set("QBX_DISK_FAIL_SYNC", std::to_string(fail_sync));
      set("QBX_DISK_FAIL_FILE", fail_file);
      set("QBX_DISK_FAIL_DELAY", std::to_string(delay_ms));
      // The model comes before the sanitizers' runtime in the server's libraries.
      const char* asan = std::getenv("ASAN_OPTIONS");
      set("ASAN_OPTIONS", std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0");
    }
    ~disk_model_environment()
    {
      for (const auto& [name, value] : saved_)
      {
        if (value)
        {
          ::setenv(name.c_str(), value->c_str(), 1);
        }
        else
        {
          ::unsetenv(name.c_str());
        }
      }
    }

  private:
    void set(const std::string& name, const std::string& value)
    {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  };

  // One value of each row in the database that the images hold, opened as a restart opens it (the log is
  // replayed from what the disk holds): `sql` reads it by the row's user id; nullopt for an account without one.
  std::vector<std::optional<std::int64_t>> on_disk(const fs::path& images, const char* sql,
                                                   const std::vector<std::uint64_t>& users)
  {
    std::vector<std::optional<std::int64_t>> values(users.size());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((images / "e2e.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    {
      ADD_FAILURE() << "the database's image does not open: " << sqlite3_errmsg(db);
      sqlite3_close(db);
      return values;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
    {
      ADD_FAILURE() << "the database's image does not read: " << sqlite3_errmsg(db);
    }
    for (std::size_t i = 0; statement != nullptr && i < users.size(); ++i)
    {
      sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(users[i]));
      if (sqlite3_step(statement) == SQLITE_ROW)
      {
        values[i] = sqlite3_column_int64(statement, 0);
      }
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return values;
  }
}

TEST(power_cut, every_acknowledged_write_is_on_the_disk_after_a_power_cut_and_a_refused_sync_stops_the_server)
{
  struct case_t
  {
    const char* what;
    // The counted sync that fails, once the accounts are ready; 0: none, the power is cut under load.
    long fail_sync;
    // Which syncs are counted (the disk model's QBX_DISK_FAIL_FILE), and how long the failing one waits.
    const char* fail_file;
    int delay_ms;
    // The operator deletes spare accounts meanwhile: each a commit that syncs the log in place.
    bool deletions;
    // The sync is one of the copy of the log into the file as the server stops, once the load is done (the
    // last connection to close copies it: the test opens none of its own).
    bool at_stop;
  };
  const case_t cases[] = {
    {"a power cut under load", 0, "log", 0, false, false},
    {"a sync of the log fails, then the power is cut", 12, "log", 0, false, false},
    {"a sync of the log fails and waits there while the others write on", 12, "log", 20, true, false},
    {"a sync of the log run in place fails", 2, "log-in-place", 20, true, false},
    {"a sync of the database file fails as the server stops", 1, "database", 0, false, true},
  };
  constexpr int spare_accounts = 8;
  // Each request of an account sets a bit of its own in the account's flags (they are OR-ed in); meanwhile new
  // accounts log in and make their first player.
  constexpr int accounts = 16;
  constexpr int requests = 31;
  constexpr int newcomers = 4;
  constexpr int logins = 6;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    e2e::temp_dir images;
    std::optional<disk_model_environment> environment;
    environment.emplace(images.path(), c.fail_sync, c.fail_file, c.delay_ms);
    test_e2e::game_server server(database::database_type::sqlite3, {});
    environment.reset();
    ASSERT_TRUE(server.serving()) << server.output();
    std::vector<test_game::client> clients;
    std::vector<std::uint64_t> users;
    for (int i = 0; i < accounts; ++i)
    {
      clients.push_back(server.player_client());
      users.push_back(clients.back().user_id());
      if (!c.at_stop)
      {
        ASSERT_EQ(server.value("SELECT dlc_flag FROM users WHERE user_id = ?", users.back()), "0");
      }
    }
    std::vector<std::uint64_t> spares;
    for (int i = 0; c.deletions && i < spare_accounts; ++i)
    {
      spares.push_back(76561198300000000ull + static_cast<std::uint64_t>(i));
      server.player_client(spares.back());
    }
    std::ofstream(images.path() / "armed").put('1');

    // Each account sets its bits one request after the other, until a request is not acknowledged.
    std::vector<std::int64_t> acknowledged(accounts, 0);
    std::vector<std::int64_t> sent(accounts, 0);
    std::atomic<int> total{0};
    std::vector<std::thread> load;
    for (int i = 0; i < accounts; ++i)
    {
      load.emplace_back([&, i] {
        for (int r = 0; r < requests; ++r)
        {
          const std::int64_t bit = std::int64_t{1} << r;
          sent[i] |= bit;
          if (clients[i].send("CMD_DLC_SET_FLAG", {{"flag", bit}})["result"] != "NOERR")
          {
            return;
          }
          acknowledged[i] |= bit;
          ++total;
        }
      });
    }
    // The accounts whose login and first player were acknowledged.
    std::vector<std::vector<std::uint64_t>> entered(newcomers);
    for (int i = 0; i < newcomers; ++i)
    {
      load.emplace_back([&, i] {
        for (int n = 0; n < logins; ++n)
        {
          auto newcomer = server.client();
          const auto id = 76561198200000000ull + static_cast<std::uint64_t>(i * logins + n);
          const auto ticket = test_tickets::make_ticket(id, nullptr);
          if (!newcomer.enter_game(utils::cryptography::base64::encode(ticket), ticket.size()))
          {
            return;
          }
          entered[i].push_back(newcomer.user_id());
        }
      });
    }
    if (c.deletions)
    {
      load.emplace_back([&] {
        for (const auto spare : spares)
        {
          server.process().send_line("delete_user " + std::to_string(spare));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    const auto stopped_with_its_message = [&] {
      // The server stops by itself, with a message that says why.
      const auto status = server.process().wait_for_exit(std::chrono::seconds(60));
      EXPECT_EQ(status, std::optional<int>(1)) << server.output();
      EXPECT_NE(server.output().find("could not be synced to disk: Input/output error: stopping the server"),
                std::string::npos)
        << server.output();
    };
    if (c.fail_sync == 0)
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (total < accounts * requests / 2 && std::chrono::steady_clock::now() < deadline)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      server.process().signal(SIGKILL);
    }
    else if (c.at_stop)
    {
      for (auto& t : load)
      {
        t.join();
      }
      load.clear();
      server.process().signal(SIGTERM);
      stopped_with_its_message();
      EXPECT_NE(server.output().find("the database file"), std::string::npos) << server.output();
    }
    else
    {
      stopped_with_its_message();
    }
    for (auto& t : load)
    {
      t.join();
    }
    server.process().wait_for_exit();

    EXPECT_GT(total, 0);
    if (!c.at_stop)
    {
      EXPECT_LT(total, accounts * requests) << "the load ended before the power did";
    }
    const auto flags = on_disk(images.path(), "SELECT dlc_flag FROM users WHERE user_id = ?", users);
    for (int i = 0; i < accounts; ++i)
    {
      SCOPED_TRACE("account " + std::to_string(i));
      ASSERT_TRUE(flags[i].has_value());
      EXPECT_EQ(*flags[i] & acknowledged[i], acknowledged[i]) << "acknowledged writes lost";
      EXPECT_EQ(*flags[i] & ~sent[i], 0);
    }
    std::vector<std::uint64_t> all_entered;
    for (const auto& ids : entered)
    {
      all_entered.insert(all_entered.end(), ids.begin(), ids.end());
    }
    const auto players = on_disk(images.path(), "SELECT COUNT(*) FROM players WHERE f_user_id = ?", all_entered);
    for (std::size_t i = 0; i < all_entered.size(); ++i)
    {
      EXPECT_EQ(players[i], std::optional<std::int64_t>(1)) << "the acknowledged first player of " << all_entered[i];
    }
  }
}
