#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "components/command.hpp"
#include "components/motd.hpp"
#include "database/tables.hpp"
#include "support/database_fixture.hpp"

namespace
{
  class motd_commands : public test::tables_test
  {
  protected:
    void SetUp() override
    {
      test::tables_test::SetUp();
      if (!IsSkipped() && !HasFailure())
      {
        testing::internal::CaptureStdout();
        motd::component().post_start();
        testing::internal::GetCapturedStdout();
      }
    }

    static std::vector<std::pair<std::string, std::string>> rows()
    {
      return database::access([](database::database_container& db) {
        std::vector<std::pair<std::string, std::string>> out;
        auto q = db.query("select variable_name, variable_value from variables order by variable_name");
        while (q.next())
        {
          out.emplace_back(q.get<std::string>(0), q.get<std::string>(1));
        }
        return out;
      });
    }
  };
}

TEST_P(motd_commands, store_the_words_as_json_strings_with_blanks_kept_and_replace_earlier_values)
{
  command::execute("set_motd_title");
  command::execute("SET_MOTD_TEXT Hello  \"World\"");
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"motd_text", "\"Hello  \\\"World\\\"\""},
                                                                     {"motd_title", "\"\""}}));
  command::execute("set_motd_title x");
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"motd_text", "\"Hello  \\\"World\\\"\""},
                                                                     {"motd_title", "\"x\""}}));
}

TEST_P(motd_commands, text_that_is_not_utf8_is_refused_with_an_error_and_keeps_the_old_value)
{
  command::execute("set_motd_text before");
  testing::internal::CaptureStdout();
  command::execute("set_motd_text caf\xe9");
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[-] set_motd_text: the text is not UTF-8; nothing was stored\n");
  EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"motd_text", "\"before\""}}));
}

QBX_DATABASE_TEST_SUITE(motd_commands);
