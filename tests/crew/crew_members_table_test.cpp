/*
 * Tests the stored crew against a fresh database for each test: inserting and reading members, the
 * single and batched updates, the limit on crew size and concurrent inserts. Most tests create a
 * player, insert members from parameter records, change them through the update functions and then
 * read the row again to compare. Values are chosen to differ from field to field, so that swapped
 * columns are noticed. Creation times come from a settable clock, which a test releases once its
 * inserts are done. The last fixture repeats inserts from many threads with a larger connection
 * pool.
 */
#include <gtest/gtest.h>

#include "crew_fixture.hpp"
#include "database/transaction.hpp"
#include "support/at_once.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::crew_members;

  class crew_members_table : public crew_test::table_test
  {
  };

  // A record whose fields all differ, so a column read into the wrong field shows.
  member_params_t distinct_params()
  {
    member_params_t p{};
    // Numbers the 16-bit fields from 1 to 34. The braced list must hold pointers of one type,
    // which is why the 32-bit fields have a loop of their own.
    std::uint16_t next = 1;
    for (auto* field : {&p.ability_accessory, &p.ability_animal, &p.ability_base_defense, &p.ability_defense_unit,
                        &p.ability_develop, &p.ability_expedition, &p.ability_food, &p.ability_gadget,
                        &p.ability_medical, &p.ability_plant, &p.condition, &p.current_group, &p.first_name_index,
                        &p.health_flag, &p.initial_max_life, &p.item1_count, &p.item2_count, &p.item3_count,
                        &p.item4_count, &p.item5_count, &p.item6_count, &p.last_name_index, &p.life,
                        &p.map_location, &p.max_life, &p.previous_group, &p.previous_job, &p.race_id,
                        &p.resistance_food_shortage, &p.resistance_sleepless, &p.resistance_water_shortage,
                        &p.sanity, &p.survival_days, &p.voice_type})
    {
      *field = next++;
    }
    // Starts at the first number that doesn't fit in 16 bits, so a column or field that is too
    // narrow would change the value. The status ids end up far above the registered positions and
    // must still be read back unchanged.
    std::uint32_t wide = 65536;
    for (auto* field : {&p.injury_id_1, &p.injury_id_2, &p.injury_time_1, &p.injury_time_2, &p.sickness_id_1,
                        &p.sickness_id_2, &p.sickness_time_1, &p.sickness_time_2, &p.body_id, &p.face_id,
                        &p.generation_date, &p.sex_id, &p.skill, &p.unique_index})
    {
      *field = wide++;
    }
    for (std::uint8_t i = 0; i < 10; ++i)
    {
      // Events take 0 to 9 and values 200 to 209, which shows where one half of the stored block
      // ends and the other begins.
      p.motivation_history_event[i] = i;
      p.motivation_history_value[i] = static_cast<std::uint8_t>(200 + i);
    }
    // Valid base64 of full length, because reading normalises the nickname and would alter text
    // that doesn't decode or lacks its padding.
    p.nickname = "QUJD";
    return p;
  }
}

