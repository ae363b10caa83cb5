/*
 * Checks the commands by which a client reports errors, statistics and other players. Tables of
 * requests with their expected results probe the limits of each field, and the replies are
 * compared without their msgid. Text sent by a client is followed into the server's log, and
 * reports on players are read back from wicked_reports. Commands that need a session are also sent
 * by a client without one.
 */
#include <gtest/gtest.h>

#include "support/game_server.hpp"
#include "support/player_data.hpp"

namespace
{
  using nlohmann::json;
  using test_e2e::without_msgid;

  class report_commands : public test_e2e::server_suite<report_commands>
  {
  protected:
    // A report names its target by account id, while the stored row holds the user id, so the
    // tests need this step from one to the other.
    std::uint64_t account_id(const test_game::client& client)
    {
      return std::stoull(server().column("SELECT account_id FROM users WHERE user_id = ?", client.user_id()).at(0));
    }

    // The reports the user made, as "target type1 ... type5" in row order.
    std::vector<std::string> reports_by(const test_game::client& client)
    {
      std::vector<std::string> rows;
      // Column 0 is the target and columns 1 to 5 are the reasons, which the loop below relies on.
      // Ordering by report_id gives the rows in the order the reports were made.
      auto q = server().query("SELECT target_user_id, report_type_01, report_type_02, report_type_03, "
                              "report_type_04, report_type_05 FROM wicked_reports WHERE source_user_id = ? "
                              "ORDER BY report_id",
                              client.user_id());
      while (q.next())
      {
        std::string row = std::to_string(q.get<std::uint64_t>(0));
        for (int i = 1; i <= 5; ++i)
        {
          row += " " + std::to_string(q.get<std::uint64_t>(i));
        }
        rows.push_back(row);
      }
      return rows;
    }
  };
}

