/*
 * Stores each player's defense missions and their wave results in two tables, turns both into
 * client JSON, and draws rewards from a list of pools. A mission is inserted open with result 0,
 * then moved on by guarded updates, while each wave result becomes a row of its own with its
 * parameters and lists kept as blobs. The SELECT column lists and the row readers agree by
 * position alone. The pools are parsed when the tables are created, as a check, and again on the
 * first get_reward_pools call, whose copy is shared from then on.
 */
#include "database/tables/defense_missions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "game/parameters/records.hpp"
#include "utils/random.hpp"
#include "utils/resources.hpp"

namespace database::defense_missions
{
  namespace
  {
    // Order 2 creates these tables after players (order 1), whose ids f_player_id holds.
    const table_registration<table> registration(2);

    // The document behind this id must pass parse_reward_pools, or creating the tables throws.
    constexpr int reward_pools_resource = 205;

    // mission_from_row reads these by position, 0 to 9, so a column added or moved here needs the
    // same change there. The table prefix is part of each name because the text is pasted into the
    // queries unchanged.
    constexpr std::string_view mission_columns =
      "defense_missions.defense_mission_id, defense_missions.f_player_id, defense_missions.mission_code, "
      "defense_missions.current_wave, defense_missions.clear_rank, defense_missions.result, "
      "defense_missions.total_score, defense_missions.start_date, defense_missions.next_wave_date, "
      "defense_missions.end_date";

    // Positions 0 to 10 for wave_from_row. The three lists stand here as injury, broken, reward,
    // while insert_wave names them broken, injury, reward; each statement only has to agree with
    // its own reader or arguments.
    constexpr std::string_view wave_columns =
      "defense_mission_waves.defense_mission_wave_id, defense_mission_waves.f_defense_mission_id, "
      "defense_mission_waves.wave, defense_mission_waves.total_score, defense_mission_waves.result, "
      "defense_mission_waves.start_date, defense_mission_waves.end_date, defense_mission_waves.params, "
      "defense_mission_waves.injury_crew_list, defense_mission_waves.broken_facility_list, "
      "defense_mission_waves.reward_list";

    // The present time cut to whole seconds, as the columns keep it on both backends.
    datetime now_seconds()
    {
      return std::chrono::floor<std::chrono::seconds>(utils::clock::now());
    }

    // Integer columns are cut to the width of their record field.
    template <typename T>
    T narrow(const result& row, const int column)
    {
      // The cast drops the high bits without an error: a stored 300 read into a std::uint8_t field
      // becomes 44.
      return static_cast<T>(row.get<std::uint64_t>(column));
    }

    // Expects the columns of mission_columns with the result already on a row; it does not advance
    // it. Dates become seconds since 1970, the form in which the update functions take them back.
    mission_t mission_from_row(const result& row)
    {
      mission_t m;
      m.defense_mission_id = row.get<std::uint64_t>(0);
      m.f_player_id = row.get<std::uint64_t>(1);
      m.mission_code = narrow<std::uint16_t>(row, 2);
      m.current_wave = narrow<std::uint8_t>(row, 3);
      m.clear_rank = narrow<std::uint8_t>(row, 4);
      m.result = narrow<std::uint8_t>(row, 5);
      m.total_score = narrow<std::uint32_t>(row, 6);
      m.start_date = to_unix_seconds(row.get<datetime>(7));
      m.next_wave_date = to_unix_seconds(row.get<datetime>(8));
      m.end_date = to_unix_seconds(row.get<datetime>(9));
      return m;
    }

