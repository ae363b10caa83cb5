/*
 * Gives each command of the protocol one named constant holding the exact text that identifies it
 * in a message. Code that refers to a command through its constant gets a misspelling caught at
 * compile time, where a mistyped literal would simply match nothing. A constant's name is its text
 * in lower case without the CMD_ prefix, so either form can be derived from the other when
 * searching. The constants are views of string literals, which live for the whole program, so they
 * can be copied and kept freely. The closing array repeats the provisional ids so that code can
 * walk over them as a set.
 */
#pragma once

#include <array>
#include <string_view>

// Message ids of the gate, the login road and the game commands. The provisional ones are this server's own names
// (no client document gives them); the "Missing handler" log line shows the ids a real client sends, and renaming
// one here renames it everywhere.
namespace emulator::kwt::message_ids
{
  // Being inline, these constants can be defined in a header that many source files include
  // without breaking the one-definition rule. The gate and login ids share no common prefix, so
  // they are kept together only by their place here.
  inline constexpr std::string_view auth_steamticket = "CMD_AUTH_STEAMTICKET";
  inline constexpr std::string_view reqauth_https = "CMD_REQAUTH_HTTPS";
  inline constexpr std::string_view update_session = "CMD_UPDATE_SESSION";
  inline constexpr std::string_view send_ipandport = "CMD_SEND_IPANDPORT";
  inline constexpr std::string_view set_currentplayer = "CMD_SET_CURRENTPLAYER";

  inline constexpr std::string_view present_box_get_list = "CMD_PRESENT_BOX_GET_LIST";
  inline constexpr std::string_view present_box_get_all = "CMD_PRESENT_BOX_GET_ALL";
  inline constexpr std::string_view present_box_get_item = "CMD_PRESENT_BOX_GET_ITEM";
  inline constexpr std::string_view present_box_is_new = "CMD_PRESENT_BOX_IS_NEW";
  inline constexpr std::string_view present_box_delete_new_flag = "CMD_PRESENT_BOX_DELETE_NEW_FLAG";
  // The text must stay letter for letter as it is, even where a name looks odd, because it is
  // compared with what the client sends.
  inline constexpr std::string_view zqcoin_get_balance = "CMD_ZQCOIN_GET_BALANCE";

  // Not to be confused with mission_defense_mission_start further down: CMD_DEFENSE_MISSION_START
  // and CMD_MISSION_DEFENSE_MISSION_START are two separate ids.
  inline constexpr std::string_view defense_mission_start = "CMD_DEFENSE_MISSION_START";
  inline constexpr std::string_view defense_mission_cancel = "CMD_DEFENSE_MISSION_CANCEL";
  inline constexpr std::string_view defense_mission_get_history_list = "CMD_DEFENSE_MISSION_GET_HISTORY_LIST";
  inline constexpr std::string_view defense_mission_get_history_detail = "CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL";
  inline constexpr std::string_view boost_add_confirm = "CMD_BOOST_ADD_CONFIRM";
  inline constexpr std::string_view boost_check_active = "CMD_BOOST_CHECK_ACTIVE";
  inline constexpr std::string_view challenge_task_get_list = "CMD_CHALLENGE_TASK_GET_LIST";
  inline constexpr std::string_view challenge_task_decide = "CMD_CHALLENGE_TASK_DECIDE";
  inline constexpr std::string_view challenge_task_progress = "CMD_CHALLENGE_TASK_PROGRESS";
  inline constexpr std::string_view challenge_task_complete = "CMD_CHALLENGE_TASK_COMPLETE";
  inline constexpr std::string_view challenge_task_cancel = "CMD_CHALLENGE_TASK_CANCEL";

  inline constexpr std::string_view crew_add = "CMD_CREW_ADD";
  inline constexpr std::string_view crew_load = "CMD_CREW_LOAD";
  inline constexpr std::string_view crew_banish = "CMD_CREW_BANISH";
  inline constexpr std::string_view crew_group_transfer = "CMD_CREW_GROUP_TRANSFER";
  inline constexpr std::string_view crew_treat = "CMD_CREW_TREAT";
  inline constexpr std::string_view crew_use_item = "CMD_CREW_USE_ITEM";
  inline constexpr std::string_view crew_update = "CMD_CREW_UPDATE";
  // Differs from crew_use_item by one word in the middle, so a handler bound to the wrong one of
  // the two would still compile.
  inline constexpr std::string_view crew_use_party_item = "CMD_CREW_USE_PARTY_ITEM";

