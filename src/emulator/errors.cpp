/*
 * Turns error codes into the names that replies carry. The table of names is built on the first
 * lookup and only read after that, so lookups hand out views into it rather than copies. Both
 * error_name overloads end in the same bounds-checked lookup, and make_error_result wraps the name
 * in a JSON object.
 */
#include "emulator/errors.hpp"

#include <array>
#include <string>

namespace emulator
{
  namespace
  {
    // Slots without a known name hold placeholders that no command answers.
    std::array<std::string, error_count> build_names()
    {
      std::array<std::string, error_count> names;
      // Each slot is filled first, so a code without a row below still has a distinct text: index
      // 12 keeps "ERR_RESERVED_12", while 17 is overwritten.
      for (std::size_t i = 0; i < names.size(); ++i)
      {
        names[i] = "ERR_RESERVED_" + std::to_string(i);
      }
      // The order of the rows is free, since each is stored by its code. A code added to the enum
      // needs a row here, and a value below error_count because the store is unchecked.
      const std::pair<error_code, const char*> known[] = {
        {error_code::NOERR, "NOERR"},
        {error_code::ERR_DEFENSE_MISSION_ALREADY_STARTED, "ERR_DEFENSE_MISSION_ALREADY_STARTED"},
        {error_code::ERR_DEFENSE_MISSION_NOT_IN_MISSION, "ERR_DEFENSE_MISSION_NOT_IN_MISSION"},
        {error_code::ERR_PURCHASE_LIMIT, "ERR_PURCHASE_LIMIT"},
        {error_code::ERR_NOT_DEPLOY, "ERR_NOT_DEPLOY"},
        {error_code::ERR_ALREADY_DEPLOY, "ERR_ALREADY_DEPLOY"},
        {error_code::ERR_INACTIVE, "ERR_INACTIVE"},
        {error_code::ERR_SHORTAGE, "ERR_SHORTAGE"},
        {error_code::ERR_NOT_COMPLETE, "ERR_NOT_COMPLETE"},
        {error_code::ERR_NOT_FOUND, "ERR_NOT_FOUND"},
        {error_code::ERR_INVALID_TICKET, "ERR_INVALID_TICKET"},
        {error_code::ERR_INVALID_ACCOUNT, "ERR_INVALID_ACCOUNT"},
        {error_code::ERR_BUILDING_MATERIAL_SHORTAGE, "ERR_BUILDING_MATERIAL_SHORTAGE"},
        {error_code::ERR_PERMISSION_DENIED, "ERR_PERMISSION_DENIED"},
        {error_code::ERR_ALREADY_LOCKED, "ERR_ALREADY_LOCKED"},
        {error_code::ERR_NOT_IN_ROOM, "ERR_NOT_IN_ROOM"},
        {error_code::ERR_ROOM_NOT_FOUND, "ERR_ROOM_NOT_FOUND"},
        {error_code::ERR_PASSWORD_DO_NOT_MATCH, "ERR_PASSWORD_DO_NOT_MATCH"},
        {error_code::ERR_ROOMTOOMANY, "ERR_ROOMTOOMANY"},
        {error_code::ERR_RESOURCE_SHORTAGE, "ERR_RESOURCE_SHORTAGE"},
        {error_code::ERR_ALREADY_COMPLETED, "ERR_ALREADY_COMPLETED"},
        {error_code::ERR_QPCOIN_SHORTAGE, "ERR_QPCOIN_SHORTAGE"},
        {error_code::ERR_OVER_CAPACITY, "ERR_OVER_CAPACITY"},
        {error_code::ERR_PLAYER_NOTFOUND, "ERR_PLAYER_NOTFOUND"},
        {error_code::ERR_INVALID_SESSION, "ERR_INVALID_SESSION"},
        {error_code::ERR_ALREADY_EXISTS, "ERR_ALREADY_EXISTS"},
        {error_code::ERR_INVALIDARG, "ERR_INVALIDARG"},
        {error_code::ERR_DATABASE, "ERR_DATABASE"},
        {error_code::ERR_RESULT_OUTOFRANGE, "ERR_RESULT_OUTOFRANGE"},
        {error_code::ERR_UNKNOWN, "ERR_UNKNOWN"},
        {error_code::ERR_TIMEOUT, "ERR_TIMEOUT"},
      };
      for (const auto& [code, name] : known)
      {
        names[static_cast<std::size_t>(code)] = name;
      }
      return names;
    }

    const std::array<std::string, error_count>& names()
    {
      // Initialised once even when several threads arrive together; the table never changes
      // afterwards, which keeps the returned views valid.
      static const auto table = build_names();
      return table;
    }
  }

  std::string_view error_name(std::size_t index)
  {
    // Index 70 is past the table and is looked up again as ERR_UNKNOWN, 68, which is in range, so
    // the recursion ends there.
    return index < error_count ? std::string_view(names()[index]) : error_name(error_code::ERR_UNKNOWN);
  }

  std::string_view error_name(error_code code)
  {
    // The cast selects the index overload; without it this function would call itself endlessly.
    return error_name(static_cast<std::size_t>(code));
  }

  nlohmann::json make_error_result(error_code code)
  {
    return nlohmann::json{{"result", error_name(code)}};
  }
}
