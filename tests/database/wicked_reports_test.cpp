/*
 * Checks how reports are stored and how the list of report reasons is read. The database test
 * inserts a report and compares selected columns as text, using values at the upper limits of
 * their types. The other two tests need no database: they turn reason lists into id and text pairs
 * and compare them in order.
 */
#include <gtest/gtest.h>

#include "database/tables.hpp"
#include "database/tables/wicked_reports.hpp"
#include "support/database_fixture.hpp"

namespace
{
  namespace reports = database::wicked_reports;

  class wicked_reports : public test::tables_test
  {
  };

  // Reduces the reasons to plain pairs so that one comparison covers ids, texts, order and count.
  std::vector<std::pair<std::uint32_t, std::string>> pairs(const std::vector<reports::report_type_t>& types)
  {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& t : types)
    {
      out.emplace_back(t.id, t.text);
    }
    return out;
  }
}

TEST_P(wicked_reports, a_report_is_one_row_with_its_reasons_and_the_time)
{
  // The largest 64-bit and 32-bit unsigned values would come back changed if a column or a binding
  // were signed or narrower.
  const reports::report_t report{.target_user_id = 7, .source_user_id = 18446744073709551615ull,
                                 .report_types = {4294967295u, 2, 0, 0, 1}};
  ASSERT_TRUE(reports::insert_report(report));
  // The same report again must add a second row, not replace or reject the first.
  ASSERT_TRUE(reports::insert_report(report));
  const auto rows = database::access([](database::database_container& db) {
    std::vector<std::string> out;
    auto q = db.query("select target_user_id, source_user_id, report_type_01, report_type_02, report_type_05, "
                      "report_date from wicked_reports order by report_id");
    while (q.next())
    {
      // The date itself varies, so only its presence is recorded, as a final 1.
      out.push_back(std::to_string(q.get<std::uint64_t>(0)) + " " + std::to_string(q.get<std::uint64_t>(1)) + " " +
                    std::to_string(q.get<std::uint64_t>(2)) + " " + std::to_string(q.get<std::uint64_t>(3)) + " " +
                    std::to_string(q.get<std::uint64_t>(4)) + " " + std::to_string(!q.get<std::string>(5).empty()));
    }
    return out;
  });
  // The reasons fill the columns by position: 4294967295 in 01, 2 in 02 and the fifth element, 1,
  // in 05.
  const std::string row = "7 18446744073709551615 4294967295 2 1 1";
  EXPECT_EQ(rows, (std::vector<std::string>{row, row}));
}

QBX_DATABASE_TEST_SUITE(wicked_reports);

TEST(wicked_report_types, elements_that_do_not_read_are_skipped_and_repeated_ids_kept)
{
  const auto document = nlohmann::json::parse(R"([
    {"id": 1, "text": "a"}, {"id": -3, "text": "x"}, {"id": "3"}, {"id": 4294967296, "text": "big"},
    {"id": 2}, {"text": "no id", "other": [1, {"k": null}]}, 5, null, {"id": 1, "text": "again"}
  ])");
  // Five of the nine elements drop out: the negative id, the string id, 4294967296 (one above the
  // 32-bit maximum), the number 5 and null. A missing text reads as empty and a missing id as 0.
  EXPECT_EQ(pairs(reports::load_report_types(document)),
            (std::vector<std::pair<std::uint32_t, std::string>>{{1, "a"}, {2, ""}, {0, "no id"}, {1, "again"}}));
}

TEST(wicked_report_types, the_built_in_list_holds_reasons_1_to_5)
{
  EXPECT_EQ(pairs(reports::get_report_types()),
            (std::vector<std::pair<std::uint32_t, std::string>>{{1, "wicked_report1_text"},
                                                                {2, "wicked_report2_text"},
                                                                {3, "wicked_report3_text"},
                                                                {4, "wicked_report4_text"},
                                                                {5, "wicked_report5_text"}}));
}