  inline constexpr std::string_view deploy_get_list = "CMD_DEPLOY_GET_LIST";
  inline constexpr std::string_view deploy_load_team = "CMD_DEPLOY_LOAD_TEAM";
  inline constexpr std::string_view deploy_save_team = "CMD_DEPLOY_SAVE_TEAM";
  inline constexpr std::string_view deploy_supply_item = "CMD_DEPLOY_SUPPLY_ITEM";
  // The repeated word is right: the first is the group's prefix, the second the action, as with
  // deploy_complete.
  inline constexpr std::string_view deploy_deploy = "CMD_DEPLOY_DEPLOY";
  inline constexpr std::string_view deploy_complete = "CMD_DEPLOY_COMPLETE";

  // The lobby's ids. The handler classes of the room data and search commands carry these names
  // with cmd_ in front, such as cmd_matching_get_room_data, so a rename here should be weighed
  // against the class name too.
  inline constexpr std::string_view matching_createjoin_room = "CMD_MATCHING_CREATEJOIN_ROOM";
  inline constexpr std::string_view matching_join_room = "CMD_MATCHING_JOIN_ROOM";
  inline constexpr std::string_view matching_leave_room = "CMD_MATCHING_LEAVE_ROOM";
  inline constexpr std::string_view matching_kick_member = "CMD_MATCHING_KICK_MEMBER";
  inline constexpr std::string_view matching_reserve_slot = "CMD_MATCHING_RESERVE_SLOT";
  inline constexpr std::string_view matching_get_lock_set_room_owner = "CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER";
  inline constexpr std::string_view matching_set_room_owner = "CMD_MATCHING_SET_ROOM_OWNER";
  // Its handler reads nothing from the request. It answers with the current member and room counts
  // and three fixed thresholds: 10, 100 and 1000.
  inline constexpr std::string_view matching_get_matching_player_num = "CMD_MATCHING_GET_MATCHING_PLAYER_NUM";
  // Takes any room id, not only that of the player's own room; an id without a room gives
  // ERR_ROOM_NOT_FOUND.
  inline constexpr std::string_view matching_get_room_data = "CMD_MATCHING_GET_ROOM_DATA";
  // Answers only for the room the player is in. The migration variant below runs the same code and
  // differs in the error for a player who is in no room.
  inline constexpr std::string_view matching_get_roommember_data = "CMD_MATCHING_GET_ROOMMEMBER_DATA";
  inline constexpr std::string_view matching_migration_get_roommember_data =
    "CMD_MATCHING_MIGRATION_GET_ROOMMEMBER_DATA";
  // Both a write and a read: it stores the caller's migration sequence and returns the sequences
  // of everyone in the caller's room.
  inline constexpr std::string_view matching_migration_heartbeat = "CMD_MATCHING_MIGRATION_HEARTBEAT";
  // Only the room's owner changes anything. Attributes that are not sent keep their stored values,
  // whereas the matching level is replaced each time.
  inline constexpr std::string_view matching_set_room_data_external = "CMD_MATCHING_SET_ROOM_DATA_EXTERNAL";
  // Owner only as well, but with no merging: both flags are overwritten by each accepted request.
  inline constexpr std::string_view matching_set_room_data_internal = "CMD_MATCHING_SET_ROOM_DATA_INTERNAL";
  inline constexpr std::string_view matching_set_roommember_data = "CMD_MATCHING_SET_ROOMMEMBER_DATA";
  // The number of rooms asked for is limited to 16. The reply can hold fewer than were found,
  // since rooms without owner data are dropped, and it has no room_data key when none remain.
  inline constexpr std::string_view matching_search_room = "CMD_MATCHING_SEARCH_ROOM";

