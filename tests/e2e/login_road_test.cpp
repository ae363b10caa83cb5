#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "e2e/server_process.hpp"
#include "platform/embedded.hpp"
#include "support/fake_http_server.hpp"
#include "support/game_client.hpp"
#include "support/http_client.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

namespace crypto = utils::cryptography;

namespace
{
  // Test-only keys and ids.
  const std::string common_key = crypto::base64::encode("0123456789abcdef");
  constexpr std::uint64_t steam_id = 76561198000000101ull;
  constexpr std::uint64_t forwarded_id = 76561198000000202ull;
  const std::string token = "0123456789abcdef0123456789abcdef";

  const test_tickets::key_pair& keys()
  {
    static const auto pair = test_tickets::make_key_pair();
    return pair;
  }

  // Reads and writes the server's SQLite file beside it.
  class database_file
  {
  public:
    explicit database_file(const std::filesystem::path& file)
    {
      sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_busy_timeout(db_, 5000);
    }
    ~database_file() { sqlite3_close(db_); }

    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql)
    {
      std::vector<std::string> values;
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
      while (st && sqlite3_step(st) == SQLITE_ROW)
      {
        const auto* text = sqlite3_column_text(st, 0);
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      sqlite3_finalize(st);
      return values;
    }

    bool execute(const std::string& sql)
    {
      return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

  private:
    sqlite3* db_ = nullptr;
  };

  struct ticket
  {
    std::string base64;
    std::uint64_t size = 0;
  };

  ticket signed_ticket(std::uint64_t id, const test_tickets::key_pair* signer)
  {
    const auto bytes = test_tickets::make_ticket(id, signer);
    return {crypto::base64::encode(bytes), bytes.size()};
  }

  ticket token_ticket(std::uint64_t id)
  {
    return {crypto::base64::encode(test_tickets::token_ticket(id, token)), 40};
  }

  // A server of one auth mode in a fresh directory, with the fake official server it forwards to.
  struct login_server
  {
    explicit login_server(const std::string& mode, nlohmann::json extra = nlohmann::json::object(),
                          const std::vector<std::pair<std::string, std::string>>& files = {})
      : http_port(test_http::free_port()),
        official([](const utils::request_params& request, utils::response_params& response) {
          const auto in = test_game::decode(common_key, request.body);
          if (!in || in->message.value("msgid", "") != "CMD_AUTH_STEAMTICKET")
          {
            response.status = 400;
            return;
          }
          const bool good = in->message.value("steam_ticket", "") == "forward-me";
          nlohmann::json reply{{"result", good ? "NOERR" : "ERR_INVALID_TICKET"}};
          if (good)
          {
            reply["account_id"] = std::to_string(forwarded_id);
          }
          response.body = test_game::encode(common_key, reply, {}, true);
        })
    {
      nlohmann::json config{{"http_port", http_port},
                            {"https_port", test_http::free_port()},
                            {"database_type", "sqlite3"},
                            {"database_name", "e2e.db"},
                            {"base_url", "http://127.0.0.1:" + std::to_string(http_port)},
                            {"envelope_key", common_key},
                            {"auth_mode", mode},
                            {"steam_public_key", crypto::base64::encode(keys().public_der)},
                            {"official_base_url", official.base_url()}};
      config.update(extra);
      for (const auto& [name, text] : files)
      {
        std::ofstream(dir.path() / name) << text;
      }
      process.emplace(dir.path(), config);
      serving = process->wait_until_serving(http_port);
    }

    test_game::client client() const
    {
      return test_game::client("http://127.0.0.1:" + std::to_string(http_port), common_key);
    }

    database_file database() const { return database_file(dir.path() / "e2e.db"); }

    e2e::temp_dir dir;
    unsigned short http_port;
    test_http::fake_server official;
    std::optional<e2e::server_process> process;
    bool serving = false;
  };

  // The ticket that logs in under each mode, and the account it names.
  struct mode_case
  {
    const char* mode;
    ticket login;
    std::uint64_t account_id;
    ticket refused;
  };

  std::vector<mode_case> mode_cases()
  {
    const test_tickets::key_pair& k = keys();
    const auto other = test_tickets::make_key_pair();
    return {
      {"offline", signed_ticket(steam_id, &k), steam_id, signed_ticket(steam_id, &other)},
      {"vantor", {"forward-me", 10}, forwarded_id, {"anything else", 13}},
      {"custom", token_ticket(steam_id), steam_id, {crypto::base64::encode(test_tickets::token_ticket(steam_id, std::string(32, 'x'))), 40}},
      {"hybrid", token_ticket(steam_id), steam_id, signed_ticket(steam_id, nullptr)},
      {"nosteam", signed_ticket(steam_id, nullptr), steam_id, {crypto::base64::encode("short"), 5}},
    };
  }

  void seed_token(login_server& s)
  {
    // The table stores the token's SHA-256 digest.
    ASSERT_TRUE(s.database().execute("insert into auth_tokens (type, account_id, token_hash, expire_date) values (0, " +
                                     std::to_string(steam_id) + ", '" + crypto::sha256::compute(token) +
                                     "', '2999-01-01 00:00:00.000')"));
  }

  using test_game::result_of;

  // A new player's list entry: no avatar stored yet, the nine default loadouts, and the default inventory with
  // the player's own name plate (0) in place of the data file's.
  void expect_new_player_records(const nlohmann::json& entry)
  {
    const auto& avatar = entry["avatar"];
    EXPECT_EQ(avatar.size(), 23u);
    EXPECT_EQ(avatar["parameter"], crypto::base64::encode(std::string(60, '\0')));
    EXPECT_EQ(avatar["avatar_name"], crypto::base64::encode(std::string(64, '\0')));
    EXPECT_EQ(avatar["hair_style"], 0);

    const auto& loadouts = entry["load_out_list"];
    ASSERT_EQ(loadouts.size(), 9u);
    for (std::size_t i = 0; i < loadouts.size(); ++i)
    {
      SCOPED_TRACE(i);
      const auto& loadout = loadouts[i];
      EXPECT_EQ(loadout["index"], i);
      EXPECT_EQ(loadout["name"], "LOAD OUT " + std::to_string(i));
      EXPECT_EQ(loadout["class_info"], 0);
      EXPECT_EQ(loadout["gear_info"], (nlohmann::json{{"arm_inventory_index", 65535},
                                                      {"body_inventory_index", 65535},
                                                      {"ext_head_production_idx", 0},
                                                      {"ext_suit_production_idx", 0},
                                                      {"head_inventory_index", 65535},
                                                      {"leg_inventory_index", 65535}}));
      for (const char* weapons : {"main_weapon_list", "sub_weapon_list"})
      {
        ASSERT_EQ(loadout[weapons].size(), 3u) << weapons;
        for (const auto& weapon : loadout[weapons])
        {
          EXPECT_EQ(weapon, (nlohmann::json{{"ammo_count", 0},
                                            {"ammo_idx", 0},
                                            {"init_ammo_count", 0},
                                            {"init_ammo_idx", 0},
                                            {"inventory_index", 65535}}));
        }
      }
    }

    const auto* data = platform::embedded::find("resources/data/default_data.json");
    ASSERT_NE(data, nullptr);
    auto expected = nlohmann::json::parse(data->begin, data->end)["inventory_player_info"];
    expected["name_plate"] = 0;
    EXPECT_EQ(entry["inventory_player_info"], expected);
  }
}

TEST(login_road, every_auth_mode_logs_in_opens_a_session_and_manages_players)
{
  for (const auto& c : mode_cases())
  {
    SCOPED_TRACE(c.mode);
    login_server s(c.mode);
    ASSERT_TRUE(s.serving) << s.process->output();
    if (std::string(c.mode) == "custom" || std::string(c.mode) == "hybrid")
    {
      seed_token(s);
    }
    auto client = s.client();

    // A refused ticket: no account row.
    const auto refused =
      client.call("main", "CMD_AUTH_STEAMTICKET", {{"steam_ticket", c.refused.base64}, {"steam_ticket_size", c.refused.size}});
    EXPECT_EQ(result_of(refused), "ERR_INVALID_TICKET");
    EXPECT_TRUE(s.database().column("select account_id from users").empty());

    const auto login = client.login(c.login.base64, c.login.size);
    ASSERT_TRUE(login) << s.process->output();
    EXPECT_EQ(login->account_id, std::to_string(c.account_id));
    EXPECT_EQ(login->password.size(), 32u);
    EXPECT_EQ(client.crypto_key().size(), 24u);
    EXPECT_EQ(s.database().column("select account_id from users"),
              std::vector<std::string>{std::to_string(c.account_id)});

    auto list = client.call("main", "CMD_GET_PLAYER_LIST");
    ASSERT_EQ(result_of(list), "NOERR") << s.process->output();
    EXPECT_EQ(list.envelope->message["player_list"], nlohmann::json::array());
    EXPECT_EQ(list.envelope->message["current_player_index"], -1);
    // The reply came under the session's key.
    EXPECT_EQ(list.envelope->outer["session_crypto"], true);

    const auto created = client.call("main", "CMD_CREATE_PLAYER");
    ASSERT_EQ(result_of(created), "NOERR");
    EXPECT_EQ(created.envelope->message["player_index"], 0);
    // One slot: a second player is refused.
    EXPECT_EQ(result_of(client.call("main", "CMD_CREATE_PLAYER")), "ERR_OVER_CAPACITY");

    list = client.call("main", "CMD_GET_PLAYER_LIST");
    ASSERT_EQ(list.envelope->message["player_list"].size(), 1u);
    const auto& entry = list.envelope->message["player_list"][0];
    EXPECT_EQ(entry["player_id"], created.envelope->message["player_id"]);
    EXPECT_EQ(entry["player_index"], 0);
    EXPECT_EQ(entry["name_plate"], 0);
    expect_new_player_records(entry);

    EXPECT_EQ(result_of(client.call("main", "CMD_SET_CURRENTPLAYER", {{"index", 5}})), "ERR_PLAYER_NOTFOUND");
    EXPECT_EQ(result_of(client.call("main", "CMD_SET_CURRENTPLAYER", {{"index", "0"}})), "ERR_INVALIDARG");
    EXPECT_EQ(result_of(client.call("main", "CMD_SET_CURRENTPLAYER", {{"index", 0}})), "NOERR");
    list = client.call("main", "CMD_GET_PLAYER_LIST");
    EXPECT_EQ(list.envelope->message["current_player_index"], 0);

    EXPECT_EQ(result_of(client.call("main", "CMD_UPDATE_SESSION")), "NOERR");
    EXPECT_EQ(result_of(client.call("main", "CMD_SEND_IPANDPORT",
                                    {{"ex_ip", "1.2.3.4"}, {"ex_port", 1}, {"in_ip", "x"}, {"in_port", 2}, {"nat", "OPEN_INTERNET"}})),
              "NOERR");

    // The session opening again, now under the session: the same session comes back.
    const auto again = client.call("main", "CMD_REQAUTH_HTTPS");
    ASSERT_EQ(result_of(again), "NOERR");
    EXPECT_EQ(again.envelope->message["session"], client.session_id());
    EXPECT_EQ(again.envelope->message["crypto_key"], client.crypto_key());

    // A second ticket login replaces the password: the old hash opens nothing.
    auto second = s.client();
    ASSERT_TRUE(second.login(c.login.base64, c.login.size));
    auto stale = s.client();
    const auto stale_reply = stale.call("main", "CMD_REQAUTH_HTTPS",
                                        {{"user_name", login->account_id},
                                         {"hash", crypto::base64::encode(crypto::md5::compute(login->password, false))}});
    EXPECT_EQ(result_of(stale_reply), "ERR_INVALID_ACCOUNT");

    if (std::string(c.mode) == "hybrid")
    {
      // Other sizes take the offline check.
      const auto signed_login = signed_ticket(steam_id + 1, &keys());
      auto offline = s.client();
      const auto second_account = offline.login(signed_login.base64, signed_login.size);
      ASSERT_TRUE(second_account);
      EXPECT_EQ(second_account->account_id, std::to_string(steam_id + 1));
    }

    // Nothing secret reaches the log.
    const auto out = s.process->output();
    EXPECT_EQ(out.find(login->password), std::string::npos);
    EXPECT_EQ(out.find(client.session_id()), std::string::npos);
    EXPECT_EQ(out.find(c.login.base64), std::string::npos);
  }
}

TEST(login_road, the_gate_answers_its_four_information_commands)
{
  login_server s("nosteam", {{"vars", {{"server_version", 23}}}});
  ASSERT_TRUE(s.serving) << s.process->output();
  const auto out = s.process->output();
  EXPECT_NE(out.find("[auth] auth_mode \"nosteam\": login tickets are not verified"), std::string::npos) << out;

  auto client = s.client();
  const auto servers = client.call("gate", "CMD_GET_SERVER_LIST");
  ASSERT_EQ(result_of(servers), "NOERR") << s.process->output();
  EXPECT_EQ(servers.envelope->message["server_list"][0]["url"],
            "http://127.0.0.1:" + std::to_string(s.http_port) + "/kwtstm/main");
  EXPECT_EQ(servers.envelope->message["msgid"], "CMD_GET_SERVER_LIST");

  const auto urls = client.call("gate", "CMD_GET_URL_LIST", nlohmann::json::object(), false);
  ASSERT_EQ(result_of(urls), "NOERR");
  EXPECT_EQ(urls.envelope->message["version"], 23);
  EXPECT_EQ(urls.envelope->message["url_list"].size(), 4u);

  const auto time = client.call("gate", "CMD_GET_SERVER_TIME");
  ASSERT_EQ(result_of(time), "NOERR");
  EXPECT_GT(time.envelope->message["server_time"].get<std::int64_t>(), 1700000000);

  const auto maintenance = client.call("gate", "CMD_GET_MAINTENANCE_SCHEDULE");
  EXPECT_EQ(maintenance.envelope->message["maintenance_list"], nlohmann::json::array());

  // The login commands are not on the gate.
  const auto ticket = signed_ticket(steam_id, nullptr);
  const auto misplaced =
    client.call("gate", "CMD_AUTH_STEAMTICKET", {{"steam_ticket", ticket.base64}, {"steam_ticket_size", ticket.size}});
  EXPECT_EQ(misplaced.status, 200);
  EXPECT_EQ(misplaced.body, "");
}

TEST(login_road, bad_requests_get_an_empty_body_and_change_nothing)
{
  login_server s("nosteam");
  ASSERT_TRUE(s.serving) << s.process->output();
  auto client = s.client();
  const auto t = signed_ticket(steam_id, nullptr);
  ASSERT_TRUE(client.login(t.base64, t.size));
  auto db = s.database();
  const auto row = [&] {
    return db.column("select session_id || '|' || coalesce(last_update, '') || '|' || coalesce(password_hash, '') "
                     "from users");
  };

  // An unknown message id is logged and gets an empty body.
  const auto unknown = client.call("main", "CMD_NO_SUCH_THING");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "");
  EXPECT_TRUE(s.process->wait_for_output("[Endpoint main] Missing handler for \"CMD_NO_SUCH_THING\""))
    << s.process->output();

