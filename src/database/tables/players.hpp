#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/statement.hpp"
#include "database/tables.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/player_records.hpp"
#include "database/tables/user_inventory.hpp"

// The players table: one row per character of an account. The row carries a few scalars and the eight small
// records as base64 text; the large records and the item lists are blob columns, read and written one column at
// a time on demand.
namespace database::players
{
  // Created after the users table, which it refers to and whose current player it guards (registry order 1).
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // One players row without its blob columns.
  struct player
  {
    std::uint64_t player_id = 0;
    std::uint64_t f_user_id = 0;
    std::uint64_t account_id = 0; // the owner's account id
    std::uint64_t player_index = 0;
    std::uint32_t nameplate = 0;
    avatar_t avatar{};
    gimmick_info_t gimmick_info{};
    crew_levels_t crew_levels{};
    defense_mission_info_t defense_mission_info{};
    communication_gesture_info_t communication_gesture_info{};
    mission_record_list_t mission_record_list{};
    quest_record_list_t quest_record_list{};
    replay_info_list_t replay_info_list{};
    datetime player_creation_date{}; // the epoch when NULL
  };

  // The 13 players columns of a player row, in the order read_player_columns reads them. The user select joins
  // the current player with these columns.
  constexpr std::string_view player_columns =
    "players.player_id, players.f_user_id, players.player_index, players.nameplate, players.player_creation_date, "
    "players.avatar, players.gimmick_info, players.crew_levels, players.communication_gesture_info, "
    "players.defense_mission_info, players.mission_record_list, players.quest_record_list, "
    "players.replay_info_list";
  constexpr int player_column_count = 13;

  // Fills a player from the player_columns of the current row, starting at column `first`; NULL numbers read as
  // 0, a NULL date as the epoch, the base64 records by their decoders (NULL or empty: the zero record).
  // account_id is left to the caller. A record text of any other length throws stored_record_error naming the
  // player and the column.
  player read_player_columns(const result& row, int first);

  // Lookups; a players row whose account row is missing is never found.
  std::optional<player> get_player(std::uint64_t player_id);
  std::optional<player> get_player_by_index(std::uint64_t user_id, std::uint64_t player_index);
  // In order of player_index.
  std::vector<player> get_players_by_user(std::uint64_t user_id);
  std::uint64_t get_player_count(std::uint64_t user_id);

  // A player row with the blob columns that the player list shows beside it.
  struct listed_player
  {
    player row;
    loadout_list_t loadout_list{};
    player_inventory_t player_inventory{};
    mission_info_t mission_info{};
    story_unlock_info_t story_unlock_info{};
    map_unlock_list_t map_unlock_list_afghan{};
    map_unlock_list_t map_unlock_list_africa{};
    nonstackable_item_list_t nonstackable_list;
  };
  // The account's players in get_players_by_user order, each with its stored records, in one statement. A record
  // follows the column read rule below.
  std::vector<listed_player> get_listed_players(std::uint64_t user_id);

  // The stored records that the progress load shows, read in one statement by get_progress_records; the lists
  // are loaded with no spare slots. A record follows the column read rule below.
  struct progress_records
  {
    mission_info_t mission_info{};
    story_unlock_info_t story_unlock_info{};
    map_unlock_list_t map_unlock_list_afghan{};
    map_unlock_list_t map_unlock_list_africa{};
    gimmick_data_t gimmick_data[2]{}; // by map: 0 afghan, 1 africa
    player_inventory_t player_inventory{};
    loadout_list_t loadout_list{};
    player_play_record_t play_record{};
    nonstackable_item_list_t nonstackable_list;
    battle_pack_list_t battle_pack_list;
    inventory_resource_list_t resource_list;
    stackable_item_list_t stackable_list;
  };
  // False, with every record zero and every list empty, when the row is missing.
  bool get_progress_records(const player& player, progress_records& records);
  // The play record of each player of the account, in get_players_by_user order.
  std::vector<player_play_record_t> get_play_records_by_user(std::uint64_t user_id);

  // Creates the next player of the account with the creation defaults and its first deployment team; the insert
  // trigger numbers it. Empty when the account does not exist or already has player_capacity players. The insert,
  // its read-back and the team form one transaction (joining an open one). Database errors pass through as
  // exceptions.
  std::optional<player> create(std::uint64_t user_id);
  // Puts the player's state back to the creation defaults and empty values; keeps id, owner, index, creation
  // date, name plate and play record.
  void reset_player(std::uint64_t player_id);
  // Deletes the row; the caller removes every reference to the player first.
  void delete_player(std::uint64_t player_id);

