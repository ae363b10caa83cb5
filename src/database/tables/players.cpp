// The players table and its rows: the schema and its guards, the row lookups, and a player's creation, reset and
// deletion.
#include "database/tables/players.hpp"

#include "database/base64_records.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_stored_values.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "utils/clock.hpp"

namespace database::players
{
  namespace
  {
    using stored::read_player_row;

    // After the users table (order -1), which its constraint and trigger refer to.
    const table_registration<table> registration(1);

    // The row select: the player columns and the owner's account id; each caller adds its WHERE once.
    const std::string& row_select()
    {
      static const std::string text = fmt::format(
        "SELECT {}, users.account_id FROM players INNER JOIN users ON (users.user_id = players.f_user_id) ",
        player_columns);
      return text;
    }

    template <typename... Args>
    std::vector<player> select_players(const std::string& sql, const Args&... args)
    {
      return access([&](database_container& db) {
        std::vector<player> players;
        auto rows = db.query(sql, args...);
        while (rows.next())
        {
          players.push_back(read_player_row(rows));
        }
        return players;
      });
    }

    // The five columns that creation writes and reset writes back, built once.
    struct creation_defaults
    {
      std::string player_inventory;
      std::string loadout_list;
      std::string building_info;
      std::string defense_mission_info;       // base64
      std::string communication_gesture_info; // base64
    };

    template <typename Record>
    std::string record_bytes(const Record& record)
    {
      return std::string(reinterpret_cast<const char*>(&record), sizeof(Record));
    }

    const creation_defaults& get_creation_defaults()
    {
      // A failure to build a default leaves by its exception; the next call tries again.
      static const creation_defaults defaults = [] {
        creation_defaults d;

        player_inventory_t inventory{};
        get_default_player_inventory(inventory);
        d.player_inventory = record_bytes(inventory);

        d.loadout_list = record_bytes(default_loadout_list());

        auto building = std::make_unique<building_info_t>();
        get_default_building_info(*building);
        d.building_info = record_bytes(*building);

        d.defense_mission_info = encode_base64_record(default_defense_mission_info());

        communication_gesture_info_t gestures{};
        get_default_communication_gesture_info(gestures);
        d.communication_gesture_info = encode_base64_record(gestures);
        return d;
      }();
      return defaults;
    }
  }

  namespace stored
  {
    void throw_bad_value(const std::uint64_t player_id, const std::string_view column, const std::size_t size,
                         const std::string_view expected)
    {
      throw stored_record_error(fmt::format("[players] player {}: column {} holds {} bytes, not {}", player_id,
                                            column, size, expected));
    }

    player read_player_row(const result& row)
    {
      auto p = read_player_columns(row, 0);
      p.account_id = row.get<std::uint64_t>(player_column_count);
      return p;
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.players.create");
    db.execute_query("zokwt.players.add_user_index");
    replace_trigger(db, "zokwt.players.remove_insert_trigger", "zokwt.players.add_insert_trigger");

    if (database_info.type == database_type::mysql)
    {
      // Added once; a failure to add it, when it is missing, stops start-up like any other query.
      auto found = db.query("SELECT COUNT(1) FROM information_schema.TABLE_CONSTRAINTS WHERE "
                            "CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'users' AND "
                            "CONSTRAINT_NAME = 'current_player_id_fk'");
      const bool exists = found.next() && found.get<std::uint64_t>(0) != 0;
      if (!exists)
      {
        db.execute_query("zokwt.users.add_player_foreign_key");
      }
    }
    else
    {
      // SQLite cannot add a constraint to an existing table; the users and players triggers guard the column
      // there.
      try
      {
        db.execute_query("zokwt.users.add_player_foreign_key");
      }
      catch (const std::exception&)
      {
      }
    }

    replace_trigger(db, "zokwt.users.remove_update_trigger", "zokwt.users.add_update_trigger");
    // The same guard for deletions: a player that is an account's current player stays (MySQL's foreign key
    // would refuse too; the trigger gives both backends one answer).
    replace_trigger(db, "zokwt.players.remove_delete_trigger", "zokwt.players.add_delete_trigger");
  }

  player read_player_columns(const result& row, const int first)
  {
    player p{};
    p.player_id = row.get<std::uint64_t>(first + 0);
    p.f_user_id = row.get<std::uint64_t>(first + 1);
    p.player_index = row.get<std::uint64_t>(first + 2);
    p.nameplate = row.get<std::uint32_t>(first + 3);
    p.player_creation_date = row.get<datetime>(first + 4);
    const auto decode = [&](const int column, const std::string_view name, auto& record) {
      const auto text = row.get<std::string_view>(first + column);
      if (!decode_base64_record(text, record))
      {
        stored::throw_bad_value(p.player_id, name, text.size(),
                                fmt::format("a {}-byte record in base64", sizeof(record)));
      }
    };
    decode(5, "avatar", p.avatar);
    decode(6, "gimmick_info", p.gimmick_info);
    decode(7, "crew_levels", p.crew_levels);
    decode(8, "communication_gesture_info", p.communication_gesture_info);
    decode(9, "defense_mission_info", p.defense_mission_info);
    decode(10, "mission_record_list", p.mission_record_list);
    decode(11, "quest_record_list", p.quest_record_list);
    decode(12, "replay_info_list", p.replay_info_list);
    return p;
  }

