#pragma once

#include "components/command.hpp"
#include "core/component_interface.hpp"

// The message of the day: "set_motd_title" and "set_motd_text" store the server variables "motd_title" and
// "motd_text" as JSON strings.
namespace motd
{
  void store_title(const command::params& params);
  void store_text(const command::params& params);

  class component final : public component_interface
  {
  public:
    void post_start() override;
  };
}
