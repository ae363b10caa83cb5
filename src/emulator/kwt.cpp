/*
 * Declares which game commands the two endpoints answer and chooses how a main command reaches the
 * database. Two constant tables pair each message id with its session flags and a maker function;
 * a handler's constructor walks its table once through add_commands, which makes the commands and
 * registers them with the endpoint base class. What several commands of one table share comes from
 * a command_sources that lives only during that walk. Afterwards the flags steer each request:
 * main_handler::run_in_database reads them to pick an SQLite reader or the writer's commit group,
 * so a wrong flag in a row changes where its command runs.
 */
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
  // Holds what is costly to load and wanted by more than one maker, for the length of one table
  // walk. It has no lock, which suffices because add_commands keeps it as a local and calls the
  // makers one after another. To share another source between commands, add a lazily filled member
  // and a getter of the same shape.
  class command_sources
  {
  public:
    // The Steam shop's offers, read at the first command that needs them and shared by both that do.
    const steam_shop_items& steam_shop()
    {
      // The test is on the pointer, not on the list: a load that finds no offers still leaves a
      // non-null pointer to an empty vector, so the second caller does not load again.
      if (!steam_shop_)
      {
        // The vector is const because several commands hold the same one: none can change the
        // offers under another through this pointer. If the load throws, the member stays null and
        // the exception leaves through the maker that asked.
        steam_shop_ = std::make_shared<const std::vector<steam_shop_item_t>>(load_steam_shop_items());
      }
      // This refers to the member, which is gone once add_commands returns. A command that goes on
      // using the offers has to hold its own copy of the shared pointer, which keeps the vector
      // alive, and not this reference.
      return steam_shop_;
    }

  private:
    // Null until a maker first asks. No row of the gate's table does, so building the gate
    // endpoint does not load the offers.
    steam_shop_items steam_shop_;
  };

  namespace
  {
    using namespace command_flags;
    using made = std::unique_ptr<command_handler>;
    // Gives the fourth field of a row a readable name; rows that leave it out get the default
    // false. The mark is information about the id only: add_commands does not pass it to the
    // endpoint, so it has no effect on how a request is handled.
    constexpr bool provisional = true;

    // A command that takes nothing from the sources.
    template <class Command>
    made make(command_sources&)
    {
      // The command has to be default constructible and derive from command_handler, or the
      // conversion to the returned pointer fails to compile. The unused parameter gives every
      // instance the signature of command_row::make, so that make<X> can stand in a row as a plain
      // function pointer.
      return std::make_unique<Command>();
    }

    // The command tables. A row's command is made when the endpoint is built, in the table's order; its flags
    // are what the dispatcher checks of the session, and reads_only puts it on an SQLite reader.
    constexpr command_row gate_table[] = {
      {"CMD_GET_SERVER_LIST", none,
       [](command_sources&) -> made {
         // A maker written as a lambda must capture nothing, since only then does it convert to
         // the row's function pointer. Settings are therefore fetched inside the body:
         // config::get() is called when the command is made, not when the constant table is
         // initialised.
         return std::make_unique<cmd_get_server_list>(config::get().base_url);
       }, provisional},
      {"CMD_GET_URL_LIST", none,
       [](command_sources&) -> made {
         return std::make_unique<cmd_get_url_list>(config::get().base_url);
       }, provisional},
      {"CMD_GET_SERVER_TIME", none, make<cmd_get_server_time>, provisional},
      {"CMD_GET_MAINTENANCE_SCHEDULE", none, make<cmd_get_maintenance_schedule>, provisional},
    };

    // Choose a row's flags by what the command does, not by its name. With reads_only it may run
    // on a reader, outside the writer's commit group, so a command that writes anything must not
    // carry it: CMD_CREW_LOAD has it and CMD_CREW_ADD does not, and CMD_EVENT_GET_INFO goes
    // without it despite being a "get". Several ids may share one command class, as those with
    // cmd_accepted_without_effect do; each row still gets an instance of its own.
    constexpr command_row main_table[] = {
      {"CMD_AUTH_STEAMTICKET", none, make<cmd_auth_steamticket>},
      {"CMD_REQAUTH_HTTPS", none, make<cmd_reqauth_https>},
      {"CMD_UPDATE_SESSION", user, make<cmd_update_session>},
      {"CMD_SEND_IPANDPORT", user, make<cmd_send_ipandport>},
      {"CMD_SET_CURRENTPLAYER", user, make<cmd_set_currentplayer>},
      {"CMD_GET_PLAYER_LIST", user | reads_only, make<cmd_get_player_list>, provisional},
      {"CMD_CREATE_PLAYER", user, make<cmd_create_player>, provisional},

      {"CMD_PRESENT_BOX_GET_LIST", current_player | reads_only, make<cmd_present_box_get_list>},
      {"CMD_PRESENT_BOX_GET_ALL", current_player, make<cmd_present_box_get_all>},
      {"CMD_PRESENT_BOX_GET_ITEM", current_player, make<cmd_present_box_get_item>},
      {"CMD_PRESENT_BOX_IS_NEW", current_player | reads_only, make<cmd_present_box_is_new>},
      {"CMD_PRESENT_BOX_DELETE_NEW_FLAG", current_player, make<cmd_present_box_delete_new_flag>},
      {"CMD_ZQCOIN_GET_BALANCE", user | reads_only, make<cmd_zqcoin_get_balance>},

      {"CMD_CREW_ADD", current_player, make<cmd_crew_add>},
      {"CMD_CREW_LOAD", current_player | reads_only, make<cmd_crew_load>},
      {"CMD_CREW_BANISH", current_player, make<cmd_crew_banish>},
      {"CMD_CREW_GROUP_TRANSFER", current_player, make<cmd_crew_group_transfer>},
      {"CMD_CREW_TREAT", current_player, make<cmd_crew_treat>},
      {"CMD_CREW_USE_ITEM", current_player, make<cmd_crew_use_item>},
      {"CMD_CREW_UPDATE", current_player, make<cmd_crew_update>},
      {"CMD_CREW_USE_PARTY_ITEM", current_player, make<cmd_crew_use_party_item>},

      {"CMD_DEPLOY_GET_LIST", current_player | reads_only, make<cmd_deploy_get_list>},
      {"CMD_DEPLOY_LOAD_TEAM", current_player | reads_only, make<cmd_deploy_load_team>},
      {"CMD_DEPLOY_SAVE_TEAM", current_player, make<cmd_deploy_save_team>},
      {"CMD_DEPLOY_SUPPLY_ITEM", current_player, make<cmd_deploy_supply_item>},
      {"CMD_DEPLOY_DEPLOY", current_player, make<cmd_deploy_deploy>},
      {"CMD_DEPLOY_COMPLETE", current_player, make<cmd_deploy_complete>},

      {"CMD_MATCHING_CREATEJOIN_ROOM", current_player, make<cmd_matching_createjoin_room>},
      {"CMD_MATCHING_JOIN_ROOM", current_player, make<cmd_matching_join_room>},
      {"CMD_MATCHING_LEAVE_ROOM", current_player, make<cmd_matching_leave_room>},
      {"CMD_MATCHING_KICK_MEMBER", current_player, make<cmd_matching_kick_member>},
      {"CMD_MATCHING_RESERVE_SLOT", current_player, make<cmd_matching_reserve_slot>},
      {"CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER", current_player, make<cmd_matching_get_lock_set_room_owner>},
      {"CMD_MATCHING_SET_ROOM_OWNER", current_player, make<cmd_matching_set_room_owner>},
      {"CMD_MATCHING_GET_MATCHING_PLAYER_NUM", current_player, make<cmd_matching_get_matching_player_num>},
      {"CMD_MATCHING_GET_ROOM_DATA", current_player, make<cmd_matching_get_room_data>},
      {"CMD_MATCHING_GET_ROOMMEMBER_DATA", current_player, make<cmd_matching_get_roommember_data>},
      {"CMD_MATCHING_MIGRATION_GET_ROOMMEMBER_DATA", current_player, make<cmd_matching_migration_get_roommember_data>},
      {"CMD_MATCHING_MIGRATION_HEARTBEAT", current_player, make<cmd_matching_migration_heartbeat>},
      {"CMD_MATCHING_SET_ROOM_DATA_EXTERNAL", current_player, make<cmd_matching_set_room_data_external>},
      {"CMD_MATCHING_SET_ROOM_DATA_INTERNAL", current_player, make<cmd_matching_set_room_data_internal>},
      {"CMD_MATCHING_SET_ROOMMEMBER_DATA", current_player, make<cmd_matching_set_roommember_data>},
      {"CMD_MATCHING_SEARCH_ROOM", current_player, make<cmd_matching_search_room>},

      {"CMD_COOP_MISSION_START", current_player, make<cmd_coop_mission_start>},
      {"CMD_COOP_MISSION_END", current_player, make<cmd_coop_mission_end>},
      {"CMD_COOP_MISSION_END_CONFIRM", current_player, make<cmd_coop_mission_end_confirm>},
      {"CMD_COOP_LOBBY_END", current_player, make<cmd_coop_lobby_end>},
      {"CMD_COOP_ITEM_USE", current_player, make<cmd_coop_item_use>},
      {"CMD_COOP_FLAG_SET", current_player, make<cmd_coop_flag_set>},
      {"CMD_COOP_FLAG_RESET", current_player, make<cmd_coop_flag_reset>},
      {"CMD_COOP_MISSION_RESULT", current_player, make<cmd_coop_mission_result>},

      {"CMD_EVENT_GET_INFO", user, make<cmd_event_get_info>},
      {"CMD_EVENT_GET_RANKING", user | reads_only, make<cmd_event_get_ranking>},
      {"CMD_EVENT_GET_AROUND_RANKING", user | reads_only, make<cmd_event_get_around_ranking>},
      {"CMD_EVENT_GET_FRIEND_RANKING", user | reads_only, make<cmd_event_get_friend_ranking>},
      {"CMD_EVENT_LOG_SEND", current_player, make<cmd_event_log_send>},
      {"CMD_EVENT_SHOP_EXCHANGE", user, make<cmd_event_shop_exchange>},
      {"CMD_EVENT_SHOP_GET_LIST", user, make<cmd_event_shop_get_list>},
      {"CMD_EVENT_SHOP_GET_POINT", user, make<cmd_event_shop_get_point>},
      {"CMD_EVENT_CATALOG_REWARD_PURCHASE", user, make<cmd_event_catalog_reward_purchase>},
      {"CMD_EVENT_REWARD_RECEIVE", user, make<cmd_event_reward_receive>},
      {"CMD_GET_DAILY_REWARD", current_player, make<cmd_get_daily_reward>},

      {"CMD_GET_INFORMATIONLIST", none, make<cmd_get_informationlist>},
      {"CMD_INFORMATION_GET_TITLE", none, make<cmd_information_get_title>},
      {"CMD_INFORMATION_GET_DETAIL", none, make<cmd_information_get_detail>},
      {"CMD_INFORMATION_GET_TEXT", none, make<cmd_information_get_text>},

      {"CMD_DEFENSE_MISSION_START", current_player, make<cmd_defense_mission_start>},
      {"CMD_DEFENSE_MISSION_CANCEL", current_player, make<cmd_defense_mission_cancel>},
      {"CMD_DEFENSE_MISSION_GET_HISTORY_LIST", current_player | reads_only, make<cmd_defense_mission_get_history_list>},
      {"CMD_DEFENSE_MISSION_GET_HISTORY_DETAIL", current_player | reads_only,
       make<cmd_defense_mission_get_history_detail>},
      {"CMD_BOOST_ADD_CONFIRM", user, make<cmd_boost_add_confirm>},
      {"CMD_BOOST_CHECK_ACTIVE", user, make<cmd_boost_check_active>},
      {"CMD_CHALLENGE_TASK_GET_LIST", current_player, make<cmd_challenge_task_get_list>},
      {"CMD_CHALLENGE_TASK_DECIDE", current_player, make<cmd_challenge_task_decide>},
      {"CMD_CHALLENGE_TASK_PROGRESS", current_player, make<cmd_challenge_task_progress>},
      {"CMD_CHALLENGE_TASK_COMPLETE", current_player, make<cmd_challenge_task_complete>},
      {"CMD_CHALLENGE_TASK_CANCEL", current_player, make<cmd_challenge_task_cancel>},

      {"CMD_BASE_RESOURCE_LOAD", current_player | reads_only, make<cmd_base_resource_load>},
      {"CMD_BASE_RESOURCE_INCOME", current_player, make<cmd_base_resource_income>},
      {"CMD_BASE_RESOURCE_CONSUME", current_player, make<cmd_base_resource_consume>},
      {"CMD_BASE_RESOURCE_DRAW_WATER", current_player, make<cmd_base_resource_draw_water>},
      {"CMD_BASE_RESOURCE_PROVIDE", current_player, make<cmd_base_resource_provide>},
      {"CMD_BASE_RESOURCE_UPDATE", current_player, make<cmd_base_resource_update>},

      {"CMD_AVATAR_LOAD", user | reads_only, make<cmd_avatar_load>},
      {"CMD_AVATAR_SAVE", current_player, make<cmd_avatar_save>},
      {"CMD_COMMUNICATION_GESTURE_SLOT_SAVE", current_player, make<cmd_communication_gesture_slot_save>},
      {"CMD_BGM_MY_LIST_SAVE", user, make<cmd_bgm_my_list_save>},
      {"CMD_CHARACTER_SET_NAME", none, make<cmd_accepted_without_effect>},
      {"CMD_CHARACTER_SET_CLASS", none, make<cmd_accepted_without_effect>},
      {"CMD_CHEAT_SEND", none, make<cmd_accepted_without_effect>},

      {"CMD_BUILDING_LOAD", current_player | reads_only, make<cmd_building_load>},
      {"CMD_BUILDING_CREATE", current_player, make<cmd_building_create>},
      {"CMD_BUILDING_DAMAGE", current_player, make<cmd_building_damage>},
      {"CMD_BUILDING_RELOCATE", current_player, make<cmd_building_relocate>},
      {"CMD_BUILDING_REMOVE", current_player, make<cmd_building_remove>},
      {"CMD_BUILDING_REPAIR", current_player, make<cmd_building_repair>},
      {"CMD_BUILDING_REPAIR_LIST", current_player, make<cmd_building_repair_list>},
      {"CMD_BUILDING_MINING_MACHINE_REPAIR", current_player, make<cmd_building_mining_machine_repair>},
      {"CMD_SERVER_DATA_INITIALIZE", current_player, make<cmd_server_data_initialize>},
      {"CMD_SERVER_PARAMETER_GET_URL_LIST", none,
       [](command_sources&) -> made {
         // The address comes from the same base_url setting that the gate's two list commands are
         // given, so the addresses handed out by both endpoints start from one configured value.
         return std::make_unique<cmd_server_parameter_get_url_list>(config::get().base_url);
       }},
      {"CMD_SERVER_PARAMETER_LOAD", none,
       [](command_sources&) -> made {
         // The resource is loaded while the table is walked and handed to the constructor.
         // add_commands calls this maker once for each main endpoint it fills, so the load is part
         // of start-up work and is not repeated by this row for every request.
         return std::make_unique<cmd_server_parameter_load>(utils::resources::load_json_resource(203));
       }},
      {"CMD_SURVIVE_SUPPLY_LOTTERY", current_player, make<cmd_survive_supply_lottery>},
      {"CMD_SURVIVOR_INITIALIZE", user, make<cmd_survivor_initialize>},
      {"CMD_DLC_GET_FLAG", current_player | reads_only, make<cmd_dlc_get_flag>},
      {"CMD_DLC_SET_FLAG", current_player, make<cmd_dlc_set_flag>},
      {"CMD_USER_FLAG_SET", current_player, make<cmd_user_flag_set>},
      {"CMD_GDPR_CHECK", none,
       [](command_sources&) -> made {
         // Loaded at the same stage as the server parameters above, but from another resource: 201
         // here, 203 there. The numbers select the content, so they must not be swapped.
         return std::make_unique<cmd_gdpr_check>(utils::resources::load_json_resource(201));
       }},
      {"CMD_GET_FRIEND_HEADERS", user, make<cmd_get_friend_headers>},
      {"CMD_GET_FRIEND_LOADOUT", user, make<cmd_get_friend_loadout>},
      {"CMD_ERROR_INFO_SEND", user, make<cmd_error_info_send>},
      {"CMD_ERROR_LANG_ID_SEND", user, make<cmd_error_lang_id_send>},
      {"CMD_SEND_STATISTICS_DATA", user, make<cmd_send_statistics_data>},
      {"CMD_STATISTICS_MATCHING_TIME", user, make<cmd_statistics_matching_time>},
      {"CMD_WICKED_GET_TEXT", none, make<cmd_wicked_get_text>},
      {"CMD_WICKED_REPORT", user, make<cmd_wicked_report>},
      {"CMD_CRAFT_ITEM", current_player, make<cmd_craft_item>},
      {"CMD_CRAFT_CHECK_CRAFTED", current_player, make<cmd_craft_check_crafted>},
      {"CMD_CRAFT_CHECK_CRAFTED_ALL", current_player, make<cmd_craft_check_crafted_all>},
      {"CMD_CRAFT_BP_LOTTERY", current_player, make<cmd_craft_bp_lottery>},
      {"CMD_CRAFT_REFORGE", current_player, make<cmd_craft_reforge>},
      {"CMD_CRAFT_GRADE_UP", current_player, make<cmd_craft_grade_up>},
      {"CMD_CRAFT_OBTAIN_OPTION", current_player, make<cmd_craft_obtain_option>},
      {"CMD_CRAFT_OPEN_PERK", current_player, make<cmd_craft_open_perk>},
      {"CMD_CRAFT_DELIVER", current_player, make<cmd_craft_deliver>},
      {"CMD_CRAFT_INVEST_TO_PLAYER", current_player, make<cmd_craft_invest_to_player>},
      {"CMD_GET_CRAFT_PARAM", user, make<cmd_get_craft_param>},

      {"CMD_PURCHASE_GET_PRODUCT_LIST", none, make<cmd_purchase_get_product_list>},
      {"CMD_PURCHASE_GET_HISTORY", user | reads_only, make<cmd_purchase_get_history>},
      {"CMD_PURCHASE_LOAD_OUT", current_player, make<cmd_purchase_load_out>},
      {"CMD_PURCHASE_ADDITIONAL_STORAGE", user, make<cmd_purchase_additional_storage>},
      {"CMD_PURCHASE_PLAYER_SLOT", user, make<cmd_purchase_player_slot>},
      {"CMD_PURCHASE_GESTURE", user, make<cmd_purchase_gesture>},
      {"CMD_PURCHASE_MARKER", user, make<cmd_purchase_marker>},
      {"CMD_PURCHASE_RADIO", user, make<cmd_purchase_radio>},
      {"CMD_PURCHASE_SHOP_GET_ITEM_LIST", user, make<cmd_purchase_shop_get_item_list>},
      {"CMD_PURCHASE_SHOP_BUY_ITEM", user, make<cmd_purchase_shop_buy_item>},
      {"CMD_PURCHASE_DEPLOY_TEAM", current_player, make<cmd_purchase_deploy_team>},
      {"CMD_PURCHASE_DEPLOY_REDUCTION", current_player, make<cmd_purchase_deploy_reduction>},
      {"CMD_PURCHASE_CALC_DEPLOY_REDUCTION_PRICE", current_player, make<cmd_purchase_calc_deploy_reduction_price>},
      {"CMD_PURCHASE_DEFENSE_MISSION_REDUCTION", user, make<cmd_purchase_defense_mission_reduction>},
      {"CMD_PURCHASE_CALC_DEFENSE_MISSION_REDUCTION_PRICE", user,
       make<cmd_purchase_calc_defense_mission_reduction_price>},
      {"CMD_START_CONSUME_TRANSACTION", none, make<cmd_accepted_without_effect>},
      {"CMD_CHECK_CONSUME_TRANSACTION", none, make<cmd_check_consume_transaction>},
      {"CMD_COMMIT_CONSUME_TRANSACTION", none, make<cmd_accepted_without_effect>},
      {"CMD_STEAM_SHOP_GET_ITEM_LIST", none,
       [](command_sources& sources) -> made {
         // In table order this is the first row that asks for the offers, so the load happens
         // here. Nothing depends on that position: if the next row came first, it would trigger
         // the load and this one would get the finished list.
         return std::make_unique<cmd_steam_shop_get_item_list>(sources.steam_shop());
       }},
      {"CMD_STEAM_SHOP_OPEN", user,
       [](command_sources& sources) -> made {
         // Receives the very list that the row above was given, so listing and opening cannot work
         // from two different loads of the offers. The free coins setting is read once, when the
         // command is made.
         return std::make_unique<cmd_steam_shop_open>(sources.steam_shop(), config::get().steam_shop_free_coins);
       }},
      {"CMD_STEAM_SHOP_APPROVE", user, make<cmd_steam_shop_approve>},
      {"CMD_INVENTORY_SAVE", current_player, make<cmd_inventory_save>},
      {"CMD_CHECKPOINT_LOAD", current_player | reads_only, make<cmd_checkpoint_load>},
      {"CMD_CHECKPOINT_SAVE", current_player, make<cmd_checkpoint_save>},

      {"CMD_MISSION_START", current_player, make<cmd_mission_start>},
      {"CMD_MISSION_END", current_player, make<cmd_mission_end>},
      {"CMD_MISSION_OPEN", current_player, make<cmd_mission_open>},
      {"CMD_FLAG_MISSION_START", current_player, make<cmd_flag_mission_start>},
      {"CMD_FLAG_MISSION_END", current_player, make<cmd_flag_mission_end>},
      {"CMD_QUEST_END", current_player, make<cmd_quest_end>},
      {"CMD_MISSION_REPLAY_END", current_player, make<cmd_mission_replay_end>},
      {"CMD_MISSION_DEFENSE_MISSION_START", current_player, make<cmd_mission_defense_mission_start>},
      {"CMD_MISSION_PROGRESS_LOAD", current_player | reads_only, make<cmd_mission_progress_load>},
      {"CMD_RESTORE_SAVE", current_player, make<cmd_restore_save>},
    };

    // Takes the endpoint as its base class so that both handlers can pass themselves, and the
    // table as a span so that tables of different lengths fit. It is called from the body of a
    // handler's constructor, where the base class is already complete and can accept commands.
    void add_commands(envelope_endpoint<database::users::user>& endpoint, const std::span<const command_row> table)
    {
      // One set of sources for each call: rows of the same table share what is loaded, while the
      // gate and main endpoints share nothing through it.
      command_sources sources;
      // The rows are constants with static storage and their ids view string literals, so an id
      // stays valid however long the endpoint keeps it.
      for (const auto& row : table)
      {
        // The made command is handed over as a temporary unique_ptr, so this function keeps no
        // access to it. An exception from a maker, for example from a failed load, is not caught
        // here and ends the handler's construction: an endpoint does not come into being with only
        // part of its table.
        endpoint.add(row.id, row.flags, row.make(sources));
      }
    }
  }

  // Lets other code inspect the declared commands without building an endpoint. The ids, flags and
  // provisional marks can be read from outside, but command_sources is only declared in the
  // header, so the makers can be called with a fresh one only in this file.
  std::span<const command_row> gate_commands()
  {
    return gate_table;
  }

  // The span views the constant table itself and not a copy, so it stays valid for the whole run
  // and shows exactly the rows that main_handler registers.
  std::span<const command_row> main_commands()
  {
    return main_table;
  }

  // The two empty arguments stand where main_handler passes its session lookup and its user load.
  // That fits this table because every row in it has the flag none; a row that needs a user or a
  // current player belongs in main_table, where the means to find one exist.
  gate_handler::gate_handler(std::shared_ptr<const envelope::key> common)
    : envelope_endpoint("gate", std::move(common), {}, {}, gate_limits)
  {
    add_commands(*this, gate_table);
  }

  // The first function finds the session for a session id, the second loads the user that belongs
  // to it. Neither captures anything, so both can outlive this constructor. The key pointer is
  // moved into the base class, which leaves the parameter null: code added to the body must not
  // use it.
  main_handler::main_handler(std::shared_ptr<const envelope::key> common)
    : envelope_endpoint(
        "main", std::move(common),
        [](const std::string& session_id) { return database::users::find_session(session_id); },
        [](const std::string& session_id) { return database::users::get_user_by_session_id(session_id, true, nullptr); },
        main_limits)
  {
    add_commands(*this, main_table);
  }
}

