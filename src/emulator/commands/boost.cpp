#include "emulator/commands/boost.hpp"

#include "database/tables/boosts.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "utils/clock.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace boosts = database::boosts;

    struct add_confirm_request
    {
      std::uint8_t type = 0;
      std::uint32_t hour = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("type", &add_confirm_request::type), field("hour", &add_confirm_request::hour)};
      }
    };

    struct check_active_request
    {
      std::uint8_t flag = 0;
      std::uint32_t rate = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("flag", &check_active_request::flag), field("rate", &check_active_request::rate)};
      }
    };

    // A multiplier byte: the magnitude in hundreds, kept in one byte.
    std::uint32_t rate_byte(const std::uint32_t magnitude)
    {
      return (magnitude / 100) & 0xff;
    }
  }

  nlohmann::json cmd_boost_add_confirm::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    add_confirm_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto boost = boosts::get_active_boost(user->user_id, r.type);
    if (!boost)
    {
      return {{"enable", 1}};
    }
    const auto remaining = boosts::remaining_seconds(boost->expire_date, utils::clock::now());
    return {{"enable", remaining + std::int64_t{r.hour} * 3600 < boosts::max_boost_seconds}};
  }

  nlohmann::json cmd_boost_check_active::execute(nlohmann::json& data,
                                                 const std::optional<database::users::user>& user)
  {
    check_active_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    // Types without an active boost count as multiplier 1.
    std::uint32_t bits = 0;
    std::uint32_t bytes[4] = {1, 1, 1, 1};
    for (const auto& boost : boosts::get_active_boosts(user->user_id))
    {
      if (!boost.active)
      {
        continue;
      }
      bits |= 1u << boost.boost_type;
      switch (boost.boost_type)
      {
      case boosts::boost_kind_0:
        bytes[0] = rate_byte(boost.mag1);
        bytes[1] = rate_byte(boost.mag2);
        break;
      case boosts::boost_kind_1:
        bytes[2] = rate_byte(boost.mag1);
        break;
      case boosts::boost_kind_2:
        bytes[3] = rate_byte(boost.mag1);
        break;
      default:
        break;
      }
    }
    const auto rate = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    if (bits != r.flag || rate != r.rate)
    {
      return reply::error(error_code::ERR_INACTIVE);
    }
    return reply::ok();
  }
}
