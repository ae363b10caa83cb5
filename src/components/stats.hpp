#pragma once

#include <string>

#include "components/command.hpp"
#include "core/component_interface.hpp"

// The console title shows the active and total account counts, refreshed every minute; "player_count [seconds]"
// prints them for any window.
namespace stats
{
  // "qbx-server-emulator - (<active> / <total> active players)", active within the session time-out.
  std::string title();
  // Sets the console title to title().
  void update_title();
  void player_count(const command::params& params);

  class component final : public component_interface
  {
  public:
    void post_start() override;
  };
}
