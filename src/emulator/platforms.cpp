#include "emulator/platforms.hpp"

#include "emulator/kwt.hpp"
#include "emulator/parameter_endpoint.hpp"
#include "emulator/web_api.hpp"
#include "emulator/web_files.hpp"
#include "utils/config.hpp"
#include "utils/log.hpp"

namespace emulator
{
  // The endpoints are registered here as their features are built: "gate" and "main" with the game envelope
  // and the session lookup, "parameter" and the variable files with the game data, the four JSON endpoints
  // with the web API.
  kwtstm_platform::kwtstm_platform()
  {
    // One key schedule of the common key serves both endpoints.
    auto common = envelope::make_key(config::get().envelope_key);
    if (!common)
    {
      console::print(3, "[config] envelope_key is not set: game requests are answered with status 500\n");
    }
    this->add("gate", std::make_unique<kwt::gate_handler>(common));
    this->add("main", std::make_unique<kwt::main_handler>(common));
  }

  kwtstmweb_platform::kwtstmweb_platform() : variable_files_(std::make_unique<web_files>())
  {
    this->add("parameter", std::make_unique<parameter_endpoint>());
  }

  kwtstmweb_platform::~kwtstmweb_platform() = default;

  api_platform::api_platform(bool enable_web_api)
  {
    if (!enable_web_api)
    {
      return;
    }
    this->add("status", std::make_unique<status>());
    this->add("delete_account", std::make_unique<delete_account>());
    this->add("steam_openid", std::make_unique<steam_openid>());
    this->add("steam_openid_url", std::make_unique<steam_openid_url>());
  }
}