  // A body under another key, and bodies that are no envelope at all.
  const auto before = row();
  test_game::client wrong_key("http://127.0.0.1:" + std::to_string(s.http_port),
                              crypto::base64::encode("fedcba9876543210"));
  wrong_key.set_session(client.session_id(), client.crypto_key());
  for (const auto& r : {wrong_key.call("main", "CMD_UPDATE_SESSION"), client.post_raw("main", "garbage"),
                        client.post_raw("main", ""), client.post_raw("gate", std::string(1000, 'A'))})
  {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(row(), before);

  // An expired session: its last use lies far back, so the request is refused and the session not refreshed.
  ASSERT_TRUE(db.execute("update users set last_update = '2001-01-01 00:00:00.000'"));
  const auto expired_before = row();
  const auto expired = client.call("main", "CMD_UPDATE_SESSION");
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.body, "");
  EXPECT_EQ(row(), expired_before);
  EXPECT_TRUE(s.process->wait_for_output("[Endpoint main] invalid request: unknown or expired session"));

  // The server still serves, and a fresh login works.
  auto next = s.client();
  EXPECT_TRUE(next.login(t.base64, t.size));
}

TEST(login_road, a_denied_or_unlisted_account_gets_no_row)
{
  const std::pair<std::string, std::string> lists[] = {
    {"deny_list.json", "[" + std::to_string(steam_id) + "]"},
    {"allow_list.json", "[1, 2, 3]"},
  };
  for (const auto& list : lists)
  {
    SCOPED_TRACE(list.first);
    login_server s("nosteam", nlohmann::json::object(), {list});
    ASSERT_TRUE(s.serving) << s.process->output();
    auto client = s.client();
    const auto t = signed_ticket(steam_id, nullptr);
    const auto reply =
      client.call("main", "CMD_AUTH_STEAMTICKET", {{"steam_ticket", t.base64}, {"steam_ticket_size", t.size}});
    EXPECT_EQ(result_of(reply), "ERR_INVALID_TICKET");
    EXPECT_TRUE(s.database().column("select account_id from users").empty());
  }
}

