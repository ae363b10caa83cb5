/*
 * Converts items to and from JSON and prices shortened waits; reading goes through the field table
 * while writing lists the same eight keys by hand, so a new field needs both.
 */
#include "game/item.hpp"

#include <cmath>

namespace game::reader
{
  // reserved has no key, so JSON cannot change those bytes, which operator== also compares.
  QBX_TABLE(item_t, QBX_FIELD(item_t, "category", category), QBX_FIELD(item_t, "code", code),
            QBX_FIELD(item_t, "param1", param1), QBX_FIELD(item_t, "param2", param2),
            QBX_FIELD(item_t, "param3", param3), QBX_FIELD(item_t, "param4", param4),
            QBX_FIELD(item_t, "param5", param5), QBX_FIELD(item_t, "num", num))
}

namespace game
{
  void item_to_json(const item_t& item, nlohmann::json& out)
  {
    if (out.is_null())
    {
      out = nlohmann::json::object();
    }
    out["category"] = static_cast<std::uint64_t>(item.category);
    out["code"] = static_cast<std::uint64_t>(item.code);
    out["param1"] = static_cast<std::uint64_t>(item.param1);
    out["param2"] = static_cast<std::uint64_t>(item.param2);
    out["param3"] = static_cast<std::uint64_t>(item.param3);
    out["param4"] = static_cast<std::uint64_t>(item.param4);
    out["param5"] = static_cast<std::uint64_t>(item.param5);
    out["num"] = static_cast<std::uint64_t>(item.num);
  }

  read_error read_item_json(item_t& item, const nlohmann::json& value)
  {
    return reader::read_value(item, value);
  }

  std::uint32_t calc_reduction_price(const std::uint32_t seconds)
  {
    // 0 seconds cost 5; 3600 seconds give 4.788 + 5 = 9.788, rounded to 10. The float constants
    // matter, as double arithmetic could round differently near a half.
    const float price = static_cast<float>(seconds) * 0.00133f + 5.0f;
    return static_cast<std::uint32_t>(std::lround(price));
  }
}
