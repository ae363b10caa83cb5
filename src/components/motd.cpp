#include "components/motd.hpp"

#include "core/component_loader.hpp"
#include "database/tables/variables.hpp"

namespace motd
{
  void store_title(const command::params& params)
  {
    database::variables::set_variable("motd_title", params.join());
  }

  void store_text(const command::params& params)
  {
    database::variables::set_variable("motd_text", params.join());
  }

  void component::post_start()
  {
    command::add("set_motd_title", &store_title);
    command::add("set_motd_text", &store_text);
  }
}

REGISTER_COMPONENT(motd::component)
