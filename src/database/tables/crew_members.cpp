/*
 * Stores crew members and reads them back, with the owning player's id in the condition of every
 * read, update and delete of a crew row. One table of column names and member pointers supplies
 * the SELECT list, the INSERT and the row reader, so these three keep the same column order. A new
 * member passes through to_row and is inserted under a lock on its player's row, which keeps the
 * crew within its limit. Updates name their own columns and bind by position, so their text and
 * argument order have to be changed together. Creating the table also registers the bad statuses
 * when the game data is loaded.
 */
#include "database/tables/crew_members.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "database/base64_records.hpp"
#include "database/transaction.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "utils/clock.hpp"
#include "utils/cryptography.hpp"

namespace database::crew_members
{
  namespace
  {
    // After players (order 1), whose rows its members belong to.
    const table_registration<table> registration(2);

    // The names are pasted into the SQL text instead of being bound, so they must be fixed column
    // names and not input.
    struct u32_column
    {
      std::string_view name;
      std::uint32_t member_t::*field;
    };

    // The 32-bit columns in table order, between f_player_id and nickname. Every statement's column list and
    // the row reader come from this one table.
    constexpr u32_column u32_columns[] = {
      {"member_type", &member_t::member_type},
      {"face_id", &member_t::face_id},
      {"body_id", &member_t::body_id},
      {"race_id", &member_t::race_id},
      {"sex_id", &member_t::sex_id},
      {"voice_type", &member_t::voice_type},
      {"previous_group", &member_t::previous_group},
      {"current_group", &member_t::current_group},
      {"previous_job", &member_t::previous_job},
      {"item1_count", &member_t::item1_count},
      {"item2_count", &member_t::item2_count},
      {"item3_count", &member_t::item3_count},
      {"item4_count", &member_t::item4_count},
      {"item5_count", &member_t::item5_count},
      {"item6_count", &member_t::item6_count},
      {"life", &member_t::life},
      {"life_max", &member_t::life_max},
      {"health_condition", &member_t::health_condition},
      {"health_flag", &member_t::health_flag},
      {"map_location", &member_t::map_location},
      {"skill", &member_t::skill},
      {"sanity", &member_t::sanity},
      {"survival_days", &member_t::survival_days},
      {"generation_date", &member_t::generation_date},
      {"injury_id_1", &member_t::injury_id_1},
      {"injury_id_2", &member_t::injury_id_2},
      {"injury_time_1", &member_t::injury_time_1},
      {"injury_time_2", &member_t::injury_time_2},
      {"sickness_id_1", &member_t::sickness_id_1},
      {"sickness_id_2", &member_t::sickness_id_2},
      {"sickness_time_1", &member_t::sickness_time_1},
      {"sickness_time_2", &member_t::sickness_time_2},
      {"ability_accessory", &member_t::ability_accessory},
      {"ability_animal", &member_t::ability_animal},
      {"ability_gadget", &member_t::ability_gadget},
      {"ability_defense_unit", &member_t::ability_defense_unit},
      {"ability_base_defense", &member_t::ability_base_defense},
      {"ability_develop", &member_t::ability_develop},
      {"ability_expedition", &member_t::ability_expedition},
      {"ability_food", &member_t::ability_food},
      {"ability_medical", &member_t::ability_medical},
      {"ability_plant", &member_t::ability_plant},
      {"resistance_food_shortage", &member_t::resistance_food_shortage},
      {"resistance_sleepless", &member_t::resistance_sleepless},
      {"resistance_water_shortage", &member_t::resistance_water_shortage},
      {"first_name_index", &member_t::first_name_index},
      {"last_name_index", &member_t::last_name_index},
    };
    constexpr std::size_t u32_column_count = std::size(u32_columns);
    // A new entry also needs its column in the database and a line in to_row; without that line an
    // insert stores the default of member_t.
    static_assert(u32_column_count == 47, "52 columns: member_id, f_player_id, 47 numbers, 3 more");

    // "crew_members.<column>, ..." of every column in table order.
    std::string qualified_column_list()
    {
      // read_member_row counts through the columns in this order, with the numbers between the two
      // ids and the last three columns.
      std::string list = "crew_members.member_id, crew_members.f_player_id";
      for (const auto& column : u32_columns)
      {
        list += fmt::format(", crew_members.{}", column.name);
      }
      list += ", crew_members.nickname, crew_members.motivation_history, crew_members.creation_date";
      return list;
    }

