/*
 * Converts crew members between the client's JSON object, the parameter record that gets stored
 * and the row read back, and generates new ones. Reading is driven by tables that pair a JSON key
 * with a member pointer, so one loop serves a full record and short key lists serve a partial one.
 * Generation either rolls a member from a crew type or copies a unique type, with the generator
 * table as the source of both. The bad-status lists are shared by the whole process, and
 * register_bad_statuses has to fill them before read_member_params, which passes their largest
 * index to clear_status_pairs.
 */
#include "database/tables/crew_members.hpp"

#include <algorithm>

#include "database/json_fields.hpp"
#include "game/crew.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "utils/cryptography.hpp"
#include "utils/random.hpp"

// The crew member records beside the table: the bad-status lists, the client's crew object and generation.
namespace database::crew_members
{
  namespace
  {
    using crew_table_t = game::parameters::kwt_crew_generator_table;

    // ---- bad statuses ----

    struct bad_status_lists
    {
      std::vector<bad_status_t> sicknesses;
      std::vector<bad_status_t> injuries;
      // The largest index registered in either list, 0 while both are empty. Indexes are positions
      // in the whole game table, so this can be larger than the number of registered entries.
      std::uint32_t max_index = 0;
    };

    // The lists are built on first use and handed out by reference without a lock, so registration
    // belongs in start-up, before other threads read them.
    bad_status_lists& get_bad_statuses()
    {
      static bad_status_lists lists;
      return lists;
    }

    // Looked up in the generator table in this order, which is also the order of the finished
    // list.
    constexpr std::uint32_t sickness_codes[] = {0xb1ab0461, 0x8aeb4ce1, 0xf8ae469a, 0x33b5c9f8, 0x66d944d8};
    // Searched in the same table as the sickness codes; the kind passed along with them is what
    // puts them in the injury list.
    constexpr std::uint32_t injury_codes[] = {0x93fe7441, 0x9a971323, 0x439c17e1, 0x3cf2cea3};

    // ---- reading the client's crew object ----

    template <typename Field>
    struct keyed_field
    {
      std::string_view key;
      // A pointer to member, applied as p.*field, so one constant table works for every record of
      // the type.
      Field member_params_t::*field;
    };

    // Every integer field of the insert record with its client key.
    constexpr keyed_field<std::uint16_t> u16_fields[] = {
      {"ability_accessory", &member_params_t::ability_accessory},
      {"ability_animal", &member_params_t::ability_animal},
      {"ability_base_defense", &member_params_t::ability_base_defense},
      {"ability_defense_unit", &member_params_t::ability_defense_unit},
      {"ability_develop", &member_params_t::ability_develop},
      {"ability_expedition", &member_params_t::ability_expedition},
      {"ability_food", &member_params_t::ability_food},
      {"ability_gadget", &member_params_t::ability_gadget},
      {"ability_medical", &member_params_t::ability_medical},
      {"ability_plant", &member_params_t::ability_plant},
      {"condition", &member_params_t::condition},
      {"current_group", &member_params_t::current_group},
      {"first_name_index", &member_params_t::first_name_index},
      {"health_flag", &member_params_t::health_flag},
      {"initial_max_life", &member_params_t::initial_max_life},
      {"item1_count", &member_params_t::item1_count},
      {"item2_count", &member_params_t::item2_count},
      {"item3_count", &member_params_t::item3_count},
      {"item4_count", &member_params_t::item4_count},
      {"item5_count", &member_params_t::item5_count},
      {"item6_count", &member_params_t::item6_count},
      {"last_name_index", &member_params_t::last_name_index},
      {"life", &member_params_t::life},
      {"map_location", &member_params_t::map_location},
      {"max_life", &member_params_t::max_life},
      {"previous_group", &member_params_t::previous_group},
      {"previous_job", &member_params_t::previous_job},
      {"race_id", &member_params_t::race_id},
      {"resistance_food_shortage", &member_params_t::resistance_food_shortage},
      {"resistance_sleepless", &member_params_t::resistance_sleepless},
      {"resistance_water_shortage", &member_params_t::resistance_water_shortage},
      {"sanity", &member_params_t::sanity},
      {"survival_days", &member_params_t::survival_days},
      {"voice_type", &member_params_t::voice_type},
    };
    // A row lost or added by accident stops the build; a deliberate change has to update the
    // number as well.
    static_assert(std::size(u16_fields) == 34);