  inline constexpr std::string_view coop_mission_start = "CMD_COOP_MISSION_START";
  inline constexpr std::string_view coop_mission_end = "CMD_COOP_MISSION_END";
  // The text of coop_mission_end is the beginning of this one. Ids therefore have to be compared
  // whole; a prefix test would take a confirm for an end.
  inline constexpr std::string_view coop_mission_end_confirm = "CMD_COOP_MISSION_END_CONFIRM";
  inline constexpr std::string_view coop_lobby_end = "CMD_COOP_LOBBY_END";
  inline constexpr std::string_view coop_item_use = "CMD_COOP_ITEM_USE";
  inline constexpr std::string_view coop_flag_set = "CMD_COOP_FLAG_SET";
  inline constexpr std::string_view coop_flag_reset = "CMD_COOP_FLAG_RESET";
  inline constexpr std::string_view coop_mission_result = "CMD_COOP_MISSION_RESULT";
  // Events, rankings and rewards.
  inline constexpr std::string_view event_get_info = "CMD_EVENT_GET_INFO";
  inline constexpr std::string_view event_get_ranking = "CMD_EVENT_GET_RANKING";
  inline constexpr std::string_view event_get_around_ranking = "CMD_EVENT_GET_AROUND_RANKING";
  inline constexpr std::string_view event_get_friend_ranking = "CMD_EVENT_GET_FRIEND_RANKING";
  inline constexpr std::string_view event_log_send = "CMD_EVENT_LOG_SEND";
  inline constexpr std::string_view event_shop_exchange = "CMD_EVENT_SHOP_EXCHANGE";
  inline constexpr std::string_view event_shop_get_list = "CMD_EVENT_SHOP_GET_LIST";
  inline constexpr std::string_view event_shop_get_point = "CMD_EVENT_SHOP_GET_POINT";
  inline constexpr std::string_view event_catalog_reward_purchase = "CMD_EVENT_CATALOG_REWARD_PURCHASE";
  inline constexpr std::string_view event_reward_receive = "CMD_EVENT_REWARD_RECEIVE";
  // Grouped here by subject although it lacks the EVENT prefix, so a search for that prefix misses
  // it.
  inline constexpr std::string_view get_daily_reward = "CMD_GET_DAILY_REWARD";
  // Information list.
  inline constexpr std::string_view get_informationlist = "CMD_GET_INFORMATIONLIST";
  // The ids from here on put INFORMATION first, while the list id above ends in INFORMATIONLIST,
  // written as one word.
  inline constexpr std::string_view information_get_title = "CMD_INFORMATION_GET_TITLE";
  inline constexpr std::string_view information_get_detail = "CMD_INFORMATION_GET_DETAIL";
  inline constexpr std::string_view information_get_text = "CMD_INFORMATION_GET_TEXT";

  inline constexpr std::string_view base_resource_load = "CMD_BASE_RESOURCE_LOAD";
  inline constexpr std::string_view base_resource_income = "CMD_BASE_RESOURCE_INCOME";
  inline constexpr std::string_view base_resource_consume = "CMD_BASE_RESOURCE_CONSUME";
  inline constexpr std::string_view base_resource_draw_water = "CMD_BASE_RESOURCE_DRAW_WATER";
  inline constexpr std::string_view base_resource_provide = "CMD_BASE_RESOURCE_PROVIDE";
  inline constexpr std::string_view base_resource_update = "CMD_BASE_RESOURCE_UPDATE";

  inline constexpr std::string_view avatar_load = "CMD_AVATAR_LOAD";
  inline constexpr std::string_view avatar_save = "CMD_AVATAR_SAVE";
  inline constexpr std::string_view communication_gesture_slot_save = "CMD_COMMUNICATION_GESTURE_SLOT_SAVE";
  inline constexpr std::string_view bgm_my_list_save = "CMD_BGM_MY_LIST_SAVE";
  inline constexpr std::string_view character_set_name = "CMD_CHARACTER_SET_NAME";
  inline constexpr std::string_view character_set_class = "CMD_CHARACTER_SET_CLASS";
  inline constexpr std::string_view cheat_send = "CMD_CHEAT_SEND";