    // Built once, on the first call. The text ends in a space so that a caller can append its
    // WHERE clause directly.
    const std::string& select_sql()
    {
      static const std::string text = "SELECT " + qualified_column_list() + " FROM crew_members ";
      return text;
    }

    // Binds the member id first and then the player id, after any values of the statement itself.
    // Because of the second condition, the id of another player's member matches no row.
    constexpr std::string_view where_member =
      "WHERE ((crew_members.member_id = ?) AND (crew_members.f_player_id = ?))";

    // Reads by position, so each column++ has to follow qualified_column_list exactly; one read
    // left out would shift every field after it.
    member_t read_member_row(const result& row)
    {
      member_t m{};
      int column = 0;
      m.member_id = row.get<std::uint64_t>(column++);
      m.f_player_id = row.get<std::uint64_t>(column++);
      for (const auto& c : u32_columns)
      {
        // Stored values wider than the field keep their low 32 bits.
        m.*c.field = static_cast<std::uint32_t>(row.get<std::uint64_t>(column++));
      }
      m.nickname = utils::cryptography::base64::normalize(row.get<std::string_view>(column++));
      decode_base64_record_20(row.get<std::string_view>(column++), m.motivation_history);
      // Fractions of a second are rounded down, so the record holds whole seconds since the epoch.
      const auto created = std::chrono::floor<std::chrono::seconds>(row.get<datetime>(column++));
      m.creation_date = created.time_since_epoch().count();
      // The bound is the largest 32-bit value, not the registered maximum, so reading a row does
      // not depend on the status lists having been filled.
      clear_status_pairs(m, std::numeric_limits<std::uint32_t>::max());
      return m;
    }

    // The stored form of the insert record's 32-bit columns, in column order.
    member_t to_row(const member_params_t& p)
    {
      // The ids, nickname, history and creation date keep their defaults here: the INSERT gets
      // them from other arguments or from the database.
      member_t m{};
      // The two records use different names in places: unique_index is stored as member_type,
      // condition as health_condition and max_life as life_max.
      m.member_type = p.unique_index;
      m.face_id = p.face_id;
      m.body_id = p.body_id;
      m.race_id = p.race_id;
      m.sex_id = p.sex_id;
      m.voice_type = p.voice_type;
      m.previous_group = p.previous_group;
      m.current_group = p.current_group;
      m.previous_job = p.previous_job;
      m.item1_count = p.item1_count;
      m.item2_count = p.item2_count;
      m.item3_count = p.item3_count;
      m.item4_count = p.item4_count;
      m.item5_count = p.item5_count;
      m.item6_count = p.item6_count;
      m.life = p.life;
      // The initial_max_life of the parameters has no column and is not stored.
      m.life_max = p.max_life;
      m.health_condition = p.condition;
      m.health_flag = p.health_flag;
      m.map_location = p.map_location;
      m.skill = p.skill;
      m.sanity = p.sanity;
      m.survival_days = p.survival_days;
      m.generation_date = p.generation_date;
      m.injury_id_1 = p.injury_id_1;
      m.injury_id_2 = p.injury_id_2;
      m.injury_time_1 = p.injury_time_1;
      m.injury_time_2 = p.injury_time_2;
      m.sickness_id_1 = p.sickness_id_1;
      m.sickness_id_2 = p.sickness_id_2;
      m.sickness_time_1 = p.sickness_time_1;
      m.sickness_time_2 = p.sickness_time_2;
      m.ability_accessory = p.ability_accessory;
      m.ability_animal = p.ability_animal;
      m.ability_gadget = p.ability_gadget;
      m.ability_defense_unit = p.ability_defense_unit;
      m.ability_base_defense = p.ability_base_defense;
      m.ability_develop = p.ability_develop;
      m.ability_expedition = p.ability_expedition;
      m.ability_food = p.ability_food;
      m.ability_medical = p.ability_medical;
      m.ability_plant = p.ability_plant;
      m.resistance_food_shortage = p.resistance_food_shortage;
      m.resistance_sleepless = p.resistance_sleepless;
      m.resistance_water_shortage = p.resistance_water_shortage;
      m.first_name_index = p.first_name_index;
      m.last_name_index = p.last_name_index;
      return m;
    }

