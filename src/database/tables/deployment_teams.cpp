/*
 * Stores the deployment teams in the database and writes them as JSON. create brings the table,
 * its later columns and its triggers up to date and then builds the mission list. The reads share
 * one column list and one row reader, whose orders must match, while the writes go through
 * exec_statement and turn crew id 0 into NULL. update_team carries the status change of a team and
 * succeeds only if the row still has the status the caller read. team_to_json joins a row with its
 * mission from the mission map and unpacks its supply slots.
 */
#include "database/tables/deployment_teams.hpp"

#include <algorithm>

#include "database/base64_records.hpp"
#include "utils/cryptography.hpp"

namespace database::deployments
{
  namespace
  {
    // After crew_members (order 2), whose members its crew slots refer to.
    const table_registration<table> registration(3);

    // Every column in table order; the row reader reads them in this order.
    constexpr std::string_view team_columns =
      "deployment_teams.team_id, deployment_teams.f_player_id, deployment_teams.team_index, "
      "deployment_teams.params, deployment_teams.info_name, deployment_teams.info_status, "
      "deployment_teams.info_combat, deployment_teams.info_survive, deployment_teams.mission_id, "
      "deployment_teams.mission_type, deployment_teams.mission_info, deployment_teams.crew_id_01, "
      "deployment_teams.crew_id_02, deployment_teams.crew_id_03, deployment_teams.crew_id_04, "
      "deployment_teams.item_01, deployment_teams.item_02, deployment_teams.item_03, deployment_teams.item_04, "
      "deployment_teams.item_05, deployment_teams.complete_date, deployment_teams.creation_date, "
      "deployment_teams.sent_crew_id_01, deployment_teams.sent_crew_id_02, deployment_teams.sent_crew_id_03, "
      "deployment_teams.sent_crew_id_04";

    // The result must already stand on a row. The counter c runs through the 26 columns of
    // team_columns, 0 to 25, so a column added, removed or moved there needs the same change here;
    // a mismatch would put values in the wrong members.
    team_t read_team_row(const result& row)
    {
      team_t t{};
      int c = 0;
      t.team_id = row.get<std::uint64_t>(c++);
      t.f_player_id = row.get<std::uint64_t>(c++);
      t.team_index = row.get<std::uint64_t>(c++);
      // Reads column 3 into the params, which start out as zeros.
      decode_base64_record(row.get<std::string_view>(c++), t.params);
      t.info_name = utils::cryptography::base64::normalize(row.get<std::string_view>(c++));
      t.info_status = row.get<std::uint32_t>(c++);
      t.info_combat = row.get<std::uint32_t>(c++);
      t.info_survive = row.get<std::uint32_t>(c++);
      t.mission_id = row.get<std::uint32_t>(c++);
      t.mission_type = row.get<std::uint32_t>(c++);
      t.mission_info = row.get<std::uint32_t>(c++);
      // The pointers are listed in column order, so c goes from 11 to 14 for the crew and, in the
      // next loop, from 15 to 19 for the items.
      for (auto* crew : {&t.crew_id_01, &t.crew_id_02, &t.crew_id_03, &t.crew_id_04})
      {
        *crew = row.get<std::uint64_t>(c++);
      }
      for (auto* item : {&t.item_01, &t.item_02, &t.item_03, &t.item_04, &t.item_05})
      {
        *item = row.get<std::uint64_t>(c++);
      }
      t.complete_date = to_unix_seconds(row.get<datetime>(c++));
      t.creation_date = to_unix_seconds(row.get<datetime>(c++));
      // The sent crew comes last, in columns 22 to 25.
      for (auto& member : t.sent_crew)
      {
        member = row.get<std::uint64_t>(c++);
      }
      return t;
    }

    // A crew slot value: 0 is the empty slot, NULL in the column.
    std::optional<std::uint64_t> crew_slot(const std::uint64_t member_id)
    {
      return member_id == 0 ? std::nullopt : std::optional<std::uint64_t>(member_id);
    }

    // The arguments are bound to the question marks by position. They are captured by reference,
    // which is enough because the statement runs before this function returns.
    template <typename... Args>
    exec_result exec_statement(const std::string_view sql, const Args&... args)
    {
      return access([&](database_container& db) { return db.exec(sql, args...); });
    }
  }