  inline constexpr std::string_view building_load = "CMD_BUILDING_LOAD";
  inline constexpr std::string_view building_create = "CMD_BUILDING_CREATE";
  inline constexpr std::string_view building_damage = "CMD_BUILDING_DAMAGE";
  inline constexpr std::string_view building_relocate = "CMD_BUILDING_RELOCATE";
  inline constexpr std::string_view building_remove = "CMD_BUILDING_REMOVE";
  inline constexpr std::string_view building_repair = "CMD_BUILDING_REPAIR";
  // Another pair where one id begins with the other: building_repair is the start of
  // building_repair_list.
  inline constexpr std::string_view building_repair_list = "CMD_BUILDING_REPAIR_LIST";
  inline constexpr std::string_view building_mining_machine_repair = "CMD_BUILDING_MINING_MACHINE_REPAIR";
  inline constexpr std::string_view server_data_initialize = "CMD_SERVER_DATA_INITIALIZE";
  // A different id from the provisional get_url_list near the end, despite the shared ending.
  inline constexpr std::string_view server_parameter_get_url_list = "CMD_SERVER_PARAMETER_GET_URL_LIST";
  inline constexpr std::string_view server_parameter_load = "CMD_SERVER_PARAMETER_LOAD";
  inline constexpr std::string_view survive_supply_lottery = "CMD_SURVIVE_SUPPLY_LOTTERY";
  inline constexpr std::string_view survivor_initialize = "CMD_SURVIVOR_INITIALIZE";
  inline constexpr std::string_view dlc_get_flag = "CMD_DLC_GET_FLAG";
  // The word order varies between groups: here the verb comes before FLAG, in user_flag_set after
  // it. Copy the text rather than compose it from a pattern.
  inline constexpr std::string_view dlc_set_flag = "CMD_DLC_SET_FLAG";
  inline constexpr std::string_view user_flag_set = "CMD_USER_FLAG_SET";
  inline constexpr std::string_view gdpr_check = "CMD_GDPR_CHECK";
  inline constexpr std::string_view get_friend_headers = "CMD_GET_FRIEND_HEADERS";
  inline constexpr std::string_view get_friend_loadout = "CMD_GET_FRIEND_LOADOUT";
  inline constexpr std::string_view error_info_send = "CMD_ERROR_INFO_SEND";
  inline constexpr std::string_view error_lang_id_send = "CMD_ERROR_LANG_ID_SEND";
  inline constexpr std::string_view send_statistics_data = "CMD_SEND_STATISTICS_DATA";
  inline constexpr std::string_view statistics_matching_time = "CMD_STATISTICS_MATCHING_TIME";
  inline constexpr std::string_view wicked_get_text = "CMD_WICKED_GET_TEXT";
  inline constexpr std::string_view wicked_report = "CMD_WICKED_REPORT";
  inline constexpr std::string_view craft_item = "CMD_CRAFT_ITEM";
  inline constexpr std::string_view craft_check_crafted = "CMD_CRAFT_CHECK_CRAFTED";
  // Begins with the whole text of craft_check_crafted, so these two also need a full comparison.
  inline constexpr std::string_view craft_check_crafted_all = "CMD_CRAFT_CHECK_CRAFTED_ALL";
  inline constexpr std::string_view craft_bp_lottery = "CMD_CRAFT_BP_LOTTERY";
  inline constexpr std::string_view craft_reforge = "CMD_CRAFT_REFORGE";
  inline constexpr std::string_view craft_grade_up = "CMD_CRAFT_GRADE_UP";
  inline constexpr std::string_view craft_obtain_option = "CMD_CRAFT_OBTAIN_OPTION";
  inline constexpr std::string_view craft_open_perk = "CMD_CRAFT_OPEN_PERK";
  inline constexpr std::string_view craft_deliver = "CMD_CRAFT_DELIVER";
  inline constexpr std::string_view craft_invest_to_player = "CMD_CRAFT_INVEST_TO_PLAYER";
  // Belongs with the crafting ids although its text starts with CMD_GET, not CMD_CRAFT.
  inline constexpr std::string_view get_craft_param = "CMD_GET_CRAFT_PARAM";
  // Shop and Steam shop.
  inline constexpr std::string_view purchase_get_product_list = "CMD_PURCHASE_GET_PRODUCT_LIST";
  inline constexpr std::string_view purchase_get_history = "CMD_PURCHASE_GET_HISTORY";
  inline constexpr std::string_view purchase_load_out = "CMD_PURCHASE_LOAD_OUT";
  inline constexpr std::string_view purchase_additional_storage = "CMD_PURCHASE_ADDITIONAL_STORAGE";
  inline constexpr std::string_view purchase_player_slot = "CMD_PURCHASE_PLAYER_SLOT";
  inline constexpr std::string_view purchase_gesture = "CMD_PURCHASE_GESTURE";
  inline constexpr std::string_view purchase_marker = "CMD_PURCHASE_MARKER";
  inline constexpr std::string_view purchase_radio = "CMD_PURCHASE_RADIO";
  // Three shop listings have similar names: this one, event_shop_get_list and
  // steam_shop_get_item_list. Their texts differ, so each needs its own entry wherever ids are
  // mapped.
  inline constexpr std::string_view purchase_shop_get_item_list = "CMD_PURCHASE_SHOP_GET_ITEM_LIST";
  inline constexpr std::string_view purchase_shop_buy_item = "CMD_PURCHASE_SHOP_BUY_ITEM";
  inline constexpr std::string_view purchase_deploy_team = "CMD_PURCHASE_DEPLOY_TEAM";
  inline constexpr std::string_view purchase_deploy_reduction = "CMD_PURCHASE_DEPLOY_REDUCTION";
  // Forms a pair with purchase_deploy_reduction: the CALC and PRICE words are all that separate
  // the two texts. The defense mission reduction below has the same pair.
  inline constexpr std::string_view purchase_calc_deploy_reduction_price = "CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE";
  inline constexpr std::string_view purchase_defense_mission_reduction = "CMD_PURCHASE_DEFENSE_MISSION_REDUCTION";
  inline constexpr std::string_view purchase_calc_defense_mission_reduction_price =
    "CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE";
  inline constexpr std::string_view start_consume_transaction = "CMD_START_CONSUME_TRANSACTION";
  inline constexpr std::string_view check_consume_transaction = "CMD_CHECK_CONSUME_TRANSACTION";
  inline constexpr std::string_view commit_consume_transaction = "CMD_COMMIT_CONSUME_TRANSACTION";
  inline constexpr std::string_view steam_shop_get_item_list = "CMD_STEAM_SHOP_GET_ITEM_LIST";
  inline constexpr std::string_view steam_shop_open = "CMD_STEAM_SHOP_OPEN";
  inline constexpr std::string_view steam_shop_approve = "CMD_STEAM_SHOP_APPROVE";

