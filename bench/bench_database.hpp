#pragma once

// The benchmarks' database: one backend (SQLite in a temporary directory, or MariaDB when QBX_TEST_MYSQL_* name a
// server) with one account that has a session of fixed id and key and a mid-game player (mid_game.hpp). Shared
// by bench_request_path and bench_primitives.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/checkpoint.hpp"
#include "game/parameters/parameters.hpp"
#include "mid_game.hpp"
#include "utils/cryptography.hpp"

namespace bench
{
  inline const std::string common_key_text = utils::cryptography::base64::encode("qbx-bench-key-16");
  inline const std::string session_key_text = utils::cryptography::base64::encode("qbx-session-k-16");
  inline const std::string session_id = "0123456789abcdef0123456789abcdef";

  // A database of one backend with one account that has a session and a player.
  class bench_database
  {
  public:
    static bench_database* open(const database::database_type type)
    {
      // The pool first, so that it outlives the databases that close their connections at exit.
      static auto& pool = database::get_pool();
      static std::map<database::database_type, std::unique_ptr<bench_database>> opened;
      (void)pool;
      auto& slot = opened[type];
      if (!slot)
      {
        auto db = std::unique_ptr<bench_database>(new bench_database);
        if (!db->set_up(type))
        {
          return nullptr;
        }
        slot = std::move(db);
      }
      // Each benchmark case may have switched the process-wide backend to the other one.
      database::set_for_tests(type, slot->config_, type == database::database_type::mysql ? 4 : 1);
      return slot.get();
    }

    ~bench_database()
    {
      database::close_all_connections();
      if (!sqlite_dir_.empty())
      {
        std::error_code ec;
        std::filesystem::remove_all(sqlite_dir_, ec);
      }
      if (!mysql_database_.empty())
      {
        database::mysql::connection admin(config_.host, config_.user, config_.password, "", config_.port);
        admin.execute(fmt::format("DROP DATABASE IF EXISTS `{}`", mysql_database_));
      }
    }

    std::uint64_t user_id = 0;

  private:
    bench_database() = default;

    static const char* env(const char* name)
    {
      const char* v = std::getenv(name);
      return v && *v ? v : nullptr;
    }

    bool set_up(const database::database_type type)
    {
      if (type == database::database_type::mysql)
      {
        const char* host = env("QBX_TEST_MYSQL_HOST");
        const char* port = env("QBX_TEST_MYSQL_PORT");
        const char* user = env("QBX_TEST_MYSQL_USER");
        const char* db = env("QBX_TEST_MYSQL_DB");
        if (!host || !port || !user || !db)
        {
          return false;
        }
        config_.host = host;
        config_.port = static_cast<std::uint16_t>(std::atoi(port));
        config_.user = user;
        config_.password = env("QBX_TEST_MYSQL_PASSWORD") ? env("QBX_TEST_MYSQL_PASSWORD") : "";
        mysql_database_ = fmt::format("{}_bench_{}", db, getpid());
        config_.database_name = mysql_database_;
        database::mysql::connection admin(config_.host, config_.user, config_.password, "", config_.port);
        admin.execute(fmt::format("DROP DATABASE IF EXISTS `{}`", mysql_database_));
        admin.execute(fmt::format("CREATE DATABASE `{}`", mysql_database_));
      }
      else
      {
        std::string dir = (std::filesystem::temp_directory_path() / "qbx-bench.XXXXXX").string();
        if (!mkdtemp(dir.data()))
        {
          return false;
        }
        sqlite_dir_ = dir;
        config_.database_name = sqlite_dir_ + "/bench.db";
      }
      database::set_for_tests(type, config_, type == database::database_type::mysql ? 4 : 1);
      load_game_data();
      database::create_tables();

      const auto u = database::users::insert(76561198000000001ull);
      user_id = u.user_id;
      std::string id, key;
      database::users::generate_session(user_id, id, key);
      // The benchmark's own session id and key, so the request bodies can be made in advance.
      database::access([&](database::database_container& c) {
        c.exec("UPDATE users SET session_id = ?, crypto_key = ? WHERE user_id = ?",
               utils::cryptography::sha256::compute(session_id), session_key_text, user_id);
      });
      try
      {
        if (const auto player = database::players::create(user_id))
        {
          database::users::set_current_player(user_id, player->player_id);
          make_mid_game();
        }
      }
      catch (const std::exception&)
      {
        // Without the game's catalogue the account keeps no player; the lookups still run.
      }
      return true;
    }

    // The thirty parameter tables from their built-in copies (their encrypted copies go to a temporary
    // directory), once for the process.
    static void load_game_data()
    {
      static const bool loaded = [] {
        const auto previous = std::filesystem::current_path();
        std::string dir = (std::filesystem::temp_directory_path() / "qbx-bench-data.XXXXXX").string();
        if (!mkdtemp(dir.data()))
        {
          return false;
        }
        std::filesystem::current_path(dir);
        config::set_for_tests(config::settings{});
        game::parameters::load_all();
        std::filesystem::current_path(previous);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return true;
      }();
      static_cast<void>(loaded);
    }

    // The account's player becomes a mid-game one (bench/mid_game.hpp) through checkpoint saves.
    void make_mid_game()
    {
      const auto user = database::users::get_user_by_session_id(session_id, true, nullptr);
      if (!user || !user->current_player)
      {
        throw std::runtime_error("no current player");
      }
      emulator::kwt::cmd_checkpoint_save save;
      for (auto message : bench::mid_game_seed())
      {
        const auto reply = save.execute(message, user);
        if (reply.contains("result"))
        {
          throw std::runtime_error("the mid-game save failed: " + reply.dump());
        }
        for (const auto& member : reply["added_crew"])
        {
          crew_ids.push_back(member.at("unique_id").get<std::uint64_t>());
        }
      }
    }

  public:
    std::vector<std::uint64_t> crew_ids;

  private:

    database::database_config config_;
    std::string sqlite_dir_;
    std::string mysql_database_;
  };

  // The mid-game player's checkpoint payloads: the load reply's JSON text as the command writes it (about 265 KB)
  // and the save request's message, "msgid" included (about 35 KB of JSON text). Made once, on SQLite.
  struct checkpoint_payloads
  {
    std::string load_reply;
    nlohmann::json save_request;
  };

  inline const checkpoint_payloads& mid_game_payloads()
  {
    static const checkpoint_payloads payloads = [] {
      auto* db = bench_database::open(database::database_type::sqlite3);
      if (!db || db->crew_ids.size() != 30)
      {
        throw std::runtime_error("the mid-game player was not made");
      }
      database::users::session_timeout = 1'000'000'000;
      const auto user = database::users::get_user_by_session_id(session_id, true, nullptr);
      if (!user || !user->current_player)
      {
        throw std::runtime_error("no current player");
      }
      emulator::kwt::cmd_checkpoint_load load;
      nlohmann::json data = {{"msgid", "CMD_CHECKPOINT_LOAD"}};
      emulator::command_reply reply;
      load.run(data, user, reply);
      checkpoint_payloads result{std::move(reply.text), checkpoint_save(0, db->crew_ids)};
      result.save_request["msgid"] = "CMD_CHECKPOINT_SAVE";
      return result;
    }();
    return payloads;
  }
}