  // The order matters: the table comes first, then its missing columns, then the data for them,
  // and the triggers last.
  void table::create(database_container& db)
  {
    db.execute_query("zokwt.deployment_teams.create");
    db.execute_query("zokwt.deployment_teams.add_player_index");
    // A file made before the sent crew's columns gets them, filled for the teams that are out.
    std::vector<std::string> present;
    // Each row is the name of one sent crew column that the table already has. The result lives
    // only as long as the loop, so it is gone before the table is altered below.
    for (auto rows = db.query(get_query("zokwt.deployment_teams.sent_crew_columns")); rows.next();)
    {
      present.push_back(rows.get<std::string>(0));
    }
    // With all four columns present both the adding and the filling are skipped, so a later start
    // does not fill them again over what update_team has stored.
    if (present.size() < 4)
    {
      for (const auto* column : {"sent_crew_id_01", "sent_crew_id_02", "sent_crew_id_03", "sent_crew_id_04"})
      {
        // Each column is checked by itself, so a table that has only some of them gets just the
        // rest: with 01 and 02 present, 03 and 04 are added.
        if (std::find(present.begin(), present.end(), column) == present.end())
        {
          // The query name is put together from the column, for example
          // "zokwt.deployment_teams.add_sent_crew_id_03"; a query of that name must exist for each
          // of the four.
          db.execute_query(fmt::format("zokwt.deployment_teams.add_{}", column));
        }
      }
      // Runs after the loop because it needs all four columns.
      db.execute_query("zokwt.deployment_teams.keep_sent_crew");
    }
    replace_trigger(db, "zokwt.deployment_teams.remove_insert_trigger", "zokwt.deployment_teams.add_insert_trigger");
    replace_trigger(db, "zokwt.deployment_teams.remove_update_trigger", "zokwt.deployment_teams.add_update_trigger");
    // The missions are read before the first request; a bad data file stops start-up here.
    static_cast<void>(get_mission_list());
  }

  std::uint64_t insert_team(const std::uint64_t player_id)
  {
    // The encoded zero params are the same for every new team, so they are built once.
    static const std::string params = encode_base64_record(team_params_t{});
    // One clock reading serves both dates. With complete_date equal to the creation time,
    // is_team_complete is already true for a new team.
    const auto now = utils::clock::now();
    return exec_statement("INSERT INTO deployment_teams (f_player_id, complete_date, creation_date, info_status, "
                          "params) VALUES (?, ?, ?, 1, ?)",
                          player_id, now, now, params)
      .last_insert_id;
  }

  std::optional<team_t> get_team(const std::uint64_t player_id, const std::uint64_t team_index)
  {
    // The text is formatted once and kept; only the bound values differ between calls.
    static const std::string sql =
      fmt::format("SELECT {} FROM deployment_teams WHERE ((deployment_teams.f_player_id = ?) AND "
                  "(deployment_teams.team_index = ?))",
                  team_columns);
    // The return type is spelled out because the two returns, nullopt and a team, have different
    // types.
    return access([&](database_container& db) -> std::optional<team_t> {
      auto rows = db.query(sql, player_id, team_index);
      if (!rows.next())
      {
        return std::nullopt;
      }
      return read_team_row(rows);
    });
  }

  // Gives an empty list for a player without teams. The team id breaks ties, so the order is fixed
  // even if two rows had the same index.
  std::vector<team_t> get_player_teams(const std::uint64_t player_id)
  {
    static const std::string sql =
      fmt::format("SELECT {} FROM deployment_teams WHERE (deployment_teams.f_player_id = ?) "
                  "ORDER BY deployment_teams.team_index ASC, deployment_teams.team_id ASC",
                  team_columns);
    return access([&](database_container& db) {
      std::vector<team_t> teams;
      auto rows = db.query(sql, player_id);
      while (rows.next())
      {
        teams.push_back(read_team_row(rows));
      }
      return teams;
    });
  }

  std::uint64_t count_teams(const std::uint64_t player_id)
  {
    return access([&](database_container& db) -> std::uint64_t {
      auto rows = db.query(
        "SELECT COUNT(1) AS count_ FROM deployment_teams WHERE (deployment_teams.f_player_id = ?)", player_id);
      // COUNT gives one row even when nothing matches, so a player without teams gets 0 from the
      // row itself; the other 0 only covers a result without a row.
      return rows.next() ? rows.get<std::uint64_t>(0) : 0;
    });
  }

  // Writes without looking at the status and does not report whether a row matched; an unknown
  // team id changes nothing.
  void save_team_info(const std::uint64_t team_id, const std::uint32_t info_combat, const std::string& info_name,
                      const std::uint32_t info_survive)
  {
    exec_statement("UPDATE deployment_teams SET info_combat = ?, info_name = ?, info_survive = ? "
                   "WHERE (deployment_teams.team_id = ?)",
                   info_combat, std::string_view(info_name), info_survive, team_id);
  }

