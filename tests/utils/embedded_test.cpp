#include <gtest/gtest.h>

#include "platform/embedded.hpp"
#include "support/source_files.hpp"

TEST(embedded, carries_the_bytes_of_each_resource_file)
{
  for (const char* path : {"resources/sql/sqlite3.sql", "resources/data/data.json",
                           "resources/data/parameter/KwtSbmParameters.json"})
  {
    const auto* e = platform::embedded::find(path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_EQ(std::string(e->begin, e->end), test::source_file(path)) << path;
  }
  EXPECT_EQ(platform::embedded::find("resources/data/none.json"), nullptr);
}
