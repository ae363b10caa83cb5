#pragma once

#include "emulator/handlers.hpp"

// The premium-currency shop.
namespace emulator::kwt
{
  // -> {"balance": the account's zq_coin as loaded with the request}.
  class cmd_zqcoin_get_balance final : public command_handler
  {
  public:
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;
    std::uint32_t get_flags() const override
    {
      return command_flags::user;
    }
  };
}
