#include <gtest/gtest.h>

#include "emulator/game_endpoint.hpp"
#include "support/capture.hpp"
#include "support/game_client.hpp"
#include "utils/compression.hpp"
#include "utils/cryptography.hpp"

namespace
{
  // Test-only keys.
  const std::string common_text = utils::cryptography::base64::encode("0123456789abcdef");
  const std::string session_text = utils::cryptography::base64::encode("session-key-16b!");

  struct test_user
  {
    std::uint64_t user_id = 0;
    std::string crypto_key;
    std::optional<int> current_player;
  };

  using endpoint = emulator::envelope_endpoint<test_user>;

  class echo_command final : public emulator::basic_command_handler<test_user>
  {
  public:
    explicit echo_command(std::uint32_t flags) : flags_(flags) {}

    nlohmann::json execute(nlohmann::json& data, const std::optional<test_user>& user) override
    {
      ++calls;
      if (data.contains("bad_text"))
      {
        return {{"text", std::string("\xff")}};
      }
      return {{"user_id", user ? user->user_id : 0}, {"echo", data.value("value", 0)}};
    }
    std::uint32_t get_flags() const override { return flags_; }

    int calls = 0;

  private:
    std::uint32_t flags_;
  };

  struct game_endpoint_test : testing::Test
  {
    int lookups = 0;
    int loads = 0;
    std::string looked_up;

    std::unique_ptr<endpoint> make(bool with_sessions, std::shared_ptr<const emulator::envelope::key> common =
                                                          emulator::envelope::make_key(common_text))
    {
      endpoint::session_lookup lookup;
      endpoint::user_loader load;
      if (with_sessions)
      {
        lookup = [this](const std::string& sid) -> std::optional<emulator::session_ref> {
          ++lookups;
          looked_up = sid;
          if (sid == "good-session" || sid == "second-session")
          {
            return emulator::session_ref{7, session_text};
          }
          return std::nullopt;
        };
        load = [this](const std::string& sid) -> std::optional<test_user> {
          ++loads;
          if (sid == "good-session" || sid == "second-session")
          {
            return test_user{7, session_text, 1};
          }
          return std::nullopt;
        };
      }
      auto e = std::make_unique<endpoint>(with_sessions ? "main" : "gate", std::move(common), lookup, load);
      open = &static_cast<echo_command&>(e->add("CMD_OPEN", std::make_unique<echo_command>(0)));
      closed = &static_cast<echo_command&>(e->add("CMD_CLOSED", std::make_unique<echo_command>(1)));
      return e;
    }

    utils::response_params send(endpoint& e, const std::string& body, const std::string& method = "POST")
    {
      utils::request_params request;
      request.uri = "/kwtstm/" + e.name();
      request.method = method;
      request.body = body;
      utils::response_params response;
      e.handle_request(request, response, "");
      if (response.shared_body)
      {
        // A stored reply sent again: compared as the bytes sent.
        response.body = *response.shared_body;
        response.shared_body.reset();
      }
      return response;
    }

    std::string request(const nlohmann::json& message, const std::string& session = "",
                        const std::string& key = common_text)
    {
      return test_game::encode(key, message, {true, !session.empty(), session, session_text});
    }

    echo_command* open = nullptr;
    echo_command* closed = nullptr;
  };
}

TEST_F(game_endpoint_test, a_request_without_session_runs_and_the_reply_names_its_message)
{
  auto gate = make(false);
  const auto response = send(*gate, request({{"msgid", "CMD_OPEN"}, {"value", 5}}));
  EXPECT_EQ(response.status, 200);
  const auto reply = test_game::decode(common_text, response.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, (nlohmann::json{{"echo", 5}, {"msgid", "CMD_OPEN"}, {"result", "NOERR"}, {"user_id", 0}}));
  EXPECT_EQ(reply->outer["session_crypto"], false);

  // A command that needs a session answers ERR_INVALID_SESSION without running.
  const auto refused = test_game::decode(common_text, send(*gate, request({{"msgid", "CMD_CLOSED"}})).body);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message["result"], "ERR_INVALID_SESSION");
  EXPECT_EQ(closed->calls, 0);
}

TEST_F(game_endpoint_test, a_session_request_is_resolved_and_answered_under_the_session_key)
{
  auto main = make(true);
  const auto response = send(*main, request({{"msgid", "CMD_CLOSED"}, {"value", 9}}, "good-session"));
  EXPECT_EQ(looked_up, "good-session");
  ASSERT_EQ(response.status, 200);
  // Only the session's key opens the reply's data layer.
  EXPECT_FALSE(test_game::decode(common_text, response.body, ""));
  const auto reply = test_game::decode(common_text, response.body, session_text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message["user_id"], 7);
  EXPECT_EQ(reply->message["echo"], 9);
  EXPECT_EQ(reply->outer["session_crypto"], true);
  EXPECT_EQ(reply->outer["session_key"], "good-session");
}

