/*
 * Two console commands join their parameters into one text and, if it is valid UTF-8, write it to
 * a server variable; the handlers differ only in the names they pass to store.
 */
#include "components/motd.hpp"

#include "components/console.hpp"
#include "core/component_loader.hpp"
#include "database/tables/variables.hpp"
#include "utils/string.hpp"

namespace motd
{
  namespace
  {
    // The value is stored as a JSON string, which holds UTF-8 only.
    void store(const char* command, const char* variable, const command::params& params)
    {
      const auto text = params.join();
      // Checked ahead of the write, so a rejected text leaves the variable's earlier value in
      // place.
      if (!utils::string::is_utf8(text))
      {
        console::print(1, "%s: the text is not UTF-8; nothing was stored\n", command);
        return;
      }
      database::variables::set_variable(variable, text);
    }
  }

  void store_title(const command::params& params)
  {
    store("set_motd_title", "motd_title", params);
  }

  void store_text(const command::params& params)
  {
    store("set_motd_text", "motd_text", params);
  }

  void component::post_start()
  {
    command::add("set_motd_title", &store_title);
    command::add("set_motd_text", &store_text);
  }
}

REGISTER_COMPONENT(motd::component)