    // The fields held in 32 bits. The type of the member decides which table a key belongs to, and
    // looking it up in the other one throws.
    constexpr keyed_field<std::uint32_t> u32_fields[] = {
      {"injury_id_1", &member_params_t::injury_id_1},
      {"injury_id_2", &member_params_t::injury_id_2},
      {"injury_time_1", &member_params_t::injury_time_1},
      {"injury_time_2", &member_params_t::injury_time_2},
      {"sickness_id_1", &member_params_t::sickness_id_1},
      {"sickness_id_2", &member_params_t::sickness_id_2},
      {"sickness_time_1", &member_params_t::sickness_time_1},
      {"sickness_time_2", &member_params_t::sickness_time_2},
      {"body_id", &member_params_t::body_id},
      {"face_id", &member_params_t::face_id},
      {"generation_date", &member_params_t::generation_date},
      {"sex_id", &member_params_t::sex_id},
      {"skill", &member_params_t::skill},
      {"unique_index", &member_params_t::unique_index},
    };
    static_assert(std::size(u32_fields) == 14);

    // A linear search by key. The keys passed in come from lists in this code and not from the
    // client, so a miss is a programming error and throws instead of counting as bad input.
    template <typename Field>
    const keyed_field<Field>& field_of(const std::span<const keyed_field<Field>> fields, const std::string_view key)
    {
      for (const auto& f : fields)
      {
        if (f.key == key)
        {
          return f;
        }
      }
      throw std::logic_error("no crew field " + std::string(key));
    }

    // Reads the named fields; false when one of them holds an integer out of its range (that field keeps its
    // value, the others are read).
    template <typename Field>
    bool read_fields(member_params_t& p, const nlohmann::json& crew, const std::span<const keyed_field<Field>> fields,
                     const std::initializer_list<std::string_view> keys)
    {
      bool ok = true;
      for (const auto key : keys)
      {
        const auto& f = field_of(fields, key);
        // The read stands left of the &&, so it runs even after an earlier failure. With the
        // operands swapped, the first bad value would leave all later fields unread.
        ok = read_integer_field(value_of(crew, f.key), p.*f.field) && ok;
      }
      return ok;
    }

    // Walks the table directly and so needs no key lookup. Like read_fields, it goes on after a
    // bad field and reports the failure at the end.
    template <typename Field>
    bool read_all_fields(member_params_t& p, const nlohmann::json& crew,
                         const std::span<const keyed_field<Field>> fields)
    {
      bool ok = true;
      for (const auto& f : fields)
      {
        ok = read_integer_field(value_of(crew, f.key), p.*f.field) && ok;
      }
      return ok;
    }

    // The two arrays are read independently of each other, and their results are not passed on: a
    // bad history does not make the caller refuse the crew object.
    void read_motivation_history(member_params_t& p, const nlohmann::json& crew)
    {
      // An unusable array leaves its ten bytes as they are.
      read_motivation_array(value_of(crew, "motivation_history_event"), p.motivation_history_event.data());
      read_motivation_array(value_of(crew, "motivation_history_value"), p.motivation_history_value.data());
    }

    // Null passes as well as an object; arrays, strings, numbers and booleans make the callers
    // return false before they have read a field.
    bool is_crew_value(const nlohmann::json& crew)
    {
      return crew.is_object() || crew.is_null();
    }

    const crew_table_t& crew_table()
    {
      return game::parameters::get<crew_table_t>();
    }

    // ---- generation ----