    // Puts the events into bytes 0 to 9 and the values into bytes 10 to 19, the layout that
    // motivation_history_to_json takes apart, and encodes the 20 bytes as one text.
    std::string encode_motivation_history(const member_params_t& p)
    {
      motivation_history_t history{};
      std::copy(p.motivation_history_event.begin(), p.motivation_history_event.end(), history.begin());
      std::copy(p.motivation_history_value.begin(), p.motivation_history_value.end(), history.begin() + 10);
      return encode_base64_record(history);
    }

    // Leaves out member_id, which the database assigns. That makes 51 placeholders: the player id,
    // the 47 numbers and the last three columns.
    const std::string& insert_sql()
    {
      static const std::string text = [] {
        std::string columns = "f_player_id";
        std::string values = "?";
        for (const auto& column : u32_columns)
        {
          columns += fmt::format(", {}", column.name);
          values += ", ?";
        }
        columns += ", nickname, motivation_history, creation_date";
        values += ", ?, ?, ?";
        return fmt::format("INSERT INTO crew_members ({}) VALUES ({})", columns, values);
      }();
      return text;
    }

    // The index pack expands to one argument per entry of u32_columns, so the numbers are bound in
    // the order in which insert_sql names them. The sequence has to cover the whole table; a
    // shorter one would leave placeholders without a value.
    template <std::size_t... I>
    exec_result run_insert(database_container& db, const member_t& row, const member_params_t& p,
                           const std::string& history, const std::uint64_t player_id, std::index_sequence<I...>)
    {
      // The creation date is the time of this call; the generation_date from the parameters is
      // stored separately as one of the numbers.
      return db.exec(insert_sql(), player_id, row.*(u32_columns[I].field)..., std::string_view(p.nickname),
                     history, utils::clock::now());
    }

    // Locks the player's row until the transaction ends (MySQL; SQLite's write transaction serialises);
    // false when the player does not exist.
    bool lock_player(database_container& db, const std::uint64_t player_id)
    {
      static const locking_read sql("SELECT player_id FROM players WHERE player_id = ?");
      return db.query(sql.text(), player_id).next();
    }

    // Sets life and the two id/time pairs of a kind ("injury", "sickness").
    std::string status_pair_update_sql(const std::string_view kind)
    {
      // The kind becomes part of four column names, so "injury" gives injury_id_1 to
      // injury_time_2. Values are bound as life, both ids, both times, then the member id and the
      // player id.
      return fmt::format("UPDATE crew_members SET life = ?, {0}_id_1 = ?, {0}_id_2 = ?, {0}_time_1 = ?, "
                         "{0}_time_2 = ? {1}",
                         kind, where_member);
    }

    // Drops the result, so an update or delete that matches no row passes without a sign. A
    // function that has to know, such as delete_member, runs its statement itself.
    template <typename... Args>
    void exec_statement(const std::string_view sql, const Args&... args)
    {
      access([&](database_container& db) { db.exec(sql, args...); });
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.crew_members.create");
    db.execute_query("zokwt.crew_members.add_player_index");
    // The game data is loaded before the tables at start-up; table tests without game data get empty lists.
    using crew_table_t = game::parameters::kwt_crew_generator_table;
    const auto loaded = game::parameters::find(crew_table_t::table_name);
    // A dynamic_cast of a null pointer gives null, so a missing table and a table of another type
    // both skip the registration. The local loaded holds on to the data while it is read.
    if (const auto* crew_table = dynamic_cast<const crew_table_t*>(loaded.get()))
    {
      register_bad_statuses(*crew_table);
    }
  }

  // Returns the new member's id, or 0 when the player does not exist or already has max_members
  // members.
  std::uint64_t insert_member(const std::uint64_t player_id, const member_params_t& params)
  {
    // The row and the history are prepared before the transaction opens, which keeps the time
    // short for which the player's row is locked.
    const auto row = to_row(params);
    const auto history = encode_motivation_history(params);
    return access([&](database_container& db) -> std::uint64_t {
      transaction tx(db);
      // The player's row is locked before its crew is counted, so the cap holds however requests interleave. A
      // plain INSERT then takes the next id without the table's AUTO-INC lock that an INSERT ... SELECT holds
      // while it reads (on MySQL, inserts of other players waited on it and deadlocked).
      if (!lock_player(db, player_id) || count_members(player_id) >= max_members)
      {
        tx.commit(); // nothing was written
        return 0;
      }
      // The sequence runs from 0 to 46, one index for each numeric column.
      const auto inserted =
        run_insert(db, row, params, history, player_id, std::make_index_sequence<u32_column_count>());
      tx.commit();
      return inserted.last_insert_id;
    });
  }

