#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/auth_lists.hpp"

namespace
{
  // Runs the test inside a temporary working directory, where the list files are looked for.
  struct auth_lists : testing::Test
  {
    void SetUp() override
    {
      old_dir = std::filesystem::current_path();
      char pattern[] = "/tmp/qbx_lists_XXXXXX";
      dir = ::mkdtemp(pattern);
      std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
      std::filesystem::current_path(old_dir);
      std::filesystem::remove_all(dir);
    }
    static void write(const char* file, const std::string& text)
    {
      std::ofstream(file, std::ios::binary) << text;
    }
    std::filesystem::path old_dir, dir;
  };
}

// Runs first: the first read happens once per process.
TEST_F(auth_lists, the_first_read_of_a_bad_file_throws)
{
  write("allow_list.json", "{\"a\":1}");
  testing::internal::CaptureStdout();
  EXPECT_THROW(auth::get_allow_list(), std::runtime_error);
  const auto out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error parsing list, must be a valid int64 array"), std::string::npos) << out;
}

TEST_F(auth_lists, reload_reads_int64_arrays_removes_missing_lists_and_keeps_the_old_one_on_a_bad_file)
{
  struct case_t
  {
    const char* text; // nullptr: no file
    bool present;
    auth::id_list ids;
    bool error;
  };
  const case_t cases[] = {
    {"[1, -2, 9223372036854775807]", true, {1, -2, INT64_MAX}, false},
    {nullptr, false, {}, false},
    {"[]", true, {}, false},
    {"[76561197960287930]", true, {76561197960287930}, false},
    // Each bad file keeps the list read just before it.
    {"{\"a\":1}", true, {76561197960287930}, true},
    {"[1.5]", true, {76561197960287930}, true},
    {"[\"1\"]", true, {76561197960287930}, true},
    {"[18446744073709551615]", true, {76561197960287930}, true},
    {"[1,", true, {76561197960287930}, true},
  };
  for (const auto& c : cases)
  {
    std::filesystem::remove("deny_list.json");
    if (c.text)
    {
      write("deny_list.json", c.text);
    }
    testing::internal::CaptureStdout();
    auth::reload_lists();
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Parsing allow_list.json...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Parsing deny_list.json...\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error parsing list, must be a valid int64 array\n") != std::string::npos, c.error)
      << (c.text ? c.text : "(none)") << out;
    const auto deny = auth::get_deny_list();
    ASSERT_EQ(deny != nullptr, c.present) << (c.text ? c.text : "(none)");
    if (deny)
    {
      EXPECT_EQ(*deny, c.ids) << c.text;
    }
    EXPECT_EQ(auth::get_allow_list(), nullptr);
  }
}