    // The stat codes of the "skill_table" records.
    namespace stat
    {
      // roll_stat compares these codes with the id of each skill record, so a code that the data
      // lacks gives a stat of 0.
      constexpr std::uint32_t base_defense = 0xe9d7fb0c;
      constexpr std::uint32_t develop = 0x5ccf2f50;
      constexpr std::uint32_t combat_deploy = 0xfe8330d1;
      constexpr std::uint32_t food = 0x2d2ce34e;
      constexpr std::uint32_t medic = 0xe2b8af9d;
      constexpr std::uint32_t farm = 0x368e77af;
      constexpr std::uint32_t hunger_resist = 0x0ae4a57b;
      constexpr std::uint32_t sleeplack_resist = 0x905f9f26;
      constexpr std::uint32_t thirst_resist = 0xcf8fd29e;
      constexpr std::uint32_t life = 0xbfde5514;
      // The job experience stats of jobs 0 to 5.
      constexpr std::uint32_t group[6] = {0xb9ac69a2, 0x172c57fb, 0x1167a51d, 0x9f49d381, 0x67c56623, 0xb63577d2};
    }
  }

  // A reference to the live list: a later register_bad_statuses replaces the contents, so
  // references to its elements must not be kept across that call.
  const std::vector<bad_status_t>& sickness_statuses()
  {
    return get_bad_statuses().sicknesses;
  }

  const std::vector<bad_status_t>& injury_statuses()
  {
    return get_bad_statuses().injuries;
  }

  std::uint32_t max_bad_status_index()
  {
    return get_bad_statuses().max_index;
  }

  // Searches the table's sicknesses, where injuries are looked up too, and skips null entries.
  // False, with the lists unchanged, when no entry has the code. A second call for the same code
  // appends it a second time.
  bool register_bad_status(const crew_table_t& table, const std::uint32_t code, const bad_status_kind kind)
  {
    const auto& entries = table.sicknesses;
    const auto it =
      std::find_if(entries.begin(), entries.end(), [code](const auto& entry) { return entry && entry->id == code; });
    if (it == entries.end())
    {
      return false;
    }

    auto& lists = get_bad_statuses();
    // The position plus one, with null entries counted: an entry at position 4 gets index 5. Index
    // 0 is therefore not given to any status.
    const auto index = static_cast<std::uint32_t>(it - entries.begin() + 1);
    lists.max_index = std::max(lists.max_index, index);
    (kind == bad_status_kind::injury ? lists.injuries : lists.sicknesses).push_back({index, *it});
    return true;
  }

  // The result of each registration is ignored, so a code that the table lacks is skipped and the
  // lists come out shorter.
  void register_bad_statuses(const crew_table_t& table)
  {
    // Emptying the lists and the largest index first makes a repeated call rebuild them instead of
    // appending duplicates.
    get_bad_statuses() = {};
    for (const auto code : sickness_codes)
    {
      register_bad_status(table, code, bad_status_kind::sickness);
    }
    for (const auto code : injury_codes)
    {
      register_bad_status(table, code, bad_status_kind::injury);
    }
  }

  const nlohmann::json& value_of(const nlohmann::json& object, const std::string_view key)
  {
    return record_member(object, key);
  }

  // The destination needs room for ten bytes: the length is fixed in the template argument and
  // cannot be checked against a bare pointer.
  bool read_motivation_array(const nlohmann::json& value, std::uint8_t* destination)
  {
    return read_int_array<std::uint8_t, 10>(value, destination, true);
  }

  // Fills the complete insert record. A bad number does not end the reading, so after false the
  // record may be partly overwritten and should not be stored.
  bool read_member_params(member_params_t& params, const nlohmann::json& crew)
  {
    if (!is_crew_value(crew))
    {
      return false;
    }

    bool ok = read_all_fields<std::uint16_t>(params, crew, u16_fields);
    ok = read_all_fields<std::uint32_t>(params, crew, u32_fields) && ok;
    read_motivation_history(params, crew);

    const auto& nickname = value_of(crew, "nickname");
    // A value that is not a string becomes an empty nickname and does not fail the read.
    params.nickname = nickname.is_string() ? nickname.get<std::string>() : std::string();
    // The limit applies to the base64 text as sent, before it is normalised: 64 characters encode
    // at most 48 bytes. A longer nickname ends the read before the status pairs are cleared.
    if (params.nickname.size() > 64)
    {
      return false;
    }
    params.nickname = utils::cryptography::base64::normalize(params.nickname);

    // The bound is the largest index registered from the game data, so the outcome depends on
    // register_bad_statuses having run.
    clear_status_pairs(params, max_bad_status_index());
    return ok;
  }

