// The readers of the player's stored records from the client's JSON (src/database/tables/player_records) and the
// field rules they share (json_fields, record_json). The first byte picks a group of readers (modulo their count);
// the rest is one JSON value, given to object readers as it is, to list readers as the member holding their list
// (or the value itself) and to entry readers element by element. A record that was read must be written and read
// back to the same bytes.
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "database/json_fields.hpp"
#include "database/tables/player_records/avatar_loadout.hpp"
#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/crew_defense.hpp"
#include "database/tables/player_records/mission_gimmick.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_records/progress.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "fuzz_support.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/resources.hpp"

namespace
{
  namespace players = database::players;
  using json = nlohmann::json;

  // Mission positions with gaps, a mission past the record's capacity and a quest at its last slot.
  void bind_positions()
  {
    // The index maps mirror the id lists: each nonzero id at position i of a list appears in its
    // map as {id, i}, such as 39999 at 150. Zeros mark the gaps, here positions 2 to 149 and 151
    // to 199 for missions. A change to one side needs the same change on the other, or the two
    // lookups disagree.
    auto p = std::make_shared<players::mission_positions>();
    p->mission_ids = std::vector<std::uint32_t>(200, 0);
    p->mission_ids[0] = 30010;
    p->mission_ids[1] = 30020;
    p->mission_ids[150] = 39999;
    p->mission_indices = {{30010, 0}, {30020, 1}, {39999, 150}};
    p->quest_ids = std::vector<std::uint32_t>(181, 0);
    p->quest_ids[0] = 500;
    p->quest_ids[179] = 598;
    p->quest_ids[180] = 599;
    p->quest_indices = {{500, 0}, {598, 179}, {599, 180}};
    p->crew_quest_flags = {true, false};
    p->replay_ids = {7000, 7001};
    p->replay_indices = {{7000, 0}, {7001, 1}};
    players::set_mission_positions(p);
  }

  // Runs readers on the value: they take a JSON value of any kind without throwing.
  template <typename Read>
  void run_readers(const json& value, Read&& read)
  {
    // Text or numbers of the wrong kind have to be refused through the reader's result. The
    // message goes to stderr before the failure is raised, so the cause is printed along with the
    // report.
    try
    {
      read(value);
    }
    catch (const std::exception& e)
    {
      std::fprintf(stderr, "%s\n", e.what());
      fuzz::fail("a reader threw");
    }
  }

  // The comparison covers the raw bytes of the record, padding included, so both records must come
  // from zero-filled memory, as round_trip prepares them. Otherwise bytes that no reader wrote
  // could differ between two equal records.
  template <typename Record>
  void expect_same(const Record& a, const Record& b, const char* what)
  {
    if (std::memcmp(&a, &b, sizeof(Record)) != 0)
    {
      fuzz::fail(what);
    }
  }

  // Reads the record, and when that succeeded writes it and reads it back.
  template <typename Record, typename From, typename To>
  void round_trip(const json& value, From&& from, To&& to, const char* what)
  {
    // The comparison is between two records, not between the input JSON and the written JSON.
    // Input may hold unknown members or other spellings of a value, and these drop out with the
    // first read; what was kept must then survive writing and a second read.
    run_readers(value, [&](const json& j) {
      auto first = std::make_unique<Record>();
      // The whole object is cleared, padding too, because expect_same compares every byte. The
      // same is done to the second record below.
      std::memset(static_cast<void*>(first.get()), 0, sizeof(Record));
      // A refusal is a valid outcome for arbitrary input, so nothing more is checked.
      if (!from(*first, j))
      {
        return;
      }
      json written;
      to(*first, written);
      auto second = std::make_unique<Record>();
      std::memset(static_cast<void*>(second.get()), 0, sizeof(Record));
      // JSON made by the record's own writer has to be accepted, so a refusal here is a failure,
      // unlike a refusal of the input above.
      if (!from(*second, written))
      {
        fuzz::fail(what);
      }
      expect_same(*first, *second, what);
    });
  }