TEST_P(crew_members_table, a_member_reads_back_field_by_field)
{
  const auto player = add_player(1);
  const auto p = distinct_params();
  // Fixes the clock five seconds past midnight, so the creation date can be compared exactly. It
  // is released right after the insert to keep later code on real time.
  utils::clock::set_now(std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + std::chrono::seconds(5));
  const auto id = insert_member(player, p);
  utils::clock::set_now(std::nullopt);
  // An id of 0 is how insert_member reports that nothing was stored.
  ASSERT_NE(id, 0u);

  const auto m = get_member(player, id);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->member_id, id);
  EXPECT_EQ(m->f_player_id, player);
  // Three fields change their names between the parameters and the record: unique_index becomes
  // member_type, condition becomes health_condition and max_life becomes life_max.
  EXPECT_EQ(m->member_type, p.unique_index);
  EXPECT_EQ(m->health_condition, p.condition);
  EXPECT_EQ(m->life_max, p.max_life);
  // Both sides are widened to 32 bits, so fields of different widths fit in one list. A failure
  // prints the position of the pair in this list.
  const std::pair<std::uint32_t, std::uint32_t> same[] = {
    {m->ability_accessory, p.ability_accessory}, {m->ability_animal, p.ability_animal},
    {m->ability_base_defense, p.ability_base_defense}, {m->ability_defense_unit, p.ability_defense_unit},
    {m->ability_develop, p.ability_develop}, {m->ability_expedition, p.ability_expedition},
    {m->ability_food, p.ability_food}, {m->ability_gadget, p.ability_gadget},
    {m->ability_medical, p.ability_medical}, {m->ability_plant, p.ability_plant},
    {m->current_group, p.current_group}, {m->first_name_index, p.first_name_index},
    {m->health_flag, p.health_flag}, {m->item1_count, p.item1_count}, {m->item2_count, p.item2_count},
    {m->item3_count, p.item3_count}, {m->item4_count, p.item4_count}, {m->item5_count, p.item5_count},
    {m->item6_count, p.item6_count}, {m->last_name_index, p.last_name_index}, {m->life, p.life},
    {m->map_location, p.map_location}, {m->previous_group, p.previous_group}, {m->previous_job, p.previous_job},
    {m->race_id, p.race_id}, {m->resistance_food_shortage, p.resistance_food_shortage},
    {m->resistance_sleepless, p.resistance_sleepless}, {m->resistance_water_shortage, p.resistance_water_shortage},
    {m->sanity, p.sanity}, {m->skill, p.skill}, {m->survival_days, p.survival_days},
    {m->voice_type, p.voice_type}, {m->injury_id_1, p.injury_id_1}, {m->injury_id_2, p.injury_id_2},
    {m->injury_time_1, p.injury_time_1}, {m->injury_time_2, p.injury_time_2},
    {m->sickness_id_1, p.sickness_id_1}, {m->sickness_id_2, p.sickness_id_2},
    {m->sickness_time_1, p.sickness_time_1}, {m->sickness_time_2, p.sickness_time_2},
    {m->body_id, p.body_id}, {m->face_id, p.face_id}, {m->generation_date, p.generation_date},
    {m->sex_id, p.sex_id},
  };
  for (std::size_t i = 0; i < std::size(same); ++i)
  {
    EXPECT_EQ(same[i].first, same[i].second) << "field " << i;
  }
  EXPECT_EQ(m->nickname, "QUJD");
  EXPECT_EQ(m->motivation_history[0], 0);
  EXPECT_EQ(m->motivation_history[9], 9);
  EXPECT_EQ(m->motivation_history[10], 200);
  EXPECT_EQ(m->motivation_history[19], 209);
  EXPECT_EQ(m->creation_date, std::chrono::duration_cast<std::chrono::seconds>(
                                (std::chrono::sys_days{std::chrono::year{2026} / 12 / 1}).time_since_epoch())
                                  .count() +
                                5);
}

TEST_P(crew_members_table, another_players_member_is_neither_read_nor_changed)
{
  const auto owner = add_player(1);
  const auto other = add_player(2);
  auto p = distinct_params();
  const auto id = insert_member(owner, p);
  const auto before = get_member(owner, id);
  ASSERT_TRUE(before.has_value());

  EXPECT_FALSE(get_member(other, id).has_value());
  EXPECT_FALSE(delete_member(other, id));
  // The updates that take a record read the player from it, so this copy pairs the real member id
  // with the wrong player.
  member_t foreign = *before;
  foreign.f_player_id = other;
  update_current_group(foreign, 9);
  update_injuries(foreign, 1, 2, 3, 4, 5);
  update_sicknesses(foreign, 1, 2, 3, 4, 5);
  update_health_flag(other, id, 77);
  update_nickname(other, id, "WFla");
  update_member_status(other, id, member_params_t{});
  add_item_counts(other, id, {1, 1, 1, 1, 1, 1});
  // The other player has no members, so this must delete nothing. The owner's count of 1 further
  // down would reveal a delete that ignores the player.
  delete_player_members(other);

  const auto after = get_member(owner, id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->current_group, before->current_group);
  EXPECT_EQ(after->life, before->life);
  EXPECT_EQ(after->health_flag, before->health_flag);
  EXPECT_EQ(after->nickname, before->nickname);
  EXPECT_EQ(after->item1_count, before->item1_count);
  EXPECT_EQ(after->injury_id_1, before->injury_id_1);
  EXPECT_EQ(count_members(owner), 1u);
  EXPECT_EQ(count_members(other), 0u);
  EXPECT_TRUE(get_members(other).empty());

  // The same id works with its real owner, which shows that the earlier refusal came from the
  // player and not from a bad id.
  EXPECT_TRUE(delete_member(owner, id));
  EXPECT_FALSE(get_member(owner, id).has_value());
}