  // Reads the same fields that update_member_status writes. Names, abilities, items and the
  // nickname are left as they were in the record.
  bool read_member_status(member_status_t& status, const nlohmann::json& crew)
  {
    if (!is_crew_value(crew))
    {
      return false;
    }

    bool ok = read_fields<std::uint16_t>(status, crew, u16_fields, {"condition", "health_flag"});
    ok = read_fields<std::uint32_t>(status, crew, u32_fields,
                                    {"injury_id_1", "injury_id_2", "injury_time_1", "injury_time_2"}) &&
         ok;

    // A life that is not an integer keeps the record's; a max life that is not one takes the life.
    if (const auto& life = value_of(crew, "life"); life.is_number_integer())
    {
      ok = read_integer_field(life, status.life) && ok;
    }
    if (const auto& max_life = value_of(crew, "max_life"); max_life.is_number_integer())
    {
      // An integer that does not fit the field counts as a failure here; it does not fall back to
      // the life as a value of another type does.
      ok = read_integer_field(max_life, status.max_life) && ok;
    }
    else
    {
      // Takes the life as it stands after the step above, so the life has to be read first: with a
      // life of 80 sent and no max life, both become 80.
      status.max_life = status.life;
    }

    ok = read_fields<std::uint16_t>(status, crew, u16_fields, {"previous_group", "sanity", "survival_days"}) && ok;
    ok = read_fields<std::uint32_t>(status, crew, u32_fields,
                                    {"sickness_id_1", "sickness_id_2", "sickness_time_1", "sickness_time_2"}) &&
         ok;
    read_motivation_history(status, crew);

    // No 32-bit id is above this bound, so unlike in read_member_params the ids are not measured
    // against the registered statuses.
    clear_status_pairs(status, std::numeric_limits<std::uint32_t>::max());
    return ok;
  }

  void motivation_history_to_json(const motivation_history_t& history, nlohmann::json& target)
  {
    // This reference is still in use after the next line inserts a second key. That works because
    // nlohmann::json keeps object members in a std::map, where an insertion moves no existing
    // element.
    auto& events = target["motivation_history_event"] = nlohmann::json::array();
    auto& values = target["motivation_history_value"] = nlohmann::json::array();
    for (std::size_t i = 0; i < 10; ++i)
    {
      // The 20 bytes hold the events first and then the values, so entry 3 comes from bytes 3 and
      // 13.
      events.push_back(static_cast<std::uint64_t>(history[i]));
      values.push_back(static_cast<std::uint64_t>(history[10 + i]));
    }
  }

