#pragma once

#include <cstdint>
#include <string>

// Operator settings: the record that start-up reads from config.json (core/config.hpp) and every layer reads.
namespace config
{
  // Game-facing values, under the key "vars".
  struct vars_t
  {
    std::uint32_t session_heartbeat = 60;
    std::uint32_t session_timeout = 200;
    std::uint32_t server_version = 19;
    std::int64_t reference_time = 1519113600; // 2018-02-20 08:00:00 UTC
    bool disable_tutorial_tips = false;
    bool store_client_ips = false;
    bool allow_save_restore = true;

    friend bool operator==(const vars_t&, const vars_t&) = default;
  };

  struct settings
  {
    std::string base_url = "http://127.0.0.1:80";
    std::uint16_t https_port = 443;
    std::uint16_t http_port = 80;
    std::string database_type = "sqlite3";
    std::string database_user = "root";
    std::string database_password = "qxjv";
    std::string database_host = "127.0.0.1";
    std::uint16_t database_port = 3306;
    std::string database_name = "zokwt";
    std::string auth_mode = "offline";
    std::string cert_file;
    std::string key_file;
    std::string steam_api_key;
    std::string steam_public_key; // base64 DER of the ticket-signing key; empty refuses offline tickets
    bool use_tmp_folder = true;
    std::string http_client_ip_header;
    std::uint32_t http_connections_per_address = 16; // per listener; 0: no limit
    std::uint32_t http_connections = 10000;          // per listener, at least 1
    std::uint32_t http_header_timeout = 5;           // seconds for a request's headers; 0: none
    std::uint32_t http_body_min_rate = 1024;         // bytes a second that a body keeps arriving at; 0: none
    std::uint32_t http_threads = 0; // polling threads of the HTTP front end, at most 64; 0: from the core count
    bool enable_web_api = true;
    // The Steam shop credits its coins for nothing (no payment provider exists here); false refuses it.
    bool steam_shop_free_coins = false;
    std::uint64_t max_worker_threads = 100;
    std::uint64_t max_database_connections = 100;
    // Bytes of encoded replies kept for reuse (emulator::reply_store); 0 keeps none. A mid-game account's three
    // entries (checkpoint load 245 KB, mission progress load 232 KB, player list 71 KB) take about 548 KB.
    std::uint64_t reply_store_bytes = std::uint64_t{1} << 30;
    vars_t vars;

    // Keys and outside addresses. The two keys are base64 of 16 bytes; empty means not set.
    std::string envelope_key;
    std::string parameter_key;
    std::string official_base_url; // empty: ticket forwarding and parameter download are off
    std::string steam_api_url = "https://api.steampowered.com";
    std::string openid_endpoint = "https://steamcommunity.com/openid/login";

    friend bool operator==(const settings&, const settings&) = default;
  };

  // The process-wide record; the defaults until start-up sets what it read. Any thread reads it without a lock.
  const settings& get();
  // Replaces the process-wide record in place: only while no other thread reads it (start-up, tests).
  void set(const settings& value);
  // The same, named for what tests do with it.
  inline void set_for_tests(const settings& value)
  {
    set(value);
  }
}
