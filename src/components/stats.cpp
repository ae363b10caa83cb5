#include "components/stats.hpp"

#include <cstdlib>

#include "components/console.hpp"
#include "components/scheduler.hpp"
#include "core/component_loader.hpp"
#include "database/tables/users.hpp"

namespace stats
{
  std::string title()
  {
    const auto total = database::users::get_user_count();
    const auto active = database::users::get_active_user_count(database::users::session_timeout * 1000);
    return fmt::format("qbx-server-emulator - ({} / {} active players)", active, total);
  }

  void update_title()
  {
    console::set_title(title());
  }

  void player_count(const command::params& params)
  {
    const std::uint64_t window =
      params.size() >= 2 ? std::strtoull(params[1].c_str(), nullptr, 10) : database::users::session_timeout;
    const auto total = database::users::get_user_count();
    // A window too large to count in milliseconds counts every account.
    const auto window_ms = window > UINT64_MAX / 1000 ? UINT64_MAX : window * 1000;
    const auto active = database::users::get_active_user_count(window_ms);
    console::print(4, "Active players (within %llus): %lli / %lli\n", static_cast<unsigned long long>(window),
                   static_cast<long long>(active), static_cast<long long>(total));
  }

  void component::post_start()
  {
    // The command comes first, so that a failing first count does not take it away for the whole run.
    command::add("player_count", &player_count);
    try
    {
      update_title();
    }
    catch (const std::exception& e)
    {
      console::print(1, "[stats] %s\n", e.what());
    }
    scheduler::loop(&update_title, scheduler::pipeline::main, std::chrono::milliseconds(60000));
  }
}

REGISTER_COMPONENT(stats::component)
