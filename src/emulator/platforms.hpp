#pragma once

#include "emulator/handlers.hpp"

namespace emulator
{
  // "kwtstm": the game endpoints "gate" and "main" (game envelope).
  class kwtstm_platform final : public platform_handler
  {
  public:
    kwtstm_platform();
  };

  // "kwtstmweb": the client's variable files and the parameter files below "parameter".
  class kwtstmweb_platform final : public platform_handler
  {
  public:
    kwtstmweb_platform();
    ~kwtstmweb_platform() override;

    // The variable files: every path that names no other endpoint.
    endpoint_handler* fallback() const override
    {
      return variable_files_.get();
    }

  private:
    std::unique_ptr<endpoint_handler> variable_files_;
  };

  // "api": the plain-JSON endpoints, registered only with enable_web_api.
  class api_platform final : public platform_handler
  {
  public:
    explicit api_platform(bool enable_web_api);
  };
}
