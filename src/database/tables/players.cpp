#include "database/tables/players.hpp"
#include "database/transaction.hpp"

#include "database/base64_records.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/users.hpp"
#include "utils/clock.hpp"

namespace database::players
{
  namespace
  {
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

    player read_player_row(const result& row)
    {
      auto p = read_player_columns(row, 0);
      p.account_id = row.get<std::uint64_t>(player_column_count);
      return p;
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

    // A players column named at compile time, so that its statements are built once.
    template <std::size_t N>
    struct column_name
    {
      char text[N]{};

      constexpr column_name(const char (&name)[N])
      {
        std::copy_n(name, N, text);
      }

      constexpr std::string_view view() const
      {
        return {text, N - 1};
      }
    };

    template <column_name Column>
    const std::string& select_column_sql()
    {
      static const std::string text =
        fmt::format("SELECT players.{} FROM players WHERE (players.player_id = ?)", Column.view());
      return text;
    }

    template <column_name Column>
    const std::string& update_column_sql()
    {
      static const std::string text =
        fmt::format("UPDATE players SET {} = ? WHERE (players.player_id = ?)", Column.view());
      return text;
    }

    [[noreturn]] void throw_bad_value(const std::uint64_t player_id, const std::string_view column,
                                      const std::size_t size, const std::string_view expected)
    {
      throw stored_record_error(fmt::format("[players] player {}: column {} holds {} bytes, not {}", player_id,
                                            column, size, expected));
    }

    // Copies the stored bytes when they are exactly the record's size; NULL or empty is the zero record. Any
    // other length throws.
    template <typename Record>
    void copy_exact_record(const std::uint64_t player_id, const std::string_view column,
                           const std::string_view bytes, Record& record)
    {
      static_assert(std::is_trivially_copyable_v<Record>);
      if (bytes.size() == sizeof(Record))
      {
        std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof(Record));
        return;
      }
      std::memset(static_cast<void*>(&record), 0, sizeof(Record));
      if (!bytes.empty())
      {
        throw_bad_value(player_id, column, bytes.size(), fmt::format("a record of {}", sizeof(Record)));
      }
    }

    // Reads one column of the player's row, held back in a column batch or stored: held-back writes of other
    // columns stay held, as the read does not see them.
    template <column_name Column, typename Read>
    void read_one_column(const std::uint64_t player_id, Read&& read)
    {
      const std::string& sql = select_column_sql<Column>();
      access([&](database_container& db) {
        if (const auto* batch = column_batch::of(db, player_id))
        {
          if (const auto* held = batch->find(Column.view()))
          {
            read(std::string_view(*held));
            return;
          }
        }
        auto rows = db.deferred ? db.conn().query(sql, player_id) : db.query(sql, player_id);
        if (rows.next())
        {
          read(rows.get<std::string_view>(0));
        }
      });
    }

    template <column_name Column, typename Record>
    void read_record_column(const std::uint64_t player_id, Record& record)
    {
      static_assert(std::is_trivially_copyable_v<Record>);
      std::memset(static_cast<void*>(&record), 0, sizeof(Record));
      read_one_column<Column>(player_id, [&](const std::string_view bytes) {
        copy_exact_record(player_id, Column.view(), bytes, record);
      });
    }

    // Loads a stored list; a blob that is not a whole number of items throws.
    template <typename List>
    void load_stored_list(const std::uint64_t player_id, const std::string_view column, const std::string_view blob,
                          List& list, const std::uint64_t spare)
    {
      if (!list.load_blob(blob, spare))
      {
        throw_bad_value(player_id, column, blob.size(),
                        fmt::format("a whole number of {}-byte items", sizeof(typename List::item_type)));
      }
    }

    template <column_name Column, typename List>
    void read_list_column(const std::uint64_t player_id, List& list, const std::uint64_t spare)
    {
      read_one_column<Column>(player_id, [&](const std::string_view blob) {
        load_stored_list(player_id, Column.view(), blob, list, spare);
      });
    }

