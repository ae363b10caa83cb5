#include <gtest/gtest.h>

#include <filesystem>

#include "emulator/running_server.hpp"
#include "emulator/web_files.hpp"
#include "support/http_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/io.hpp"

namespace
{
  class web_files_test : public testing::Test
  {
  protected:
    void SetUp() override
    {
      ASSERT_TRUE(utils::io::write_file("resources/web/info.txt", "hello"));
      ASSERT_TRUE(utils::io::write_file("resources/web/news/today.html", "<p>news</p>"));
      ASSERT_TRUE(utils::io::write_file("resources/secret.json", "secret"));
      std::filesystem::create_directories("resources/web/empty_dir");
      std::filesystem::create_symlink(dir.path() / "resources/secret.json", "resources/web/link.json");
      std::filesystem::create_symlink(dir.path() / "resources/web/info.txt", "resources/web/inner_link.txt");
    }

    scoped_work_dir dir;
  };
}

TEST_F(web_files_test, resolves_only_regular_files_below_the_directory)
{
  const emulator::web_files files;
  const auto root = std::filesystem::canonical("resources/web");
  EXPECT_EQ(files.resolve("info.txt"), (root / "info.txt").string());
  EXPECT_EQ(files.resolve("news/today.html"), (root / "news/today.html").string());
  EXPECT_EQ(files.resolve("inner_link.txt"), (root / "info.txt").string());
  for (const char* path : {"", "../secret.json", "news/../../secret.json", "news/../info.txt", "./info.txt",
                           "news//today.html", "/etc/passwd", "info.txt/", "empty_dir", "missing.txt",
                           "link.json", "..", "news/.."})
  {
    EXPECT_EQ(files.resolve(path), std::nullopt) << path;
  }
  EXPECT_EQ(emulator::web_files("no/such/dir").resolve("info.txt"), std::nullopt);
}

TEST_F(web_files_test, serves_the_files_below_kwtstmweb_and_refuses_escapes_with_404)
{
  test::running_server r;
  ASSERT_TRUE(r.started);

  auto got = test_http::get(r.url("/kwtstmweb/info.txt"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello");
  EXPECT_NE(got.headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << got.headers;

  got = test_http::get(r.url("/kwtstmweb/news/today.html"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "<p>news</p>");

  // Encoded dots and slashes arrive decoded; curl leaves them alone on the way.
  for (const char* path : {"/kwtstmweb/%2e%2e/secret.json", "/kwtstmweb/news/%2E%2E%2F%2e%2e%2Fsecret.json",
                           "/kwtstmweb/..%2fsecret.json", "/kwtstmweb/link.json", "/kwtstmweb/missing.txt",
                           "/kwtstmweb/news", "/kwtstmweb/%2Fetc%2Fpasswd"})
  {
    got = test_http::get(r.url(path));
    EXPECT_EQ(got.status, 404) << path;
    EXPECT_EQ(got.body, "") << path;
  }

  test_http::request post;
  post.url = r.url("/kwtstmweb/info.txt");
  post.method = "POST";
  post.body = "x";
  EXPECT_EQ(test_http::send(post).status, 405);
}
