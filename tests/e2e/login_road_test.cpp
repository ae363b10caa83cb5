#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/embedded.hpp"
#include "support/fake_http_server.hpp"
#include "support/game_server.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

namespace crypto = utils::cryptography;

namespace
{
  // Test-only keys and ids.
  const std::string& common_key = test_e2e::common_key();
  constexpr std::uint64_t steam_id = 76561198000000101ull;
  constexpr std::uint64_t forwarded_id = 76561198000000202ull;
  const std::string token = "0123456789abcdef0123456789abcdef";

  const test_tickets::key_pair& keys()
  {
    static const auto pair = test_tickets::make_key_pair();
    return pair;
  }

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

  // The fake official server that "vantor" logins are forwarded to.
  test_http::fake_server official_server()
  {
    return test_http::fake_server([](const utils::request_params& request, utils::response_params& response) {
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
    });
  }

  // The login road's suite: one server ("nosteam", server version 23) for the cases that only add accounts of
  // their own; cases that change settings or list files start their own.
  class login_road : public test_e2e::server_suite<login_road>
  {
  public:
    static test_e2e::server_setup setup()
    {
      return {.config = {{"vars", {{"server_version", 23}}}}};
    }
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

  void seed_token(test_e2e::game_server& s)
  {
    // The table stores the token's SHA-256 digest.
    const auto expiry = database::datetime(std::chrono::sys_days{std::chrono::year{2200} / 1 / 1});
    EXPECT_EQ(s.exec("insert into auth_tokens (type, account_id, token_hash, expire_date) values (0, ?, ?, ?)",
                     steam_id, crypto::sha256::compute(token), expiry)
                .affected_rows,
              1u);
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

TEST_P(login_road, every_auth_mode_logs_in_opens_a_session_and_manages_players)
{
  const auto official = official_server();
  for (const auto& c : mode_cases())
  {
    SCOPED_TRACE(c.mode);
    const auto own = start_own({.config = {{"auth_mode", c.mode},
                                           {"steam_public_key", crypto::base64::encode(keys().public_der)},
                                           {"official_base_url", official.base_url()}}});
    ASSERT_TRUE(own->serving());
    auto& s = *own;
    if (std::string(c.mode) == "custom" || std::string(c.mode) == "hybrid")
    {
      seed_token(s);
    }
    auto client = s.client();

    // A refused ticket: no account row.
    const auto refused =
      client.call("main", "CMD_AUTH_STEAMTICKET", {{"steam_ticket", c.refused.base64}, {"steam_ticket_size", c.refused.size}});
    EXPECT_EQ(result_of(refused), "ERR_INVALID_TICKET");
    EXPECT_TRUE(s.column("select account_id from users").empty());

    const auto login = client.login(c.login.base64, c.login.size);
    ASSERT_TRUE(login) << s.output();
    EXPECT_EQ(login->account_id, std::to_string(c.account_id));
    EXPECT_EQ(login->password.size(), 32u);
    EXPECT_EQ(client.crypto_key().size(), 24u);
    EXPECT_EQ(s.column("select account_id from users"),
              std::vector<std::string>{std::to_string(c.account_id)});

    auto list = client.call("main", "CMD_GET_PLAYER_LIST");
    ASSERT_EQ(result_of(list), "NOERR") << s.output();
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
    const auto out = s.output();
    EXPECT_EQ(out.find(login->password), std::string::npos);
    EXPECT_EQ(out.find(client.session_id()), std::string::npos);
    EXPECT_EQ(out.find(c.login.base64), std::string::npos);
  }
}

TEST_P(login_road, the_gate_answers_its_four_information_commands)
{
  auto& s = server();
  EXPECT_TRUE(s.process().wait_for_output("[auth] auth_mode \"nosteam\": login tickets are not verified"))
    << s.output();

  auto client = s.client();
  const auto servers = client.call("gate", "CMD_GET_SERVER_LIST");
  ASSERT_EQ(result_of(servers), "NOERR") << s.output();
  EXPECT_EQ(servers.envelope->message["server_list"][0]["url"],
            s.base_url() + "/kwtstm/main");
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

TEST_P(login_road, bad_requests_get_an_empty_body_and_change_nothing)
{
  auto& s = server();
  auto client = s.client();
  const auto t = signed_ticket(steam_id + 10, nullptr);
  const auto login = client.login(t.base64, t.size);
  ASSERT_TRUE(login);
  const auto row = [&] {
    auto q = s.query("select session_id, last_update, password_hash from users where user_id = ?", login->user_id);
    EXPECT_TRUE(q.next());
    return std::tuple{q.get<std::optional<std::string>>(0), q.get<std::optional<database::datetime>>(1),
                      q.get<std::optional<std::string>>(2)};
  };

  // An unknown message id is logged and gets an empty body.
  const auto unknown = client.call("main", "CMD_NO_SUCH_THING");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, "");
  EXPECT_TRUE(s.process().wait_for_output("[Endpoint main] Missing handler for \"CMD_NO_SUCH_THING\""))
    << s.output();
  // One with an escape sequence and a line break is logged escaped: it forges no console line.
  EXPECT_EQ(client.call("main", "CMD_X\x1b[2J\n[+] forged").body, "");
  EXPECT_TRUE(s.process().wait_for_output("[Endpoint main] Missing handler for \"CMD_X\\x1b[2J\\n[+] forged\""))
    << s.output();
  EXPECT_EQ(s.output().find("\n[+] forged"), std::string::npos) << s.output();
  EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << s.output();

  // A body under another key, and bodies that are no envelope at all.
  const auto before = row();
  test_game::client wrong_key(s.base_url(),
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
  ASSERT_EQ(s.exec("update users set last_update = ? where user_id = ?",
                   database::datetime(std::chrono::sys_days{std::chrono::year{2001} / 1 / 1}), login->user_id)
              .affected_rows,
            1u);
  const auto expired_before = row();
  const auto expired = client.call("main", "CMD_UPDATE_SESSION");
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.body, "");
  EXPECT_EQ(row(), expired_before);
  EXPECT_TRUE(s.process().wait_for_output("[Endpoint main] invalid request: unknown or expired session"));

  // The server still serves, and a fresh login works.
  auto next = s.client();
  EXPECT_TRUE(next.login(t.base64, t.size));
}

TEST_P(login_road, a_denied_or_unlisted_account_gets_no_row)
{
  const std::pair<std::string, std::string> lists[] = {
    {"deny_list.json", "[" + std::to_string(steam_id) + "]"},
    {"allow_list.json", "[1, 2, 3]"},
  };
  for (const auto& list : lists)
  {
    SCOPED_TRACE(list.first);
    const auto own = start_own({.files = {list}});
    ASSERT_TRUE(own->serving());
    auto& s = *own;
    auto client = s.client();
    const auto t = signed_ticket(steam_id, nullptr);
    const auto reply =
      client.call("main", "CMD_AUTH_STEAMTICKET", {{"steam_ticket", t.base64}, {"steam_ticket_size", t.size}});
    EXPECT_EQ(result_of(reply), "ERR_INVALID_TICKET");
    EXPECT_TRUE(s.column("select account_id from users").empty());
  }
}

TEST_P(login_road, reload_lists_applies_a_new_deny_list_and_keeps_it_when_the_file_breaks)
{
  const auto own = start_own({});
  ASSERT_TRUE(own->serving());
  auto& s = *own;
  const auto t = signed_ticket(steam_id, nullptr);
  ASSERT_TRUE(s.client().login(t.base64, t.size));

  // Waits until the log holds the text `count` times.
  const auto wait_count = [&](const std::string& text, std::size_t count) {
    for (int i = 0; i < 200; ++i)
    {
      const auto out = s.output();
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

  std::ofstream(s.dir() / "deny_list.json") << "[" << steam_id << "]";
  s.process().send_line("reload_lists");
  ASSERT_TRUE(wait_count("Parsing deny_list.json...", 2)) << s.output();
  auto denied = s.client();
  EXPECT_FALSE(denied.login(t.base64, t.size));

  // A file that no longer parses keeps the list in force.
  std::ofstream(s.dir() / "deny_list.json") << "{\"a\":1}";
  s.process().send_line("reload_lists");
  ASSERT_TRUE(wait_count("Error parsing list, must be a valid int64 array", 1)) << s.output();
  EXPECT_FALSE(denied.login(t.base64, t.size));
}

TEST_P(login_road, clients_of_one_server_enter_the_game_under_accounts_of_their_own)
{
  auto first = server().player_client();
  auto second = server().player_client();
  ASSERT_NE(first.player_id(), 0u);
  EXPECT_NE(first.user_id(), second.user_id());
  for (auto* c : {&first, &second})
  {
    EXPECT_EQ(server().column("select current_player_id from users where user_id = ?", c->user_id()),
              std::vector<std::string>{std::to_string(c->player_id())});
    const auto list = c->send("CMD_GET_PLAYER_LIST");
    EXPECT_EQ(list["current_player_index"], 0);
    EXPECT_EQ(list["player_list"].size(), 1u);
  }
}

TEST_P(login_road, request_fields_are_read_whole_and_a_wrong_one_changes_nothing)
{
  auto player = server().player_client();
  const auto port = [&] {
    return server().column("select ex_port from users where user_id = ?", player.user_id());
  };
  const auto before = port();
  const nlohmann::json report{{"ex_ip", "1.2.3.4"}, {"ex_port", 1}, {"in_ip", "x"}, {"in_port", 2}, {"nat", "OPEN_INTERNET"}};
  struct request_case
  {
    const char* msgid;
    const char* key;
    nlohmann::json value; // null: the key is left out
    const char* result;
  };
  const request_case cases[] = {
    {"CMD_SET_CURRENTPLAYER", "index", 0.0, "NOERR"},
    {"CMD_SET_CURRENTPLAYER", "index", 0.5, "ERR_INVALIDARG"},
    {"CMD_SET_CURRENTPLAYER", "index", -1, "ERR_INVALIDARG"},
    {"CMD_SET_CURRENTPLAYER", "index", true, "ERR_INVALIDARG"},
    {"CMD_SET_CURRENTPLAYER", "index", nullptr, "ERR_INVALIDARG"},
    {"CMD_SET_CURRENTPLAYER", "index", 4294967296, "ERR_PLAYER_NOTFOUND"},
    {"CMD_CREATE_PLAYER", "index", 0, "ERR_ALREADY_EXISTS"},
    {"CMD_CREATE_PLAYER", "index", "0", "ERR_INVALIDARG"},
    {"CMD_SEND_IPANDPORT", "ex_port", 65535.0, "NOERR"},
    {"CMD_SEND_IPANDPORT", "ex_port", 65536, "ERR_INVALIDARG"},
    {"CMD_SEND_IPANDPORT", "in_port", 2.5, "ERR_INVALIDARG"},
    {"CMD_SEND_IPANDPORT", "nat", 3, "ERR_INVALIDARG"},
    {"CMD_SEND_IPANDPORT", "nat", nullptr, "ERR_INVALIDARG"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.msgid) + " " + c.key + "=" + c.value.dump());
    nlohmann::json data = std::string(c.msgid) == "CMD_SEND_IPANDPORT" ? report : nlohmann::json::object();
    if (c.value.is_null())
    {
      data.erase(c.key);
    }
    else
    {
      data[c.key] = c.value;
    }
    const auto reply = player.send(c.msgid, data);
    // An error answers its name alone.
    EXPECT_EQ(reply, (nlohmann::json{{"msgid", c.msgid}, {"result", c.result}}));
  }
  // Without store_client_ips nothing is stored in any case; the player is still the one selected.
  EXPECT_EQ(port(), before);
  EXPECT_EQ(player.send("CMD_GET_PLAYER_LIST")["current_player_index"], 0);
}

QBX_SERVER_TEST_SUITE(login_road);
