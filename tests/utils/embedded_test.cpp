#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/embedded.hpp"

TEST(embedded, carries_the_bytes_of_each_resource_file)
{
  for (const char* path : {"resources/sql/sqlite3.sql", "resources/data/data.json",
                           "resources/data/parameter/KwtSbmParameters.json"})
  {
    const auto* e = platform::embedded::find(path);
    ASSERT_NE(e, nullptr) << path;
    std::ifstream in(std::string(QBX_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(std::string(e->begin, e->end), ss.str()) << path;
  }
  EXPECT_EQ(platform::embedded::find("resources/data/none.json"), nullptr);
}
