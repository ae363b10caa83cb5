/*
 * Checks how schema files are split into named queries, how a name is looked up for a backend and
 * how the text is formatted and run. Parsing cases feed text straight to load_queries, while
 * lookups use the built-in files or a file under resources/sql in the working directory. The
 * helper that sets up such a directory changes the working directory of the whole process, so it
 * puts it back and resets the loaded queries on every way out after the change.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "database/queries.hpp"
#include "database/tables.hpp"
#include "support/database_fixture.hpp"
#include "support/source_files.hpp"

namespace
{
  // Each call fills a fresh map, so names from one text cannot hide those of the next.
  database::query_map parse(const std::string_view text)
  {
    database::query_map map;
    database::load_queries(map, text);
    return map;
  }

  // Runs f with the working directory set to a fresh temporary directory holding the given files.
  template <typename F>
  void in_directory_with(const std::vector<std::pair<std::string, std::string>>& files, F&& f)
  {
    // mkdtemp writes the final name over the X's, so this must be a writable string, and it holds
    // the real path afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "qbx-queries.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    for (const auto& [path, content] : files)
    {
      // An ofstream creates the file but not the directories above it.
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + path).parent_path());
      // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
      // statement, so the content is written before f reads it.
      std::ofstream(dir + "/" + path, std::ios::binary) << content;
    }
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Queries loaded earlier would otherwise still answer, and the files written here would not be
    // read.
    database::reset_queries_for_tests();
    try
    {
      f();
    }
    catch (...)
    {
      // The directory is left before it is removed, and the reset keeps its queries from reaching
      // later tests.
      std::filesystem::current_path(previous);
      database::reset_queries_for_tests();
      std::filesystem::remove_all(dir);
      throw;
    }
    std::filesystem::current_path(previous);
    database::reset_queries_for_tests();
    std::filesystem::remove_all(dir);
  }
}

TEST(named_queries, schema_file_lines_make_named_texts)
{
  struct entry
  {
    const char* what;
    const char* text;
    std::map<std::string, std::string> expected;
  };
  const entry cases[] = {
    {"one query, CR kept at line ends, a last line without LF counts",
     "-- query: a\r\nselect 1;\r\nx", {{"a", "select 1;\r\nx\n"}}},
    {"blanks and CR around the name are trimmed", "-- query: \t zokwt.users.create \t\r\nbody\n",
     {{"zokwt.users.create", "body\n"}}},
    {"no blank after the colon", "-- query:name\nbody\n", {{"name", "body\n"}}},
    {"a marker with blanks in front is text of the query before it", "-- query: a\none\n  -- query: b\ntwo\n",
     {{"a", "one\n  -- query: b\ntwo\n"}}},
    {"a capitalised marker is text", "-- query: a\none\n-- Query: b\n", {{"a", "one\n-- Query: b\n"}}},
    {"the first query of a name wins", "-- query: a\nfirst\n-- query: a\nsecond\n", {{"a", "first\n"}}},
    {"empty lines inside a query stay", "-- query: a\n\nx\n\n-- query: b\n", {{"a", "\nx\n\n"}, {"b", ""}}},
    {"lines before the first marker are dropped", "-- a comment\nstray\n-- query: a\nx\n", {{"a", "x\n"}}},
    {"no marker, no query", "select 1;\n", {}},
    {"an empty file", "", {}},
    {"a marker as the last line without LF", "-- query: a\nx\n-- query: b", {{"a", "x\n"}, {"b", ""}}},
  };
  for (const auto& c : cases)
  {
    const auto map = parse(c.text);
    // Copied into the type of the expected value, so the two compare as a whole: an extra query
    // fails the case just as a missing one does.
    const std::map<std::string, std::string> sorted(map.begin(), map.end());
    EXPECT_EQ(sorted, c.expected) << c.what;
  }
}

TEST(named_queries, a_missing_name_is_reported)
{
  try
  {
    database::lookup_query(database::database_type::sqlite3, "zokwt.nothing.create");
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "query not found zokwt.nothing.create");
  }
}

TEST(named_queries, both_shipped_files_name_the_same_queries_and_format_cleanly)
{
  database::reset_queries_for_tests();
  for (const auto* path : {"resources/sql/mysql.sql", "resources/sql/sqlite3.sql"})
  {
    const auto map = parse(test::source_file(path));
    // Guards the loop below, which would pass without checking anything if the map were empty.
    EXPECT_TRUE(map.contains("zokwt.variables.create")) << path;
    for (const auto& [name, text] : map)
    {
      if (name == "zokwt.rankings.update_entries")
      {
        // This text is formatted with one argument, so it is tried with a sample value.
        EXPECT_NO_THROW((void)fmt::format(fmt::runtime(text), 1)) << name;
      }
      else
      {
        // Without arguments the text must come back unchanged: a placeholder would throw, and a
        // doubled brace would shrink to a single one.
        EXPECT_EQ(fmt::format(fmt::runtime(text)), text) << path << " " << name << " holds braces";
      }
      // Each file's names are looked up in the other one, so after both passes the two sets of
      // names are equal.
      const auto other = std::string(path).find("mysql") != std::string::npos ? database::database_type::sqlite3
                                                                                : database::database_type::mysql;
      EXPECT_NO_THROW(database::lookup_query(other, name)) << name << " is missing from the other file";
    }
  }
}

TEST(named_queries, a_schema_file_on_disk_replaces_the_built_in_copy_as_a_whole)
{
  in_directory_with({{"resources/sql/sqlite3.sql", "-- query: zokwt.users.create\r\ncreate table u (v int);\r\n"}},
                    [] {
                      EXPECT_EQ(database::lookup_query(database::database_type::sqlite3, "zokwt.users.create"),
                                "create table u (v int);\r\n");
                      // The shipped file has this name and the one on disk does not, so a merge of
                      // the two would still find it.
                      EXPECT_THROW(database::lookup_query(database::database_type::sqlite3, "zokwt.variables.create"),
                                   std::runtime_error);
                      // The other backend keeps its built-in file.
                      EXPECT_NO_THROW(
                        database::lookup_query(database::database_type::mysql, "zokwt.variables.create"));
                    });
}

namespace
{
  class query_execution : public test::database_test
  {
  };
}

TEST_P(query_execution, named_queries_run_formatted_and_a_bad_text_runs_nothing)
{
  const auto file = is_mysql() ? "resources/sql/mysql.sql" : "resources/sql/sqlite3.sql";
  in_directory_with(
    {{file, "-- query: t.create\ncreate table if not exists tx (v int);\n"
            "-- query: t.insert\ninsert into tx (v) values ({});\n"
            "-- query: t.braces\ninsert into tx (v) values (length('{{}}'));\n"
            "-- query: t.lone\ninsert into tx (v) values ({);\n"
            "-- query: t.named\ncreate table if not exists named_$database_name (v int);\n"}},
    [&] {
      database::access([&](database::database_container& db) {
        db.execute_query("t.create");
        db.execute_query("t.create");
        db.execute_query("t.insert", 7);
        // The placeholder has no argument, so formatting throws before any SQL is run.
        EXPECT_THROW(db.execute_query("t.insert"), fmt::format_error);
        EXPECT_THROW(db.execute_query("t.lone"), fmt::format_error);
        EXPECT_THROW(db.execute_query("t.missing"), std::runtime_error);
        db.execute_query("t.braces");
        auto q = db.query("select v from tx order by v");
        ASSERT_TRUE(q.next());
        // Formatting turns the doubled braces into '{}', whose length is 2. With the 7 inserted
        // above, these are the only rows, so the failed calls wrote nothing.
        EXPECT_EQ(q.get<int>(0), 2);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.get<int>(0), 7);
        EXPECT_FALSE(q.next());
      });
      // "$database_name" becomes the configured name (a plain identifier on MariaDB only).
      if (is_mysql())
      {
        database::access([&](database::database_container& db) {
          db.execute_query("t.named");
          // Fails if the table was created under any name other than the configured one.
          db.query("select v from named_" + config.database_name);
        });
      }
    });
}

TEST_P(query_execution, every_registered_table_creates_from_the_shipped_files_and_again_on_an_existing_database)
{
  database::reset_queries_for_tests();
  database::create_tables();
  // The second call meets tables that already exist and must not throw.
  database::create_tables();
  database::access([](database::database_container& db) {
    auto q = db.query("select count(*) from variables");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.get<int>(0), 0);
  });
}

QBX_DATABASE_TEST_SUITE(query_execution);
