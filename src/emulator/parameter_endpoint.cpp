/*
 * Cuts ".param" off the requested path, looks the remainder up among the loaded tables and answers
 * with a file path in place of a body.
 */
#include "emulator/parameter_endpoint.hpp"

#include "game/parameters/parameters.hpp"

namespace emulator
{
  void parameter_endpoint::handle_request(const utils::request_params& request, utils::response_params& response,
                                          std::string_view rest)
  {
    if (!allow_methods(request, response, "GET, HEAD"))
    {
      return;
    }
    constexpr std::string_view extension = ".param";
    if (!rest.ends_with(extension))
    {
      response.status = 404;
      return;
    }
    // "items.param" leaves "items"; a bare ".param" leaves an empty name, which goes through the
    // same lookup.
    rest.remove_suffix(extension.size());

    const auto table = game::parameters::find(rest);
    if (!table)
    {
      response.status = 404;
      return;
    }
    if (table->served_path().empty())
    {
      response.status = 500;
      return;
    }

    response.is_file = true;
    response.file_path = table->served_path();
    response.headers += "Content-Type: application/octet-stream\r\n";
  }
}