TEST_F(game_endpoint_test, undecodable_requests_get_an_empty_body_and_run_nothing)
{
  auto main = make(true);
  auto gate = make(false);
  const std::string other_key = utils::cryptography::base64::encode("another 16 bytes");
  const struct
  {
    const char* name;
    endpoint* target;
    std::string body;
    int lookups;
  } cases[] = {
    {"empty body", main.get(), "", 0},
    {"not base64", main.get(), "%%%%", 0},
    {"under another common key", main.get(), request({{"msgid", "CMD_OPEN"}}, "", other_key), 0},
    {"unknown session", main.get(), request({{"msgid", "CMD_OPEN"}}, "expired-session"), 1},
    {"a session on the gate", gate.get(), request({{"msgid", "CMD_OPEN"}}, "good-session"), 0},
    {"data under another session key", main.get(),
     test_game::encode(common_text, {{"msgid", "CMD_OPEN"}}, {true, true, "good-session", other_key}), 1},
    {"unknown message id", main.get(), request({{"msgid", "CMD_NOBODY"}}), 0},
  };
  for (const auto& c : cases)
  {
    lookups = 0;
    const auto response = send(*c.target, c.body);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body, "") << c.name;
    EXPECT_EQ(lookups, c.lookups) << c.name;
  }
  EXPECT_EQ(open->calls, 0);
}

TEST_F(game_endpoint_test, no_common_key_answers_500)
{
  auto keyless = make(true, nullptr);
  EXPECT_EQ(send(*keyless, request({{"msgid", "CMD_OPEN"}})).status, 500);
  EXPECT_EQ(open->calls, 0);
}

TEST_F(game_endpoint_test, a_reply_text_that_is_not_utf8_is_answered_with_a_replacement_character)
{
  auto gate = make(false);
  const auto response = send(*gate, request({{"msgid", "CMD_OPEN"}, {"bad_text", true}}));
  EXPECT_EQ(response.status, 200);
  const auto reply = test_game::decode(common_text, response.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message["text"], "\xef\xbf\xbd");
  EXPECT_EQ(reply->message["result"], "NOERR");
}

TEST_F(game_endpoint_test, a_bomb_or_deep_nesting_is_logged_and_answered_like_any_undecodable_request)
{
  namespace crypto = utils::cryptography;
  // A request body around the message text as given, compressed.
  const auto body_of = [](const std::string& text) {
    const nlohmann::json outer{{"compress", true},
                               {"data", crypto::base64::encode(utils::compression::zlib::compress(text, 9))},
                               {"session_crypto", false},
                               {"session_key", ""}};
    return crypto::blowfish::encrypt_base64(*emulator::envelope::make_key(common_text), outer.dump());
  };
  const std::string open_text = R"({"msgid":"CMD_OPEN","value":1)";
  const struct
  {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
    // Both are messages that CMD_OPEN would answer, were they read whole.
    {"64 MiB of blanks", open_text + std::string(64 * 1024 * 1024, ' ') + "}",
     "invalid request: the data does not inflate to one whole stream within its size"},
    {"65 levels", open_text + R"(,"x":)" + std::string(64, '[') + std::string(64, ']') + "}",
     "invalid request: the data nests too deeply"},
  };
  auto gate = make(false);
  for (const auto& c : cases)
  {
    utils::response_params response;
    const auto out = test::captured([&] { response = send(*gate, body_of(c.text)); });
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body, "") << c.name;
    EXPECT_NE(out.find(std::string("[Endpoint gate] ") + c.reason), std::string::npos) << c.name << ": " << out;
  }
  EXPECT_EQ(open->calls, 0);
}