TEST_P(crew_members_table, a_crew_stops_at_30_members_and_needs_its_player)
{
  const auto player = add_player(1);
  for (std::uint64_t i = 0; i < max_members; ++i)
  {
    ASSERT_NE(insert_member(player, member_params_t{}), 0u) << i;
  }
  // The 31st insert is refused with 0 and no exception, so callers have to check the returned id.
  EXPECT_EQ(insert_member(player, member_params_t{}), 0u);
  EXPECT_EQ(count_members(player), 30u);

  // Another player's crew is counted apart; a player that does not exist gets none.
  const auto other = add_player(2);
  EXPECT_NE(insert_member(other, member_params_t{}), 0u);
  EXPECT_EQ(insert_member(424242, member_params_t{}), 0u);
  // 30 members of the first player and one of the second. The two refused inserts left no row
  // behind.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM crew_members"), 31u);
}

TEST_P(crew_members_table, members_come_oldest_first)
{
  const auto player = add_player(1);
  const auto base = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};
  std::vector<std::uint64_t> ids(3);
  // Inserts the newest member first, then the oldest, then the middle one. Insertion order thus
  // differs from date order, and a list sorted by id would fail.
  for (const auto& [slot, offset] : {std::pair{2, 0}, std::pair{0, -20}, std::pair{1, -10}})
  {
    utils::clock::set_now(base + std::chrono::seconds(offset));
    ids[slot] = insert_member(player, member_params_t{});
  }
  utils::clock::set_now(std::nullopt);

  const auto members = get_members(player);
  ASSERT_EQ(members.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
  {
    EXPECT_EQ(members[i].member_id, ids[i]) << i;
  }
}

TEST_P(crew_members_table, stored_values_are_normalised_when_read)
{
  const auto player = add_player(1);
  const auto id = insert_member(player, member_params_t{});
  // A nickname without padding gets it on reading, so QUI comes back as QUI=. A history is used
  // only if it decodes to exactly 20 bytes, and otherwise reads as all zeros.
  const struct
  {
    const char* nickname;      // nullptr: NULL
    const char* history;       // nullptr: NULL
    const char* expected_name;
  } cases[] = {
    {nullptr, nullptr, ""},
    {"Q", "", ""},                                    // neither decodes
    {"QUJD", "AAECAwQFBgcICQoLDA0ODxAREhM=", "QUJD"}, // 20 bytes
    {"QUI", "AAECAwQFBgcICQoLDA0ODxAREg==", "QUI="},  // 19 bytes read as none
  };
  for (const auto& c : cases)
  {
    // Writes the row directly, since the point is what reading does with values already stored.
    // Injury 1 has an id without time and sickness 2 a time without id, while injury 2 is
    // complete.
    exec("UPDATE crew_members SET nickname = ?, motivation_history = ?, injury_id_1 = 3, injury_time_1 = 0, "
         "sickness_id_2 = 0, sickness_time_2 = 8, injury_id_2 = 2, injury_time_2 = 6 WHERE member_id = ?",
         c.nickname ? std::optional<std::string>(c.nickname) : std::nullopt,
         c.history ? std::optional<std::string>(c.history) : std::nullopt, id);
    const auto m = get_member(player, id);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->nickname, c.expected_name) << (c.nickname ? c.nickname : "NULL");
    // Picks out the one history of the right length, whose last byte is 19. The shorter and
    // undecodable ones must give 0 there.
    const bool twenty = c.history && std::string_view(c.history) == "AAECAwQFBgcICQoLDA0ODxAREhM=";
    EXPECT_EQ(m->motivation_history[19], twenty ? 19 : 0) << (c.history ? c.history : "NULL");
    EXPECT_EQ(m->injury_id_1, 0u);
    EXPECT_EQ(m->sickness_time_2, 0u);
    EXPECT_EQ(m->injury_id_2, 2u);
    EXPECT_EQ(m->injury_time_2, 6u);
  }
  // The stored row keeps its values.
  EXPECT_EQ(scalar("SELECT injury_id_1 FROM crew_members WHERE member_id = ?", id), 3u);
}

