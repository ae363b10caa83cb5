#include "emulator/commands/avatar.hpp"

#include "database/tables/players.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using request::field;

    struct bgm_my_list_request_t
    {
      std::optional<std::uint8_t> setting;
      const nlohmann::json* list_infos = nullptr;

      static constexpr auto fields()
      {
        return std::tuple{field("setting", &bgm_my_list_request_t::setting),
                          field("list_infos", &bgm_my_list_request_t::list_infos)};
      }
    };
  }

  nlohmann::json cmd_avatar_load::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    if (!user->current_player)
    {
      return reply::error(error_code::ERR_PLAYER_NOTFOUND);
    }
    nlohmann::json reply = nlohmann::json::object();
    auto& avatar = reply["avatar"] = nlohmann::json::object();
    players::avatar_to_json(user->current_player->avatar, avatar);
    return reply;
  }

  nlohmann::json cmd_avatar_save::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    auto* object = object_member(data, "avatar");
    players::avatar_t record{};
    if (!object || !players::avatar_from_json(record, *object))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    players::set_avatar(*user->current_player, record);
    return reply::ok();
  }

  nlohmann::json cmd_communication_gesture_slot_save::execute(nlohmann::json& data,
                                                              const std::optional<database::users::user>& user)
  {
    auto* object = object_member(data, "communication_gesture_slot");
    players::communication_gesture_info_t record{};
    if (!object || !players::communication_gesture_info_from_json(record, *object))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    players::set_communication_gesture_info(*user->current_player, record);
    return reply::ok();
  }

  nlohmann::json cmd_bgm_my_list_save::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    bgm_my_list_request_t request;
    if (!request::read(data, request) || (request.list_infos && !request.list_infos->is_array()))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    database::users::user_inventory_t inventory;
    database::users::get_inventory_for_update(user->user_id, inventory);
    if (request.setting)
    {
      inventory.bgm_my_list_setting = *request.setting;
    }
    if (request.list_infos)
    {
      database::users::read_bgm_my_list(inventory, *request.list_infos);
    }
    user->set_inventory(inventory);
    return reply::ok();
  }

  nlohmann::json cmd_accepted_without_effect::execute(nlohmann::json& data,
                                                      const std::optional<database::users::user>& user)
  {
    return reply::ok();
  }
}