  // The pointer refers into `value` and is good only while that lives. A missing key and a value
  // that is no object both give null, so callers need no check of their own.
  const json* member(const json& value, const char* key)
  {
    if (!value.is_object())
    {
      return nullptr;
    }
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  }

  // The member `key` of an object that has it, else the value itself: list readers take either form.
  json list_in(const json& value, const char* key)
  {
    // The result is a copy, so callers may hold it or pass it on without tying it to the input's
    // lifetime.
    const auto* list = member(value, key);
    return list ? *list : value;
  }

  // Unlike list_in, this does not fall back to the value itself: without an array under `key`
  // nothing is called.
  template <typename Each>
  void each_element(const json& value, const char* key, Each&& each)
  {
    if (const auto* list = member(value, key); list && list->is_array())
    {
      for (const auto& element : *list)
      {
        each(element);
      }
    }
  }

  // The direct calls here stand outside run_readers, so an exception from one of them leaves the
  // fuzz entry and ends the run. The reads share one 64-byte buffer, which is not cleared between
  // them.
  void field_rules(const json& value)
  {
    std::uint8_t bytes[64]{};
    database::read_base64_bytes(value, bytes, sizeof(bytes), true, false);
    database::read_base64_bytes(value, bytes, sizeof(bytes), false, true);
    database::read_int_array<std::int32_t, 12>(value, bytes, false);
    database::read_int_array<std::uint16_t, 3>(value, bytes, true);
    std::uint32_t u32 = 0;
    players::record_json::read_u32_number(value, u32);
    std::int8_t i8 = 0;
    database::read_integer_field(value, i8);
    std::uint64_t u64 = 0;
    database::read_integer_field(value, u64);
    if (value.is_object())
    {
      // Every key of the input is tried as the bitset's name, since the reader takes the whole
      // object and a key. An object with 5 members gives 5 calls on the same buffer.
      for (auto it = value.begin(); it != value.end(); ++it)
      {
        const std::string key = it.key();
        run_readers(value, [&](const json& j) { database::merge_bitset_from_json(j, key, bytes, true); });
      }
    }
  }
}