  // Sets keys on the given target and leaves its other keys alone. Some client keys differ from
  // the record's names: health_condition goes out as "condition", member_type as "unique_index"
  // and member_id as "unique_id".
  void member_to_json(const member_t& m, nlohmann::json& target)
  {
    const auto& unique_types = crew_table().unique_types;
    const auto found = unique_types.find(m.member_type);
    // Stays null when the member's type is not in the table or its entry is empty; the member then
    // shows its stored numbers.
    const game::crew_unique_type_t* unique =
      found != unique_types.end() && found->second ? found->second.get() : nullptr;

    const auto set = [&target](const char* key, const std::uint64_t value) { target[key] = value; };
    // A unique crew member shows its type's fixed stats and no rolled abilities or names.
    const auto rolled = [&](const char* key, const std::uint32_t value, const std::uint16_t unique_value) {
      set(key, unique ? unique_value : value);
    };

    rolled("ability_accessory", m.ability_accessory, 0);
    rolled("ability_animal", m.ability_animal, 0);
    rolled("ability_defense_unit", m.ability_defense_unit, 0);
    rolled("ability_gadget", m.ability_gadget, 0);
    rolled("ability_base_defense", m.ability_base_defense, unique ? unique->base_defense : 0);
    rolled("ability_develop", m.ability_develop, unique ? unique->develop : 0);
    rolled("ability_expedition", m.ability_expedition, unique ? unique->combat_deploy : 0);
    rolled("ability_food", m.ability_food, unique ? unique->food : 0);
    rolled("ability_medical", m.ability_medical, unique ? unique->medic : 0);
    rolled("ability_plant", m.ability_plant, unique ? unique->farm : 0);
    rolled("resistance_food_shortage", m.resistance_food_shortage, unique ? unique->hunger_resist : 0);
    rolled("resistance_sleepless", m.resistance_sleepless, unique ? unique->sleeplack_resist : 0);
    rolled("resistance_water_shortage", m.resistance_water_shortage, unique ? unique->thirst_resist : 0);
    // The record has no separate initial maximum, so the stored life_max stands in for it. A
    // unique member shows its type's life here, while "max_life" and "life_max" below still carry
    // the stored value.
    rolled("initial_max_life", m.life_max, unique ? unique->life : 0);
    rolled("first_name_index", m.first_name_index, 0);
    rolled("last_name_index", m.last_name_index, 0);

    set("body_id", m.body_id);
    set("face_id", m.face_id);
    set("sex_id", m.sex_id);
    set("race_id", m.race_id);
    set("voice_type", m.voice_type);
    set("condition", m.health_condition);
    set("current_group", m.current_group);
    set("previous_group", m.previous_group);
    set("previous_job", m.previous_job);
    set("health_flag", m.health_flag);
    set("map_location", m.map_location);
    set("sanity", m.sanity);
    set("skill", m.skill);
    set("survival_days", m.survival_days);
    set("injury_id_1", m.injury_id_1);
    set("injury_id_2", m.injury_id_2);
    set("injury_time_1", m.injury_time_1);
    set("injury_time_2", m.injury_time_2);
    set("sickness_id_1", m.sickness_id_1);
    set("sickness_id_2", m.sickness_id_2);
    set("sickness_time_1", m.sickness_time_1);
    set("sickness_time_2", m.sickness_time_2);
    set("item1_count", m.item1_count);
    set("item2_count", m.item2_count);
    set("item3_count", m.item3_count);
    set("item4_count", m.item4_count);
    set("item5_count", m.item5_count);
    set("item6_count", m.item6_count);
    set("life", m.life);
    set("max_life", m.life_max);
    set("life_max", m.life_max);
    set("generation_date", m.generation_date);
    target["nickname"] = m.nickname;
    set("unique_id", m.member_id);
    set("unique_index", m.member_type);
    motivation_history_to_json(m.motivation_history, target);
  }

  // First draws a grade between the two codes, then a value from the skill record that has both
  // the stat's code and the level of that grade.
  std::uint16_t roll_stat(const std::uint32_t low_code, const std::uint32_t high_code, const std::uint32_t stat_code)
  {
    // The high code names the better (lower-numbered) grade; data with the two reversed draws the same range.
    const auto high_grade = game::get_skill_level_grade(high_code);
    const auto low_grade = game::get_skill_level_grade(low_code);
    // The bounds are sorted before the draw: grades 5 and 3 are passed as 3 and 5.
    const auto grade = utils::random::get_int(std::min(high_grade, low_grade), std::max(high_grade, low_grade));
    const auto level = game::get_skill_level_code(static_cast<std::uint32_t>(grade));

    for (const auto& skill : crew_table().skills)
    {
      if (skill.id == stat_code && skill.level == level)
      {
        // Equal or reversed bounds give the low value without a draw and so use up no random
        // number.
        const std::int64_t value = skill.low < skill.high ? utils::random::get_int(skill.low, skill.high) : skill.low;
        // Capped before the cast to 16 bits, which would wrap otherwise: 70000 would turn into
        // 4464 instead of 65535.
        return static_cast<std::uint16_t>(std::min<std::int64_t>(value, 0xffff));
      }
    }
    // No record for this stat at the drawn level is not an error; the stat is 0.
    return 0;
  }