TEST_F(game_endpoint_test, a_method_other_than_post_answers_405_and_runs_nothing)
{
  auto gate = make(false);
  for (const char* method : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"})
  {
    const auto response = send(*gate, request({{"msgid", "CMD_OPEN"}}), method);
    EXPECT_EQ(response.status, 405) << method;
    EXPECT_NE(response.headers.find("Allow: POST\r\n"), std::string::npos) << method;
    EXPECT_EQ(response.body, "") << method;
  }
  EXPECT_EQ(open->calls, 0);
  EXPECT_EQ(send(*gate, request({{"msgid", "CMD_OPEN"}})).status, 200);
  EXPECT_EQ(open->calls, 1);
}

namespace
{
  // A text command whose reply is a function of a value it "reads"; counts what it writes.
  class text_command final : public emulator::basic_text_command<test_user>
  {
  public:
    void write(nlohmann::json&, const std::optional<test_user>&, std::string_view msgid,
               emulator::command_reply& reply) override
    {
      reply.source = std::to_string(row);
      if (reply.reuse_if_unchanged())
      {
        return;
      }
      ++writes;
      reply.text = R"({"msgid":")" + std::string(msgid) + R"(","result":"NOERR","row":)" + reply.source + "}";
    }
    std::uint32_t get_flags() const override { return 1; }

    int row = 1;
    int writes = 0;
  };
}

TEST_F(game_endpoint_test, a_text_reply_is_sent_again_only_while_its_source_and_session_are_unchanged)
{
  auto main = make(true);
  auto& command = static_cast<text_command&>(main->add("CMD_TEXT", std::make_unique<text_command>()));
  const auto body = request({{"msgid", "CMD_TEXT"}}, "good-session");

  const auto first = send(*main, body);
  const auto reply = test_game::decode(common_text, first.body, session_text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, (nlohmann::json{{"msgid", "CMD_TEXT"}, {"result", "NOERR"}, {"row", 1}}));
  EXPECT_EQ(reply->outer["original_size"], reply->message.dump().size());

  // Unchanged: the stored body, byte for byte, without writing.
  EXPECT_EQ(send(*main, body).body, first.body);
  EXPECT_EQ(command.writes, 1);

  // A changed source is written anew.
  command.row = 2;
  const auto changed = test_game::decode(common_text, send(*main, body).body, session_text);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->message["row"], 2);
  EXPECT_EQ(command.writes, 2);

  // Another session of the account (another id in the outer layer) never gets the stored body.
  const auto other = send(*main, request({{"msgid", "CMD_TEXT"}}, "second-session"));
  EXPECT_EQ(command.writes, 3);
  const auto decoded = test_game::decode(common_text, other.body, session_text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->outer["session_key"], "second-session");
}

TEST_F(game_endpoint_test, with_reply_store_bytes_zero_every_text_reply_is_written)
{
  const auto saved = config::get();
  auto settings = saved;
  settings.reply_store_bytes = 0;
  config::set_for_tests(settings);
  auto main = make(true);
  config::set_for_tests(saved);
  auto& command = static_cast<text_command&>(main->add("CMD_TEXT", std::make_unique<text_command>()));
  const auto body = request({{"msgid", "CMD_TEXT"}}, "good-session");

  send(*main, body);
  const auto second = send(*main, body);
  EXPECT_EQ(command.writes, 2);
  const auto reply = test_game::decode(common_text, second.body, session_text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->message, (nlohmann::json{{"msgid", "CMD_TEXT"}, {"result", "NOERR"}, {"row", 1}}));
}

TEST_F(game_endpoint_test, a_message_inflates_to_at_most_the_limit_of_its_endpoint)
{
  endpoint limited("gate", emulator::envelope::make_key(common_text), {}, {}, emulator::request_limits{4096, 1024});
  auto& echo = static_cast<echo_command&>(limited.add("CMD_OPEN", std::make_unique<echo_command>(0)));
  EXPECT_EQ(limited.max_body_size(), 4096u);
  struct case_t
  {
    std::size_t pad;
    bool answered;
  };
  for (const auto c : {case_t{900, true}, case_t{1100, false}})
  {
    utils::response_params response;
    const auto out = test::captured(
      [&] { response = send(limited, request({{"msgid", "CMD_OPEN"}, {"pad", std::string(c.pad, 'p')}})); });
    EXPECT_EQ(response.status, 200) << c.pad;
    EXPECT_EQ(response.body.empty(), !c.answered) << c.pad;
    EXPECT_EQ(out.find("the data does not inflate to one whole stream within its size") != std::string::npos,
              !c.answered)
      << c.pad << ": " << out;
  }
  EXPECT_EQ(echo.calls, 1);
}

TEST_F(game_endpoint_test, a_large_body_decodes_only_within_what_the_shared_budget_has_left)
{
  auto gate = make(false);
  // An uncompressed message makes a body of about 100 KiB, whose layers take 150 KiB while it decodes.
  const auto body = test_game::encode(common_text, {{"msgid", "CMD_OPEN"}, {"pad", std::string(56 * 1024, 'p')}},
                                      {false, false, "", session_text});
  ASSERT_GT(body.size(), emulator::envelope::unbudgeted_size);
  auto& budget = emulator::envelope::request_budget();
  const auto left = budget.limit() - budget.held();
  ASSERT_TRUE(budget.take(left - body.size()));
  utils::response_params response;
  const auto out = test::captured([&] { response = send(*gate, body); });
  EXPECT_EQ(response.body, "");
  EXPECT_NE(out.find("[Endpoint gate] invalid request: too many large requests decode at once"), std::string::npos)
    << out;
  // A small request decodes however much the large ones hold.
  EXPECT_NE(send(*gate, request({{"msgid", "CMD_OPEN"}})).body, "");
  budget.give_back(left - body.size());
  EXPECT_NE(send(*gate, body).body, "");
  EXPECT_EQ(open->calls, 2);
  EXPECT_EQ(budget.limit() - budget.held(), left);
}