  // The statements below are the same on both backends.

  std::optional<player> get_player(const std::uint64_t player_id)
  {
    static const std::string sql = row_select() + "WHERE (players.player_id = ?)";
    auto players = select_players(sql, player_id);
    if (players.empty())
    {
      return std::nullopt;
    }
    return std::move(players.front());
  }

  std::optional<player> get_player_by_index(const std::uint64_t user_id, const std::uint64_t player_index)
  {
    static const std::string sql =
      row_select() + "WHERE ((players.f_user_id = ?) AND (players.player_index = ?))";
    auto players = select_players(sql, user_id, player_index);
    if (players.empty())
    {
      return std::nullopt;
    }
    return std::move(players.front());
  }

  std::vector<player> get_players_by_user(const std::uint64_t user_id)
  {
    static const std::string sql =
      row_select() + "WHERE (players.f_user_id = ?) ORDER BY players.player_index, players.player_id";
    return select_players(sql, user_id);
  }

  std::uint64_t get_player_count(const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      auto rows = db.query("SELECT COUNT(1) AS count_ FROM players WHERE (players.f_user_id = ?)", user_id);
      return rows.next() ? rows.get<std::uint64_t>(0) : 0;
    });
  }

  std::optional<player> create(const std::uint64_t user_id)
  {
    const auto& defaults = get_creation_defaults();
    const auto now = utils::clock::now();

    return access([&](database_container& db) -> std::optional<player> {
      transaction tx(db);
      // The account's row is locked before its players are counted, so two creations can never pass its slot
      // count. A plain INSERT then takes the next id without the table's AUTO-INC lock that an INSERT ... SELECT
      // holds while it reads, and no statement locks a range of another account's players.
      const auto counters = users::lock_counters(user_id);
      if (!counters || get_player_count(user_id) >= counters->player_capacity)
      {
        tx.commit(); // nothing was written
        return std::nullopt;
      }
      const auto inserted = db.exec(
        "INSERT INTO players (f_user_id, player_inventory, loadout_list, building_info_afghan, "
        "defense_mission_info, communication_gesture_info, player_creation_date) VALUES (?, ?, ?, ?, ?, ?, ?)",
        user_id, blob_view(std::string_view(defaults.player_inventory)),
        blob_view(std::string_view(defaults.loadout_list)), blob_view(std::string_view(defaults.building_info)),
        defaults.defense_mission_info, defaults.communication_gesture_info, now);

      auto row = get_player(inserted.last_insert_id);
      if (!row)
      {
        throw std::runtime_error("[database::players::create] Insertion failed");
      }

      deployments::insert_team(row->player_id);
      tx.commit();
      return row;
    });
  }

  void reset_player(const std::uint64_t player_id)
  {
    const auto& defaults = get_creation_defaults();
    const blob_view empty_blob(std::string_view(""));
    const std::string_view empty_text = "";

    access([&](database_container& db) {
      db.exec("UPDATE players SET player_inventory = ?, loadout_list = ?, building_info_afghan = ?, "
              "defense_mission_info = ?, communication_gesture_info = ?, nonstackable_item_list = ?, "
              "stackable_item_list = ?, inventory_resource_list = ?, battle_pack_list = ?, story_unlock_info = ?, "
              "crew_levels = ?, gimmick_data_afghan = ?, gimmick_data_africa = ?, gimmick_info = ?, "
              "base_resources = ?, avatar = ?, map_unlock_list_afghan = ?, map_unlock_list_africa = ?, "
              "mission_record_list = ?, quest_record_list = ?, replay_info_list = ?, mission_info = ? "
              "WHERE (players.player_id = ?)",
              blob_view(std::string_view(defaults.player_inventory)), blob_view(std::string_view(defaults.loadout_list)),
              blob_view(std::string_view(defaults.building_info)), defaults.defense_mission_info,
              defaults.communication_gesture_info, empty_blob, empty_blob, empty_blob, empty_blob, empty_blob,
              empty_text, empty_blob, empty_blob, empty_text, empty_blob, empty_text, empty_blob, empty_blob,
              empty_text, empty_text, empty_text, empty_blob, player_id);
    });
  }

  void delete_player(const std::uint64_t player_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM players WHERE (players.player_id = ?)", player_id); });
  }
}
