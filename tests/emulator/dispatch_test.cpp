/*
 * Drives the dispatcher of basic_game_endpoint with commands whose flags and replies the tests
 * choose. Each test registers a recording_command through the fixture's add() and sends a request
 * with run() or dispatch(). It then checks the returned JSON, what the command recorded and, where
 * it matters, the captured standard output. An empty optional from dispatch means that nothing is
 * sent to the client. The account locks and the commit counter live outside the fixture, so they
 * outlast a single test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "database/transaction.hpp"
#include "emulator/handlers.hpp"

namespace
{
  // Carries just what these tests turn on: user_id selects the account's lock, and current_player
  // decides whether a command with flags 3 may run.
  struct test_user
  {
    std::uint64_t user_id = 0;
    std::optional<int> current_player;
  };

  // The dispatch alone; the codec is not part of these tests.
  class endpoint final : public emulator::basic_game_endpoint<test_user>
  {
  public:
    using basic_game_endpoint::basic_game_endpoint;
    void handle_request(const utils::request_params&, utils::response_params&, std::string_view) override {}
  };
  using command = emulator::basic_command_handler<test_user>;

  // A command whose flags and reply the test sets; it records how it was called.
  class recording_command final : public command
  {
  public:
    recording_command(std::uint32_t flags, std::function<nlohmann::json(nlohmann::json&)> reply)
      : flags_(flags), reply_(std::move(reply))
    {
    }

    nlohmann::json execute(nlohmann::json& data, const std::optional<test_user>& user) override
    {
      ++calls;
      saw_user = user.has_value();
      if (user)
      {
        // The account's stripe is held: another thread cannot take it now.
        bool other_got_it = true;
        // The probe needs its own thread: try_lock by the thread that already owns a mutex is
        // undefined for a plain mutex and succeeds for a recursive one. join() comes before
        // other_got_it is read, so there is no race on it.
        std::thread([&] {
          auto& m = emulator::account_lock(user->user_id);
          other_got_it = m.try_lock();
          if (other_got_it)
          {
            // Unlocked in the probing thread, since a mutex must be released by the thread that
            // locked it.
            m.unlock();
          }
        }).join();
        stripe_held = !other_got_it;
      }
      return reply_(data);
    }

    std::uint32_t get_flags() const override { return flags_; }

    // These describe the latest call, except calls, which adds up. stripe_held stays false when
    // the command runs without a user.
    int calls = 0;
    bool saw_user = false;
    bool stripe_held = false;

  private:
    std::uint32_t flags_;
    std::function<nlohmann::json(nlohmann::json&)> reply_;
  };

  // GoogleTest builds a new fixture for each test, so ids registered in one test do not collide
  // with those of another.
  struct dispatch : testing::Test
  {
    // The endpoint owns the command, and the returned reference lives as long as the fixture's
    // main. The cast is valid because the object handed over is a recording_command. The default
    // reply is a null JSON value, which dispatch completes to a plain NOERR.
    recording_command& add(const std::string& msgid, std::uint32_t flags,
                           std::function<nlohmann::json(nlohmann::json&)> reply = [](nlohmann::json&) {
                             return nlohmann::json();
                           })
    {
      return static_cast<recording_command&>(
        main.add(msgid, std::make_unique<recording_command>(flags, std::move(reply))));
    }

    std::optional<nlohmann::json> run(const std::string& msgid, const std::optional<test_user>& user)
    {
      nlohmann::json data{{"msgid", msgid}};
      return main.dispatch(data, user);
    }

    endpoint main{"main"};
  };

  const test_user with_player{7, 1};
  const test_user without_player{8, std::nullopt};
}

TEST_F(dispatch, session_flags_gate_execute)
{
  // Flags 0 run with or without a user, 1 needs a user, and 3 needs a user who has a current
  // player.
  struct case_t
  {
    std::uint32_t flags;
    std::optional<test_user> user;
    bool runs;
  };
  const case_t cases[] = {
    {0, std::nullopt, true},    {0, without_player, true}, {1, std::nullopt, false},
    {1, without_player, true},  {1, with_player, true},    {3, std::nullopt, false},
    {3, without_player, false}, {3, with_player, true},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    // A new id for each case, because an id can be registered only once per endpoint.
    const std::string id = "CMD_CASE_" + std::to_string(n++);
    auto& cmd = add(id, c.flags);
    const auto reply = run(id, c.user);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(cmd.calls, c.runs ? 1 : 0) << id;
    // A refused command still gets a reply, unlike an unknown id or an exception, which send
    // nothing.
    EXPECT_EQ((*reply)["result"], c.runs ? "NOERR" : "ERR_INVALID_SESSION") << id;
    if (c.runs)
    {
      EXPECT_EQ(cmd.saw_user, c.user.has_value());
      // The account is locked whenever a user is present, even for flags 0, which do not ask for
      // one.
      EXPECT_EQ(cmd.stripe_held, c.user.has_value()) << id;
    }
  }
}

TEST_F(dispatch, replies_are_completed_with_noerr_and_errors_stand_alone)
{
  struct case_t
  {
    nlohmann::json reply;
    nlohmann::json sent;
  };
  // Null, an array and a number are dropped in favour of a bare NOERR. An object keeps its fields
  // and gains the result; the numeric result 5 is overwritten with NOERR while "b" stays.
  const case_t cases[] = {
    {nullptr, {{"result", "NOERR"}}},
    {nlohmann::json::object(), {{"result", "NOERR"}}},
    {nlohmann::json::array({1, 2}), {{"result", "NOERR"}}},
    {42, {{"result", "NOERR"}}},
    {{{"a", 1}}, {{"a", 1}, {"result", "NOERR"}}},
    {{{"result", "ERR_NOT_FOUND"}}, {{"result", "ERR_NOT_FOUND"}}},
    {{{"result", 5}, {"b", true}}, {{"result", "NOERR"}, {"b", true}}},
    // An error answers its name alone, whatever the command had put into the reply before.
    {{{"result", "ERR_INVALIDARG"}, {"reward", {{"energy", 5}}}, {"a", 1}}, {{"result", "ERR_INVALIDARG"}}},
    {{{"result", "NOERR"}, {"a", 1}}, {{"result", "NOERR"}, {"a", 1}}},
  };
  int n = 0;
  for (const auto& c : cases)
  {
    const std::string id = "CMD_REPLY_" + std::to_string(n++);
    add(id, 0, [reply = c.reply](nlohmann::json&) { return reply; });
    const auto reply = run(id, std::nullopt);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.sent) << c.reply.dump();
  }
}

TEST_F(dispatch, command_sees_the_request_data)
{
  // The data is not const, so operator[] adds a null for the missing key "absent" instead of
  // failing, and the reply shows "none" as null.
  add("CMD_ECHO", 0, [](nlohmann::json& data) { return nlohmann::json{{"got", data["value"]}, {"none", data["absent"]}}; });
  nlohmann::json data{{"msgid", "CMD_ECHO"}, {"value", 12}};
  const auto reply = main.dispatch(data, std::nullopt);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (nlohmann::json{{"got", 12}, {"none", nullptr}, {"result", "NOERR"}}));
}

TEST_F(dispatch, an_unknown_or_absent_message_id_is_logged_and_sends_nothing)
{
  // With this command registered, "cmd_known" shows that the lookup is case-sensitive.
  add("CMD_KNOWN", 0);
  struct case_t
  {
    nlohmann::json data;
    std::string logged;
  };
  // An id that is no string, or is absent, is logged as empty. One of 1000 characters is cut to 64
  // and marked with "...". Expected texts that end in a newline also check that the log line stops
  // there.
  const case_t cases[] = {
    {{{"msgid", "CMD_UNKNOWN"}}, "[Endpoint main] Missing handler for \"CMD_UNKNOWN\""},
    {{{"msgid", "cmd_known"}}, "[Endpoint main] Missing handler for \"cmd_known\""},
    // A client's text cannot forge a line or reach the terminal as a control sequence.
    {{{"msgid", "CMD_X\x1b[2J\n[+] forged \"line\""}},
     "[Endpoint main] Missing handler for \"CMD_X\\x1b[2J\\n[+] forged \\\"line\\\"\"\n"},
    {{{"msgid", std::string(1000, 'A')}}, "[Endpoint main] Missing handler for \"" + std::string(64, 'A') + "...\"\n"},
    {{{"msgid", 5}}, "[Endpoint main] Missing handler for \"\""},
    {{{"other", 1}}, "[Endpoint main] Missing handler for \"\""},
    {nlohmann::json::array(), "[Endpoint main] Missing handler for \"\""},
  };
  // Copied because dispatch takes the request as a mutable reference and the cases are const.
  for (auto c : cases)
  {
    testing::internal::CaptureStdout();
    const auto reply = main.dispatch(c.data, with_player);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reply.has_value());
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  }
}

TEST_F(dispatch, a_deadlocks_victim_runs_again_unless_it_had_committed_something)
{
  struct case_t
  {
    const char* name;
    int deadlocks;   // runs that end with a deadlock before one that answers
    bool commits;    // each run commits a write before its deadlock
    int runs;
    bool answered;
  };
  // In the first case run 1 throws and run 2 answers {"run": 2}. In the second, 99 deadlocks
  // outlast the allowed attempts. In the third, a second run would repeat the committed write, so
  // one run is all there is.
  const case_t cases[] = {
    {"once, then answered", 1, false, 2, true},
    {"every time", 99, false, database::deadlock_attempts, false},
    {"after a committed write", 1, true, 1, false},
  };
  for (const auto& c : cases)
  {
    int runs = 0;
    const std::string id = std::string("CMD_DEADLOCK_") + c.name;
    // Captures runs and c by reference, though the command stays registered after the iteration
    // ends. Each id must therefore be dispatched only within its own iteration.
    add(id, 1, [&](nlohmann::json&) -> nlohmann::json {
      if (++runs <= c.deadlocks)
      {
        if (c.commits)
        {
          // Raising the counter stands for a commit here. It is the only difference from the first
          // case, which does run again.
          ++database::detail::commits;
        }
        throw database::deadlock_error("MySQL error: Deadlock found when trying to get lock");
      }
      return {{"run", runs}};
    });
    testing::internal::CaptureStdout();
    const auto reply = run(id, with_player);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(runs, c.runs) << c.name;
    ASSERT_EQ(reply.has_value(), c.answered) << c.name;
    if (c.answered)
    {
      EXPECT_EQ(*reply, (nlohmann::json{{"result", "NOERR"}, {"run", c.runs}})) << c.name;
      // A deadlock that a later run makes good leaves no trace in the log; only giving up is
      // logged.
      EXPECT_EQ(out, "") << c.name;
    }
    else
    {
      EXPECT_NE(out.find("Error handling command: MySQL error: Deadlock found"), std::string::npos) << out;
    }
  }
}

TEST_F(dispatch, an_exception_from_execute_is_logged_sends_nothing_and_keeps_what_was_done)
{
  int stored = 0;
  add("CMD_THROWS", 1, [&](nlohmann::json&) -> nlohmann::json {
    stored = 1;
    throw std::runtime_error("[database] out of connections");
  });
  testing::internal::CaptureStdout();
  const auto reply = run("CMD_THROWS", with_player);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reply.has_value());
  // What the command did before it threw stays done; the dispatcher does not undo it.
  EXPECT_EQ(stored, 1);
  EXPECT_NE(out.find("Error handling command: [database] out of connections"), std::string::npos) << out;

  // The account's stripe was released on the way out.
  auto& stripe = emulator::account_lock(with_player.user_id);
  // try_lock makes a stripe that is still held fail the test instead of hanging it. It is unlocked
  // again because other tests dispatch for user 7 too.
  ASSERT_TRUE(stripe.try_lock());
  stripe.unlock();
}

// Differs from other exceptions: the client gets ERR_DATABASE instead of silence, while the detail
// about the column goes to the log.
TEST_F(dispatch, a_stored_record_that_cannot_be_read_answers_a_database_error_and_is_logged)
{
  add("CMD_READS", 3, [&](nlohmann::json&) -> nlohmann::json {
    throw database::stored_record_error("[players] player 7: column loadout_list holds 3 bytes, not a record of 4698");
  });
  testing::internal::CaptureStdout();
  const auto reply = run("CMD_READS", with_player);
  const auto out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"], "ERR_DATABASE");
  EXPECT_NE(out.find("player 7: column loadout_list holds 3 bytes"), std::string::npos) << out;
}

TEST_F(dispatch, a_message_id_registers_once)
{
  add("CMD_ONCE", 0);
  // Other flags do not make it another command. The failed call leaves the first registration in
  // place, so the size stays 1.
  EXPECT_THROW(add("CMD_ONCE", 1), std::runtime_error);
  EXPECT_EQ(main.size(), 1u);
}
