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

// The server on SQLite over a disk that keeps only what was synced (tests/support/preload/disk_model.cpp): every
// write the server acknowledged is in what a power cut leaves, also when a sync of the log failed before it.
namespace
{
  namespace fs = std::filesystem;

  // The disk model's settings, in the environment that the server started next inherits.
  class disk_model_environment
  {
  public:
    disk_model_environment(const fs::path& images, const long fail_sync)
    {
      set("LD_PRELOAD", QBX_DISK_MODEL);
      set("QBX_DISK_PREFIX", "e2e.db");
      set("QBX_DISK_IMAGE", images.string());
      set("QBX_DISK_ARM", (images / "armed").string());
      set("QBX_DISK_FAIL_SYNC", std::to_string(fail_sync));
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

  // Each account's dlc_flag in the database that the images hold, opened as a restart opens it (the log is
  // replayed from what the disk holds); nullopt for an account without a row.
  std::vector<std::optional<std::int64_t>> flags_on_disk(const fs::path& images,
                                                         const std::vector<std::uint64_t>& users)
  {
    std::vector<std::optional<std::int64_t>> flags(users.size());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((images / "e2e.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    {
      ADD_FAILURE() << "the database's image does not open: " << sqlite3_errmsg(db);
      sqlite3_close(db);
      return flags;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT dlc_flag FROM users WHERE user_id = ?", -1, &statement, nullptr) != SQLITE_OK)
    {
      ADD_FAILURE() << "the database's image does not read: " << sqlite3_errmsg(db);
    }
    for (std::size_t i = 0; statement != nullptr && i < users.size(); ++i)
    {
      sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(users[i]));
      if (sqlite3_step(statement) == SQLITE_ROW)
      {
        flags[i] = sqlite3_column_int64(statement, 0);
      }
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return flags;
  }
}

TEST(power_cut, every_acknowledged_write_is_on_the_disk_after_a_power_cut_and_a_failed_log_sync_stops_the_server)
{
  struct case_t
  {
    const char* what;
    // The sync of the log that fails, counted once the accounts are ready; 0: none.
    long fail_sync;
  };
  const case_t cases[] = {
    {"a power cut under load", 0},
    {"a sync of the log fails, then the power is cut", 12},
  };
  // Each request of an account sets a bit of its own in the account's flags (they are OR-ed in).
  constexpr int accounts = 16;
  constexpr int requests = 31;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    e2e::temp_dir images;
    std::optional<disk_model_environment> environment;
    environment.emplace(images.path(), c.fail_sync);
    test_e2e::game_server server(database::database_type::sqlite3, {});
    environment.reset();
    ASSERT_TRUE(server.serving()) << server.output();
    std::vector<test_game::client> clients;
    std::vector<std::uint64_t> users;
    for (int i = 0; i < accounts; ++i)
    {
      clients.push_back(server.player_client());
      users.push_back(clients.back().user_id());
      ASSERT_EQ(server.value("SELECT dlc_flag FROM users WHERE user_id = ?", users.back()), "0");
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
    if (c.fail_sync == 0)
    {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (total < accounts * requests / 2 && std::chrono::steady_clock::now() < deadline)
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      server.process().signal(SIGKILL);
    }
    else
    {
      // The server stops by itself, with a message that says why.
      const auto status = server.process().wait_for_exit(std::chrono::seconds(60));
      EXPECT_EQ(status, std::optional<int>(1)) << server.output();
      EXPECT_NE(server.output().find("the log could not be synced to disk: Input/output error: stopping the server"),
                std::string::npos)
        << server.output();
    }
    for (auto& t : load)
    {
      t.join();
    }
    server.process().wait_for_exit();

    EXPECT_GT(total, 0);
    EXPECT_LT(total, accounts * requests) << "the load ended before the power did";
    const auto flags = flags_on_disk(images.path(), users);
    for (int i = 0; i < accounts; ++i)
    {
      SCOPED_TRACE("account " + std::to_string(i));
      ASSERT_TRUE(flags[i].has_value());
      EXPECT_EQ(*flags[i] & acknowledged[i], acknowledged[i]) << "acknowledged writes lost";
      EXPECT_EQ(*flags[i] & ~sent[i], 0);
    }
  }
}
