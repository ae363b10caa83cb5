// The players table's reads of several stored records in one statement: the player list, the progress load,
// the play records of an account and the checkpoint load.
#include "database/tables/players.hpp"

#include "database/tables/player_stored_values.hpp"

namespace database::players
{
  using stored::copy_exact_record;
  using stored::load_stored_list;
  using stored::read_player_row;

  std::vector<listed_player> get_listed_players(const std::uint64_t user_id)
  {
    // The row select with the listed blob columns after the account id.
    static const std::string sql =
      fmt::format("SELECT {}, users.account_id, players.loadout_list, players.player_inventory, "
                  "players.mission_info, players.story_unlock_info, players.map_unlock_list_afghan, "
                  "players.map_unlock_list_africa, players.nonstackable_item_list FROM players "
                  "INNER JOIN users ON (users.user_id = players.f_user_id) WHERE (players.f_user_id = ?) "
                  "ORDER BY players.player_index, players.player_id",
                  player_columns);
    constexpr int blobs = player_column_count + 1;
    return access([&](database_container& db) {
      std::vector<listed_player> players;
      auto rows = db.query(sql, user_id);
      while (rows.next())
      {
        auto& listed = players.emplace_back();
        listed.row = read_player_row(rows);
        const auto id = listed.row.player_id;
        copy_exact_record(id, "loadout_list", rows.get<std::string_view>(blobs + 0), listed.loadout_list);
        copy_exact_record(id, "player_inventory", rows.get<std::string_view>(blobs + 1), listed.player_inventory);
        copy_exact_record(id, "mission_info", rows.get<std::string_view>(blobs + 2), listed.mission_info);
        copy_exact_record(id, "story_unlock_info", rows.get<std::string_view>(blobs + 3), listed.story_unlock_info);
        copy_exact_record(id, "map_unlock_list_afghan", rows.get<std::string_view>(blobs + 4),
                          listed.map_unlock_list_afghan);
        copy_exact_record(id, "map_unlock_list_africa", rows.get<std::string_view>(blobs + 5),
                          listed.map_unlock_list_africa);
        load_stored_list(id, "nonstackable_item_list", rows.get<std::string_view>(blobs + 6),
                         listed.nonstackable_list, 0);
      }
      return players;
    });
  }

  bool get_progress_records(const player& player, progress_records& records)
  {
    static constexpr std::string_view records_columns[] = {
      "mission_info",        "story_unlock_info",   "map_unlock_list_afghan", "map_unlock_list_africa",
      "gimmick_data_afghan", "gimmick_data_africa", "player_inventory",       "loadout_list",
      "player_play_record"};
    static constexpr std::string_view list_columns[] = {"nonstackable_item_list", "battle_pack_list",
                                                        "inventory_resource_list", "stackable_item_list"};
    static const std::string sql = [] {
      std::string columns;
      for (const auto column : records_columns)
      {
        columns += fmt::format("players.{}, ", column);
      }
      for (const auto column : list_columns)
      {
        columns += fmt::format("players.{}, ", column);
      }
      columns.resize(columns.size() - 2);
      return fmt::format("SELECT {} FROM players WHERE (players.player_id = ?)", columns);
    }();

    const auto id = player.player_id;
    return access([&](database_container& db) {
      records.nonstackable_list.clear();
      records.battle_pack_list.clear();
      records.resource_list.clear();
      records.stackable_list.clear();
      auto rows = db.query(sql, id);
      const bool found = rows.next();
      int column = 0;
      const auto record = [&](auto& value) {
        const auto bytes = found ? rows.get<std::string_view>(column) : std::string_view();
        copy_exact_record(id, records_columns[column], bytes, value);
        ++column;
      };
      record(records.mission_info);
      record(records.story_unlock_info);
      record(records.map_unlock_list_afghan);
      record(records.map_unlock_list_africa);
      record(records.gimmick_data[0]);
      record(records.gimmick_data[1]);
      record(records.player_inventory);
      record(records.loadout_list);
      record(records.play_record);
      if (found)
      {
        const auto list = [&](auto& value, const int index) {
          load_stored_list(id, list_columns[index], rows.get<std::string_view>(column + index), value, 0);
        };
        list(records.nonstackable_list, 0);
        list(records.battle_pack_list, 1);
        list(records.resource_list, 2);
        list(records.stackable_list, 3);
      }
      return found;
    });
  }

  std::vector<player_play_record_t> get_play_records_by_user(const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      std::vector<player_play_record_t> records;
      auto rows = db.query("SELECT players.player_id, players.player_play_record FROM players WHERE "
                           "(players.f_user_id = ?) ORDER BY players.player_index, players.player_id",
                           user_id);
      while (rows.next())
      {
        copy_exact_record(rows.get<std::uint64_t>(0), "player_play_record", rows.get<std::string_view>(1),
                          records.emplace_back());
      }
      return records;
    });
  }

  void get_checkpoint(const player& player, checkpoint_t& record, std::string& source)
  {
    static const std::string sql =
      "SELECT players.mission_info, players.gimmick_data_afghan, players.gimmick_data_africa, "
      "players.player_inventory, players.loadout_list, players.nonstackable_item_list, "
      "players.inventory_resource_list, players.stackable_item_list, players.story_unlock_info, "
      "players.map_unlock_list_afghan, players.map_unlock_list_africa, users.user_inventory FROM players "
      "INNER JOIN users ON (users.user_id = players.f_user_id) WHERE (players.player_id = ?)";
    const auto id = player.player_id;
    access([&](database_container& db) {
      auto rows = db.query(sql, id);
      if (!rows.next())
      {
        return;
      }
      int column = 0;
      const auto next = [&] {
        const auto bytes = rows.get<std::string_view>(column++);
        const auto size = static_cast<std::uint64_t>(bytes.size());
        source.append(reinterpret_cast<const char*>(&size), sizeof(size));
        source.append(bytes);
        return bytes;
      };
      const auto list = [&](const char* name, auto& items) { load_stored_list(id, name, next(), items, 0); };
      copy_exact_record(id, "mission_info", next(), record.mission_info);
      copy_exact_record(id, "gimmick_data_afghan", next(), record.gimmick_data[0]);
      copy_exact_record(id, "gimmick_data_africa", next(), record.gimmick_data[1]);
      copy_exact_record(id, "player_inventory", next(), record.player_inventory);
      copy_exact_record(id, "loadout_list", next(), record.loadout_list);
      list("nonstackable_item_list", record.nonstackable_items);
      list("inventory_resource_list", record.inventory_resources);
      list("stackable_item_list", record.stackable_items);
      copy_exact_record(id, "story_unlock_info", next(), record.story_unlock_info);
      copy_exact_record(id, "map_unlock_list_afghan", next(), record.map_unlock_lists[0]);
      copy_exact_record(id, "map_unlock_list_africa", next(), record.map_unlock_lists[1]);
      // A user inventory of another length loads as zero, as users::get_inventory reads it.
      const auto inventory = next();
      if (inventory.size() == sizeof(record.user_inventory))
      {
        std::memcpy(&record.user_inventory, inventory.data(), sizeof(record.user_inventory));
      }
    });
  }
}