namespace emulator::kwt
{
  // Wraps one request's database work, given as body, and returns body's own result on each route.
  // On SQLite with two readers, CMD_CREW_LOAD runs on a reader and CMD_CREW_ADD in the writer's
  // commit group; with a reader count of 0 both go to the commit group. On another database type
  // both simply run.
  bool main_handler::run_in_database(const command& handler, const std::function<bool()>& body) const
  {
    // Readers, snapshots and commit groups are used here for SQLite only. For another type no
    // transaction is opened at this level, and reads_only makes no difference to the route.
    if (database::database_info.type != database::database_type::sqlite3)
    {
      return body();
    }
    // A read runs on a reader beside the writer, on one snapshot that holds every commit made before it: also
    // those of this account's earlier commands, which committed before their replies went out. A reader sees a
    // commit whose log may not be on disk yet: its reply waits for that.
    if ((handler.get_flags() & command_flags::reads_only) != 0 && database::database_info.reader_count != 0)
    {
      // The snapshot is opened before body so that all of the command's reads see one state, even
      // if the writer commits in between. It ends when this lambda returns, so it is not held open
      // during the wait that follows.
      const bool answered = database::read_access([&](database::database_container& db) {
        const database::read_snapshot snapshot(db);
        return body();
      });
      // This has to come after the read. If the wait came first, a commit made between it and the
      // opening of the snapshot could be read and reported to the player before it was on disk. It
      // is done whatever body returned; only an exception from body skips it.
      database::wait_until_durable();
      // The result is kept in a variable just so that the wait can stand between the read and the
      // return.
      return answered;
    }
    // The session user's load and the command in one savepoint of the writer's next commit group; the reply is
    // encoded and sent once that group's commit is on disk.
    return database::run_in_commit_group([&](database::database_container&) { return body(); });
  }
}
