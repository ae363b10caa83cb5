/*
 * Runs the server inside the test process and talks to it through a game client over loopback
 * HTTP, so login, session checks, command dispatch and database writes are tested together. Two
 * extra commands are registered beside the real ones: one records whether it was reached, the
 * other writes and then fails. Tests log in with a made ticket, send commands, and read the
 * answers and the users table. They move the pinned clock to age a session.
 */
#include <atomic>
#include <thread>

#include "accounts_fixture.hpp"
#include "core/config.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "emulator/kwt.hpp"
#include "emulator/server.hpp"
#include "support/game_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "support/steam_tickets.hpp"
#include "utils/cryptography.hpp"

namespace
{
  const std::string common_key = utils::cryptography::base64::encode("0123456789abcdef"); // test-only
  constexpr std::uint64_t steam_id = 76561198000000303ull;

  // A command that needs a selected player; it reports the player it was given.
  class needs_player final : public emulator::command_handler
  {
  public:
    // Dereferences user and current_player unchecked: the flag below makes the server refuse the
    // request before this runs without a selected player.
    nlohmann::json execute(nlohmann::json&, const std::optional<database::users::user>& user) override
    {
      ++calls;
      return {{"player_id", user->current_player->player_id}};
    }
    std::uint32_t get_flags() const override { return emulator::command_flags::current_player; }

    // Atomic because the server's thread counts while the test's thread reads.
    std::atomic<int> calls{0};
  };

  // A command that stores an address, then fails: by an exception, or by an error answer that leaves its own
  // transaction uncommitted.
  class writes_then_fails final : public emulator::command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override
    {
      return database::access([&](database::database_container& db) -> nlohmann::json {
        // Both ways out of this block skip tx.commit(), so the address written below must not
        // survive either of them.
        database::transaction tx(db);
        database::users::set_ip_and_port(user->user_id, "198.51.100.1", 1, "", 2, "FULL_CONE_NAT");
        if (data.contains("throw"))
        {
          throw std::runtime_error("failed after a write");
        }
        return emulator::make_error_result(emulator::error_code::ERR_DATABASE);
      });
    }
    // Asks for a user but no player, so a plain login is enough to reach the command.
    std::uint32_t get_flags() const override { return emulator::command_flags::user; }
  };

  // The real front end in this process, over loopback HTTP, on the backend under test.
  class login_session : public accounts_test
  {
  protected:
    void SetUp() override
    {
      accounts_test::SetUp();
      // A skip or a failure in the base SetUp returns only from that function, so it has to be
      // checked here before a server is built on a database that may not be there.
      if (IsSkipped() || HasFailure())
      {
        return;
      }
      auto settings = config::get();
      settings.envelope_key = common_key;
      settings.auth_mode = "nosteam";
      // The settings are in place before the server is constructed, and the client uses the same
      // key.
      config::set_for_tests(settings);

      emulator::server::options options;
      // Port 0 lets the system choose a free port; client() asks the server which one it got.
      options.http_port = 0;
      options.https_port = 0;
      server_.emplace(1, options);
      auto* main = static_cast<emulator::kwt::main_handler*>(server_->find_platform("kwtstm")->find("main"));
      // Casting a null pointer gives null, so this also catches a missing main handler.
      ASSERT_NE(main, nullptr);
      // The handler belongs to the server; probe_ only points at it and is valid until server_ is
      // reset.
      probe_ = &static_cast<needs_player&>(main->add("CMD_TEST_NEEDS_PLAYER", std::make_unique<needs_player>()));
      main->add("CMD_TEST_WRITES_THEN_FAILS", std::make_unique<writes_then_fails>());
      ASSERT_TRUE(server_->start());
      server_->http().serve();
    }

    void TearDown() override
    {
      // The server goes first, so no request can run while the settings, the clock and the
      // database are being put back.
      server_.reset();
      config::set_for_tests(config::settings{});
      utils::clock::set_now(std::nullopt);
      accounts_test::TearDown();
    }

    test_game::client client()
    {
      return test_game::client("http://127.0.0.1:" + std::to_string(server_->http().bound_http_port()), common_key);
    }

    // Declared before server_, so it is created earlier and destroyed later than the server.
    scoped_work_dir dir_; // no allow or deny list
    std::optional<emulator::server> server_;
    needs_player* probe_ = nullptr;
  };
}

TEST_P(login_session, a_player_command_runs_only_after_the_selection)
{
  auto c = client();
  const auto ticket = test_tickets::make_ticket(steam_id, nullptr);
  ASSERT_TRUE(c.login(utils::cryptography::base64::encode(ticket), ticket.size()));

  EXPECT_EQ(test_game::result_of(c.call("main", "CMD_TEST_NEEDS_PLAYER")), "ERR_INVALID_SESSION");
  const auto created = c.call("main", "CMD_CREATE_PLAYER");
  ASSERT_EQ(test_game::result_of(created), "NOERR");
  // Created but not selected: still refused.
  EXPECT_EQ(test_game::result_of(c.call("main", "CMD_TEST_NEEDS_PLAYER")), "ERR_INVALID_SESSION");
  // A count of 0 shows that both refusals came before the command's code was entered.
  EXPECT_EQ(probe_->calls, 0);

  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_SET_CURRENTPLAYER", {{"index", 0}})), "NOERR");
  // Selecting it again changes nothing and still succeeds.
  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_SET_CURRENTPLAYER", {{"index", 0}})), "NOERR");
  const auto ran = c.call("main", "CMD_TEST_NEEDS_PLAYER");
  ASSERT_EQ(test_game::result_of(ran), "NOERR");
  // The command was handed the very player that was created and then selected.
  EXPECT_EQ(ran.envelope->message["player_id"], created.envelope->message["player_id"]);
  EXPECT_EQ(probe_->calls, 1);
}

