#include "emulator/kwt.hpp"

#include "database/commit_groups.hpp"
#include "database/transaction.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/avatar.hpp"
#include "emulator/commands/boost.hpp"
#include "emulator/commands/building.hpp"
#include "emulator/commands/challenge.hpp"
#include "emulator/commands/checkpoint.hpp"
#include "emulator/commands/coop.hpp"
#include "emulator/commands/craft.hpp"
#include "emulator/commands/crew.hpp"
#include "emulator/commands/defense.hpp"
#include "emulator/commands/deploy.hpp"
#include "emulator/commands/event.hpp"
#include "emulator/commands/flag.hpp"
#include "emulator/commands/gate.hpp"
#include "emulator/commands/information.hpp"
#include "emulator/commands/inventory.hpp"
#include "emulator/commands/login.hpp"
#include "emulator/commands/matching.hpp"
#include "emulator/commands/message_ids.hpp"
#include "emulator/commands/mission.hpp"
#include "emulator/commands/present_box.hpp"
#include "emulator/commands/ranking.hpp"
#include "emulator/commands/report.hpp"
#include "emulator/commands/resource.hpp"
#include "emulator/commands/restore.hpp"
#include "emulator/commands/server_data.hpp"
#include "emulator/commands/shop.hpp"
#include "emulator/commands/steam_shop.hpp"
#include "utils/config.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"

namespace emulator::kwt
{
  namespace ids = message_ids;

  gate_handler::gate_handler(std::shared_ptr<const envelope::key> common)
    : envelope_endpoint("gate", std::move(common))
  {
    const auto& base_url = config::get().base_url;
    add(std::string(ids::get_server_list), std::make_unique<cmd_get_server_list>(base_url));
    add(std::string(ids::get_url_list), std::make_unique<cmd_get_url_list>(base_url));
    add(std::string(ids::get_server_time), std::make_unique<cmd_get_server_time>());
    add(std::string(ids::get_maintenance_schedule), std::make_unique<cmd_get_maintenance_schedule>());
  }