  // All four slots are written in one statement, so they change together or, if the trigger
  // refuses, not at all. A member can move from slot 1 to slot 2 in one call by passing 0 for the
  // first and the id for the second.
  std::uint64_t set_team_crew(const std::uint64_t team_id, const std::uint64_t crew_id_01,
                              const std::uint64_t crew_id_02, const std::uint64_t crew_id_03,
                              const std::uint64_t crew_id_04)
  {
    return exec_statement("UPDATE deployment_teams SET crew_id_01 = ?, crew_id_02 = ?, crew_id_03 = ?, "
                          "crew_id_04 = ? WHERE (deployment_teams.team_id = ?)",
                          crew_slot(crew_id_01), crew_slot(crew_id_02), crew_slot(crew_id_03),
                          crew_slot(crew_id_04), team_id)
      .affected_rows;
  }

  void update_team_items(const team_t& team, const std::int32_t slot, const std::uint64_t item)
  {
    // A column name cannot be a bound value, so each slot has its own statement.
    static const std::string statements[5] = {
      "UPDATE deployment_teams SET item_01 = ? WHERE (deployment_teams.team_id = ?)",
      "UPDATE deployment_teams SET item_02 = ? WHERE (deployment_teams.team_id = ?)",
      "UPDATE deployment_teams SET item_03 = ? WHERE (deployment_teams.team_id = ?)",
      "UPDATE deployment_teams SET item_04 = ? WHERE (deployment_teams.team_id = ?)",
      "UPDATE deployment_teams SET item_05 = ? WHERE (deployment_teams.team_id = ?)",
    };
    // Must come before the array access; a negative slot would otherwise index in front of the
    // statements.
    if (slot < 0 || slot >= 5)
    {
      return;
    }
    // The value is stored as given, already packed in the form of supply_item_t::to_column. Only
    // the row changes: the caller's team still holds the old item.
    exec_statement(statements[slot], item, team.team_id);
  }

  // Takes only the id and the status from the team; all new values come from the update. The
  // supply slots, the index and the creation date stay untouched.
  bool update_team(const team_t& team, const team_update_t& u)
  {
    const auto& sent = u.sent_crew;
    // The status in the WHERE clause is the guard. If two callers read status 1 and the first
    // writes 2, the second still asks for 1, matches no row and gets false. This rests on the
    // update changing the status: when it writes the old one back, a second writer matches too.
    // The values are bound by position, and mission_info comes before mission_type here, unlike in
    // team_update_t; swapping them would compile and store them the wrong way round.
    return exec_statement("UPDATE deployment_teams SET info_combat = ?, info_survive = ?, info_status = ?, "
                          "info_name = ?, params = ?, crew_id_01 = ?, crew_id_02 = ?, crew_id_03 = ?, "
                          "crew_id_04 = ?, mission_id = ?, mission_info = ?, mission_type = ?, complete_date = ?, "
                          "sent_crew_id_01 = ?, sent_crew_id_02 = ?, sent_crew_id_03 = ?, sent_crew_id_04 = ? "
                          "WHERE (deployment_teams.team_id = ?) AND (deployment_teams.info_status = ?)",
                          u.info_combat, u.info_survive, u.info_status, std::string_view(u.info_name),
                          encode_base64_record(u.params), crew_slot(u.crew_id_01), crew_slot(u.crew_id_02),
                          crew_slot(u.crew_id_03), crew_slot(u.crew_id_04), u.mission_id, u.mission_info,
                          u.mission_type, u.complete_date, crew_slot(sent[0]), crew_slot(sent[1]),
                          crew_slot(sent[2]), crew_slot(sent[3]), team.team_id, team.info_status)
             .affected_rows != 0;
  }