TEST_P(report_commands, client_reports_are_checked_and_their_texts_bounded)
{
  auto player = server().player_client();
  // One character more than the 1024 that are still accepted in the table below.
  const std::string long_message(1025, 'm');
  // The pairs sit on both sides of a limit: error takes 4294967295 but not one more, and info
  // takes 3.0 but not 1.5. The id of CMD_ERROR_LANG_ID_SEND is required but may be any number,
  // even -1.5 or 1e300. A search_num may be negative and stops below 2147483648, whereas a
  // negative matching_time is refused.
  const struct
  {
    const char* msgid;
    json fields;
    const char* result;
  } cases[] = {
    {"CMD_ERROR_INFO_SEND", json::object(), "NOERR"},
    {"CMD_ERROR_INFO_SEND", {{"action", 1}, {"error", 4294967295u}, {"info", 3.0}, {"message", "boom"}}, "NOERR"},
    {"CMD_ERROR_INFO_SEND", {{"action", -1}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_INFO_SEND", {{"error", 4294967296u}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_INFO_SEND", {{"info", 1.5}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_INFO_SEND", {{"message", 7}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_INFO_SEND", {{"message", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_INFO_SEND", {{"message", std::string(1024, 'm')}}, "NOERR"},
    {"CMD_ERROR_INFO_SEND", {{"message", long_message}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_LANG_ID_SEND", json::object(), "ERR_INVALIDARG"},
    {"CMD_ERROR_LANG_ID_SEND", {{"id", -1.5}}, "NOERR"},
    {"CMD_ERROR_LANG_ID_SEND", {{"id", 1e300}}, "NOERR"},
    {"CMD_ERROR_LANG_ID_SEND", {{"id", "5"}}, "ERR_INVALIDARG"},
    {"CMD_ERROR_LANG_ID_SEND", {{"id", nullptr}}, "ERR_INVALIDARG"},
    {"CMD_SEND_STATISTICS_DATA", json::object(), "NOERR"},
    {"CMD_SEND_STATISTICS_DATA", {{"data_type", 1}, {"data", "d"}, {"extra", {{"a", {1, {2}}}}}}, "NOERR"},
    {"CMD_SEND_STATISTICS_DATA", {{"data", 12}}, "ERR_INVALIDARG"},
    {"CMD_SEND_STATISTICS_DATA", {{"data_type", "1"}}, "ERR_INVALIDARG"},
    {"CMD_SEND_STATISTICS_DATA", {{"data", std::string(4097, 'd')}}, "ERR_INVALIDARG"},
    {"CMD_STATISTICS_MATCHING_TIME", json::object(), "NOERR"},
    {"CMD_STATISTICS_MATCHING_TIME", {{"search_num", -5}}, "NOERR"},
    {"CMD_STATISTICS_MATCHING_TIME", {{"search_num", 2147483648u}}, "ERR_INVALIDARG"},
    {"CMD_STATISTICS_MATCHING_TIME", {{"matching_time", -5}}, "ERR_INVALIDARG"},
    {"CMD_STATISTICS_MATCHING_TIME", {{"room_id", true}}, "ERR_INVALIDARG"},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(without_msgid(player.send(c.msgid, c.fields)), (json{{"result", c.result}})) << c.msgid;
  }

  // A report's text reaches the log cut and escaped, in one line.
  EXPECT_EQ(without_msgid(player.send("CMD_ERROR_INFO_SEND",
                          {{"error", 77}, {"message", "first\nsecond" + std::string(100, 'x')}})),
            (json{{"result", "NOERR"}}));
  // The error number picks out this report's line, as no other request in the test uses 77.
  const auto logged = server().process().wait_for_line("error 77");
  // Stops the test before the result is dereferenced, and prints the whole output to show what was
  // logged instead.
  ASSERT_TRUE(logged) << server().output();
  // The literal stands for a backslash followed by n: the line break sent by the client must
  // arrive as these two characters, or it could start a log line of its own.
  EXPECT_NE(logged->find("first\\nsecond"), std::string::npos) << *logged;
  // The message ends in 100 times x, so not finding that whole run proves that the end was cut
  // off.
  EXPECT_EQ(logged->find(std::string(100, 'x')), std::string::npos) << *logged;
  // The accepted message of 1024 times m must have been cut as well: no run of 200 may be anywhere
  // in the output.
  EXPECT_EQ(server().output().find(std::string(200, 'm')), std::string::npos);

  auto anonymous = server().client();
  for (const auto* msgid :
       {"CMD_ERROR_INFO_SEND", "CMD_ERROR_LANG_ID_SEND", "CMD_SEND_STATISTICS_DATA", "CMD_STATISTICS_MATCHING_TIME"})
  {
    // The id is sent along because CMD_ERROR_LANG_ID_SEND refuses a request without it; the
    // expected error is thus about the session and not about a field.
    EXPECT_EQ(without_msgid(anonymous.send(msgid, {{"id", 1}})), (json{{"result", "ERR_INVALID_SESSION"}})) << msgid;
  }
}

TEST_P(report_commands, report_reasons_are_listed_in_the_asked_language_without_a_session)
{
  auto anonymous = server().client();
  const json any{{"report_list",
                  {{{"report_id", 1}, {"text", "Cheating"}},
                   {{"report_id", 2}, {"text", "Using external programs"}},
                   {{"report_id", 3}, {"text", "Inappropriate naming / remark"}},
                   {{"report_id", 4}, {"text", "Insulting / abusive language"}},
                   {{"report_id", 5}, {"text", "Inappropriate behavior"}}}},
                 {"result", "NOERR"}};
  // The built-in texts have only the "ANY" language, which every language falls back to.
  for (const json& lang : {json(12), json(256), json(1.9), json(-1)})
  {
    // Any number will do as a language, including a fraction, a negative one and 256, which does
    // not fit eight bits.
    EXPECT_EQ(without_msgid(anonymous.send("CMD_WICKED_GET_TEXT", {{"lang", lang}})), any) << lang;
  }
  // The fallback is for numbers only: a string, null or an array is an error, and so is a request
  // with no language at all.
  for (const json& lang : {json("1"), json(nullptr), json::array()})
  {
    EXPECT_EQ(without_msgid(anonymous.send("CMD_WICKED_GET_TEXT", {{"lang", lang}})),
              (json{{"result", "ERR_INVALIDARG"}})) << lang;
  }
  EXPECT_EQ(without_msgid(anonymous.send("CMD_WICKED_GET_TEXT")), (json{{"result", "ERR_INVALIDARG"}}));
}

TEST_P(report_commands, a_report_stores_one_row_with_its_first_five_reasons)
{
  auto reporter = server().player_client();
  auto target = server().player_client();
  const auto t = account_id(target);
  const auto row = [&](const std::string& types) { return std::to_string(target.user_id()) + " " + types; };
  // The type belongs to the target: 3 is accepted, while the same account with type 2 is refused
  // further down.
  const json about{{"id", t}, {"type", 3}};

  // Only the first five reasons are stored, so the unknown 99 in sixth place does no harm. An
  // unknown 42 among the first five is refused below.
  EXPECT_EQ(without_msgid(reporter.send("CMD_WICKED_REPORT",
                          {{"target", about}, {"report_list", {1, 2, 3, 4, 5, 99}}})),
            (json{{"result", "NOERR"}}));
  // Repeated reasons are kept as sent and the unused columns hold 0, giving "2 2 0 0 0".
  EXPECT_EQ(without_msgid(reporter.send("CMD_WICKED_REPORT", {{"target", about}, {"report_list", {2, 2}}})),
            (json{{"result", "NOERR"}}));
  // An empty list still stores a row, with five zeros, and the unknown field "x" is ignored.
  EXPECT_EQ(without_msgid(reporter.send("CMD_WICKED_REPORT",
                          {{"target", about}, {"report_list", json::array()}, {"x", {1}}})),
            (json{{"result", "NOERR"}}));
  EXPECT_EQ(reports_by(reporter), (std::vector<std::string>{row("1 2 3 4 5"), row("2 2 0 0 0"), row("0 0 0 0 0")}));

  // The kind of every element is checked, even past the fifth: "x" in sixth place is refused where
  // 99 was not. A list of 65 reasons is too long. A target id without an account gives
  // ERR_NOT_FOUND, and a report on oneself gives ERR_DATABASE.
  const struct
  {
    json fields;
    const char* result;
  } refused[] = {
    {{{"target", about}, {"report_list", {1, 42}}}, "ERR_INVALIDARG"},
    {{{"target", about}, {"report_list", {-1}}}, "ERR_INVALIDARG"},
    {{{"target", about}, {"report_list", {1.5}}}, "ERR_INVALIDARG"},
    {{{"target", about}, {"report_list", {1, 2, 3, 4, 5, "x"}}}, "ERR_INVALIDARG"},
    {{{"target", about}, {"report_list", 1}}, "ERR_INVALIDARG"},
    {{{"target", about}, {"report_list", json(std::vector<int>(65, 1))}}, "ERR_INVALIDARG"},
    {{{"report_list", {1}}}, "ERR_INVALIDARG"},
    {{{"target", {{"id", t}, {"type", 2}}}, {"report_list", {1}}}, "ERR_INVALIDARG"},
    {{{"target", {{"id", t}, {"type", nullptr}}}, {"report_list", {1}}}, "ERR_INVALIDARG"},
    {{{"target", {{"id", 1}, {"type", 3}}}, {"report_list", {1}}}, "ERR_NOT_FOUND"},
    {{{"target", {{"id", account_id(reporter)}, {"type", 3}}}, {"report_list", {1}}}, "ERR_DATABASE"},
  };
  for (const auto& c : refused)
  {
    EXPECT_EQ(without_msgid(reporter.send("CMD_WICKED_REPORT", c.fields)), (json{{"result", c.result}})) << c.fields;
  }
  // Still the three rows from above, so no refused report left one behind.
  EXPECT_EQ(reports_by(reporter).size(), 3u);

  auto anonymous = server().client();
  EXPECT_EQ(without_msgid(anonymous.send("CMD_WICKED_REPORT", {{"target", about}, {"report_list", {1}}})),
            (json{{"result", "ERR_INVALID_SESSION"}}));
}

QBX_SERVER_TEST_SUITE(report_commands);
