#include "emulator/platforms.hpp"

#include "emulator/parameter_endpoint.hpp"
#include "emulator/web_files.hpp"

namespace emulator
{
  // The endpoints are registered here as their features are built: "gate" and "main" with the game envelope
  // and the session lookup, "parameter" and the variable files with the game data, the four JSON endpoints
  // with the web API.
  kwtstm_platform::kwtstm_platform() = default;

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
  }
}