  void remove_crew_member(const std::uint64_t player_id, const std::uint64_t member_id)
  {
    // One statement empties every slot of the member, so a failure leaves no team half cleared.
    static const std::string sql = [] {
      // Builds one assignment per slot, such as crew_id_01 = (CASE WHEN
      // deployment_teams.crew_id_01 = ? THEN NULL ELSE deployment_teams.crew_id_01 END). A slot
      // with another member gets its own value back.
      std::string set;
      for (const auto* column : {"crew_id_01", "crew_id_02", "crew_id_03", "crew_id_04"})
      {
        // The separator goes before every part but the first, which is known by the still empty
        // text.
        set += fmt::format("{}{} = (CASE WHEN deployment_teams.{} = ? THEN NULL ELSE deployment_teams.{} END)",
                           set.empty() ? "" : ", ", column, column, column);
      }
      // The IN test limits the update to teams that hold the member. Where no slot matches and
      // some are NULL, it yields NULL rather than false, which also leaves the row out.
      return fmt::format("UPDATE deployment_teams SET {} WHERE (deployment_teams.f_player_id = ?) AND (? IN "
                         "(deployment_teams.crew_id_01, deployment_teams.crew_id_02, deployment_teams.crew_id_03, "
                         "deployment_teams.crew_id_04))",
                         set);
    }();
    // Six values in the order of the text: the member for each of the four CASE parts, then the
    // player, then the member again for the IN test.
    exec_statement(sql, member_id, member_id, member_id, member_id, player_id, member_id);
  }

  void delete_player_teams(const std::uint64_t player_id)
  {
    exec_statement("DELETE FROM deployment_teams WHERE (deployment_teams.f_player_id = ?)", player_id);
  }

  // Leaves out the team id, the creation date, reward_valid and the sent crew; crew_id_list shows
  // the current slots.
  void team_to_json(const team_t& team, nlohmann::json& target)
  {
    target["complete_date"] = team.complete_date;

    // These stay 0 when the team has no mission and also when its mission id is not in the data
    // file, so the keys are present in both cases.
    std::uint64_t difficulty = 0;
    std::uint64_t limit_index = 0;
    std::uint64_t limit_max = 0;
    std::uint64_t name_id_01 = 0;
    std::uint64_t name_id_02 = 0;
    if (team.mission_id != 0)
    {
      const auto& missions = get_mission_map();
      // find does not add an entry for an unknown id, and the shared map is const, so operator[]
      // would not compile here.
      if (const auto found = missions.find(team.mission_id); found != missions.end())
      {
        const auto& mission = found->second;
        difficulty = mission.difficulty;
        limit_index = mission.limit_index;
        limit_max = mission.limit_max;
        name_id_01 = mission.name_id_01;
        name_id_02 = mission.name_id_02;
      }
    }
    target["difficulty"] = difficulty;
    target["limit_index"] = limit_index;
    target["limit_max"] = limit_max;
    target["mission_name_id_01"] = name_id_01;
    target["mission_name_id_02"] = name_id_02;

    const auto& p = team.params;
    target["injure_rate"] = static_cast<std::uint64_t>(p.injure_rate);
    target["required_combat"] = static_cast<std::uint64_t>(p.required_combat);
    target["required_survive"] = static_cast<std::uint64_t>(p.required_survive);
    target["required_time"] = static_cast<std::uint64_t>(p.required_time);
    target["success_rate"] = static_cast<std::uint64_t>(p.success_rate);
    target["use_fast_travel"] = static_cast<std::uint64_t>(p.use_fast_travel);

    auto& items = target["item_list"] = nlohmann::json::array();
    // Walks the slots in order and writes an entry for empty ones too, so the list has five
    // entries and the position tells the slot.
    for (const auto item : {team.item_01, team.item_02, team.item_03, team.item_04, team.item_05})
    {
      // emplace_back appends a null value and returns a reference to it; setting the first key
      // turns it into an object.
      supply_item_to_json(supply_item_t::from_column(item), items.emplace_back());
    }

    target["mission_id"] = static_cast<std::uint64_t>(team.mission_id);
    target["mission_info"] = static_cast<std::uint64_t>(team.mission_info);
    target["mission_type"] = static_cast<std::uint64_t>(team.mission_type);

    auto& info = target["team_info"] = nlohmann::json::object();
    info["combat"] = static_cast<std::uint64_t>(team.info_combat);
    // A braced list of numbers becomes a JSON array. Empty slots appear as 0, so it has four
    // entries.
    info["crew_id_list"] = {team.crew_id_01, team.crew_id_02, team.crew_id_03, team.crew_id_04};
    info["index"] = team.team_index;
    info["name"] = team.info_name;
    info["status"] = static_cast<std::uint64_t>(team.info_status);
    info["survive"] = static_cast<std::uint64_t>(team.info_survive);
  }

  // Looks only at the time, not at the status, so a team at home can count as complete too.
  bool is_team_complete(const team_t& team)
  {
    // Both sides are whole seconds and the end counts: with complete_date 1000 the result is false
    // at 999 and true at 1000.
    return to_unix_seconds(utils::clock::now()) >= team.complete_date;
  }
}