    // Expects the columns of wave_columns on the current row, and copies every blob into the
    // record, so that the wave outlives the query.
    wave_t wave_from_row(const result& row)
    {
      wave_t w;
      w.defense_mission_wave_id = row.get<std::uint64_t>(0);
      w.f_defense_mission_id = row.get<std::uint64_t>(1);
      w.wave = narrow<std::uint8_t>(row, 2);
      w.total_score = narrow<std::uint32_t>(row, 3);
      w.result = narrow<std::uint8_t>(row, 4);
      w.start_date = to_unix_seconds(row.get<datetime>(5));
      w.end_date = to_unix_seconds(row.get<datetime>(6));
      // The blob is the raw bytes of wave_params_t as insert_wave wrote them. Only an exact size
      // match is copied; otherwise the parameters keep the values a new wave_t has. A change to
      // the struct's size therefore makes the rows stored before it read as unset, and a
      // reordering of equal size would silently swap values.
      if (const auto params = row.get<std::string_view>(7); params.size() == sizeof(wave_params_t))
      {
        std::memcpy(&w.params, params.data(), sizeof(wave_params_t));
      }
      // A blob of the wrong length leaves its list empty.
      w.injury_crew_list.load_blob(row.get<std::string_view>(8), 0);
      w.broken_facility_list.load_blob(row.get<std::string_view>(9), 0);
      w.reward_list.load_blob(row.get<std::string_view>(10), 0);
      return w;
    }

    // Runs the query and turns every row into a record before the access callback returns, so no
    // open result leaves it. The SQL must select mission_columns first and in order.
    std::vector<mission_t> select_missions(const std::string& sql, const auto&... args)
    {
      return access([&](database_container& db) {
        std::vector<mission_t> missions;
        auto rows = db.query(sql, args...);
        while (rows.next())
        {
          missions.push_back(mission_from_row(rows));
        }
        return missions;
      });
    }

    // Reads the first row alone and drops the rest, so a query that can match several needs an
    // ORDER BY that puts the wanted one first. No row gives nullopt.
    std::optional<mission_t> select_mission(const std::string& sql, const auto&... args)
    {
      return access([&](database_container& db) -> std::optional<mission_t> {
        auto rows = db.query(sql, args...);
        if (!rows.next())
        {
          return std::nullopt;
        }
        return mission_from_row(rows);
      });
    }

