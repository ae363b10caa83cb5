#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config.hpp"
#include "emulator/server.hpp"
#include "game/parameters/parameters.hpp"
#include "support/http_client.hpp"
#include "support/scoped_work_dir.hpp"
#include "utils/io.hpp"

namespace
{
  void load_parameters(const std::string& key)
  {
    config::settings settings;
    settings.parameter_key = key;
    config::set_for_tests(settings);
    game::parameters::load_all();
  }

  utils::response_params request(const emulator::server& srv, const std::string& uri)
  {
    utils::request_params req;
    req.uri = uri;
    req.method = "GET";
    utils::response_params res;
    srv.handle_request(req, res);
    return res;
  }
}

TEST(parameter_endpoint, serves_the_encrypted_copy_of_a_loaded_table)
{
  scoped_work_dir dir;
  load_parameters("MDEyMzQ1Njc4OWFiY2RlZg==");

  emulator::server::options o;
  o.http_port = 0;
  o.https_port = 0;
  emulator::server srv(1, o);
  ASSERT_TRUE(srv.start());
  srv.http().serve();

  const auto url = [&](const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(srv.http().bound_http_port()) + path;
  };
  std::string expected;
  ASSERT_TRUE(utils::io::read_file("tmp/parameter/KwtSbmParameters.param", &expected));

  const auto got = test_http::get(url("/kwtstmweb/parameter/KwtSbmParameters.param"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, expected);
  EXPECT_NE(got.headers.find("Content-Type: application/octet-stream"), std::string::npos) << got.headers;

  const auto missing = test_http::get(url("/kwtstmweb/parameter/KwtNothing.param"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  srv.http().stop();
}

TEST(parameter_endpoint, answers_only_the_exact_name_of_a_table)
{
  scoped_work_dir dir;
  load_parameters("MDEyMzQ1Njc4OWFiY2RlZg==");
  emulator::server srv(1, {});

  const auto ok = request(srv, "/kwtstmweb/parameter/KwtUiCoopMissionInfo.param");
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.is_file);
  EXPECT_EQ(ok.file_path, "tmp/parameter/KwtUiCoopMissionInfo.param");

  // Paths with "..", other folders, other names and other extensions reach no file.
  for (const char* uri : {"/kwtstmweb/parameter/../parameter/KwtSbmParameters.param",
                          "/kwtstmweb/parameter/../../tmp/parameter/KwtSbmParameters.param",
                          "/kwtstmweb/parameter/../../../etc/passwd", "/kwtstmweb/parameter/..",
                          "/kwtstmweb/parameter/tmp/parameter/KwtSbmParameters.param",
                          "/kwtstmweb/parameter/KwtSbmParameters.json", "/kwtstmweb/parameter/KwtSbmParameters",
                          "/kwtstmweb/parameter/kwtsbmparameters.param", "/kwtstmweb/parameter/.param",
                          "/kwtstmweb/parameter/", "/kwtstmweb/parameter"})
  {
    const auto res = request(srv, uri);
    EXPECT_EQ(res.status, 404) << uri;
    EXPECT_FALSE(res.is_file) << uri;
  }
}

TEST(parameter_endpoint, without_a_parameter_key_a_known_table_answers_500)
{
  scoped_work_dir dir;
  load_parameters("");
  emulator::server srv(1, {});

  const auto res = request(srv, "/kwtstmweb/parameter/KwtSbmParameters.param");
  EXPECT_EQ(res.status, 500);
  EXPECT_FALSE(res.is_file);
  EXPECT_EQ(request(srv, "/kwtstmweb/parameter/KwtNothing.param").status, 404);
}
