/*
 * Keeps co-op missions, their members and the players' results in the database. A mission row is
 * added first, since its id is what the member rows and results refer to; the members are then
 * copied from a matching room. Results are stored at most once per player and mission, and are
 * read back as bests per mission code. Queries run inside access, and removing a player's data is
 * wrapped in a transaction.
 */
#include "database/tables/coop_missions.hpp"

#include "database/transaction.hpp"
#include "utils/clock.hpp"

namespace database::coop_missions
{
  namespace
  {
    // After players (1); before the matching tables (4), whose rooms refer to started missions.
    const table_registration<table> registration(3);
  }

  // The missions table comes first because member and result rows refer to it. Loading the reward
  // settings at the end makes a malformed settings file fail here, at table creation, instead of
  // at the first reward draw.
  void table::create(database_container& db)
  {
    db.execute_query("zokwt.coop_missions.create");
    db.execute_query("zokwt.coop_missions.add_owner_index");
    db.execute_query("zokwt.coop_mission_members.create");
    db.execute_query("zokwt.coop_mission_members.add_player_index");
    db.execute_query("zokwt.coop_mission_results.create");
    db.execute_query("zokwt.coop_mission_results.add_player_index");
    (void)get_reward_settings();
  }

  // Values are widened to the type in which the JSON library holds unsigned numbers. Other keys
  // already in `out` are kept, and a null `out` becomes an object.
  void best_result_t::to_json(nlohmann::json& out) const
  {
    out["clear_rank"] = std::uint64_t{this->clear_rank};
    out["iris_score"] = std::uint64_t{this->iris_score};
    out["mission_code"] = std::uint64_t{this->mission_code};
    out["personal_score"] = std::uint64_t{this->personal_score};
    out["rescue"] = std::uint64_t{this->rescue};
    out["waves"] = std::uint64_t{this->waves};
  }

