#pragma once

#include <string>
#include <vector>

namespace database::players
{
  // The console command "give_resource <player id> <resource id> <count>" (its words, the name first): adds the
  // count of a resource of the item catalogue to the player's resource list, topping up the player's stacks first.
  void give_resource_command(const std::vector<std::string>& params);
}