    // Into the player's column batch when one is open (true: the row is the loaded player's), else written.
    template <column_name Column, typename Value>
    bool write_column(const std::uint64_t player_id, const Value& value)
    {
      const std::string& sql = update_column_sql<Column>();
      return access([&](database_container& db) {
        if constexpr (std::is_same_v<Value, blob_view> || std::is_same_v<Value, std::string>)
        {
          if (auto* batch = column_batch::of(db, player_id))
          {
            if constexpr (std::is_same_v<Value, blob_view>)
            {
              batch->set(Column.view(), value.bytes, true);
            }
            else
            {
              batch->set(Column.view(), value, false);
            }
            return true;
          }
        }
        return db.exec(sql, value, player_id).affected_rows != 0;
      });
    }

    template <column_name Column, typename Record>
    bool write_record_column(const std::uint64_t player_id, const Record& record)
    {
      static_assert(std::is_trivially_copyable_v<Record>);
      return write_column<Column>(player_id, blob_view(&record, sizeof(Record)));
    }

    template <column_name Column, typename Record>
    bool write_base64_column(const std::uint64_t player_id, const Record& record)
    {
      return write_column<Column>(player_id, encode_base64_record(record));
    }

    template <column_name Column, typename List>
    bool write_list_column(const std::uint64_t player_id, const List& list)
    {
      const auto blob = list.to_blob();
      return write_column<Column>(player_id, blob_view(std::string_view(blob)));
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.players.create");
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
        throw_bad_value(p.player_id, name, text.size(), fmt::format("a {}-byte record in base64", sizeof(record)));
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

  // Column reads.

  void get_loadout_list(const player& player, loadout_list_t& record)
  {
    read_record_column<"loadout_list">(player.player_id, record);
  }

  void get_mission_info(const player& player, mission_info_t& record)
  {
    read_record_column<"mission_info">(player.player_id, record);
  }

  void get_player_inventory(const player& player, player_inventory_t& record)
  {
    read_record_column<"player_inventory">(player.player_id, record);
  }

  void get_gimmick_data(const player& player, gimmick_data_t& record, const std::int32_t map)
  {
    switch (map)
    {
    case 0:
      read_record_column<"gimmick_data_afghan">(player.player_id, record);
      return;
    case 1:
      read_record_column<"gimmick_data_africa">(player.player_id, record);
      return;
    default:
      std::memset(&record, 0, sizeof(record));
      return;
    }
  }

  void get_base_resources(const player& player, base_resources_t& record)
  {
    read_record_column<"base_resources">(player.player_id, record);
  }

  void get_player_play_record(const player& player, player_play_record_t& record)
  {
    read_record_column<"player_play_record">(player.player_id, record);
  }

  void get_story_unlock_info(const player& player, story_unlock_info_t& record)
  {
    read_record_column<"story_unlock_info">(player.player_id, record);
  }

  void get_building_info_afghan(const player& player, building_info_t& record)
  {
    read_record_column<"building_info_afghan">(player.player_id, record);
  }

  void get_map_unlock_list_afghan(const player& player, map_unlock_list_t& record)
  {
    read_record_column<"map_unlock_list_afghan">(player.player_id, record);
  }

  void get_map_unlock_list_africa(const player& player, map_unlock_list_t& record)
  {
    read_record_column<"map_unlock_list_africa">(player.player_id, record);
  }

  void get_nonstackable_item_list(const player& player, nonstackable_item_list_t& list, const std::uint64_t spare)
  {
    read_list_column<"nonstackable_item_list">(player.player_id, list, spare);
  }

  void get_inventory_resource_list(const player& player, inventory_resource_list_t& list, const std::uint64_t spare)
  {
    read_list_column<"inventory_resource_list">(player.player_id, list, spare);
  }

  void get_stackable_item_list(const player& player, stackable_item_list_t& list, const std::uint64_t spare)
  {
    read_list_column<"stackable_item_list">(player.player_id, list, spare);
  }

  void get_battle_pack_list(const player& player, battle_pack_list_t& list, const std::uint64_t spare)
  {
    read_list_column<"battle_pack_list">(player.player_id, list, spare);
  }

  // Column writes.

  bool set_avatar(const player& player, const avatar_t& record)
  {
    return write_base64_column<"avatar">(player.player_id, record);
  }

  bool set_gimmick_info(const player& player, const gimmick_info_t& record)
  {
    return write_base64_column<"gimmick_info">(player.player_id, record);
  }

  bool set_crew_levels(const player& player, const crew_levels_t& record)
  {
    return write_base64_column<"crew_levels">(player.player_id, record);
  }

  bool set_defense_mission_info(const player& player, const defense_mission_info_t& record)
  {
    return write_base64_column<"defense_mission_info">(player.player_id, record);
  }

  bool set_communication_gesture_info(const player& player, const communication_gesture_info_t& record)
  {
    return write_base64_column<"communication_gesture_info">(player.player_id, record);
  }

  bool set_mission_record_list(const player& player, const mission_record_list_t& record)
  {
    return write_base64_column<"mission_record_list">(player.player_id, record);
  }

  bool set_quest_record_list(const player& player, const quest_record_list_t& record)
  {
    return write_base64_column<"quest_record_list">(player.player_id, record);
  }

  bool set_replay_info_list(const player& player, const replay_info_list_t& record)
  {
    return write_base64_column<"replay_info_list">(player.player_id, record);
  }

  bool set_loadout_list(const player& player, const loadout_list_t& record)
  {
    return write_record_column<"loadout_list">(player.player_id, record);
  }

  bool set_mission_info(const player& player, const mission_info_t& record)
  {
    return write_record_column<"mission_info">(player.player_id, record);
  }

  bool set_player_inventory(const player& player, const player_inventory_t& record)
  {
    return write_record_column<"player_inventory">(player.player_id, record);
  }

  bool set_gimmick_data(const player& player, const gimmick_data_t& record, const std::int32_t map)
  {
    switch (map)
    {
    case 0:
      return write_record_column<"gimmick_data_afghan">(player.player_id, record);
    case 1:
      return write_record_column<"gimmick_data_africa">(player.player_id, record);
    default:
      return false;
    }
  }

  bool set_player_play_record(const player& player, const player_play_record_t& record)
  {
    return write_record_column<"player_play_record">(player.player_id, record);
  }

  bool set_base_resources(const player& player, const base_resources_t& record)
  {
    return write_record_column<"base_resources">(player.player_id, record);
  }

  bool set_story_unlock_info(const player& player, const story_unlock_info_t& record)
  {
    return write_record_column<"story_unlock_info">(player.player_id, record);
  }

  bool set_building_info_afghan(const player& player, const building_info_t& record)
  {
    return write_record_column<"building_info_afghan">(player.player_id, record);
  }

  bool set_map_unlock_list_afghan(const player& player, const map_unlock_list_t& record)
  {
    return write_record_column<"map_unlock_list_afghan">(player.player_id, record);
  }

  bool set_map_unlock_list_africa(const player& player, const map_unlock_list_t& record)
  {
    return write_record_column<"map_unlock_list_africa">(player.player_id, record);
  }

  bool set_inventory_resource_list(const player& player, const inventory_resource_list_t& list)
  {
    return write_list_column<"inventory_resource_list">(player.player_id, list);
  }

  bool set_stackable_item_list(const player& player, const stackable_item_list_t& list)
  {
    return write_list_column<"stackable_item_list">(player.player_id, list);
  }

  bool set_battle_pack_list(const player& player, const battle_pack_list_t& list)
  {
    return write_list_column<"battle_pack_list">(player.player_id, list);
  }

  bool set_nonstackable_item_list(const player& player, const nonstackable_item_list_t& list)
  {
    return write_list_column<"nonstackable_item_list">(player.player_id, list);
  }

  void set_nameplate(const player& player, const std::uint16_t nameplate)
  {
    write_column<"nameplate">(player.player_id, nameplate);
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