  // Returns the generated row id, which add_room_members and add_result take to refer to this
  // mission.
  std::uint64_t add_mission(const std::uint64_t owner_player_id, const std::uint32_t mission_code,
                            const std::uint8_t flag)
  {
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO coop_missions (owner_player_id, mission_code, flag, create_date) VALUES (?, ?, ?, ?)",
              owner_player_id, mission_code, flag, utils::clock::now())
        .last_insert_id;
    });
  }

  // Copies the room's members as they are at this moment, in one statement; players who join the
  // room later are not added. Mission 7 and a room with players 3 and 9 give the rows (7, 3) and
  // (7, 9), and an empty room adds none.
  void add_room_members(const std::uint64_t coop_mission_id, const std::uint64_t room_id)
  {
    access([&](database_container& db) {
      db.exec("INSERT INTO coop_mission_members (f_coop_mission_id, f_player_id) "
              "SELECT ?, matching_members.f_player_id FROM matching_members WHERE matching_members.f_room_id = ?",
              coop_mission_id, room_id);
    });
  }

  namespace
  {
    // first_mission reads these columns by position, so a change in their order must be made there
    // too. The trailing space separates the clause that the callers append.
    constexpr std::string_view mission_columns =
      "SELECT coop_missions.coop_mission_id, coop_missions.owner_player_id, coop_missions.mission_code, "
      "coop_missions.flag FROM coop_missions ";

    // Only the first row is looked at, which is enough because both callers filter on a single
    // mission id.
    std::optional<mission_t> first_mission(result q)
    {
      if (!q.next())
      {
        return std::nullopt;
      }
      mission_t m;
      m.coop_mission_id = q.get<std::uint64_t>(0);
      m.owner_player_id = q.get<std::uint64_t>(1);
      m.mission_code = q.get<std::uint32_t>(2);
      m.flag = q.get<std::uint32_t>(3);
      return m;
    }
  }

  std::optional<mission_t> get_mission(const std::uint64_t coop_mission_id)
  {
    // Appended to a copy rather than joined by operator+: GCC 12 warns falsely about the joined string's move
    // (-Warray-bounds on its short-string branch).
    static const auto sql = std::string(mission_columns).append("WHERE coop_missions.coop_mission_id = ?");
    return access([&](database_container& db) { return first_mission(db.query(sql, coop_mission_id)); });
  }

  // The join finds the mission only when the player has a member row, so an owner without one gets
  // nothing. An empty result does not tell an unknown mission from one the player was not part of.
  std::optional<mission_t> get_mission_of_member(const std::uint64_t coop_mission_id, const std::uint64_t player_id)
  {
    static const auto sql = std::string(mission_columns)
                              .append("INNER JOIN coop_mission_members ON coop_mission_members.f_coop_mission_id = "
                                      "coop_missions.coop_mission_id WHERE coop_missions.coop_mission_id = ? AND "
                                      "coop_mission_members.f_player_id = ?");
    return access(
      [&](database_container& db) { return first_mission(db.query(sql, coop_mission_id, player_id)); });
  }

  // A result stored without a mission holds NULL in that column, which equals no id, so it is not
  // found here.
  bool has_result(const std::uint64_t player_id, const std::uint64_t coop_mission_id)
  {
    return access([&](database_container& db) {
      return db
        .query("SELECT 1 FROM coop_mission_results WHERE coop_mission_results.f_coop_mission_id = ? "
               "AND coop_mission_results.f_player_id = ?",
               coop_mission_id, player_id)
        .next();
    });
  }

  // Returns false, with nothing written, when the player already has a result for this mission. A
  // mission id of 0 means a result without a mission: it skips that check, so each such call adds
  // a row.
  bool add_result(const std::uint64_t player_id, const std::uint8_t mission_type, const best_result_t& result,
                  const std::uint64_t coop_mission_id)
  {
    return access([&](database_container& db) {
      const std::optional<std::uint64_t> mission =
        coop_mission_id == 0 ? std::nullopt : std::optional<std::uint64_t>(coop_mission_id);
      // The commands of one account run one at a time, so the check sees every earlier result of the player;
      // the unique key stands behind it.
      if (mission && has_result(player_id, coop_mission_id))
      {
        return false;
      }
      // iris_score is kept in the column named score, which get_best_results reads back into
      // iris_score.
      db.exec("INSERT INTO coop_mission_results (f_player_id, f_coop_mission_id, mission_type, mission_code, "
              "clear_rank, waves, rescue, score, personal_score, create_date) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              player_id, mission, mission_type, result.mission_code, result.clear_rank, result.waves, result.rescue,
              result.iris_score, result.personal_score, utils::clock::now());
      return true;
    });
  }

  // Each column is aggregated on its own, so an entry can combine several runs. Runs with score
  // 900, rank 2, 5 waves and score 700, rank 1, 8 waves give 900, rank 1 and 8 waves; MIN is used
  // for the rank because a lower one counts as better. The order of the entries is not fixed by
  // the query.
  std::vector<best_result_t> get_best_results(const std::uint64_t player_id, const std::uint8_t mission_type)
  {
    return access([&](database_container& db) {
      std::vector<best_result_t> results;
      auto q = db.query("SELECT coop_mission_results.mission_code, MAX(coop_mission_results.score), "
                        "MAX(coop_mission_results.personal_score), MIN(coop_mission_results.clear_rank), "
                        "MAX(coop_mission_results.rescue), MAX(coop_mission_results.waves) "
                        "FROM coop_mission_results WHERE coop_mission_results.f_player_id = ? "
                        "AND coop_mission_results.mission_type = ? GROUP BY coop_mission_results.mission_code",
                        player_id, mission_type);
      while (q.next())
      {
        best_result_t r;
        r.mission_code = q.get<std::uint32_t>(0);
        r.iris_score = q.get<std::uint32_t>(1);
        r.personal_score = q.get<std::uint32_t>(2);
        // The rank, like the two masked values below, keeps only its low 8 bits: a stored 300
        // would come out as 44.
        r.clear_rank = static_cast<std::uint8_t>(q.get<std::uint32_t>(3));
        r.rescue = q.get<std::uint32_t>(4) & 0xffu;
        r.waves = q.get<std::uint32_t>(5) & 0xffu;
        results.push_back(r);
      }
      return results;
    });
  }

  void delete_player_data(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      // Groups the three deletes, so that results, memberships and owned missions go together.
      transaction tx(db);
      db.exec("DELETE FROM coop_mission_results WHERE f_player_id = ?", player_id);
      // Its part in the missions of others goes with its results, so that a restore, which replaces them, leaves
      // nothing to report again.
      db.exec("DELETE FROM coop_mission_members WHERE f_player_id = ?", player_id);
      // Rooms and results of other players that refer to these missions keep their rows without the reference
      // (ON DELETE SET NULL), so no co-op row holds up the deletion of an account.
      db.exec("DELETE FROM coop_missions WHERE owner_player_id = ?", player_id);
      // Reached only when none of the deletes has thrown.
      tx.commit();
    });
  }
}
