/*
 * Checks how resources are found by id or path, how a file on disk takes precedence over the
 * embedded copy, and how the nt and io helpers read and write files. The expected contents come
 * straight from the embedded table, so the tests follow changes to the resource files themselves.
 * Tests that touch the disk work with relative paths inside a scoped work directory. Those that
 * change TMPDIR put it back at their end, since the environment is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/embedded.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/io.hpp"
#include "utils/nt.hpp"
#include "utils/resources.hpp"

namespace
{
  // Gives an empty string for a path with no embedded entry. The table test checks that each row's
  // path has one.
  std::string built_in(const std::string_view path)
  {
    const auto* e = platform::embedded::find(path);
    return e ? std::string(e->begin, e->end) : std::string();
  }

  // Turns the outcome into text, so that a call which does not throw shows up as "no exception" in
  // a failed comparison. Only exceptions derived from std::exception are caught.
  std::string message_of(const std::function<void()>& f)
  {
    try
    {
      f();
    }
    catch (const std::exception& e)
    {
      return e.what();
    }
    return "no exception";
  }

  // ASSERT_TRUE needs a function that returns void. On failure it leaves only this helper: the
  // calling test is marked as failed but goes on.
  void put(const std::string& path, const std::string& text)
  {
    ASSERT_TRUE(utils::io::write_file(path, text));
  }
}

TEST(resources, table_has_every_row_with_a_built_in_copy)
{
  const auto table = utils::resources::get_resources();
  ASSERT_EQ(table.size(), 49u);

  std::set<int> ids;
  std::set<std::string_view> paths;
  for (const auto& row : table)
  {
    ids.insert(row.id);
    paths.insert(row.path);
    EXPECT_NE(platform::embedded::find(row.path), nullptr) << row.path;
    // Compares addresses, so both lookups must return the row inside the table itself and not an
    // equal copy.
    EXPECT_EQ(utils::resources::find_resource(row.id), &row);
    EXPECT_EQ(utils::resources::find_resource(row.path), &row);
  }
  // Sets drop duplicates, so a size equal to the table's proves that no id and no path occurs
  // twice.
  EXPECT_EQ(ids.size(), 49u);
  EXPECT_EQ(paths.size(), 49u);
  // The set is sorted: its first and last elements are the lowest and highest id. The ids between
  // them have gaps, such as 202.
  EXPECT_EQ(*ids.begin(), 200);
  EXPECT_EQ(*ids.rbegin(), 429);
  EXPECT_FALSE(ids.contains(202));
  EXPECT_EQ(utils::resources::find_resource(301)->path, "resources/sql/sqlite3.sql");
  EXPECT_EQ(utils::resources::find_resource("resources/data/parameter/KwtSbmParameters.json")->id, 423);
  EXPECT_EQ(utils::resources::find_resource("resources/data/parameter/KwtSbmParameters"), nullptr);
}

TEST(resources, file_on_disk_replaces_the_built_in_copy)
{
  scoped_work_dir dir;

  // No file: the built-in copy.
  EXPECT_EQ(utils::resources::load_resource(300), built_in("resources/sql/mysql.sql"));
  EXPECT_EQ(utils::resources::load_json_resource(200), nlohmann::json::parse(built_in("resources/data/data.json")));

  put("resources/data/data.json", R"({"on_disk":true})");
  // The same id gave the built-in copy a moment ago, so the disk has to be looked at on each load
  // and not just on the first.
  EXPECT_EQ(utils::resources::load_resource(200), R"({"on_disk":true})");
  EXPECT_EQ(utils::resources::load_json_resource(200)["on_disk"], true);

  // An empty file is used as it is: no fall-back. One that is empty or only white space holds no list elements
  // (null) where the file holds a list, and stops the load with its path where it holds anything else.
  for (const std::string text : {"", " \r\n\t"})
  {
    // The size tells the two cases apart in a failure message: 0 for the empty text, 4 for the
    // white space.
    SCOPED_TRACE(text.size());
    put("resources/data/gdpr_check.json", text);
    EXPECT_EQ(utils::resources::load_resource(201), text);
    EXPECT_EQ(message_of([] { utils::resources::load_json_resource(201); }),
              "failed to load resource 201: resources/data/gdpr_check.json is empty");
    put("resources/data/shop_item_list.json", text);
    EXPECT_TRUE(utils::resources::load_json_resource(210).is_null());
  }

  // A bad file does not fall back to the built-in copy either.
  put("resources/data/parameter/KwtSbmParameters.json", "{");
  // Malformed JSON is reported with the id alone, while the message for an empty file also names
  // its path.
  EXPECT_EQ(message_of([] { utils::resources::load_json_resource(423); }), "failed to load resource 423");

  // A directory in place of the file counts as no file.
  std::filesystem::create_directories("resources/data/mission_list.json");
  EXPECT_EQ(utils::resources::load_resource(211), built_in("resources/data/mission_list.json"));
}

TEST(resources, ids_outside_the_table)
{
  // 202 is a gap inside the table; 199 and 430 lie just outside its ends, 200 and 429.
  for (const int id : {202, 199, 430, 100, 0, -1})
  {
    EXPECT_EQ(message_of([id] { utils::resources::load_resource(id); }), fmt::format("invalid resource id {}", id));
    EXPECT_EQ(message_of([id] { utils::resources::load_json_resource(id); }),
              fmt::format("invalid resource id {}", id));
  }
}

TEST(nt, built_in_copies_by_id)
{
  EXPECT_EQ(utils::nt::load_resource(301), built_in("resources/sql/sqlite3.sql"));
  // 301 + 0x10000 is 65837, whose low 16 bits are 301 again.
  EXPECT_EQ(utils::nt::load_resource(301 + 0x10000), built_in("resources/sql/sqlite3.sql")) << "low 16 bits";
  for (const int id : {999, 202, 100, 101, 102})
  {
    // An unknown id gives an empty string here, where utils::resources throws. load_resource_file,
    // below, throws too.
    EXPECT_EQ(utils::nt::load_resource(id), "") << id;
  }

  const auto file = utils::nt::load_resource_file(300, "schema.sql");
  EXPECT_EQ(file.data, built_in("resources/sql/mysql.sql"));
  EXPECT_EQ(file.name, "schema.sql");
  EXPECT_EQ(file.path, "");
  EXPECT_EQ(message_of([] { utils::nt::load_resource_file(999, "x"); }), "Unable to load resource: 999");
}

TEST(nt, temp_folder_comes_from_tmpdir_and_ends_with_a_separator)
{
  // The value is copied into a string because setenv may invalidate the pointer from getenv. After
  // that, saved only tells whether the variable was set at all.
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";

  ::setenv("TMPDIR", "/some/dir", 1);
  EXPECT_EQ(utils::nt::get_temp_folder(), "/some/dir/");
  ::setenv("TMPDIR", "/some/dir/", 1);
  EXPECT_EQ(utils::nt::get_temp_folder(), "/some/dir/");
  ::setenv("TMPDIR", "", 1);
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(utils::nt::get_temp_folder(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(utils::nt::get_temp_folder(), "/tmp/");

  // TMPDIR is unset at this point, so only a variable that existed before needs restoring.
  if (saved)
  {
    ::setenv("TMPDIR", previous.c_str(), 1);
  }
}

TEST(nt, write_to_temp_folder_rewrites_only_a_different_file)
{
  scoped_work_dir dir;
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);

  const auto path = utils::nt::write_to_temp_folder("lib.so", "abc");
  EXPECT_EQ(path, dir.path().string() + "/lib.so");
  std::string text;
  ASSERT_TRUE(utils::io::read_file(path, &text));
  EXPECT_EQ(text, "abc");

  // Same bytes: left untouched.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Set back by an hour, so that a rewrite would show as a clearly newer time even where file
  // times are coarse.
  std::filesystem::last_write_time(path, old_time);
  EXPECT_EQ(utils::nt::write_to_temp_folder("lib.so", "abc"), path);
  EXPECT_EQ(std::filesystem::last_write_time(path), old_time);

  // Other bytes (a prefix of the old ones included): rewritten whole.
  utils::nt::write_to_temp_folder("lib.so", "ab");
  // A comparison of only the first two bytes would find "ab" equal to the old "abc" and leave the
  // file alone.
  ASSERT_TRUE(utils::io::read_file(path, &text));
  EXPECT_EQ(text, "ab");

  // Neither readable nor writable.
  std::filesystem::create_directory(dir.path() / "sub");
  // A directory of that name can be neither read as a file nor opened for writing, so the write
  // fails and the error carries the full path.
  EXPECT_EQ(message_of([] { utils::nt::write_to_temp_folder("sub", "x"); }),
            "Failed to write file: " + dir.path().string() + "/sub");

  // TMPDIR still points to the work directory here, so it has to be removed if it was not set
  // before.
  if (saved)
  {
    ::setenv("TMPDIR", previous.c_str(), 1);
  }
  else
  {
    ::unsetenv("TMPDIR");
  }
}

TEST(io, read_and_write_whole_files)
{
  scoped_work_dir dir;
  std::string out = "stale";

  EXPECT_FALSE(utils::io::read_file("missing", nullptr));
  EXPECT_FALSE(utils::io::read_file("missing", &out));
  EXPECT_EQ(out, "") << "cleared even when the file is missing";
  EXPECT_FALSE(utils::io::file_exists("missing"));

  // The length is given because the NUL would otherwise end the string after "a". The NUL, the CR
  // LF pair and the 0xFF must all come back unchanged, with no text conversion.
  const std::string binary("a\0b\r\n\xFF", 6);
  ASSERT_TRUE(utils::io::write_file("plain.bin", binary));
  EXPECT_TRUE(utils::io::file_exists("plain.bin"));
  ASSERT_TRUE(utils::io::read_file("plain.bin", &out));
  EXPECT_EQ(out, binary);

  // Writing truncates, never appends.
  ASSERT_TRUE(utils::io::write_file("plain.bin", "x"));
  ASSERT_TRUE(utils::io::read_file("plain.bin", &out));
  EXPECT_EQ(out, "x");

  // This file and plain.bin are the two entries the directory count below expects. Another file
  // written before it would change that number.
  ASSERT_TRUE(utils::io::write_file("empty", ""));
  out = "stale";
  EXPECT_TRUE(utils::io::read_file("empty", &out));
  EXPECT_EQ(out, "");

  // A path without a separator creates no directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2);

  std::filesystem::create_directory("adir");
  EXPECT_FALSE(utils::io::file_exists("adir"));
  EXPECT_FALSE(utils::io::read_file("adir", &out));
  EXPECT_FALSE(utils::io::write_file("adir", "x")) << "a directory cannot be opened for writing";
}

TEST(io, write_file_creates_the_missing_directories)
{
  scoped_work_dir dir;

  const auto path = fmt::format("downloads/parameters/{}.json", "KwtSbmParameters");
  ASSERT_TRUE(utils::io::write_file(path, "{}"));
  EXPECT_TRUE(std::filesystem::is_directory("downloads"));
  EXPECT_TRUE(std::filesystem::is_directory("downloads/parameters"));
  std::string out;
  ASSERT_TRUE(utils::io::read_file(path, &out));
  EXPECT_EQ(out, "{}");

  // Existing directories are fine; an absolute path works too.
  ASSERT_TRUE(utils::io::write_file("downloads/parameters/b.json", "b"));
  ASSERT_TRUE(utils::io::write_file((dir.path() / "abs/c.txt").string(), "c"));
  // Looks through the relative path for what was written through the absolute one. The missing abs
  // directory was created on the way.
  EXPECT_TRUE(utils::io::file_exists("abs/c.txt"));

  // A file where a directory must go: the filesystem error of create_directories.
  ASSERT_TRUE(utils::io::write_file("blocker", "x"));
  // This failure is thrown, whereas a target that is itself a directory makes write_file return
  // false.
  EXPECT_THROW(utils::io::write_file("blocker/inner/file", "x"), std::filesystem::filesystem_error);
}