  // A crew type code other than 0 rolls a member and takes precedence over a unique type; without
  // it a unique type is needed. False can leave the record partly filled, since the request's
  // fields are read into it first.
  bool generate_member_params(member_params_t& p, const nlohmann::json& request)
  {
    if (!is_crew_value(request))
    {
      return false;
    }

    bool ok = read_fields<std::uint32_t>(p, request, u32_fields, {"generation_date", "face_id", "body_id", "sex_id"});
    ok = read_fields<std::uint16_t>(p, request, u16_fields,
                                    {"item1_count", "item2_count", "item3_count", "item4_count", "item5_count",
                                     "item6_count", "voice_type", "race_id"}) &&
         ok;
    std::uint32_t crew_type_code = 0;
    std::uint32_t unique_type_code = 0;
    // Read into a local and not into the record, because p.unique_index is set in the unique
    // branch alone; a rolled member keeps the value that the record came with.
    std::uint32_t unique_index = 0;
    ok = read_integer_field(value_of(request, "crew_type_code"), crew_type_code) && ok;
    ok = read_integer_field(value_of(request, "unique_type_code"), unique_type_code) && ok;
    ok = read_integer_field(value_of(request, "unique_index"), unique_index) && ok;
    // Stops before the first draw, so a request with a bad number uses up no random numbers.
    if (!ok)
    {
      return false;
    }

    const auto& table = crew_table();
    if (crew_type_code != 0)
    {
      const auto found = table.types.find(crew_type_code);
      if (found == table.types.end() || !found->second)
      {
        return false;
      }
      const auto& type = *found->second;

      // The two name indexes are drawn ahead of the stats, so they are part of the repeatable
      // order too.
      p.first_name_index = static_cast<std::uint16_t>(utils::random::get_int(0, 20));
      p.last_name_index = static_cast<std::uint16_t>(utils::random::get_int(0, 20));
      p.ability_accessory = 0;
      p.ability_animal = 0;
      p.ability_defense_unit = 0;
      p.ability_gadget = 0;
      p.map_location = 0;

      // The draws come in this order, so a seeded engine repeats a member.
      const auto roll = [](const game::crew_grade_range_t& range, const std::uint32_t stat_code) {
        return roll_stat(range.low, range.high, stat_code);
      };
      p.ability_base_defense = roll(type.base_defense, stat::base_defense);
      p.ability_develop = roll(type.develop, stat::develop);
      p.ability_expedition = roll(type.combat_deploy, stat::combat_deploy);
      p.ability_food = roll(type.food, stat::food);
      p.ability_medical = roll(type.medic, stat::medic);
      p.ability_plant = roll(type.farm, stat::farm);
      p.resistance_food_shortage = roll(type.hunger_resist, stat::hunger_resist);
      p.resistance_sleepless = roll(type.sleeplack_resist, stat::sleeplack_resist);
      p.resistance_water_shortage = roll(type.thirst_resist, stat::thirst_resist);
      p.life = roll(type.life, stat::life);
      // Copied rather than rolled again: a second draw could differ, and the member is to start at
      // full life.
      p.max_life = p.life;

      p.skill = table.pick_skill(type.skill_table);
      const auto job = table.pick_job(type.job_table);
      // A job without an entry in the group codes leaves previous_job as it was.
      if (job < std::size(stat::group))
      {
        const auto grade_6 = game::get_skill_level_code(6);
        // The same code at both ends fixes the grade, so the spread comes from the skill record
        // alone. previous_job receives the rolled value, not the job number.
        p.previous_job = roll_stat(grade_6, grade_6, stat::group[job]);
      }
    }
    else
    {
      if (unique_type_code == 0 && unique_index == 0)
      {
        return false;
      }
      // This code is stored as the member_type, by which member_to_json finds the unique type
      // again.
      p.unique_index = unique_type_code != 0 ? unique_type_code : unique_index;
      const auto found = table.unique_types.find(p.unique_index);
      if (found == table.unique_types.end() || !found->second)
      {
        return false;
      }
      const auto& unique = *found->second;
      // Life and looks come from the type and replace the face, body, sex and race read from the
      // request. The abilities are not set here, since member_to_json takes them from the type.
      p.life = unique.life;
      p.max_life = unique.life;
      p.face_id = unique.face;
      p.body_id = unique.body;
      p.sex_id = unique.sex;
      p.race_id = unique.race;
    }

    // Both kinds of member start with these values, whatever the record held before.
    p.sanity = 1000;
    p.previous_group = 0;
    p.current_group = 1;
    return true;
  }
}