TEST(login_road, reload_lists_applies_a_new_deny_list_and_keeps_it_when_the_file_breaks)
{
  login_server s("nosteam");
  ASSERT_TRUE(s.serving) << s.process->output();
  const auto t = signed_ticket(steam_id, nullptr);
  ASSERT_TRUE(s.client().login(t.base64, t.size));

  // Waits until the log holds the text `count` times.
  const auto wait_count = [&](const std::string& text, std::size_t count) {
    for (int i = 0; i < 200; ++i)
    {
      const auto out = s.process->output();
      std::size_t seen = 0;
      for (auto pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
      {
        ++seen;
      }
      if (seen >= count)
      {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };

  std::ofstream(s.dir.path() / "deny_list.json") << "[" << steam_id << "]";
  s.process->send_line("reload_lists");
  ASSERT_TRUE(wait_count("Parsing deny_list.json...", 2)) << s.process->output();
  auto denied = s.client();
  EXPECT_FALSE(denied.login(t.base64, t.size));

  // A file that no longer parses keeps the list in force.
  std::ofstream(s.dir.path() / "deny_list.json") << "{\"a\":1}";
  s.process->send_line("reload_lists");
  ASSERT_TRUE(wait_count("Error parsing list, must be a valid int64 array", 1)) << s.process->output();
  EXPECT_FALSE(denied.login(t.base64, t.size));
}