    // The packed item cannot lend its members to the typed reader, so it is read through an aligned copy.
    struct broken_facility_fields
    {
      std::uint16_t product_index = 0;
      std::uint32_t num = 0;

      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("product_index", &broken_facility_fields::product_index),
                          field("num", &broken_facility_fields::num)};
      }
    };

    // Being noreturn, it lets the parser use a value straight after the check that called this.
    [[noreturn]] void pool_error(const std::string_view what)
    {
      throw std::runtime_error(fmt::format("failed to parse reward pool list ({})", what));
    }

    // Reversed ranges have no value to draw, and picks need an entry to pick.
    bool is_drawable(const rank_reward_t& tier)
    {
      // A tier with bounds 0 and 0 passes with an empty reward list, since nothing is picked from
      // it; bounds 0 and 2 with an empty list fail. An entry with counts 5 to 3 fails the whole
      // tier, even if it would rarely be picked.
      return tier.min_rewards <= tier.max_rewards && (tier.max_rewards == 0 || !tier.rewards.empty()) &&
             std::ranges::all_of(tier.rewards, [](const auto& e) { return e.min_count <= e.max_count; });
    }
  }

  void table::create(database_container& db)
  {
    // A malformed pools file stops start-up here rather than at the first finished mission.
    (void)load_reward_pools();
    // Each index statement follows the creation of its table, and the missions table comes before
    // the waves that carry its ids.
    db.execute_query("zokwt.defense_missions.create");
    db.execute_query("zokwt.defense_missions.add_player_index");
    db.execute_query("zokwt.defense_mission_waves.create");
    db.execute_query("zokwt.defense_mission_waves.add_mission_index");
  }

  bool reward_list_t::read_element(game::item_t& element, const nlohmann::json& value) const
  {
    return game::read_item_json(element, value) == game::read_error::none;
  }

  void reward_list_t::write_element(const game::item_t& element, nlohmann::json& target) const
  {
    game::item_to_json(element, target);
  }

  bool injury_crew_list_t::read_element(injury_crew_t& element, const nlohmann::json& value) const
  {
    return static_cast<bool>(read_injury_crew_json(element, value));
  }

  void injury_crew_list_t::write_element(const injury_crew_t& element, nlohmann::json& target) const
  {
    // The name array is full when no terminator is found, and then its whole length is taken.
    // Building the string from the pointer alone would read past the array in that case.
    const auto name_length = static_cast<std::size_t>(
      std::find(std::begin(element.crew_name), std::end(element.crew_name), '\0') - std::begin(element.crew_name));
    target = nlohmann::json::object();
    target["crew_name"] = std::string(element.crew_name, name_length);
    target["injury_flag"] = std::uint64_t{element.injury_flag};
    target["face_id"] = std::uint64_t{element.face_id};
    target["server_unique_id"] = std::uint64_t{element.server_unique_id};
    target["group_id"] = std::uint64_t{element.group_id};
  }

  bool broken_facility_list_t::read_element(broken_facility_t& element, const nlohmann::json& value) const
  {
    return static_cast<bool>(read_broken_facility_json(element, value));
  }

  void broken_facility_list_t::write_element(const broken_facility_t& element, nlohmann::json& target) const
  {
    target = nlohmann::json::object();
    target["product_index"] = std::uint64_t{element.product_index};
    target["num"] = std::uint64_t{element.num};
  }

  utils::json_read::read_result read_wave_params(wave_params_t& params, const nlohmann::json& value)
  {
    return utils::json_read::read_record(value, params);
  }

  utils::json_read::read_result read_wave_result(wave_result_t& result, const nlohmann::json& value)
  {
    return utils::json_read::read_record(value, result);
  }

  utils::json_read::read_result read_injury_crew_json(injury_crew_t& item, const nlohmann::json& value)
  {
    return utils::json_read::read_record(value, item);
  }

  // The copy starts from the item's present values, so a field that the reader leaves alone keeps
  // what it had. Both fields are written back even when reading failed, so the result has to be
  // checked before the item is used.
  utils::json_read::read_result read_broken_facility_json(broken_facility_t& item, const nlohmann::json& value)
  {
    broken_facility_fields f{item.product_index, item.num};
    const auto result = utils::json_read::read_record(value, f);
    item.product_index = f.product_index;
    item.num = f.num;
    return result;
  }

  void wave_params_to_json(const wave_params_t& params, nlohmann::json& out)
  {
    // A null target becomes an object, while an existing object keeps its other keys; wave_to_json
    // relies on this to add the parameters beside the keys it has already set.
    if (out.is_null())
    {
      out = nlohmann::json::object();
    }
    // Walks the field list of wave_params_t, so a field added there appears here without a change.
    // The braces widen each value to 64 bits and refuse to compile for a signed field.
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = std::uint64_t{params.*(f.member)}), ...); },
               wave_params_t::fields());
  }

  // An open mission is one with result 0. If a player has several, the one with the highest id,
  // the latest inserted, is returned.
  std::optional<mission_t> get_current_mission(const std::uint64_t player_id)
  {
    static const auto sql = fmt::format("SELECT {} FROM defense_missions WHERE defense_missions.f_player_id = ? AND "
                                        "defense_missions.result = 0 ORDER BY defense_missions.defense_mission_id "
                                        "DESC LIMIT 1",
                                        mission_columns);
    return select_mission(sql, player_id);
  }

  // Looks up by mission id alone; the owner is not part of the condition and is found in the
  // returned f_player_id.
  std::optional<mission_t> get_mission(const std::uint64_t mission_id)
  {
    static const auto sql = fmt::format(
      "SELECT {} FROM defense_missions WHERE defense_missions.defense_mission_id = ?", mission_columns);
    return select_mission(sql, mission_id);
  }

  std::vector<mission_t> get_mission_history(const std::uint64_t player_id, const std::uint32_t limit)
  {
    // Start dates are whole seconds, so two missions can share one; the id then decides, which
    // keeps the order and the cut at the limit stable.
    static const auto sql = fmt::format("SELECT {} FROM defense_missions WHERE defense_missions.f_player_id = ? "
                                        "ORDER BY defense_missions.start_date DESC, "
                                        "defense_missions.defense_mission_id DESC LIMIT ?",
                                        mission_columns);
    return select_missions(sql, player_id, limit);
  }

  // Returns all waves of the mission, latest start first, with the id settling equal starts. An
  // unknown mission gives an empty list.
  std::vector<wave_t> get_mission_waves(const std::uint64_t mission_id)
  {
    static const auto sql = fmt::format("SELECT {} FROM defense_mission_waves WHERE "
                                        "defense_mission_waves.f_defense_mission_id = ? ORDER BY "
                                        "defense_mission_waves.start_date DESC, "
                                        "defense_mission_waves.defense_mission_wave_id DESC",
                                        wave_columns);
    return access([&](database_container& db) {
      std::vector<wave_t> waves;
      auto rows = db.query(sql, mission_id);
      while (rows.next())
      {
        waves.push_back(wave_from_row(rows));
      }
      return waves;
    });
  }

  // Gives one record per mission code the player has a row for, open missions included. Each value
  // is aggregated on its own, so a record can mix missions: rows with score 500 at wave 3 and
  // score 300 at wave 5 give score 500 and wave 5. The comparison result = 1 yields 1 or 0, so its
  // maximum says whether at least one row was cleared.
  std::vector<mission_record_t> get_mission_records(const std::uint64_t player_id)
  {
    return access([&](database_container& db) {
      std::vector<mission_record_t> records;
      auto rows = db.query("SELECT defense_missions.mission_code, MAX(defense_missions.total_score), "
                           "MAX(defense_missions.current_wave), MIN(defense_missions.clear_rank), "
                           "MAX(defense_missions.result = 1) FROM defense_missions WHERE "
                           "defense_missions.f_player_id = ? GROUP BY defense_missions.mission_code",
                           player_id);
      while (rows.next())
      {
        mission_record_t r;
        r.mission_code = narrow<std::uint32_t>(rows, 0);
        r.iris_score = narrow<std::uint32_t>(rows, 1);
        r.waves = narrow<std::uint8_t>(rows, 2);
        r.clear_rank = narrow<std::uint8_t>(rows, 3);
        r.cleared = rows.get<std::uint64_t>(4) != 0;
        records.push_back(r);
      }
      return records;
    });
  }

  // The end date starts equal to the start date and the next wave date at 0 seconds since 1970.
  // Score, wave and rank are not named, so they take the column defaults. No check is made for a
  // mission already open.
  std::uint64_t insert_mission(const std::uint64_t player_id, const std::uint16_t mission_code)
  {
    const auto now = now_seconds();
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO defense_missions (f_player_id, mission_code, start_date, end_date, next_wave_date, "
              "result) VALUES (?, ?, ?, ?, ?, 0)",
              player_id, std::uint32_t{mission_code}, now, now, from_unix_seconds(0))
        .last_insert_id;
    });
  }

  // Stores a record as a mission already cleared, with result 1, so get_mission_records counts it
  // and get_current_mission passes over it. Start and end are both the present second, as the
  // record brings no dates.
  std::uint64_t insert_mission_record(const std::uint64_t player_id, const mission_record_t& record)
  {
    const auto now = now_seconds();
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO defense_missions (f_player_id, mission_code, total_score, clear_rank, current_wave, "
              "result, start_date, end_date, next_wave_date) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)",
              player_id, record.mission_code, record.iris_score, std::uint32_t{record.clear_rank},
              std::uint32_t{record.waves}, now, now, from_unix_seconds(0))
        .last_insert_id;
    });
  }

  std::uint64_t insert_wave(const std::uint64_t mission_id, const wave_result_t& wave_result,
                            const wave_params_t& params, const broken_facility_list_t& broken_facility_list,
                            const injury_crew_list_t& injury_crew_list, const reward_list_t& reward_list)
  {
    // The blobs are held in locals because blob_view is handed to the statement by view; they have
    // to live until exec has returned.
    const auto broken = broken_facility_list.to_blob();
    const auto injured = injury_crew_list.to_blob();
    const auto rewards = reward_list.to_blob();
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO defense_mission_waves (f_defense_mission_id, wave, result, total_score, start_date, "
              "end_date, params, broken_facility_list, injury_crew_list, reward_list) VALUES (?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?)",
              mission_id, std::uint32_t{wave_result.wave}, std::uint32_t{wave_result.result},
              wave_result.total_score, from_unix_seconds(wave_result.start_date), from_unix_seconds(wave_result.end_date),
              blob_view(&params, sizeof(params)), blob_view(broken), blob_view(injured), blob_view(rewards))
        .last_insert_id;
    });
  }

  // The wave condition keeps a late call from moving a mission back: with wave 5 stored, an update
  // to wave 4 changes nothing and returns false, while one to wave 5 or 6 goes through. The
  // present result is not tested, so a finished mission can be written too; advance_mission is the
  // stricter form.
  bool update_mission(const mission_t& mission, const std::uint8_t result, const std::uint8_t current_wave,
                      const std::uint8_t clear_rank, const std::uint32_t total_score, const std::int64_t end_date,
                      const std::int64_t next_wave_date)
  {
    return access([&](database_container& db) {
      return db
               .exec("UPDATE defense_missions SET result = ?, current_wave = ?, clear_rank = ?, total_score = ?, "
                     "end_date = ?, next_wave_date = ? WHERE defense_missions.defense_mission_id = ? AND "
                     "defense_missions.current_wave <= ?",
                     std::uint32_t{result}, std::uint32_t{current_wave}, std::uint32_t{clear_rank}, total_score,
                     from_unix_seconds(end_date), from_unix_seconds(next_wave_date), mission.defense_mission_id,
                     std::uint32_t{current_wave})
               .affected_rows != 0;
    });
  }

  // Writes only if the row is still open and still has the wave, score and next wave date of the
  // mission the caller read. Test and write are one statement, so two requests that both saw wave
  // 2 cannot both move it to wave 3: the first matches, the second finds wave 3 and gets false. On
  // false the caller's copy is out of date and has to be read again before another try.
  bool advance_mission(const mission_t& seen, const std::uint8_t result, const std::uint8_t current_wave,
                       const std::uint8_t clear_rank, const std::uint32_t total_score, const std::int64_t end_date,
                       const std::int64_t next_wave_date)
  {
    return access([&](database_container& db) {
      return db
               .exec("UPDATE defense_missions SET result = ?, current_wave = ?, clear_rank = ?, total_score = ?, "
                     "end_date = ?, next_wave_date = ? WHERE defense_missions.defense_mission_id = ? AND "
                     "defense_missions.f_player_id = ? AND defense_missions.result = 0 AND "
                     "defense_missions.current_wave = ? AND defense_missions.total_score = ? AND "
                     "defense_missions.next_wave_date = ?",
                     std::uint32_t{result}, std::uint32_t{current_wave}, std::uint32_t{clear_rank}, total_score,
                     from_unix_seconds(end_date), from_unix_seconds(next_wave_date), seen.defense_mission_id, seen.f_player_id,
                     std::uint32_t{seen.current_wave}, seen.total_score, from_unix_seconds(seen.next_wave_date))
               .affected_rows != 0;
    });
  }

  // Tells whether an equal result is already stored for the mission, by start, end, result and
  // score. The wave number is not compared, so a result that differs in nothing else counts as
  // stored.
  bool has_wave(const std::uint64_t mission_id, const wave_result_t& wave_result)
  {
    return access([&](database_container& db) {
      return db
        .query("SELECT 1 FROM defense_mission_waves WHERE defense_mission_waves.f_defense_mission_id = ? AND "
               "defense_mission_waves.start_date = ? AND defense_mission_waves.end_date = ? AND "
               "defense_mission_waves.result = ? AND defense_mission_waves.total_score = ? LIMIT 1",
               mission_id, from_unix_seconds(wave_result.start_date), from_unix_seconds(wave_result.end_date),
               std::uint32_t{wave_result.result}, wave_result.total_score)
        .next();
    });
  }

  void delete_player_missions(const std::uint64_t player_id)
  {
    access([&](database_container& db) {
      // Waves go first, since they are found through the player's mission rows; with those
      // deleted, the subquery would match nothing and the waves would stay behind.
      db.exec("DELETE FROM defense_mission_waves WHERE defense_mission_waves.f_defense_mission_id IN (SELECT "
              "defense_missions.defense_mission_id FROM defense_missions WHERE defense_missions.f_player_id = ?)",
              player_id);
      db.exec("DELETE FROM defense_missions WHERE defense_missions.f_player_id = ?", player_id);
    });
  }

  void mission_to_json(const mission_t& mission, nlohmann::json& out)
  {
    out = nlohmann::json::object();
    out["unique_id"] = mission.defense_mission_id;
    out["mission_id"] = std::uint64_t{mission.mission_code};
    out["start_date"] = mission.start_date;
    out["end_date"] = mission.end_date;
    out["total_score"] = std::uint64_t{mission.total_score};
    out["result"] = std::uint64_t{mission.result};
    // A mission still at wave 0 is shown as wave 1; other values go out as stored, so 0 and 1 look
    // the same to the client.
    out["current_wave"] = std::uint64_t{mission.current_wave == 0 ? 1u : mission.current_wave};
    out["clear_rank"] = std::uint64_t{mission.clear_rank};
  }

  void wave_to_json(const wave_t& wave, nlohmann::json& out)
  {
    out = nlohmann::json::object();
    // Stored wave numbers are shown one higher, so 0 becomes 1. Widening before the addition lets
    // 255 become 256 rather than wrap to 0.
    out["wave"] = std::uint64_t{wave.wave} + 1;
    out["total_score"] = std::uint64_t{wave.total_score};
    out["result"] = std::uint64_t{wave.result};
    out["start_date"] = wave.start_date;
    out["end_date"] = wave.end_date;
    // Has to follow the reset of the object above, which would otherwise discard these keys.
    wave_params_to_json(wave.params, out);
    wave.reward_list.to_json(out["reward_list"]);
    wave.injury_crew_list.to_json(out["injury_crew_list"]);
    wave.broken_facility_list.to_json(out["broken_facility_list"]);
  }

  // Builds the pools by mission code and throws on the first malformed element, so a caller gets
  // either the whole list or none of it.
  reward_pools_t parse_reward_pools(const nlohmann::json& document)
  {
    reward_pools_t pools;
    if (!document.is_array())
    {
      // Nothing, a scalar or an empty object or text holds no pool; any other document is refused.
      if (document.is_null() || document.is_boolean() || document.is_number() ||
          (document.is_object() && document.empty()) || (document.is_string() && document.get_ref<const std::string&>().empty()))
      {
        return pools;
      }
      throw std::runtime_error(fmt::format("failed to parse reward pool list: {} is not an array",
                                           document.type_name()));
    }

    // A named null that outlives the loop lets both branches of the conditionals below yield a
    // reference, so the tiers are looked at in place and not copied.
    static const nlohmann::json null_value;
    for (const auto& element : document)
    {
      if (element.is_null())
      {
        pool_error("mission_code");
      }
      if (!element.is_object())
      {
        throw std::runtime_error(fmt::format("failed to parse reward pool list: {} is not an object",
                                             element.type_name()));
      }
      const auto code = utils::json_read::number<std::uint32_t>(element, "mission_code");
      if (!code)
      {
        pool_error("mission_code");
      }

      const auto tiers_it = element.find("rank_rewards");
      const auto& tiers = tiers_it == element.end() ? null_value : *tiers_it;
      // A missing or null rank_rewards gets past this test, then fails below as a pool whose tiers
      // are all null. An array shorter than rank_tier_count fails in the same way at its first
      // missing tier; tiers beyond that count are not looked at.
      if (!tiers.is_null() && !tiers.is_array())
      {
        throw std::runtime_error(fmt::format("failed to parse reward pool list: rank_rewards is {}, not an array",
                                             tiers.type_name()));
      }

      reward_pool_t pool;
      pool.mission_code = *code;
      for (std::size_t i = 0; i < rank_tier_count; ++i)
      {
        // A missing tier counts as null, which is not a tier.
        const auto& value = tiers.is_array() && i < tiers.size() ? tiers[i] : null_value;
        auto& tier = pool.rank_rewards[i];
        // The range check runs only on a tier that was read in full. draw_rewards depends on it
        // and does not repeat it.
        if (!utils::json_read::read_record(value, tier) || !is_drawable(tier))
        {
          pool_error("rank_rewards");
        }
      }
      pools.emplace(pool.mission_code, std::move(pool));
    }
    return pools;
  }

  // Loads and parses afresh on each call; get_reward_pools is the cached way in.
  reward_pools_t load_reward_pools()
  {
    return parse_reward_pools(utils::resources::load_json_resource(reward_pools_resource));
  }

  const reward_pools_t& get_reward_pools()
  {
    // Initialised once, on the first call, even when threads arrive together. If loading throws,
    // nothing is kept and the next call tries again.
    static const reward_pools_t pools = load_reward_pools();
    return pools;
  }

  // Collects the rewards of first_tier and of every tier after it: with first_tier 1, tier 0 gives
  // nothing and tier 1 onwards give theirs. Without a pool for the mission, or with first_tier
  // past the last tier, the list is empty and event_points keeps the caller's value, so the caller
  // has to set it beforehand.
  std::vector<drawn_reward_t> draw_rewards(const reward_pools_t& pools,
                                           const game::defense_mission_settings_t& settings,
                                           const std::uint8_t first_tier, std::uint32_t& event_points)
  {
    std::vector<drawn_reward_t> drawn;
    const auto it = pools.find(settings.missionId);
    if (it == pools.end())
    {
      return drawn;
    }

    const auto& tiers = it->second.rank_rewards;
    for (std::size_t i = first_tier; i < tiers.size(); ++i)
    {
      const auto& tier = tiers[i];
      const auto tier_index = static_cast<std::uint32_t>(i);
      // Event points are not summed over the tiers; those of the starting tier alone count.
      if (i == first_tier)
      {
        event_points = tier.event_points;
      }
      // Energy and recipes are fixed rewards, given in full on top of the random picks. An amount
      // of 0 adds no item.
      if (tier.energy != 0)
      {
        game::item_t energy{};
        energy.category = game::item_category_energy;
        energy.num = tier.energy;
        drawn.push_back({tier_index, energy});
      }
      for (const auto code : tier.recipe_list)
      {
        game::item_t recipe{};
        recipe.category = game::item_category_recipe;
        recipe.code = code;
        recipe.num = 1;
        drawn.push_back({tier_index, recipe});
      }
      // The pick count first, then per pick its entry and its count.
      const auto picks = static_cast<std::uint32_t>(utils::random::get_int(tier.min_rewards, tier.max_rewards));
      for (std::uint32_t p = 0; p < picks; ++p)
      {
        // Entries are drawn with replacement, so one entry can come up in several picks, each with
        // its own count, and the items are not merged. An empty list does not get here, because
        // is_drawable requires its pick bounds to end at 0.
        const auto& entry = tier.rewards[utils::random::index(tier.rewards)];
        game::item_t item{};
        item.category = entry.category;
        item.code = entry.code;
        item.num = static_cast<std::uint32_t>(utils::random::get_int(entry.min_count, entry.max_count));
        drawn.push_back({tier_index, item});
      }
    }
    // The shuffle mixes fixed and random rewards of all tiers, after which the tier index stored
    // with each item is the only sign of where it came from.
    std::shuffle(drawn.begin(), drawn.end(), utils::random::get_engine());
    return drawn;
  }
}
