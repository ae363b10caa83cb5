#pragma once

#include "components/command.hpp"

namespace database::players
{
  // The console command "give_resource <player id> <resource id> <count>": adds the count of a resource of the
  // item catalogue to the player's resource list, topping up the player's stacks first.
  void give_resource_command(const command::params& params);
}