  // Empty both for an id that does not exist and for a member of another player; the caller cannot
  // tell the two apart.
  std::optional<member_t> get_member(const std::uint64_t player_id, const std::uint64_t member_id)
  {
    static const std::string sql = select_sql() + std::string(where_member);
    return access([&](database_container& db) -> std::optional<member_t> {
      auto rows = db.query(sql, member_id, player_id);
      if (!rows.next())
      {
        return std::nullopt;
      }
      return read_member_row(rows);
    });
  }

  // Oldest first. The member id settles the order of members with the same creation date, so
  // repeated reads list them alike.
  std::vector<member_t> get_members(const std::uint64_t player_id)
  {
    static const std::string sql =
      select_sql() + "WHERE (crew_members.f_player_id = ?) ORDER BY crew_members.creation_date ASC, "
                     "crew_members.member_id ASC";
    return access([&](database_container& db) {
      std::vector<member_t> members;
      auto rows = db.query(sql, player_id);
      while (rows.next())
      {
        members.push_back(read_member_row(rows));
      }
      return members;
    });
  }

  std::uint64_t count_members(const std::uint64_t player_id)
  {
    return access([&](database_container& db) -> std::uint64_t {
      auto rows = db.query("SELECT COUNT(1) AS count_ FROM crew_members WHERE (crew_members.f_player_id = ?)",
                           player_id);
      // COUNT yields a row even for a player without crew, so the 0 after the colon is a fallback
      // and not the usual way to an empty count.
      return rows.next() ? rows.get<std::uint64_t>(0) : 0;
    });
  }

  // True when a row was deleted; false for an unknown id and for a member of another player.
  bool delete_member(const std::uint64_t player_id, const std::uint64_t member_id)
  {
    static const std::string sql = "DELETE FROM crew_members " + std::string(where_member);
    return access([&](database_container& db) { return db.exec(sql, member_id, player_id).affected_rows != 0; });
  }

  // A player without crew is no error: the statement then deletes nothing.
  void delete_player_members(const std::uint64_t player_id)
  {
    exec_statement("DELETE FROM crew_members WHERE (crew_members.f_player_id = ?)", player_id);
  }

  void update_member_status(const std::uint64_t player_id, const std::uint64_t member_id,
                            const member_params_t& status)
  {
    // The placeholders and the arguments below match by position alone: swapping life and life_max
    // in one of them would still compile and would store each under the other's name.
    static const std::string sql =
      "UPDATE crew_members SET health_condition = ?, health_flag = ?, injury_id_1 = ?, injury_id_2 = ?, "
      "injury_time_1 = ?, injury_time_2 = ?, life = ?, life_max = ?, previous_group = ?, sanity = ?, "
      "sickness_id_1 = ?, sickness_id_2 = ?, sickness_time_1 = ?, sickness_time_2 = ?, survival_days = ?, "
      "motivation_history = ? " +
      std::string(where_member);
    const auto& s = status;
    exec_statement(sql, s.condition, s.health_flag, s.injury_id_1, s.injury_id_2, s.injury_time_1, s.injury_time_2,
                   s.life, s.max_life, s.previous_group, s.sanity, s.sickness_id_1, s.sickness_id_2,
                   s.sickness_time_1, s.sickness_time_2, s.survival_days, encode_motivation_history(s), member_id,
                   player_id);
  }

