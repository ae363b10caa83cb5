#include "emulator/commands/shop.hpp"

#include "database/tables/users.hpp"

namespace emulator::kwt
{
  nlohmann::json cmd_zqcoin_get_balance::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    return {{"balance", std::uint64_t{user->zq_coin}}};
  }
}
