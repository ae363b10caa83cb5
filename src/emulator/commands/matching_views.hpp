#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "database/tables/matching.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/request.hpp"

// What the lobby's commands share: the rule for a client's attribute text, the session's player, and the room
// and account objects that the room detail, the member list and the search show.
namespace emulator::kwt::lobby
{
  namespace matching = database::matching;
  using nlohmann::json;

  // A binary attribute as the client sends it.
  struct bin_attr_request
  {
    std::string_view data;

    static constexpr auto fields()
    {
      return std::tuple{request::field("data", &bin_attr_request::data)};
    }
  };

  // A client's attribute text as stored ("%2B" read as '+'); nullopt when it is longer than its column.
  std::optional<std::string> stored_text(std::string_view text, std::size_t column_length);

  inline std::uint64_t player_of(const std::optional<database::users::user>& user)
  {
    return user->current_player_id;
  }

  // An account as the lobby shows it: its id and the address its owner is reached at.
  nlohmann::json account_object(std::uint64_t account_id, std::string_view ip, std::uint16_t port);

  // A room as the detail (get room data) or the listing (search) shows it. A room with a password shows its
  // owner's address only to its members.
  nlohmann::json room_object(const database::matching::room_t& room, std::uint64_t viewer_player_id, bool detail);
}
