// What the lobby's commands share: a client's attribute text as stored, and the room and account objects.
#include "emulator/commands/matching_views.hpp"

#include <algorithm>

#include "utils/string.hpp"

namespace emulator::kwt::lobby
{
  namespace
  {
    const json& npid_object()
    {
      // Built on the first call and shared from then on; account objects take a copy of it.
      static const json npid{
        {"handler", {{"data", ""}, {"dummy", json::array({0, 0, 0})}, {"term", 0}}},
        {"opt", json::array({0, 0, 0, 0, 0, 0, 0, 0})},
        {"reserved", json::array({0, 0, 0, 0, 0, 0, 0, 0})}};
      return npid;
    }
  }

  // Measures the text after unescaping, since that is the form stored. Text of exactly
  // column_length bytes is kept, one byte more gives nullopt, and nothing is ever cut short.
  std::optional<std::string> stored_text(const std::string_view text, const std::size_t column_length)
  {
    auto stored = utils::string::unescape_base64(text);
    if (stored.size() > column_length)
    {
      return std::nullopt;
    }
    return stored;
  }

  json account_object(const std::uint64_t account_id, const std::string_view ip, const std::uint16_t port)
  {
    return {{"account_id", {{"id", account_id}, {"type", 0}}},
            {"ip", ip},
            {"npid", npid_object()},
            {"port", port},
            {"secure_device_address", "NotImplement"},
            {"steamid", account_id},
            {"xuid", account_id}};
  }

  json room_object(const matching::room_t& room, const std::uint64_t viewer_player_id, const bool detail)
  {
    json o{{"room_id", room.room_id}, {"max_slot", room.max_slot}, {"owner_data", nullptr}};
    const auto owner = database::users::get_user_by_player_id(room.owner_player_id);
    // Without an owner the object ends here, with only the room id, the slots and a null
    // owner_data.
    if (!owner)
    {
      return o;
    }
    const auto members = matching::get_room_members(room.room_id);
    // Decides whether the viewer sits in the room, which matters below only when the room has a
    // password.
    const bool member = std::any_of(members.begin(), members.end(), [&](const matching::member_t& m) {
      return m.f_player_id == viewer_player_id;
    });
    // An open room shows its owner's address to every viewer. A room with a password shows it to
    // members, and others get an empty ip and port 0.
    const bool show_address = !room.has_password() || member;
    o["owner_data"] =
      account_object(owner->account_id, show_address ? owner->ex_ip : "", show_address ? owner->ex_port : 0);
    o["owner_player_id"] = room.owner_player_id;
    o["owner_display_name"] = "";
    o["member_num"] = members.size();
    o["reserve_num"] = 0;
    o["flag_attr"] = room.flag_attr;
    o["enable_password"] = room.has_password() ? 1 : 0;
    // Both forms carry the two searchable attribute keys, but the short one leaves them as empty
    // arrays. Mission and status appear only in the detail, the matching level only in the short
    // form.
    if (detail)
    {
      o["room_searchable_bin_attr_external"] =
        json::array({{{"data", room.bin_attr[0]}}, {{"data", room.bin_attr[1]}}});
      o["room_searchable_int_attr_external"] = room.int_attr;
      o["coop_mission_id"] = room.f_coop_mission_id;
      o["status"] = room.status;
    }
    else
    {
      o["room_searchable_bin_attr_external"] = json::array();
      o["room_searchable_int_attr_external"] = json::array();
      o["region_matching_level"] = room.region_matching_level;
    }
    return o;
  }
}