TEST_P(login_session, a_session_expires_after_the_timeout_and_is_kept_alive_by_updates)
{
  auto c = client();
  const auto ticket = test_tickets::make_ticket(steam_id, nullptr);
  ASSERT_TRUE(c.login(utils::cryptography::base64::encode(ticket), ticket.size()));
  // No WHERE clause is needed, since a single account has logged in.
  const auto stamp = [] { return text("select last_update from users"); };

  // Within the time-out an update moves the session's last use forward.
  utils::clock::set_now(start() + std::chrono::seconds(session_timeout - 1));
  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_UPDATE_SESSION")), "NOERR");
  const auto refreshed = stamp();

  // Past it the request is refused as undecodable and nothing is written.
  utils::clock::set_now(start() + std::chrono::seconds(2 * session_timeout + 1));
  const auto expired = c.call("main", "CMD_UPDATE_SESSION");
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.body, "");
  // An expired session must not be revived by the request it arrives with.
  EXPECT_EQ(stamp(), refreshed);

  // A new session opening works.
  EXPECT_TRUE(c.login(utils::cryptography::base64::encode(ticket), ticket.size()));
}

TEST_P(login_session, the_address_report_is_stored_only_with_the_setting)
{
  auto c = client();
  const auto ticket = test_tickets::make_ticket(steam_id, nullptr);
  ASSERT_TRUE(c.login(utils::cryptography::base64::encode(ticket), ticket.size()));
  const nlohmann::json report{{"ex_ip", "203.0.113.7"}, {"ex_port", 4000}, {"in_ip", "not an address"},
                              {"in_port", 5000}, {"nat", "FULL_CONE_NAT"}};

  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_SEND_IPANDPORT", report)), "NOERR");
  // Without the setting the command still reports success. value_or accepts a NULL column as well
  // as an empty one.
  EXPECT_EQ(text("select ex_ip from users").value_or(""), "");

  auto settings = config::get();
  settings.vars.store_client_ips = true;
  // Replaces the settings while the server runs; the next request already follows them.
  config::set_for_tests(settings);
  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_SEND_IPANDPORT", report)), "NOERR");
  EXPECT_EQ(text("select ex_ip from users"), "203.0.113.7");
  // The text that is no address is dropped, while the rest of the same report is stored.
  EXPECT_EQ(text("select in_ip from users").value_or(""), "");
  EXPECT_EQ(scalar("select ex_port from users"), 4000u);
  EXPECT_EQ(scalar("select nat from users"), 4u);

  auto bad = report;
  // Above 65535, the highest port number.
  bad["ex_port"] = 70000;
  EXPECT_EQ(test_game::result_of(c.call("main", "CMD_SEND_IPANDPORT", bad)), "ERR_INVALIDARG");
  bad = report;
  bad.erase("nat");
  EXPECT_EQ(test_game::result_of(c.call("main", "CMD_SEND_IPANDPORT", bad)), "ERR_INVALIDARG");
}

// Instantiation also covers tests of the suite that are defined after it, such as the one below.
QBX_DATABASE_TEST_SUITE(login_session);

TEST_P(login_session, a_failed_command_keeps_nothing_it_wrote_and_its_error_answer_goes_out)
{
  auto c = client();
  const auto ticket = test_tickets::make_ticket(steam_id, nullptr);
  ASSERT_TRUE(c.login(utils::cryptography::base64::encode(ticket), ticket.size()));

  // The command looks for the presence of the key, not at its value.
  const auto thrown = c.call("main", "CMD_TEST_WRITES_THEN_FAILS", {{"throw", true}});
  EXPECT_EQ(thrown.status, 200);
  // An exception reaches the client as status 200 with an empty body, whereas the error answer
  // below goes out as a normal result.
  EXPECT_EQ(thrown.body, "");
  EXPECT_EQ(text("select ex_ip from users").value_or(""), "");

  EXPECT_EQ(test_game::result_of(c.call("main", "CMD_TEST_WRITES_THEN_FAILS")), "ERR_DATABASE");
  EXPECT_EQ(text("select ex_ip from users").value_or(""), "");

  // The next request of the session runs and commits as usual.
  auto settings = config::get();
  settings.vars.store_client_ips = true;
  config::set_for_tests(settings);
  const nlohmann::json report{{"ex_ip", "203.0.113.7"}, {"ex_port", 4000}, {"in_ip", "10.0.0.1"},
                              {"in_port", 5000}, {"nat", "FULL_CONE_NAT"}};
  ASSERT_EQ(test_game::result_of(c.call("main", "CMD_SEND_IPANDPORT", report)), "NOERR");
  EXPECT_EQ(text("select ex_ip from users"), "203.0.113.7");
}