TEST_P(crew_members_table, the_updates_write_their_columns)
{
  const auto player = add_player(1);
  const auto id = insert_member(player, distinct_params());
  auto m = *get_member(player, id);

  update_current_group(m, 7);
  // Above the signed 32-bit range, so the column has to keep the full unsigned value.
  update_health_flag(player, id, 4000000000u);
  update_nickname(player, id, "WFla");
  // The arguments after the record are life, both ids and then both times. Life is written by the
  // same call, here as 11.
  update_injuries(m, 11, 2, 7, 100, 200);
  // Reads the row again, so the checks see what was stored and not the copy handed to the updates.
  m = *get_member(player, id);
  EXPECT_EQ(m.current_group, 7u);
  EXPECT_EQ(m.health_flag, 4000000000u);
  EXPECT_EQ(m.nickname, "WFla");
  EXPECT_EQ(m.life, 11u);
  EXPECT_EQ(m.injury_id_2, 7u);
  EXPECT_EQ(m.injury_time_2, 200u);

  update_sicknesses(m, 12, 1, 3, 10, 20);
  m = *get_member(player, id);
  EXPECT_EQ(m.life, 12u);
  EXPECT_EQ(m.sickness_id_1, 1u);
  EXPECT_EQ(m.sickness_time_2, 20u);

  // The fields left at zero are written too: sickness 1, set just above, must be gone afterwards.
  // A status is a full replacement and not a merge.
  member_params_t status{};
  status.condition = 2;
  status.max_life = 900;
  status.life = 850;
  status.sanity = 999;
  status.previous_group = 3;
  status.survival_days = 40;
  status.motivation_history_value[9] = 77;
  // Kept to compare with later, because the status passed in has an ability of 0 that must not
  // reach the row.
  const auto ability = m.ability_develop;
  update_member_status(player, id, status);
  m = *get_member(player, id);
  EXPECT_EQ(m.health_condition, 2u);
  EXPECT_EQ(m.life_max, 900u);
  EXPECT_EQ(m.life, 850u);
  EXPECT_EQ(m.sanity, 999u);
  EXPECT_EQ(m.previous_group, 3u);
  EXPECT_EQ(m.survival_days, 40u);
  EXPECT_EQ(m.sickness_id_1, 0u);
  EXPECT_EQ(m.motivation_history[19], 77);
  EXPECT_EQ(m.motivation_history[0], 0);
  EXPECT_EQ(m.ability_develop, ability); // not a status field
  EXPECT_EQ(m.nickname, "WFla");
}

// Statuses of many members by one statement per 32: every column of each member as update_member_status writes
// it, a member given twice takes its last status, another player's member is left as it is.
TEST_P(crew_members_table, the_statuses_of_many_members_are_written_together_as_one_by_one)
{
  const auto player = add_player(1);
  const auto other = add_player(2);
  const auto foreign = insert_member(other, member_params_t{});
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < max_members; ++i)
  {
    ids.push_back(insert_member(player, member_params_t{}));
  }
  // Gives each field its own offset from n, so two exchanged columns show. Only the history byte
  // is cut to 8 bits: 2900 becomes 84.
  const auto status_of = [](const std::uint16_t n) {
    member_params_t s{};
    s.condition = n;
    s.health_flag = static_cast<std::uint16_t>(n + 1);
    s.injury_id_1 = n + 2u;
    s.injury_id_2 = n + 3u;
    s.injury_time_1 = n + 4u;
    s.injury_time_2 = n + 5u;
    s.life = static_cast<std::uint16_t>(n + 6);
    s.max_life = static_cast<std::uint16_t>(n + 7);
    s.previous_group = static_cast<std::uint16_t>(n + 8);
    s.sanity = static_cast<std::uint16_t>(n + 9);
    s.sickness_id_1 = n + 10u;
    s.sickness_id_2 = n + 11u;
    s.sickness_time_1 = n + 12u;
    s.sickness_time_2 = n + 13u;
    s.survival_days = static_cast<std::uint16_t>(n + 14);
    s.motivation_history_value[9] = static_cast<std::uint8_t>(n);
    return s;
  };
  std::vector<std::pair<std::uint64_t, member_params_t>> statuses;
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    // Steps of 100 exceed the largest offset of 14, so no two members share a column value and a
    // row updated with its neighbour's status is noticed.
    statuses.emplace_back(ids[i], status_of(static_cast<std::uint16_t>(100 * i)));
  }
  // The second status for this member follows its first one of 300, and the later one must win.
  // With the foreign member added there are 32 entries, which is what one statement can hold.
  statuses.emplace_back(ids[3], status_of(7));
  statuses.emplace_back(foreign, status_of(5));

  const auto status_columns = [](const member_t& m) {
    return std::vector<std::uint64_t>{m.health_condition, m.health_flag,     m.injury_id_1,    m.injury_id_2,
                                      m.injury_time_1,    m.injury_time_2,   m.life,           m.life_max,
                                      m.previous_group,   m.sanity,          m.sickness_id_1,  m.sickness_id_2,
                                      m.sickness_time_1,  m.sickness_time_2, m.survival_days,  m.motivation_history[19]};
  };
  const auto foreign_before = status_columns(*get_member(other, foreign));
  // The counter belongs to this thread, so taking the difference around the call isolates the
  // statements of the update itself.
  const auto before = database::statements_on_this_thread();
  update_member_statuses(player, statuses);
  EXPECT_EQ(database::statements_on_this_thread() - before, 1u);
  // One by one into a twin member: the columns as that update writes them.
  const auto twin = insert_member(other, member_params_t{});
  for (std::size_t i = 0; i < ids.size(); ++i)
  {
    SCOPED_TRACE(i);
    const auto want = i == 3 ? status_of(7) : status_of(static_cast<std::uint16_t>(100 * i));
    update_member_status(other, twin, want);
    const auto m = status_columns(*get_member(player, ids[i]));
    EXPECT_EQ(m, status_columns(*get_member(other, twin)));
    // Compares with the intended value as well. Without this, two updates that both wrote nothing
    // would look equal.
    EXPECT_EQ(m.front(), want.condition);
  }
  EXPECT_EQ(status_columns(*get_member(other, foreign)), foreign_before);
}

