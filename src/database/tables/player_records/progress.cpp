/*
 * Converts the stored mission, quest, replay, map unlock and story progress to and from JSON. The
 * first three lists hold no mission codes: a reader looks up a received code in the bound
 * mission_positions and uses the index to pick a bit or slot, and the for_each visitors walk the
 * id lists to turn positions back into codes. The positions have to be bound before those lists
 * are read or written, and a stored list keeps its meaning only while codes keep their positions.
 * Tree and straight writers of these lists share the visitors, so both show the same entries.
 */
#include "database/tables/player_records/progress.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "database/json_fields.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/cryptography.hpp"
#include "utils/json_writer.hpp"
#include "utils/string.hpp"

namespace database::players
{
  namespace
  {
    using json = nlohmann::json;

    // Holds the set of positions in use. The mutex serialises binders; readers take no lock and go
    // through the atomic pointer alone.
    struct positions_binding
    {
      std::mutex mutex;
      // Every set of positions ever bound stays alive, so a reference handed out is never left dangling.
      std::vector<std::shared_ptr<const mission_positions>> owners{std::make_shared<const mission_positions>()};
      // Has to be declared after `owners`, because members are initialised in declaration order
      // and this one reads owners.front().
      std::atomic<const mission_positions*> current{owners.front().get()};
    };

    positions_binding& get_positions_binding()
    {
      static positions_binding binding;
      return binding;
    }

    std::optional<std::uint32_t> find_position(const std::unordered_map<std::uint32_t, std::uint32_t>& map,
                                               const std::uint32_t code)
    {
      const auto it = map.find(code);
      return it == map.end() ? std::nullopt : std::optional(it->second);
    }

    // Bit n lies in byte n / 8, lowest bit first: n = 10 is bit 2 of byte 1, mask 0x04. Neither
    // this nor set_bit checks the range, so callers have to bound n first.
    bool test_bit(const std::uint8_t* bits, const std::size_t n)
    {
      return (bits[n / 8] >> (n % 8)) & 1;
    }

    void set_bit(std::uint8_t* bits, const std::size_t n)
    {
      bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | (1u << (n % 8)));
    }

    // The entries that the record lists show, each once for the tree form and the straight form: a list's
    // positions within both the bound codes and its capacity, and only the positions the list has marked.

    // visit(mission_code, cleared) for every mission with a record.
    template <typename Visit>
    void for_each_mission_record(const mission_record_list_t& list, Visit&& visit)
    {
      const auto& ids = get_mission_positions().mission_ids;
      const std::size_t count = std::min(ids.size(), mission_record_capacity);
      for (std::size_t i = 0; i < count; ++i)
      {
        if (test_bit(list.has_record, i))
        {
          visit(ids[i], test_bit(list.cleared, i));
        }
      }
    }

    // visit(mission_code, flagset, repop_count) for every quest with a record, and with crew_quests every crew
    // quest (whose flagset then has bit 0 set).
    template <typename Visit>
    void for_each_quest_record(const quest_record_list_t& list, const bool crew_quests, Visit&& visit)
    {
      // Fetched once, so the ids and the crew flags come from the same set even if another one is
      // bound meanwhile.
      const auto& positions = get_mission_positions();
      const auto& ids = positions.quest_ids;
      const auto& flags = positions.crew_quest_flags;
      const std::size_t count = std::min(ids.size(), quest_record_capacity);
      for (std::size_t i = 0; i < count; ++i)
      {
        const auto& quest = list.quests[i];
        // The flag list may be shorter than the id list; a quest past its end does not count as a
        // crew quest.
        const bool crew_quest = crew_quests && i < flags.size() && flags[i];
        // Bit 0 of the state marks a stored record, and the flagset sits above it.
        if ((quest.state & 1) == 0 && !crew_quest)
        {
          continue;
        }
        // State 0x0B gives flagset 5. A crew quest without a record is still shown: its state 0
        // gives flagset 1.
        visit(ids[i], static_cast<unsigned>((quest.state >> 1) | (crew_quest ? 1 : 0)),
              static_cast<unsigned>(quest.repop_count));
      }
    }

