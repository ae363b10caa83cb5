#pragma once

#include "emulator/handlers.hpp"

namespace emulator
{
  // "kwtstmweb/parameter/<name>.param": the encrypted copy of a loaded game-parameter table. The rest of the path
  // must be exactly a table's name and ".param"; nothing else is looked up, so no other file can be reached.
  // 404 for any other path, 500 when the table has no copy (no parameter_key set).
  class parameter_endpoint final : public endpoint_handler
  {
  public:
    void handle_request(const utils::request_params& request, utils::response_params& response,
                        std::string_view rest) override;
    bool uses_database() const override
    {
      return false;
    }
  };
}