TEST_P(crew_members_table, item_counts_add_in_the_database_and_stop_at_32_bits)
{
  const auto player = add_player(1);
  const auto id = insert_member(player, member_params_t{});
  add_item_counts(player, id, {0, 0, 0, 0, 0, 0});
  // Brings item 6 to the largest 32-bit value, so the next call, which adds 1, would wrap to 0 if
  // the sum weren't capped. Item 1 goes from 1 to 11 in the usual way.
  add_item_counts(player, id, {1, 2, 3, 4, 5, 4294967295u});
  add_item_counts(player, id, {10, 0, 0, 0, 0, 1});
  const auto m = *get_member(player, id);
  EXPECT_EQ(m.item1_count, 11u);
  EXPECT_EQ(m.item2_count, 2u);
  EXPECT_EQ(m.item5_count, 5u);
  EXPECT_EQ(m.item6_count, 4294967295u);
}

TEST_P(crew_members_table, creating_the_tables_again_keeps_the_crew_and_registers_the_bad_statuses)
{
  const auto player = add_player(1);
  const auto id = insert_member(player, distinct_params());
  // The fixture has already created the tables, so this second call runs against existing ones
  // that hold a member, as a restart would.
  database::create_tables();
  EXPECT_TRUE(get_member(player, id).has_value());
  EXPECT_EQ(max_bad_status_index(), 9u);
  EXPECT_EQ(sickness_statuses().size(), 5u);
  EXPECT_EQ(injury_statuses().size(), 4u);
}

QBX_DATABASE_TEST_SUITE(crew_members_table);

namespace
{
  // Enough containers for one thread per player.
  class crew_members_at_once : public crew_members_table
  {
  protected:
    std::uint64_t pool_size() const override
    {
      // More than the 32 threads of the test, since each holds a container for the whole of its
      // transaction and a smaller pool would make them queue.
      return 40;
    }
  };
}

// Players of different accounts adding members at the same moment, each in a transaction of its own as a
// checkpoint save does, never wait on each other's rows: every insert succeeds.
TEST_P(crew_members_at_once, members_of_32_players_added_at_once_all_succeed)
{
  constexpr int players = 32;
  constexpr int members_each = 3;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < players; ++i)
  {
    ids.push_back(add_player(50000 + static_cast<std::uint64_t>(i)));
  }
  // Later rounds insert into crews that already have rows. Three rounds of three give 9 members
  // per player, well below the limit of 30.
  for (int round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    // Each thread writes only to its own element, so the counts need no lock.
    std::vector<int> added(players);
    const auto failures = test::run_at_once(players, [&](const int i) {
      database::access([&](database::database_container& db) {
        database::transaction tx(db);
        for (int m = 0; m < members_each; ++m)
        {
          // A refused insert returns 0 without throwing, so successes are counted here. Exceptions
          // are reported separately through the failure text.
          added[i] += insert_member(ids[i], member_params_t{}) != 0 ? 1 : 0;
        }
        tx.commit();
      });
    });
    // Results are checked after the threads have finished, on the test's own thread. An empty text
    // means that the thread ended without an error.
    for (int i = 0; i < players; ++i)
    {
      EXPECT_EQ(failures[i], "") << i;
      EXPECT_EQ(added[i], members_each) << i;
    }
  }
  // 32 players with 3 members in each of 3 rounds make 288 rows, which confirms that the commits
  // reached the table.
  EXPECT_EQ(scalar("SELECT COUNT(1) FROM crew_members"), std::uint64_t{players * members_each * 3});
}

QBX_DATABASE_TEST_SUITE(crew_members_at_once);
