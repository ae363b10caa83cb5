#include "emulator/commands/gate.hpp"

#include <chrono>

#include "emulator/emulator.hpp"
#include "utils/clock.hpp"

namespace emulator::kwt
{
  std::string join_url(std::string_view base_url, std::string_view path)
  {
    while (!base_url.empty() && base_url.back() == '/')
    {
      base_url.remove_suffix(1);
    }
    std::string url(base_url);
    url.append(path);
    return url;
  }

  cmd_get_server_list::cmd_get_server_list(std::string base_url)
    : reply_({{"server_list", nlohmann::json::array({{{"name", "qbx-server-emulator"},
                                                      {"url", join_url(base_url, "/kwtstm/main")}}})}})
  {
  }

  nlohmann::json cmd_get_server_list::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return reply_;
  }

  cmd_get_url_list::cmd_get_url_list(std::string base_url) : base_url_(std::move(base_url)) {}

  nlohmann::json cmd_get_url_list::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    auto entry = [this](const char* type, const char* path) {
      return nlohmann::json{{"type", type}, {"url", join_url(base_url_, path)}};
    };
    return {{"version", emulator::server_version},
            {"url_list", nlohmann::json::array({entry("gate", "/kwtstm/gate"), entry("main", "/kwtstm/main"),
                                                entry("web", "/kwtstmweb/"),
                                                entry("parameter", "/kwtstmweb/parameter/")})}};
  }

  nlohmann::json cmd_get_server_time::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"server_time",
             std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now().time_since_epoch()).count()}};
  }

  nlohmann::json cmd_get_maintenance_schedule::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"maintenance_list", nlohmann::json::array()}};
  }
}
