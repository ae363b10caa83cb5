#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace emulator
{
  // Index into the table of the 70 error names. Commands answer with the name, never the number.
  enum class error_code : std::uint8_t
  {
    NOERR = 0,
    ERR_DEFENSE_MISSION_ALREADY_STARTED = 1,
    ERR_DEFENSE_MISSION_NOT_IN_MISSION = 2,
    ERR_PURCHASE_LIMIT = 3,
    ERR_NOT_DEPLOY = 4,
    ERR_ALREADY_DEPLOY = 5,
    ERR_INACTIVE = 6,
    ERR_SHORTAGE = 7,
    ERR_NOT_COMPLETE = 8,
    ERR_NOT_FOUND = 9,
    ERR_INVALID_TICKET = 10,
    ERR_INVALID_ACCOUNT = 11,
    ERR_BUILDING_MATERIAL_SHORTAGE = 17,
    ERR_PERMISSION_DENIED = 21,
    ERR_ALREADY_LOCKED = 22,
    ERR_NOT_IN_ROOM = 23,
    ERR_ROOM_NOT_FOUND = 24,
    ERR_PASSWORD_DO_NOT_MATCH = 25,
    ERR_ROOMTOOMANY = 26,
    ERR_RESOURCE_SHORTAGE = 34,
    ERR_ALREADY_COMPLETED = 38,
    ERR_QPCOIN_SHORTAGE = 39,
    ERR_OVER_CAPACITY = 41,
    ERR_PLAYER_NOTFOUND = 45,
    ERR_INVALID_SESSION = 50,
    ERR_ALREADY_EXISTS = 58,
    ERR_INVALIDARG = 60,
    ERR_DATABASE = 61,
    ERR_RESULT_OUTOFRANGE = 66,
    ERR_UNKNOWN = 68,
    ERR_TIMEOUT = 69,
  };

  inline constexpr std::size_t error_count = 70;

  // The name at an index; an index past the table gives "ERR_UNKNOWN".
  std::string_view error_name(error_code code);
  std::string_view error_name(std::size_t index);

  // {"result": name}
  nlohmann::json make_error_result(error_code code);

  // A database failure while the request's account is read: the session user's load before its command runs,
  // or the account's rows in a login command (which runs without a session and reads them itself). The server
  // answers it with status 500, as a failed session lookup. Not a std::exception, so that it passes the
  // dispatcher's handling of a command that threw (which answers an empty body).
  struct account_lookup_failure
  {
    std::string reason;
  };
}