  // The batch form of update_member_status, with the same columns but up to 32 members per
  // statement. An empty list runs nothing. A longer list takes several statements, which take
  // effect as a whole only inside a transaction of the caller.
  void update_member_statuses(const std::uint64_t player_id,
                              const std::vector<std::pair<std::uint64_t, member_params_t>>& statuses)
  {
    // Each member once, with its last status.
    std::vector<const std::pair<std::uint64_t, member_params_t>*> members;
    // Holds pointers into the argument, so no status is copied; the argument must stay unchanged
    // until the last batch has run.
    members.reserve(statuses.size());
    for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
    {
      // Going from the back meets a member's last status first, and its earlier ones are skipped.
      // For the ids 7, 9, 7 this keeps the third entry and then the second.
      if (std::none_of(members.begin(), members.end(), [&](const auto* m) { return m->first == it->first; }))
      {
        members.push_back(&*it);
      }
    }
    // Back to the order of the input, by each member's last place in it: the example ends as 9, 7.
    std::reverse(members.begin(), members.end());

    // The columns of update_member_status, in its order.
    static constexpr std::string_view columns[] = {
      "health_condition", "health_flag",    "injury_id_1",     "injury_id_2",   "injury_time_1",   "injury_time_2",
      "life",             "life_max",       "previous_group",  "sanity",        "sickness_id_1",   "sickness_id_2",
      "sickness_time_1",  "sickness_time_2", "survival_days",  "motivation_history"};
    // Keeps the number of bound values in check: a full batch has 16 columns with 32 id and value
    // pairs each, then the player id and 32 ids, 1057 in all.
    constexpr std::size_t most = 32;
    for (std::size_t first = 0; first < members.size(); first += most)
    {
      // The last batch takes what is left: 70 members go out as 32, 32 and 6.
      const auto n = std::min(most, members.size() - first);
      // Encoded up front and kept until the statement has run, because the binder is given views
      // of these strings.
      std::vector<std::string> histories;
      histories.reserve(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        histories.push_back(encode_motivation_history(members[first + i]->second));
      }
      // Each column by a CASE over the member ids: the statement's text depends on the count alone.
      std::string sql = "UPDATE crew_members SET ";
      for (std::size_t c = 0; c < std::size(columns); ++c)
      {
        fmt::format_to(std::back_inserter(sql), "{}{} = CASE crew_members.member_id", c == 0 ? "" : ", ", columns[c]);
        for (std::size_t i = 0; i < n; ++i)
        {
          sql += " WHEN ? THEN ?";
        }
        // A CASE without a match would give NULL. The ELSE keeps the stored value instead,
        // although the WHERE clause already limits the rows to the listed members.
        fmt::format_to(std::back_inserter(sql), " ELSE {} END", columns[c]);
      }
      // The first placeholder of the IN list is written here and the loop adds the others, which
      // relies on a batch having at least one member; the loop condition over first ensures that.
      sql += " WHERE ((crew_members.f_player_id = ?) AND (crew_members.member_id IN (?";
      for (std::size_t i = 1; i < n; ++i)
      {
        sql += ", ?";
      }
      sql += ")))";
      // Beside a column batch of the player (a save writes the crew between the player's columns): it reads and
      // writes the crew's rows alone, and no trigger reads the players row. A batch is open only inside a
      // transaction, where the statement commits nothing by itself.
      access([&](database_container& db) {
        // Follows the text from left to right: for each column the id and value of every member,
        // then the player id, then the ids for the IN list. With members 5 and 8 each column binds
        // 5, its value, 8, its value.
        const auto bind_values = [&](parameter_binder& bind) {
          for (std::size_t c = 0; c < std::size(columns); ++c)
          {
            for (std::size_t i = 0; i < n; ++i)
            {
              const auto& [id, st] = *members[first + i];
              bind.add(id);
              // The case numbers are positions in the columns array. A column inserted there moves
              // all later ones, and the cases have to move with it.
              switch (c)
              {
              case 0: bind.add(st.condition); break;
              case 1: bind.add(st.health_flag); break;
              case 2: bind.add(st.injury_id_1); break;
              case 3: bind.add(st.injury_id_2); break;
              case 4: bind.add(st.injury_time_1); break;
              case 5: bind.add(st.injury_time_2); break;
              case 6: bind.add(st.life); break;
              case 7: bind.add(st.max_life); break;
              case 8: bind.add(st.previous_group); break;
              case 9: bind.add(st.sanity); break;
              case 10: bind.add(st.sickness_id_1); break;
              case 11: bind.add(st.sickness_id_2); break;
              case 12: bind.add(st.sickness_time_1); break;
              case 13: bind.add(st.sickness_time_2); break;
              case 14: bind.add(st.survival_days); break;
              // Position 15, the motivation history, is the one text column; its string was
              // encoded for the same member i above.
              default: bind.add(std::string_view(histories[i])); break;
              }
            }
          }
          bind.add(player_id);
          for (std::size_t i = 0; i < n; ++i)
          {
            bind.add(members[first + i]->first);
          }
        };
        if (db.transaction_depth > 0)
        {
          db.conn().exec_with(sql, bind_values);
        }
        else
        {
          db.exec_with(sql, bind_values);
        }
      });
    }
  }