    // visit(mission_code, difficulty) for every cleared replay.
    template <typename Visit>
    void for_each_replay_record(const replay_info_list_t& list, Visit&& visit)
    {
      const auto& ids = get_mission_positions().replay_ids;
      const std::size_t count = std::min(ids.size(), replay_record_capacity);
      for (std::size_t i = 0; i < count; ++i)
      {
        if (test_bit(list.cleared, i))
        {
          visit(ids[i], static_cast<unsigned>(list.difficulty[i]));
        }
      }
    }
  }

  std::optional<std::uint32_t> mission_positions::mission_index(const std::uint32_t code) const
  {
    return find_position(this->mission_indices, code);
  }

  std::optional<std::uint32_t> mission_positions::quest_index(const std::uint32_t code) const
  {
    return find_position(this->quest_indices, code);
  }

  std::optional<std::uint32_t> mission_positions::replay_index(const std::uint32_t code) const
  {
    return find_position(this->replay_indices, code);
  }

  // The acquire load pairs with the release store in set_mission_positions, so the set's contents
  // are visible along with its pointer. Two calls may return different sets; code that needs
  // matching lists has to keep one reference.
  const mission_positions& get_mission_positions()
  {
    return *get_positions_binding().current.load(std::memory_order_acquire);
  }

  void set_mission_positions(std::shared_ptr<const mission_positions> positions)
  {
    auto& binding = get_positions_binding();
    std::lock_guard lock(binding.mutex);
    if (!positions)
    {
      // Null goes back to the default-constructed set that `owners` starts with.
      positions = binding.owners.front();
    }
    else
    {
      // Ownership is taken before the pointer is published: if push_back throws, `current` still
      // points to the former set.
      binding.owners.push_back(positions);
    }
    binding.current.store(positions.get(), std::memory_order_release);
  }

  typed_read_result read_mission_record(mission_record_entry_t& entry, const nlohmann::json& value)
  {
    static constexpr record_json::typed_field fields[] = {
      {"clear_flag", offsetof(mission_record_entry_t, clear_flag), 1},
      {"mission_code", offsetof(mission_record_entry_t, mission_code), 2},
    };
    return record_json::read_typed_fields(&entry, value, fields, std::size(fields));
  }

  typed_read_result read_quest_record(quest_record_entry_t& entry, const nlohmann::json& value)
  {
    static constexpr record_json::typed_field fields[] = {
      {"flagset", offsetof(quest_record_entry_t, flagset), 1},
      {"mission_code", offsetof(quest_record_entry_t, mission_code), 4},
      {"repop_count", offsetof(quest_record_entry_t, repop_count), 1},
    };
    return record_json::read_typed_fields(&entry, value, fields, std::size(fields));
  }

  typed_read_result read_replay_info(replay_info_entry_t& entry, const nlohmann::json& value)
  {
    static constexpr record_json::typed_field fields[] = {
      {"difficulty", offsetof(replay_info_entry_t, difficulty), 1},
      {"is_clear", offsetof(replay_info_entry_t, is_clear), 1},
      {"mission_code", offsetof(replay_info_entry_t, mission_code), 4},
    };
    return record_json::read_typed_fields(&entry, value, fields, std::size(fields));
  }

  // Returns false for an unreadable entry and for a code without a position inside the list's
  // capacity; the list is unchanged in both cases.
  bool mission_record_entry_from_json(mission_record_list_t& list, const nlohmann::json& entry)
  {
    mission_record_entry_t record{};
    if (!read_mission_record(record, entry))
    {
      return false;
    }

    const auto index = get_mission_positions().mission_index(record.mission_code);
    if (!index || *index >= mission_record_capacity)
    {
      return false;
    }

    set_bit(list.has_record, *index);
    // The cleared bit is only added here: a later entry with clear_flag 0 for the same mission
    // leaves it cleared.
    if (record.clear_flag != 0)
    {
      set_bit(list.cleared, *index);
    }
    return true;
  }

  // Merges into the list rather than replacing it, and a refused entry does not stop the rest.
  // True therefore says only that the input was an array.
  bool mission_record_list_from_json(mission_record_list_t& list, const nlohmann::json& entries)
  {
    if (!entries.is_array())
    {
      return false;
    }
    for (const auto& entry : entries)
    {
      mission_record_entry_from_json(list, entry);
    }
    return true;
  }

  void mission_record_list_to_json(const mission_record_list_t& list, nlohmann::json& value)
  {
    value = json::array();
    for_each_mission_record(list, [&](const std::uint32_t code, const bool cleared) {
      // A braced list made up of name and value pairs becomes a JSON object. The rank, time, new
      // flag and score are fixed zeros, not read from the list.
      value.push_back({
        {"clear_flag", static_cast<std::uint64_t>(cleared ? 1 : 0)},
        {"clear_rank", static_cast<std::uint64_t>(0)},
        {"clear_time", static_cast<std::uint64_t>(0)},
        {"mission_code", static_cast<std::uint64_t>(code)},
        {"new_flag", static_cast<std::uint64_t>(0)},
        {"score", static_cast<std::uint64_t>(0)},
      });
    });
  }

  // Keys are written in alphabetical order, which is the order nlohmann::json gives the tree form.
  void write_mission_record_list(utils::json::writer& out, const mission_record_list_t& list)
  {
    out.begin_array();
    for_each_mission_record(list, [&](const std::uint32_t code, const bool cleared) {
      out.begin_object();
      out.member("clear_flag", cleared ? 1u : 0u);
      out.member("clear_rank", 0u);
      out.member("clear_time", 0u);
      out.member("mission_code", code);
      out.member("new_flag", 0u);
      out.member("score", 0u);
      out.end_object();
    });
    out.end_array();
  }

  bool quest_record_list_from_json(quest_record_list_t& list, const nlohmann::json& entries)
  {
    if (!entries.is_array())
    {
      return false;
    }

    const auto& positions = get_mission_positions();
    for (const auto& element : entries)
    {
      quest_record_entry_t entry{};
      if (!read_quest_record(entry, element))
      {
        continue;
      }
      const auto index = positions.quest_index(entry.mission_code);
      if (!index || *index >= quest_record_capacity)
      {
        continue;
      }
      auto& quest = list.quests[*index];
      // The low six bits of the flagset move up by one to make room for the record mark: 5 becomes
      // 0x0B, and 0xFF loses its top two bits and becomes 0x7F. The slot is overwritten, so of two
      // entries with the same code the last one counts.
      quest.state = static_cast<std::uint8_t>(((entry.flagset & 0x3F) << 1) | 1);
      quest.repop_count = entry.repop_count;
    }
    return true;
  }

  void quest_record_list_to_json(const quest_record_list_t& list, nlohmann::json& value, const bool crew_quests)
  {
    value = json::array();
    for_each_quest_record(list, crew_quests, [&](const std::uint32_t code, const unsigned flags, const unsigned repop) {
      value.push_back({
        {"flagset", static_cast<std::uint64_t>(flags)},
        {"mission_code", static_cast<std::uint64_t>(code)},
        {"repop_count", static_cast<std::uint64_t>(repop)},
      });
    });
  }

  void write_quest_record_list(utils::json::writer& out, const quest_record_list_t& list, const bool crew_quests)
  {
    out.begin_array();
    for_each_quest_record(list, crew_quests, [&](const std::uint32_t code, const unsigned flags, const unsigned repop) {
      out.begin_object();
      out.member("flagset", flags);
      out.member("mission_code", code);
      out.member("repop_count", repop);
      out.end_object();
    });
    out.end_array();
  }

  void replay_info_list_to_json(const replay_info_list_t& list, nlohmann::json& value)
  {
    value = json::array();
    for_each_replay_record(list, [&](const std::uint32_t code, const unsigned difficulty) {
      // The visitor passes cleared replays only, so is_clear can be the constant 1; is_reward is a
      // constant 1 as well.
      value.push_back({
        {"difficulty", static_cast<std::uint64_t>(difficulty)},
        {"is_clear", static_cast<std::uint64_t>(1)},
        {"is_reward", static_cast<std::uint64_t>(1)},
        {"mission_code", static_cast<std::uint64_t>(code)},
      });
    });
  }

  void write_replay_info_list(utils::json::writer& out, const replay_info_list_t& list)
  {
    out.begin_array();
    for_each_replay_record(list, [&](const std::uint32_t code, const unsigned difficulty) {
      out.begin_object();
      out.member("difficulty", difficulty);
      out.member("is_clear", 1u);
      out.member("is_reward", 1u);
      out.member("mission_code", code);
      out.end_object();
    });
    out.end_array();
  }

  bool map_unlock_list_from_json(map_unlock_list_t& list, const nlohmann::json& numbers)
  {
    if (!numbers.is_array())
    {
      return false;
    }

    // Only whole numbers name unlocks: a real, a negative number or any other kind is skipped.
    for (const auto& number : numbers)
    {
      // Starts out of range, so a number of a kind that is not accepted fails the check below
      // without a branch of its own.
      std::uint64_t n = map_unlock_count;
      // Unsigned comes first because is_number_integer is also true for unsigned values, and those
      // above the signed range would not survive get<std::int64_t>.
      if (number.is_number_unsigned())
      {
        n = number.get<std::uint64_t>();
      }
      else if (number.is_number_integer() && number.get<std::int64_t>() >= 0)
      {
        n = static_cast<std::uint64_t>(number.get<std::int64_t>());
      }
      if (n < map_unlock_count)
      {
        // Bits are added to the list; unlocks missing from the input stay set.
        set_bit(list.bits, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  void map_unlock_list_to_json(const map_unlock_list_t& list, nlohmann::json& value)
  {
    value = json::array();
    for (std::uint32_t n = 0; n < map_unlock_count; ++n)
    {
      if (test_bit(list.bits, n))
      {
        value.push_back(static_cast<std::uint64_t>(n));
      }
    }
  }

  void write_map_unlock_list(utils::json::writer& out, const map_unlock_list_t& list)
  {
    // Thousands of numbers below 21904: written here digit pair by digit pair, each with its comma, into room
    // made once for all of them (five digits and a comma each at most).
    static_assert(map_unlock_count <= 100000);
    // Two characters for each of 0 to 99: 42 lies at index 84 as '4', '2', and 7 at index 14 as
    // '0', '7'.
    static constexpr auto pairs = [] {
      std::array<char, 200> digits{};
      for (int i = 0; i < 100; ++i)
      {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
      }
      return digits;
    }();
    std::size_t count = 0;
    for (std::size_t byte = 0; byte < sizeof(list.bits); byte += 8)
    {
      // Zeroed first, because the last copy may be shorter than eight bytes and the rest of the
      // word must not be counted.
      std::uint64_t word = 0;
      std::memcpy(&word, list.bits + byte, std::min<std::size_t>(8, sizeof(list.bits) - byte));
      count += static_cast<std::size_t>(std::popcount(word));
    }
    // Two brackets plus at most six characters a number: three unlocks ask for 20. The count and
    // the loops below cover the whole of list.bits, while map_unlock_list_to_json stops at
    // map_unlock_count, so the two forms agree as long as no bit beyond that count is set.
    char* const start = out.raw_room(2 + 6 * count);
    char* o = start;
    *o++ = '[';
    const auto put = [&](std::uint32_t n) {
      *o = ',';
      // The comma is stored every time, but the pointer moves past it only from the second number
      // on; the first number overwrites it.
      o += o != start + 1; // no comma before the first number
      if (n >= 10000)
      {
        *o++ = static_cast<char>('0' + n / 10000);
        // 20345 has written '2' and leaves 345, which goes out as the pairs "03" and "45"; the
        // pairs keep the inner zeros.
        n %= 10000;
        std::memcpy(o, &pairs[2 * (n / 100)], 2);
        std::memcpy(o + 2, &pairs[2 * (n % 100)], 2);
        o += 4;
      }
      else if (n >= 1000)
      {
        std::memcpy(o, &pairs[2 * (n / 100)], 2);
        std::memcpy(o + 2, &pairs[2 * (n % 100)], 2);
        o += 4;
      }
      else if (n >= 100)
      {
        *o++ = static_cast<char>('0' + n / 100);
        std::memcpy(o, &pairs[2 * (n % 100)], 2);
        o += 2;
      }
      else if (n >= 10)
      {
        std::memcpy(o, &pairs[2 * n], 2);
        o += 2;
      }
      else
      {
        *o++ = static_cast<char>('0' + n);
      }
    };
    // Eight bytes at a time: most of a list is empty.
    std::uint32_t byte = 0;
    for (; byte + 8 <= sizeof(list.bits); byte += 8)
    {
      std::uint64_t word;
      std::memcpy(&word, list.bits + byte, 8);
      // word & (word - 1) drops the lowest set bit, so the loop runs once per unlock and in
      // ascending order.
      for (; word != 0; word &= word - 1)
      {
        // Relies on little-endian order, where bit k of the word is bit k % 8 of byte k / 8: with
        // byte = 16, word bit 8 gives 136, which is bit 0 of byte 17.
        put(byte * 8 + static_cast<std::uint32_t>(std::countr_zero(word)));
      }
    }
    // Takes the bytes left over when the size is not a multiple of eight.
    for (; byte < sizeof(list.bits); ++byte)
    {
      for (unsigned bits = list.bits[byte]; bits != 0; bits &= bits - 1)
      {
        put(byte * 8 + static_cast<std::uint32_t>(std::countr_zero(bits)));
      }
    }
    *o++ = ']';
    out.raw_end(o);
  }

  // A number out of range counts as not set; the comparison has to come first, as test_bit does
  // not check its index.
  bool map_unlock_is_set(const map_unlock_list_t& list, const std::uint32_t n)
  {
    return n < map_unlock_count && test_bit(list.bits, n);
  }

  bool story_unlock_info_from_json(story_unlock_info_t& record, const nlohmann::json& object)
  {
    std::uint32_t sequence = 0;
    if (!QBX_RECORD_READ(object, "demo_open_flag", record.demo_open_flag) ||
        !QBX_RECORD_READ(object, "facility_new_flag", record.facility_new_flag) ||
        !QBX_RECORD_READ(object, "marker_map_location", record.marker_map_location) ||
        !QBX_RECORD_READ(object, "oxygen_supply_unlock", record.oxygen_supply_unlock) ||
        !read_integer_field(record_member(object, "story_sequence_number"), sequence))
    {
      return false;
    }
    // The story never moves backwards: with 40 stored, 35 is ignored and 42 is taken. That is why
    // the number is read into a local first.
    if (sequence >= record.story_sequence_number)
    {
      record.story_sequence_number = sequence;
    }

    // Results are ignored here, so a bad marker text does not fail the record. The markers are
    // replaced, while fast_travel_unlock is ORed in by its last argument.
    read_base64_field<522>(record_member(object, "marker_africa"), record.marker_africa, false, false);
    read_base64_field<522>(record_member(object, "marker_afghan"), record.marker_afghan, false, false);
    read_base64_field<8>(record_member(object, "fast_travel_unlock"), record.fast_travel_unlock, true, true);
    return true;
  }

  void story_unlock_info_to_json(const story_unlock_info_t& record, nlohmann::json& object)
  {
    QBX_RECORD_WRITE(object, "demo_open_flag", record.demo_open_flag);
    QBX_RECORD_WRITE(object, "facility_new_flag", record.facility_new_flag);
    QBX_RECORD_WRITE(object, "marker_map_location", record.marker_map_location);
    QBX_RECORD_WRITE(object, "oxygen_supply_unlock", record.oxygen_supply_unlock);
    QBX_RECORD_WRITE(object, "story_sequence_number", record.story_sequence_number);
    write_base64_field(object["marker_afghan"], record.marker_afghan, sizeof(record.marker_afghan));
    write_base64_field(object["marker_africa"], record.marker_africa, sizeof(record.marker_africa));
    write_base64_field(object["fast_travel_unlock"], record.fast_travel_unlock, sizeof(record.fast_travel_unlock));
  }

  void story_unlock_info_to_json(const story_unlock_info_t& record, const map_unlock_list_t& afghan,
                                 const map_unlock_list_t& africa, nlohmann::json& object)
  {
    story_unlock_info_to_json(record, object);
    auto& lists = object["map_unlock_list"];
    lists = json::array();
    // The place in this array is the location_index written out: 0 is afghan, 1 is africa.
    // write_story_unlock_info has to use the same order.
    const map_unlock_list_t* maps[] = {&afghan, &africa};
    for (std::int64_t location = 0; location < 2; ++location)
    {
      json entry{{"location_index", location}};
      map_unlock_list_to_json(*maps[location], entry["map_unlock"]);
      lists.push_back(std::move(entry));
    }
  }

  // The array reference fixes the size at 128 bytes at compile time. Unlike with the markers of
  // the story record, the result of the read is passed on to the caller.
  bool tips_open_info_from_json(std::uint8_t (&tips)[128], const nlohmann::json& entry)
  {
    return read_base64_field<128>(record_member(entry, "data"), tips, false, false);
  }

  void write_story_unlock_info(utils::json::writer& out, const story_unlock_info_t& record,
                               const map_unlock_list_t* afghan, const map_unlock_list_t* africa)
  {
    out.begin_object();
    out.member("demo_open_flag", record.demo_open_flag);
    out.member("facility_new_flag", record.facility_new_flag);
    out.key("fast_travel_unlock");
    out.base64(record.fast_travel_unlock, sizeof(record.fast_travel_unlock));
    // Both lists are needed; with either one null the member is left out, which matches the
    // story_unlock_info_to_json overload without lists.
    if (afghan && africa)
    {
      out.key("map_unlock_list");
      out.begin_array();
      std::int64_t location = 0;
      for (const auto* list : {afghan, africa})
      {
        out.begin_object();
        out.member("location_index", location++);
        out.key("map_unlock");
        write_map_unlock_list(out, *list);
        out.end_object();
      }
      out.end_array();
    }
    out.key("marker_afghan");
    out.base64(record.marker_afghan, sizeof(record.marker_afghan));
    out.key("marker_africa");
    out.base64(record.marker_africa, sizeof(record.marker_africa));
    out.member("marker_map_location", record.marker_map_location);
    out.member("oxygen_supply_unlock", record.oxygen_supply_unlock);
    out.member("story_sequence_number", record.story_sequence_number);
    out.end_object();
  }
}