  // Column reads. A record read gives the stored record when the column holds exactly its size, and all zero
  // bytes when it is NULL or empty (nothing stored yet) or the row is missing. A list read loads the stored items
  // followed by `spare` empty ones (within the list's capacity); it leaves the list as it was when the row is
  // missing. A value of any other length (a record of the wrong size, a list that is not a whole number of
  // items) throws stored_record_error naming the player and the column, so that no command writes back a
  // zero or empty value over the stored bytes.
  void get_loadout_list(const player& player, loadout_list_t& record);
  void get_mission_info(const player& player, mission_info_t& record);
  void get_player_inventory(const player& player, player_inventory_t& record);
  // Map 0 reads gimmick_data_afghan, map 1 gimmick_data_africa; any other map gives the zero record and reads
  // nothing.
  void get_gimmick_data(const player& player, gimmick_data_t& record, std::int32_t map);
  void get_base_resources(const player& player, base_resources_t& record);
  void get_player_play_record(const player& player, player_play_record_t& record);
  void get_story_unlock_info(const player& player, story_unlock_info_t& record);
  void get_building_info_afghan(const player& player, building_info_t& record);
  void get_map_unlock_list_afghan(const player& player, map_unlock_list_t& record);
  void get_map_unlock_list_africa(const player& player, map_unlock_list_t& record);
  void get_nonstackable_item_list(const player& player, nonstackable_item_list_t& list, std::uint64_t spare);
  void get_inventory_resource_list(const player& player, inventory_resource_list_t& list, std::uint64_t spare);
  void get_stackable_item_list(const player& player, stackable_item_list_t& list, std::uint64_t spare);
  void get_battle_pack_list(const player& player, battle_pack_list_t& list, std::uint64_t spare);

  // Column writes: each replaces one column of the player's row with the whole record or list (a list stores its
  // non-empty items, an empty blob for none). True when the row exists.
  bool set_avatar(const player& player, const avatar_t& record);
  bool set_gimmick_info(const player& player, const gimmick_info_t& record);
  bool set_crew_levels(const player& player, const crew_levels_t& record);
  bool set_defense_mission_info(const player& player, const defense_mission_info_t& record);
  bool set_communication_gesture_info(const player& player, const communication_gesture_info_t& record);
  bool set_mission_record_list(const player& player, const mission_record_list_t& record);
  bool set_quest_record_list(const player& player, const quest_record_list_t& record);
  bool set_replay_info_list(const player& player, const replay_info_list_t& record);
  bool set_loadout_list(const player& player, const loadout_list_t& record);
  bool set_mission_info(const player& player, const mission_info_t& record);
  bool set_player_inventory(const player& player, const player_inventory_t& record);
  // Map 0 writes gimmick_data_afghan, map 1 gimmick_data_africa; any other map writes nothing and answers false.
  bool set_gimmick_data(const player& player, const gimmick_data_t& record, std::int32_t map);
  bool set_player_play_record(const player& player, const player_play_record_t& record);
  bool set_base_resources(const player& player, const base_resources_t& record);
  bool set_story_unlock_info(const player& player, const story_unlock_info_t& record);
  bool set_building_info_afghan(const player& player, const building_info_t& record);
  bool set_map_unlock_list_afghan(const player& player, const map_unlock_list_t& record);
  bool set_map_unlock_list_africa(const player& player, const map_unlock_list_t& record);
  bool set_inventory_resource_list(const player& player, const inventory_resource_list_t& list);
  bool set_stackable_item_list(const player& player, const stackable_item_list_t& list);
  bool set_battle_pack_list(const player& player, const battle_pack_list_t& list);
  bool set_nonstackable_item_list(const player& player, const nonstackable_item_list_t& list);
  void set_nameplate(const player& player, std::uint16_t nameplate);

  // Creation defaults that come from the default data file.
  void get_default_player_inventory(player_inventory_t& record);
  void get_default_building_info(building_info_t& record);
  void get_default_communication_gesture_info(communication_gesture_info_t& record);

  // What the checkpoint load shows of a player and its account, read in one statement.
  struct checkpoint_t
  {
    mission_info_t mission_info{};
    gimmick_data_t gimmick_data[2]{}; // by map: 0 afghan, 1 africa
    player_inventory_t player_inventory{};
    loadout_list_t loadout_list{};
    nonstackable_item_list_t nonstackable_items;
    inventory_resource_list_t inventory_resources;
    stackable_item_list_t stackable_items;
    story_unlock_info_t story_unlock_info{};
    map_unlock_list_t map_unlock_lists[2]{}; // by map
    users::user_inventory_t user_inventory{};
  };
  // Reads the records as the column reads above do (the lists without spare slots), and the account's user
  // inventory as users::get_inventory does. Appends the bytes read, each column with its length, to `source`.
  void get_checkpoint(const player& player, checkpoint_t& record, std::string& source);
}