  main_handler::main_handler(std::shared_ptr<const envelope::key> common)
    : envelope_endpoint(
        "main", std::move(common),
        [](const std::string& session_id) -> std::optional<session_ref> {
          auto found = database::users::find_session(session_id);
          if (!found)
          {
            return std::nullopt;
          }
          return session_ref{found->user_id, std::move(found->crypto_key)};
        },
        [](const std::string& session_id) { return database::users::get_user_by_session_id(session_id, true, nullptr); })
  {
    add(std::string(ids::auth_steamticket), std::make_unique<cmd_auth_steamticket>());
    add(std::string(ids::reqauth_https), std::make_unique<cmd_reqauth_https>());
    add(std::string(ids::update_session), std::make_unique<cmd_update_session>());
    add(std::string(ids::send_ipandport), std::make_unique<cmd_send_ipandport>());
    add(std::string(ids::set_currentplayer), std::make_unique<cmd_set_currentplayer>());
    add(std::string(ids::get_player_list), std::make_unique<cmd_get_player_list>());
    add(std::string(ids::create_player), std::make_unique<cmd_create_player>());

    add(std::string(ids::present_box_get_list), std::make_unique<cmd_present_box_get_list>());
    add(std::string(ids::present_box_get_all), std::make_unique<cmd_present_box_get_all>());
    add(std::string(ids::present_box_get_item), std::make_unique<cmd_present_box_get_item>());
    add(std::string(ids::present_box_is_new), std::make_unique<cmd_present_box_is_new>());
    add(std::string(ids::present_box_delete_new_flag), std::make_unique<cmd_present_box_delete_new_flag>());
    add(std::string(ids::zqcoin_get_balance), std::make_unique<cmd_zqcoin_get_balance>());

    add(std::string(ids::crew_add), std::make_unique<cmd_crew_add>());
    add(std::string(ids::crew_load), std::make_unique<cmd_crew_load>());
    add(std::string(ids::crew_banish), std::make_unique<cmd_crew_banish>());
    add(std::string(ids::crew_group_transfer), std::make_unique<cmd_crew_group_transfer>());
    add(std::string(ids::crew_treat), std::make_unique<cmd_crew_treat>());
    add(std::string(ids::crew_use_item), std::make_unique<cmd_crew_use_item>());
    add(std::string(ids::crew_update), std::make_unique<cmd_crew_update>());
    add(std::string(ids::crew_use_party_item), std::make_unique<cmd_crew_use_party_item>());

    add(std::string(ids::deploy_get_list), std::make_unique<cmd_deploy_get_list>());
    add(std::string(ids::deploy_load_team), std::make_unique<cmd_deploy_load_team>());
    add(std::string(ids::deploy_save_team), std::make_unique<cmd_deploy_save_team>());
    add(std::string(ids::deploy_supply_item), std::make_unique<cmd_deploy_supply_item>());
    add(std::string(ids::deploy_deploy), std::make_unique<cmd_deploy_deploy>());
    add(std::string(ids::deploy_complete), std::make_unique<cmd_deploy_complete>());

    add(std::string(ids::matching_createjoin_room), std::make_unique<cmd_matching_createjoin_room>());
    add(std::string(ids::matching_join_room), std::make_unique<cmd_matching_join_room>());
    add(std::string(ids::matching_leave_room), std::make_unique<cmd_matching_leave_room>());
    add(std::string(ids::matching_kick_member), std::make_unique<cmd_matching_kick_member>());
    add(std::string(ids::matching_reserve_slot), std::make_unique<cmd_matching_reserve_slot>());
    add(std::string(ids::matching_get_lock_set_room_owner), std::make_unique<cmd_matching_get_lock_set_room_owner>());
    add(std::string(ids::matching_set_room_owner), std::make_unique<cmd_matching_set_room_owner>());
    add(std::string(ids::matching_get_matching_player_num),
        std::make_unique<cmd_matching_get_matching_player_num>());
    add(std::string(ids::matching_get_room_data), std::make_unique<cmd_matching_get_room_data>());
    add(std::string(ids::matching_get_roommember_data), std::make_unique<cmd_matching_get_roommember_data>());
    add(std::string(ids::matching_migration_get_roommember_data),
        std::make_unique<cmd_matching_migration_get_roommember_data>());
    add(std::string(ids::matching_migration_heartbeat), std::make_unique<cmd_matching_migration_heartbeat>());
    add(std::string(ids::matching_set_room_data_external),
        std::make_unique<cmd_matching_set_room_data_external>());
    add(std::string(ids::matching_set_room_data_internal),
        std::make_unique<cmd_matching_set_room_data_internal>());
    add(std::string(ids::matching_set_roommember_data), std::make_unique<cmd_matching_set_roommember_data>());
    add(std::string(ids::matching_search_room), std::make_unique<cmd_matching_search_room>());

    add(std::string(ids::coop_mission_start), std::make_unique<cmd_coop_mission_start>());
    add(std::string(ids::coop_mission_end), std::make_unique<cmd_coop_mission_end>());
    add(std::string(ids::coop_mission_end_confirm), std::make_unique<cmd_coop_mission_end_confirm>());
    add(std::string(ids::coop_lobby_end), std::make_unique<cmd_coop_lobby_end>());
    add(std::string(ids::coop_item_use), std::make_unique<cmd_coop_item_use>());
    add(std::string(ids::coop_flag_set), std::make_unique<cmd_coop_flag_set>());
    add(std::string(ids::coop_flag_reset), std::make_unique<cmd_coop_flag_reset>());
    add(std::string(ids::coop_mission_result), std::make_unique<cmd_coop_mission_result>());

    add(std::string(ids::event_get_info), std::make_unique<cmd_event_get_info>());
    add(std::string(ids::event_get_ranking), std::make_unique<cmd_event_get_ranking>());
    add(std::string(ids::event_get_around_ranking), std::make_unique<cmd_event_get_around_ranking>());
    add(std::string(ids::event_get_friend_ranking), std::make_unique<cmd_event_get_friend_ranking>());
    add(std::string(ids::event_log_send), std::make_unique<cmd_event_log_send>());
    add(std::string(ids::event_shop_exchange), std::make_unique<cmd_event_shop_exchange>());
    add(std::string(ids::event_shop_get_list), std::make_unique<cmd_event_shop_get_list>());
    add(std::string(ids::event_shop_get_point), std::make_unique<cmd_event_shop_get_point>());
    add(std::string(ids::event_catalog_reward_purchase), std::make_unique<cmd_event_catalog_reward_purchase>());
    add(std::string(ids::event_reward_receive), std::make_unique<cmd_event_reward_receive>());
    add(std::string(ids::get_daily_reward), std::make_unique<cmd_get_daily_reward>());

    add(std::string(ids::get_informationlist), std::make_unique<cmd_get_informationlist>());
    add(std::string(ids::information_get_title), std::make_unique<cmd_information_get_title>());
    add(std::string(ids::information_get_detail), std::make_unique<cmd_information_get_detail>());
    add(std::string(ids::information_get_text), std::make_unique<cmd_information_get_text>());

    add(std::string(ids::defense_mission_start), std::make_unique<cmd_defense_mission_start>());
    add(std::string(ids::defense_mission_cancel), std::make_unique<cmd_defense_mission_cancel>());
    add(std::string(ids::defense_mission_get_history_list), std::make_unique<cmd_defense_mission_get_history_list>());
    add(std::string(ids::defense_mission_get_history_detail),
        std::make_unique<cmd_defense_mission_get_history_detail>());
    add(std::string(ids::boost_add_confirm), std::make_unique<cmd_boost_add_confirm>());
    add(std::string(ids::boost_check_active), std::make_unique<cmd_boost_check_active>());
    add(std::string(ids::challenge_task_get_list), std::make_unique<cmd_challenge_task_get_list>());
    add(std::string(ids::challenge_task_decide), std::make_unique<cmd_challenge_task_decide>());
    add(std::string(ids::challenge_task_progress), std::make_unique<cmd_challenge_task_progress>());
    add(std::string(ids::challenge_task_complete), std::make_unique<cmd_challenge_task_complete>());
    add(std::string(ids::challenge_task_cancel), std::make_unique<cmd_challenge_task_cancel>());

    add(std::string(ids::base_resource_load), std::make_unique<cmd_base_resource_load>());
    add(std::string(ids::base_resource_income), std::make_unique<cmd_base_resource_income>());
    add(std::string(ids::base_resource_consume), std::make_unique<cmd_base_resource_consume>());
    add(std::string(ids::base_resource_draw_water), std::make_unique<cmd_base_resource_draw_water>());
    add(std::string(ids::base_resource_provide), std::make_unique<cmd_base_resource_provide>());
    add(std::string(ids::base_resource_update), std::make_unique<cmd_base_resource_update>());

    add(std::string(ids::avatar_load), std::make_unique<cmd_avatar_load>());
    add(std::string(ids::avatar_save), std::make_unique<cmd_avatar_save>());
    add(std::string(ids::communication_gesture_slot_save), std::make_unique<cmd_communication_gesture_slot_save>());
    add(std::string(ids::bgm_my_list_save), std::make_unique<cmd_bgm_my_list_save>());
    add(std::string(ids::character_set_name), std::make_unique<cmd_accepted_without_effect>());
    add(std::string(ids::character_set_class), std::make_unique<cmd_accepted_without_effect>());
    add(std::string(ids::cheat_send), std::make_unique<cmd_accepted_without_effect>());

    add(std::string(ids::building_load), std::make_unique<cmd_building_load>());
    add(std::string(ids::building_create), std::make_unique<cmd_building_create>());
    add(std::string(ids::building_damage), std::make_unique<cmd_building_damage>());
    add(std::string(ids::building_relocate), std::make_unique<cmd_building_relocate>());
    add(std::string(ids::building_remove), std::make_unique<cmd_building_remove>());
    add(std::string(ids::building_repair), std::make_unique<cmd_building_repair>());
    add(std::string(ids::building_repair_list), std::make_unique<cmd_building_repair_list>());
    add(std::string(ids::building_mining_machine_repair), std::make_unique<cmd_building_mining_machine_repair>());
    add(std::string(ids::server_data_initialize), std::make_unique<cmd_server_data_initialize>());
    add(std::string(ids::server_parameter_get_url_list),
        std::make_unique<cmd_server_parameter_get_url_list>(config::get().base_url));
    add(std::string(ids::server_parameter_load),
        std::make_unique<cmd_server_parameter_load>(utils::resources::load_json_resource(203)));
    add(std::string(ids::survive_supply_lottery), std::make_unique<cmd_survive_supply_lottery>());
    add(std::string(ids::survivor_initialize), std::make_unique<cmd_survivor_initialize>());
    add(std::string(ids::dlc_get_flag), std::make_unique<cmd_dlc_get_flag>());
    add(std::string(ids::dlc_set_flag), std::make_unique<cmd_dlc_set_flag>());
    add(std::string(ids::user_flag_set), std::make_unique<cmd_user_flag_set>());
    add(std::string(ids::gdpr_check), std::make_unique<cmd_gdpr_check>(utils::resources::load_json_resource(201)));
    add(std::string(ids::get_friend_headers), std::make_unique<cmd_get_friend_headers>());
    add(std::string(ids::get_friend_loadout), std::make_unique<cmd_get_friend_loadout>());
    add(std::string(ids::error_info_send), std::make_unique<cmd_error_info_send>());
    add(std::string(ids::error_lang_id_send), std::make_unique<cmd_error_lang_id_send>());
    add(std::string(ids::send_statistics_data), std::make_unique<cmd_send_statistics_data>());
    add(std::string(ids::statistics_matching_time), std::make_unique<cmd_statistics_matching_time>());
    add(std::string(ids::wicked_get_text), std::make_unique<cmd_wicked_get_text>());
    add(std::string(ids::wicked_report), std::make_unique<cmd_wicked_report>());
    add(std::string(ids::craft_item), std::make_unique<cmd_craft_item>());
    add(std::string(ids::craft_check_crafted), std::make_unique<cmd_craft_check_crafted>());
    add(std::string(ids::craft_check_crafted_all), std::make_unique<cmd_craft_check_crafted_all>());
    add(std::string(ids::craft_bp_lottery), std::make_unique<cmd_craft_bp_lottery>());
    add(std::string(ids::craft_reforge), std::make_unique<cmd_craft_reforge>());
    add(std::string(ids::craft_grade_up), std::make_unique<cmd_craft_grade_up>());
    add(std::string(ids::craft_obtain_option), std::make_unique<cmd_craft_obtain_option>());
    add(std::string(ids::craft_open_perk), std::make_unique<cmd_craft_open_perk>());
    add(std::string(ids::craft_deliver), std::make_unique<cmd_craft_deliver>());
    add(std::string(ids::craft_invest_to_player), std::make_unique<cmd_craft_invest_to_player>());
    add(std::string(ids::get_craft_param), std::make_unique<cmd_get_craft_param>());

    add(std::string(ids::purchase_get_product_list), std::make_unique<cmd_purchase_get_product_list>());
    add(std::string(ids::purchase_get_history), std::make_unique<cmd_purchase_get_history>());
    add(std::string(ids::purchase_load_out), std::make_unique<cmd_purchase_load_out>());
    add(std::string(ids::purchase_additional_storage), std::make_unique<cmd_purchase_additional_storage>());
    add(std::string(ids::purchase_player_slot), std::make_unique<cmd_purchase_player_slot>());
    add(std::string(ids::purchase_gesture), std::make_unique<cmd_purchase_gesture>());
    add(std::string(ids::purchase_marker), std::make_unique<cmd_purchase_marker>());
    add(std::string(ids::purchase_radio), std::make_unique<cmd_purchase_radio>());
    add(std::string(ids::purchase_shop_get_item_list), std::make_unique<cmd_purchase_shop_get_item_list>());
    add(std::string(ids::purchase_shop_buy_item), std::make_unique<cmd_purchase_shop_buy_item>());
    add(std::string(ids::purchase_deploy_team), std::make_unique<cmd_purchase_deploy_team>());
    add(std::string(ids::purchase_deploy_reduction), std::make_unique<cmd_purchase_deploy_reduction>());
    add(std::string(ids::purchase_calc_deploy_reduction_price),
        std::make_unique<cmd_purchase_calc_deploy_reduction_price>());
    add(std::string(ids::purchase_defense_mission_reduction),
        std::make_unique<cmd_purchase_defense_mission_reduction>());
    add(std::string(ids::purchase_calc_defense_mission_reduction_price),
        std::make_unique<cmd_purchase_calc_defense_mission_reduction_price>());
    add(std::string(ids::start_consume_transaction), std::make_unique<cmd_accepted_without_effect>());
    add(std::string(ids::check_consume_transaction), std::make_unique<cmd_check_consume_transaction>());
    add(std::string(ids::commit_consume_transaction), std::make_unique<cmd_accepted_without_effect>());
    const auto steam_shop_items = std::make_shared<const std::vector<steam_shop_item_t>>(load_steam_shop_items());
    add(std::string(ids::steam_shop_get_item_list), std::make_unique<cmd_steam_shop_get_item_list>(steam_shop_items));
    add(std::string(ids::steam_shop_open),
        std::make_unique<cmd_steam_shop_open>(steam_shop_items, config::get().steam_shop_free_coins));
    add(std::string(ids::steam_shop_approve), std::make_unique<cmd_steam_shop_approve>());
    add(std::string(ids::inventory_save), std::make_unique<cmd_inventory_save>());
    add(std::string(ids::checkpoint_load), std::make_unique<cmd_checkpoint_load>());
    add(std::string(ids::checkpoint_save), std::make_unique<cmd_checkpoint_save>());

    add(std::string(ids::mission_start), std::make_unique<cmd_mission_start>());
    add(std::string(ids::mission_end), std::make_unique<cmd_mission_end>());
    add(std::string(ids::mission_open), std::make_unique<cmd_mission_open>());
    add(std::string(ids::flag_mission_start), std::make_unique<cmd_flag_mission_start>());
    add(std::string(ids::flag_mission_end), std::make_unique<cmd_flag_mission_end>());
    add(std::string(ids::quest_end), std::make_unique<cmd_quest_end>());
    add(std::string(ids::mission_replay_end), std::make_unique<cmd_mission_replay_end>());
    add(std::string(ids::mission_defense_mission_start), std::make_unique<cmd_mission_defense_mission_start>());
    add(std::string(ids::mission_progress_load), std::make_unique<cmd_mission_progress_load>());
    add(std::string(ids::restore_save), std::make_unique<cmd_restore_save>());
  }
}

namespace emulator::kwt
{
  bool main_handler::run_in_database(const command& handler, const std::function<bool()>& body) const
  {
    if (database::database_info.type != database::database_type::sqlite3)
    {
      return body();
    }
    // A read runs on a reader beside the writer, on one snapshot that holds every commit made before it: also
    // those of this account's earlier commands, which committed before their replies went out.
    if ((handler.get_flags() & command_flags::reads_only) != 0 && database::database_info.reader_count != 0)
    {
      return database::read_access([&](database::database_container& db) {
        const database::read_snapshot snapshot(db);
        return body();
      });
    }
    // The session user's load and the command in one savepoint of the writer's next commit group; the reply is
    // encoded and sent after that group's commit.
    return database::run_in_commit_group([&](database::database_container&) { return body(); });
  }
}