  inline constexpr std::string_view inventory_save = "CMD_INVENTORY_SAVE";
  inline constexpr std::string_view checkpoint_load = "CMD_CHECKPOINT_LOAD";
  inline constexpr std::string_view checkpoint_save = "CMD_CHECKPOINT_SAVE";

  // Missions and the save restore.
  inline constexpr std::string_view mission_start = "CMD_MISSION_START";
  inline constexpr std::string_view mission_end = "CMD_MISSION_END";
  inline constexpr std::string_view mission_open = "CMD_MISSION_OPEN";
  // The endings MISSION_START and MISSION_END recur in the plain, flag and coop ids, so only the
  // complete text tells which kind of mission is meant.
  inline constexpr std::string_view flag_mission_start = "CMD_FLAG_MISSION_START";
  inline constexpr std::string_view flag_mission_end = "CMD_FLAG_MISSION_END";
  inline constexpr std::string_view quest_end = "CMD_QUEST_END";
  inline constexpr std::string_view mission_replay_end = "CMD_MISSION_REPLAY_END";
  inline constexpr std::string_view mission_defense_mission_start = "CMD_MISSION_DEFENSE_MISSION_START";
  inline constexpr std::string_view mission_progress_load = "CMD_MISSION_PROGRESS_LOAD";
  inline constexpr std::string_view restore_save = "CMD_RESTORE_SAVE";

  // Provisional.
  inline constexpr std::string_view get_server_list = "CMD_GET_SERVER_LIST";
  inline constexpr std::string_view get_url_list = "CMD_GET_URL_LIST";
  inline constexpr std::string_view get_server_time = "CMD_GET_SERVER_TIME";
  inline constexpr std::string_view get_maintenance_schedule = "CMD_GET_MAINTENANCE_SCHEDULE";
  inline constexpr std::string_view get_player_list = "CMD_GET_PLAYER_LIST";
  inline constexpr std::string_view create_player = "CMD_CREATE_PLAYER";

  // Must come after the six constants it copies, since they have to be declared first. The size is
  // written out: a seventh entry without raising it does not compile, but removing an entry
  // without lowering it does, and leaves an empty view at the end that equals none of the ids. A
  // new provisional id has to be added both above and here.
  inline constexpr std::array<std::string_view, 6> provisional{
    get_server_list, get_url_list, get_server_time, get_maintenance_schedule, get_player_list, create_player};
}
