// The players table's columns one at a time: each stored record or item list read or replaced on its own, by
// statements built once per column.
#include "database/tables/players.hpp"

#include "database/base64_records.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/player_stored_values.hpp"

namespace database::players
{
  namespace
  {
    using stored::copy_exact_record;
    using stored::load_stored_list;

    // A players column named at compile time, so that its statements are built once.
    template <std::size_t N>
    struct column_name
    {
      // N counts the literal's terminating null: "avatar" gives N = 7.
      char text[N]{};

      // Not explicit, so that a string literal can stand directly as the template argument, as in
      // `read_record_column<"mission_info">`.
      constexpr column_name(const char (&name)[N])
      {
        std::copy_n(name, N, text);
      }

      constexpr std::string_view view() const
      {
        // Leaves out the terminating null, so "avatar" gives 6 characters. For a `Column` template
        // argument the view points into an object of static storage, which is what lets a column
        // batch keep the name without copying it.
        return {text, N - 1};
      }
    };

    template <column_name Column>
    const std::string& select_column_sql()
    {
      // Each column has its own instantiation and so its own static string, built at the first
      // call; the language makes that initialisation safe between threads. The name goes into the
      // SQL as text, since a placeholder can stand for a value but not for a column.
      static const std::string text =
        fmt::format("SELECT players.{} FROM players WHERE (players.player_id = ?)", Column.view());
      return text;
    }

    template <column_name Column>
    const std::string& update_column_sql()
    {
      // The placeholders take the value first and the player id second, the order in which
      // `write_column` passes them to `exec`.
      static const std::string text =
        fmt::format("UPDATE players SET {} = ? WHERE (players.player_id = ?)", Column.view());
      return text;
    }

    // Reads one column of the player's row, held back in a column batch or stored: held-back writes of other
    // columns stay held, as the read does not see them.
    template <column_name Column, typename Read>
    void read_one_column(const std::uint64_t player_id, Read&& read)
    {
      // The sources are tried from newest to oldest: the value held in the batch, the set of
      // columns the batch fetched together, then a SELECT of this one column. `read` is called at
      // most once, and not at all when the row is missing, so a caller must have its result in a
      // sensible state beforehand. The view it gets is for use during the call; what is to be kept
      // must be copied.
      const std::string& sql = select_column_sql<Column>();
      access([&](database_container& db) {
        if (auto* batch = column_batch::of(db, player_id))
        {
          // Must come before the fetched set, which has the row's stored bytes and would hide a
          // write made earlier in the same operation.
          if (const auto* held = batch->find(Column.view()))
          {
            read(std::string_view(*held));
            return;
          }
          // Null for a column the operation did not announce, or when the row is missing; both
          // fall through to the single SELECT below.
          if (const auto* stored = batch->read(Column.view()))
          {
            read(std::string_view(*stored));
            return;
          }
        }
        // Going to the connection directly passes by the container's own `query`, before which
        // held writes would be flushed. The test is on `deferred` and not on the batch found
        // above, so it also covers a batch that belongs to another player.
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
      // The record is cleared and filled as raw bytes, which is defined for trivially copyable
      // types only.
      static_assert(std::is_trivially_copyable_v<Record>);
      // Clearing comes first because a missing row never reaches the lambda: the caller then gets
      // a zeroed record and not what the variable held before.
      std::memset(static_cast<void*>(&record), 0, sizeof(Record));
      read_one_column<Column>(player_id, [&](const std::string_view bytes) {
        copy_exact_record(player_id, Column.view(), bytes, record);
      });
    }

    template <column_name Column, typename List>
    void read_list_column(const std::uint64_t player_id, List& list, const std::uint64_t spare)
    {
      // Nothing is cleared here, so with no row the list stays as the caller passed it. `spare` is
      // handed on to the loader unchanged.
      read_one_column<Column>(player_id, [&](const std::string_view blob) {
        load_stored_list(player_id, Column.view(), blob, list, spare);
      });
    }

    // Into the player's column batch when one is open (true: the row is the loaded player's), else written.
    template <column_name Column, typename Value>
    bool write_column(const std::uint64_t player_id, const Value& value)
    {
      // A held write is checked against the database only at the flush, so an SQL error for it
      // appears there and not from this call. Without a batch for this player the UPDATE runs at
      // once, and the result tells whether it affected a row.
      const std::string& sql = update_column_sql<Column>();
      return access([&](database_container& db) {
        if (auto* batch = column_batch::of(db, player_id))
        {
          // The value's type picks how it is held: a `blob_view` as a blob, an integer widened to
          // 64 bits, anything else as text. A `nameplate` of 12 is held as the integer 12, and a
          // read before the flush sees "12".
          if constexpr (std::is_same_v<Value, blob_view>)
          {
            batch->set(Column.view(), value.bytes, true);
          }
          else if constexpr (std::is_integral_v<Value>)
          {
            batch->set(Column.view(), static_cast<std::int64_t>(value));
          }
          else
          {
            batch->set(Column.view(), value, false);
          }
          return true;
        }
        return db.exec(sql, value, player_id).affected_rows != 0;
      });
    }

    template <column_name Column, typename Record>
    bool write_record_column(const std::uint64_t player_id, const Record& record)
    {
      // The stored bytes are the object's memory as it stands, padding included, so changing the
      // layout of a record type changes the format of its column.
      static_assert(std::is_trivially_copyable_v<Record>);
      return write_column<Column>(player_id, blob_view(&record, sizeof(Record)));
    }

    template <column_name Column, typename Record>
    bool write_base64_column(const std::uint64_t player_id, const Record& record)
    {
      // Stores the record in encoded form, where `write_record_column` stores its raw bytes. A
      // column has to keep to one of the two, as its readers depend on the form.
      return write_column<Column>(player_id, encode_base64_record(record));
    }

    template <column_name Column, typename List>
    bool write_list_column(const std::uint64_t player_id, const List& list)
    {
      // The view passed on points into this local, which has to live until `write_column` returns;
      // by then the batch has copied the bytes or the statement has run.
      const auto blob = list.to_blob();
      return write_column<Column>(player_id, blob_view(std::string_view(blob)));
    }
  }

  // Column reads.

  void get_loadout_list(const player& player, loadout_list_t& record)
  {
    // The name is checked by the database and not by the compiler: a misspelled column builds and
    // fails when its statement runs. The getters and setters below share this.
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
    // Each map has a column of its own, 0 for afghan and 1 for africa. Another number gives a
    // zeroed record without touching the database, the same result as a missing row.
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
    // Unlike the record getters, the list getters leave `list` untouched when the player has no
    // row.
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
    // This setter and the seven after it store base64; from `set_loadout_list` on, the records are
    // stored as raw bytes.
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
    // Uses the same map numbers as `get_gimmick_data`, and the two must stay in step. Another
    // number writes nothing and returns false, which a caller cannot tell from a missing row.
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
    // The whole list is serialised and replaces the column, so a change to one item still writes
    // all of them.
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
    // The result is dropped, so a missing row goes unnoticed by the caller. The 16-bit number
    // takes the integer path of `write_column`.
    write_column<"nameplate">(player.player_id, nameplate);
  }
}
