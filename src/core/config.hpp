#pragma once

#include <string_view>

#include "utils/config.hpp"

// Reading the operator settings from config.json (or the file named by the flag "config").
namespace config
{
  // Reads the configuration file; a missing or unreadable file gives the defaults.
  // Throws std::runtime_error "failed to parse config", "invalid auth mode", or the message of a value out of
  // its range ("[config] http_threads must not be larger than 64").
  settings load();
  // The reading rules of load applied to a text.
  settings parse(std::string_view text);
}