  // The row is found by the ids in the given record. The record itself is not changed, so it still
  // shows the old group afterwards.
  void update_current_group(const member_t& member, const std::uint32_t group)
  {
    static const std::string sql = "UPDATE crew_members SET current_group = ? " + std::string(where_member);
    exec_statement(sql, group, member.member_id, member.f_player_id);
  }

  // Writes this one column; the condition and the injury and sickness pairs stay as stored.
  void update_health_flag(const std::uint64_t player_id, const std::uint64_t member_id, const std::uint32_t flag)
  {
    static const std::string sql = "UPDATE crew_members SET health_flag = ? " + std::string(where_member);
    exec_statement(sql, flag, member_id, player_id);
  }

  // The text is stored as it is passed; read_member_row normalises it when the member is read
  // back.
  void update_nickname(const std::uint64_t player_id, const std::uint64_t member_id, const std::string& nickname)
  {
    static const std::string sql = "UPDATE crew_members SET nickname = ? " + std::string(where_member);
    exec_statement(sql, std::string_view(nickname), member_id, player_id);
  }

  // Life and injuries go into one statement, so both change together or not at all. Both pairs are
  // overwritten, so a caller that changes one has to pass the other's current values as well.
  void update_injuries(const member_t& member, const std::uint32_t life, const std::uint32_t injury_id_1,
                       const std::uint32_t injury_id_2, const std::uint32_t injury_time_1,
                       const std::uint32_t injury_time_2)
  {
    static const std::string sql = status_pair_update_sql("injury");
    exec_statement(sql, life, injury_id_1, injury_id_2, injury_time_1, injury_time_2, member.member_id,
                   member.f_player_id);
  }

  // Works like update_injuries and leaves the injury columns alone. Life is written here too, so
  // when both are called for a member, the life of the later call stands.
  void update_sicknesses(const member_t& member, const std::uint32_t life, const std::uint32_t sickness_id_1,
                         const std::uint32_t sickness_id_2, const std::uint32_t sickness_time_1,
                         const std::uint32_t sickness_time_2)
  {
    static const std::string sql = status_pair_update_sql("sickness");
    exec_statement(sql, life, sickness_id_1, sickness_id_2, sickness_time_1, sickness_time_2, member.member_id,
                   member.f_player_id);
  }

  void add_item_counts(const std::uint64_t player_id, const std::uint64_t member_id,
                       const std::array<std::uint32_t, 6>& increments)
  {
    // The database adds to the stored count, so concurrent additions all count; a sum beyond the column's 32
    // bits stays at the largest count instead of wrapping.
    static const std::string sql = [] {
      // All six items are set in one statement; an increment of 0 leaves that item's count as it
      // is.
      std::string set;
      for (int i = 1; i <= 6; ++i)
      {
        // A stored 4294967290 plus 10 passes the limit and becomes 4294967295, while plus 5
        // reaches the same number through the ELSE. The first {} is the comma between the items.
        set += fmt::format("{}item{}_count = (CASE WHEN crew_members.item{}_count + ? > 4294967295 THEN 4294967295 "
                           "ELSE crew_members.item{}_count + ? END)",
                           i == 1 ? "" : ", ", i, i, i);
      }
      return fmt::format("UPDATE crew_members SET {} {}", set, where_member);
    }();
    const auto& n = increments;
    // Each increment is passed twice because its CASE has two placeholders, one in the test and
    // one in the sum. Passing it once would shift every later value, down to the member id and the
    // player id.
    exec_statement(sql, n[0], n[0], n[1], n[1], n[2], n[2], n[3], n[3], n[4], n[4], n[5], n[5], member_id, player_id);
  }
}