// libFuzzer calls this once before the first input. The positions and the catalogue are
// process-wide state that the readers depend on, so they are put in place here and then left alone
// by the inputs, which keeps a result repeatable from its input alone.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  bind_positions();
  // The built-in item catalogue, against which building slots are checked.
  auto catalogue = std::make_shared<game::parameters::kwt_sbm_parameters>();
  // The table is filled before it is moved into the shared instance, so the instance is never seen
  // half loaded.
  catalogue->load_json(utils::resources::load_json_resource(423));
  game::parameters::detail::instance<game::parameters::kwt_sbm_parameters> = std::move(catalogue);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  // The first byte picks the reader; the rest is the JSON value.
  const auto input = fuzz::selector_and_json(data, size);
  // Nothing can be read without both a selector and a JSON value, so such input ends here without
  // a failure.
  if (!input)
  {
    return 0;
  }
  const auto& [selector, value] = *input;

  using reader = void (*)(const json& value);
  // The place in this table decides which selector reaches a reader. With 16 entries, selector 18
  // gives 18 % 16 = 2, the loadout round trip. Adding, removing or moving an entry changes that
  // mapping, so saved inputs may then reach another reader.
  static constexpr reader readers[] = {
    [](const json& value) {
      // The rules are applied to the value as a whole and then, for an array, to its direct
      // elements, so one input can exercise them many times.
      field_rules(value);
      if (value.is_array())
      {
        for (const auto& element : value)
        {
          field_rules(element);
        }
      }
    },
    [](const json& value) {
      round_trip<players::avatar_t>(
        value, [](auto& r, const json& j) { return players::avatar_from_json(r, j); },
        [](const auto& r, json& j) { players::avatar_to_json(r, j); }, "avatar round trip");
    },
    [](const json& value) {
      // The loadout's index travels beside the record: the reader hands it back separately and the
      // writer takes it as an argument. It is dropped after reading and 0 is written, so the round
      // trip compares the record alone.
      round_trip<players::loadout_t>(
        value,
        [](auto& r, const json& j) {
          std::uint32_t index = 0;
          return players::loadout_from_json(r, j, index);
        },
        [](const auto& r, json& j) { players::loadout_to_json(r, j, 0); }, "loadout round trip");
    },
    [](const json& value) {
      round_trip<players::crew_levels_t>(
        value, [](auto& r, const json& j) { return players::crew_levels_from_json(r, j); },
        [](const auto& r, json& j) { players::crew_levels_to_json(r, j); }, "crew levels round trip");
    },
    [](const json& value) {
      round_trip<players::gimmick_tails_t>(
        value, [](auto& r, const json& j) { return players::gimmick_tails_from_json(r, j); },
        [](const auto& r, json& j) { players::gimmick_tails_to_json(r, j); }, "gimmick tails round trip");
    },
    [](const json& value) {
      round_trip<players::gimmick_timers_t>(
        value, [](auto& r, const json& j) { return players::gimmick_timers_from_json(r, j); },
        [](const auto& r, json& j) { players::gimmick_timers_to_json(r, j); }, "gimmick timers round trip");
    },
    [](const json& value) {
      // From here on the readers only have to finish without throwing; their results are ignored.
      // They run one after another on the same record, so later ones meet whatever the earlier
      // ones left, and the writer then has to cope with that state.
      run_readers(value, [](const json& j) {
        auto record = std::make_unique<players::base_resources_t>();
        players::base_resource_from_json(*record, j);
        players::base_resource_count_from_json(*record, j);
        auto animals = list_in(j, "animal_list");
        players::animal_list_from_json(*record, animals);
        json written;
        players::base_resources_to_json(*record, written);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        auto record = std::make_unique<players::building_info_t>();
        // The record starts from the defaults instead of plain zeros, so the cell readers work
        // over a filled record.
        players::get_default_building_info(*record);
        // The kind does two jobs below: it tells the reader which slot is meant and, cast to an
        // index, picks the entry in the cell's slots.
        const std::pair<players::building_slot_kind, const char*> kinds[] = {
          {players::building_slot_kind::center, "center_info"},
          {players::building_slot_kind::upper_edge, "upper_edge_info"},
          {players::building_slot_kind::left_edge, "left_edge_info"},
        };
        for (const auto& [kind, key] : kinds)
        {
          auto entries = list_in(j, key);
          // The flag comes from the parity of the member count, so both of its values are reached
          // without another selector byte: an object with 3 members passes true, one with 4 passes
          // false.
          players::building_cells_from_json(*record, entries, kind, (j.size() & 1) != 0);
          players::building_slot_from_json(record->cells[0][0].slots[static_cast<std::size_t>(kind)], j, kind, false);
        }
        // The row and column are outputs of the reader. They are not used to choose a cell: the
        // farm data goes to cell 0, 0 whatever they hold.
        std::uint32_t row = 0, column = 0;
        players::farming_cell_from_json(record->cells[0][0].farm, j, row, column);
        auto farms = list_in(j, "farming_info");
        players::farming_info_from_json(*record, farms);
        json cells;
        players::building_info_to_json(*record, cells);
        json farm_list = json::array();
        players::farming_info_to_json(*record, farm_list);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        players::communication_gesture_info_t record{};
        players::communication_gesture_info_from_json(record, j);
        // The second reader gets the value itself and fills the slot array of the record that the
        // first has just read.
        players::communication_gesture_array_from_json(j, record.gesture_slot);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        auto record = std::make_unique<players::player_play_record_t>();
        // Binding to const references works whether record_member returns a reference or a new
        // value, whose life is then extended to the end of the block.
        const auto& values = database::record_member(j, "play_record_player");
        const auto& additional = database::record_member(j, "play_record_player_additional_130");
        players::player_play_record_from_json(*record, values);
        players::player_play_record_additional_from_json(*record, additional);
        players::player_play_record_from_checkpoint_json(*record, values, additional);
        players::player_play_record_from_coop_json(*record, values, additional);
        // The value itself is also read as the record, so input without the wrapping members still
        // reaches the field rules.
        players::player_play_record_from_json(*record, j);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        // Status and parameter are two halves of one record. Both are read over the defaults, and
        // the writer splits them into two JSON values again.
        players::defense_mission_info_t record = players::default_defense_mission_info();
        players::read_defense_mission_status(record, j);
        players::read_defense_mission_parameter(record, j);
        json status, parameter;
        players::defense_mission_info_to_json(record, status, parameter);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        auto record = std::make_unique<players::mission_info_t>();
        players::mission_info_from_json(*record, j);
        players::mission_status_from_json(*record, j);
        players::read_replay_mission_info(record->replay, j);
        json written;
        players::mission_info_to_json(*record, written);
        // The replay part is written into the value that already holds the mission info, so this
        // writer has to accept a filled target.
        players::replay_mission_info_to_json(record->replay, written);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        auto record = std::make_unique<players::gimmick_data_t>();
        players::gimmick_data_from_json(*record, j);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        players::player_inventory_t record{};
        // The name plate is kept outside the inventory record: both readers give it back through
        // this variable, and the writer takes it from there.
        std::uint16_t name_plate = 0;
        players::player_inventory_from_json(record, j, name_plate);
        players::player_inventory_from_save_json(record, j, name_plate);
        json written;
        players::player_inventory_to_json(record, written, name_plate);
      });
    },
    [](const json& value) {
      run_readers(value, [](const json& j) {
        players::mission_record_list_t missions{};
        players::mission_record_list_from_json(missions, list_in(j, "mission_record_info_list"));
        // The whole value is also offered as a single entry to the list that was just read, so the
        // entry reader meets a list that may already hold records.
        players::mission_record_entry_from_json(missions, j);
        players::quest_record_list_t quests{};
        players::quest_record_list_from_json(quests, list_in(j, "quest_record_info_list"));
        auto unlocks = std::make_unique<players::map_unlock_list_t>();
        players::map_unlock_list_from_json(*unlocks, list_in(j, "map_unlock_list"));
        auto story = std::make_unique<players::story_unlock_info_t>();
        players::story_unlock_info_from_json(*story, j);
        players::tips_open_info_from_json(story->tips_open, j);
        // Each writer gets its own target, so none of them sees another's output.
        json written[4];
        players::mission_record_list_to_json(missions, written[0]);
        players::quest_record_list_to_json(quests, written[1], true);
        players::map_unlock_list_to_json(*unlocks, written[2]);
        players::story_unlock_info_to_json(*story, written[3]);
      });
    },
    [](const json& value) {
      // Entry readers, on each element of a list.
      const auto entries = [](const json& element) {
        // Each element goes through all three readers, whatever list it came from, with new
        // records each time. A quest entry is therefore also read as a mission and as a replay.
        players::mission_record_entry_t mission{};
        players::read_mission_record(mission, element);
        players::quest_record_entry_t quest{};
        players::read_quest_record(quest, element);
        players::replay_info_entry_t replay{};
        players::read_replay_info(replay, element);
      };
      // An array of 3 elements gives 4 calls, one for the array and one for each element; the
      // named lists below then add nothing, as they need an object.
      entries(value);
      if (value.is_array())
      {
        for (const auto& element : value)
        {
          entries(element);
        }
      }
      each_element(value, "mission_record_info_list", entries);
      each_element(value, "quest_record_info_list", entries);
      each_element(value, "replay_info_list", entries);
    },
  };
  readers[selector % std::size(readers)](value);
  return 0;
}
