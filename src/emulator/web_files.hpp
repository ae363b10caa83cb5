#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "emulator/handlers.hpp"

namespace emulator
{
  // The client's variable files below "/kwtstmweb/": plain files from a directory of the working directory
  // (resources/web), found by the path after the platform. A path with an empty, "." or ".." segment, one that
  // leads out of the directory (also through a link) or one that names no regular file answers 404.
  class web_files final : public endpoint_handler
  {
  public:
    explicit web_files(std::string root = "resources/web");

    // `path` is everything after "/kwtstmweb/".
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view path) override;
    bool uses_database() const override
    {
      return false;
    }

    // The file to serve for the path, or nothing.
    std::optional<std::string> resolve(std::string_view path) const;

  private:
    std::string root_;
  };
}
