#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/tables.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "support/at_once.hpp"
#include "support/capture.hpp"
#include "support/database_fixture.hpp"
#include "support/hex.hpp"
#include "test_catalogue.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace database::players;

  // The bytes of a stored record.
  template <typename Record>
  std::uint8_t* raw(Record& record)
  {
    return reinterpret_cast<std::uint8_t*>(&record);
  }
  template <typename Record>
  const std::uint8_t* raw(const Record& record)
  {
    return reinterpret_cast<const std::uint8_t*>(&record);
  }

  using test::to_hex;

  class players_table : public test::tables_test
  {
  protected:
    // A new account with this many player slots; its user id.
    static std::uint64_t add_user(const std::uint64_t account_id, const std::uint64_t capacity = 4)
    {
      return database::access([&](database::database_container& db) {
        const auto id = db.exec("INSERT INTO users (account_id) VALUES (?)", account_id).last_insert_id;
        db.exec("UPDATE users SET player_capacity = ? WHERE user_id = ?", capacity, id);
        return id;
      });
    }

    static void set_current_player(const std::uint64_t user_id, const std::optional<std::uint64_t> player_id)
    {
      database::access([&](database::database_container& db) {
        db.exec("UPDATE users SET current_player_id = ? WHERE user_id = ?", player_id, user_id);
      });
    }

    // The column's value: nullopt for NULL, else its bytes.
    static std::optional<std::string> column(const std::string& name, const std::uint64_t player_id)
    {
      return database::access([&](database::database_container& db) {
        auto q = db.query(fmt::format("SELECT {} FROM players WHERE player_id = ?", name), player_id);
        return q.next() ? q.get<std::optional<std::string>>(0) : std::nullopt;
      });
    }

    static void set_column(const std::string& name, const std::uint64_t player_id, const std::string& bytes,
                           const bool blob = true)
    {
      database::access([&](database::database_container& db) {
        const auto sql = fmt::format("UPDATE players SET {} = ? WHERE player_id = ?", name);
        if (blob)
        {
          db.exec(sql, database::blob_view(std::string_view(bytes)), player_id);
        }
        else
        {
          db.exec(sql, bytes, player_id);
        }
      });
    }

    // The read fails with the error that names the player and the column.
    template <typename Read>
    static void expect_bad_record(Read&& read, const std::uint64_t player_id, const std::string& column)
    {
      try
      {
        read();
        ADD_FAILURE() << "a value of the wrong length was read";
      }
      catch (const database::stored_record_error& e)
      {
        EXPECT_THAT(e.what(), testing::StartsWith(fmt::format("[players] player {}: column {} holds ", player_id,
                                                              column)));
      }
    }

    static player by_id(const std::uint64_t id)
    {
      player p{};
      p.player_id = id;
      return p;
    }
  };
}

TEST_P(players_table, the_insert_trigger_numbers_an_accounts_players_whatever_the_insert_says)
{
  const auto user = add_user(1001);
  const auto other = add_user(1002);
  database::access([&](database::database_container& db) {
    for (const auto u : {user, other, user})
    {
      db.exec("INSERT INTO players (f_user_id, player_index, player_creation_date) VALUES (?, 7, ?)", u,
              utils::clock::now());
    }
  });
  std::vector<std::uint64_t> indices;
  for (const auto& p : get_players_by_user(user))
  {
    indices.push_back(p.player_index);
    EXPECT_EQ(p.account_id, 1001u);
  }
  EXPECT_EQ(indices, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(get_players_by_user(other).at(0).player_index, 0u);
}

TEST_P(players_table, creation_numbers_the_players_and_stops_at_the_accounts_capacity)
{
  const auto user = add_user(2001, 2);
  const auto first = create(user);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->player_index, 0u);
  EXPECT_EQ(first->f_user_id, user);
  EXPECT_EQ(first->account_id, 2001u);
  const auto second = create(user);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->player_index, 1u);
  EXPECT_NE(second->player_id, first->player_id);

  // The account is full: nothing is inserted.
  EXPECT_FALSE(create(user));
  EXPECT_EQ(get_player_count(user), 2u);

  // An account that does not exist gets no player.
  EXPECT_FALSE(create(user + 1000));
  EXPECT_EQ(get_player_count(user + 1000), 0u);

  ASSERT_TRUE(get_player_by_index(user, 1));
  EXPECT_EQ(get_player_by_index(user, 1)->player_id, second->player_id);
  EXPECT_FALSE(get_player_by_index(user, 2));
}

TEST_P(players_table, a_new_player_holds_the_creation_defaults)
{
  const auto user = add_user(3001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  EXPECT_EQ(column("player_inventory", p->player_id)->size(), 421u);
  EXPECT_EQ(column("building_info_afghan", p->player_id)->size(), 52224u);
  EXPECT_EQ(column("defense_mission_info", p->player_id), "kCQAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(column("communication_gesture_info", p->player_id)->size(), 64u);
  EXPECT_EQ(+p->defense_mission_info.mining_machine_life, 9360u);
  for (const char* name : {"avatar", "gimmick_info", "inventory_resource_list", "nonstackable_item_list"})
  {
    EXPECT_FALSE(column(name, p->player_id)) << name;
  }

  const auto loadouts = column("loadout_list", p->player_id);
  ASSERT_EQ(loadouts->size(), 4698u);
  EXPECT_EQ(to_hex(loadouts->substr(0, 74)),
            "0000FFFFFFFF00000000FFFFFFFF0000000000000000FFFF0000000000000000FFFF0000000000000000FFFF0000000000000000"
            "FFFF0000000000000000FFFF0000000000000000FFFF");
  EXPECT_EQ(to_hex(loadouts->substr(458, 12)), "4C4F4144204F555420300000");
  EXPECT_EQ(loadouts->substr(8 * 522 + 458, 11), std::string("LOAD OUT 8\0", 11));

  loadout_list_t read{};
  get_loadout_list(*p, read);
  EXPECT_EQ(std::string(read.loadouts[3].name), "LOAD OUT 3");
  EXPECT_EQ(read.loadouts[3].class_info, 0);
}

TEST_P(players_table, the_row_decodes_base64_records_only_at_their_exact_size_and_refuses_other_lengths)
{
  const auto user = add_user(4001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  gimmick_info_t info{};
  raw(info)[0] = 0x5A;
  raw(info)[39] = 0xA5;
  ASSERT_TRUE(set_gimmick_info(*p, info));
  crew_levels_t crew{1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(set_crew_levels(*p, crew));
  auto row = get_player(p->player_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(std::memcmp(&row->gimmick_info, &info, sizeof(info)), 0);
  EXPECT_EQ(std::memcmp(&row->crew_levels, &crew, sizeof(crew)), 0);

  // Nothing stored yet: the zero record.
  set_column("gimmick_info", p->player_id, "", false);
  row = get_player(p->player_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(raw(row->gimmick_info)[0], 0);
  EXPECT_EQ(raw(row->gimmick_info)[39], 0);
  EXPECT_EQ(raw(row->crew_levels)[5], 6); // the other columns read normally

  // Any other length is no record: the read fails rather than give a zero record a save would store.
  const std::string cases[] = {
    utils::cryptography::base64::encode(std::string(39, '\x01')),
    utils::cryptography::base64::encode(std::string(41, '\x01')),
    "A",
  };
  for (const auto& text : cases)
  {
    SCOPED_TRACE(text);
    set_column("gimmick_info", p->player_id, text, false);
    expect_bad_record([&] { get_player(p->player_id); }, p->player_id, "gimmick_info");
    EXPECT_EQ(column("gimmick_info", p->player_id), text);
  }
  set_column("gimmick_info", p->player_id, "", false);

  // A 48-byte and a 360-byte record fill their columns exactly.
  communication_gesture_info_t gestures{};
  std::memset(raw(gestures), 0xFF, sizeof(gestures));
  ASSERT_TRUE(set_communication_gesture_info(*p, gestures));
  quest_record_list_t quests{};
  std::memset(raw(quests), 0x7E, sizeof(quests));
  ASSERT_TRUE(set_quest_record_list(*p, quests));
  EXPECT_EQ(column("communication_gesture_info", p->player_id)->size(), 64u);
  EXPECT_EQ(column("quest_record_list", p->player_id)->size(), 480u);
  row = get_player(p->player_id);
  EXPECT_EQ(raw(row->communication_gesture_info)[47], 0xFF);
  EXPECT_EQ(raw(row->quest_record_list)[359], 0x7E);

  // An all-zero record still stores its whole text.
  ASSERT_TRUE(set_avatar(*p, avatar_t{}));
  EXPECT_EQ(column("avatar", p->player_id)->size(), 196u);
}

TEST_P(players_table, the_current_player_must_be_one_of_the_accounts_own)
{
  const auto user = add_user(5001);
  const auto other = add_user(5002);
  const auto mine = create(user);
  const auto theirs = create(other);
  ASSERT_TRUE(mine && theirs);

  try
  {
    set_current_player(user, theirs->player_id);
    FAIL() << "another account's player was accepted";
  }
  catch (const std::exception& e)
  {
    EXPECT_NE(std::string(e.what()).find("current_player_id check fail"), std::string::npos) << e.what();
  }
  set_current_player(user, mine->player_id);
  set_current_player(user, std::nullopt);
}

TEST_P(players_table, a_second_start_on_the_same_database_keeps_the_table_and_its_rows)
{
  const auto user = add_user(6001);
  ASSERT_TRUE(create(user));
  database::create_tables();
  database::create_tables();
  EXPECT_EQ(get_player_count(user), 1u);
  EXPECT_EQ(create(user)->player_index, 1u);
}

TEST_P(players_table, a_second_start_keeps_current_triggers_and_restores_a_changed_one)
{
  const auto triggers = [this] {
    std::map<std::string, std::string> found; // name -> creation time on MariaDB, definition on SQLite
    database::access([&](database::database_container& db) {
      auto rows = db.query(is_mysql() ? "SELECT TRIGGER_NAME, CREATED FROM information_schema.TRIGGERS "
                                        "WHERE EVENT_OBJECT_SCHEMA = DATABASE()"
                                      : "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'");
      while (rows.next())
      {
        found[rows.get<std::string>(0)] = rows.get<std::string>(1);
      }
    });
    return found;
  };
  const auto before = triggers();
  ASSERT_EQ(before.size(), 5u);

  // An operator's edit of one trigger: every new player gets index 99.
  database::access([&](database::database_container& db) {
    db.execute("DROP TRIGGER players_insert_trigger");
    db.execute(is_mysql() ? "CREATE TRIGGER players_insert_trigger BEFORE INSERT ON players FOR EACH ROW "
                            "SET new.player_index = 99"
                          : "CREATE TRIGGER players_insert_trigger AFTER INSERT ON players FOR EACH ROW BEGIN "
                            "UPDATE players SET player_index = 99 WHERE player_id = new.player_id; END");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // MariaDB stamps creation in hundredths of a second
  database::create_tables();

  const auto user = add_user(6101);
  EXPECT_EQ(create(user)->player_index, 0u);
  const auto after = triggers();
  ASSERT_EQ(after.size(), 5u);
  for (const auto& [name, stamp] : before)
  {
    if (is_mysql() && name != "players_insert_trigger")
    {
      EXPECT_EQ(after.at(name), stamp) << name << " was created again";
    }
  }
  if (!is_mysql())
  {
    EXPECT_EQ(after, before);
  }
}

TEST_P(players_table, lookups_skip_players_without_an_account_and_missing_rows)
{
  const auto user = add_user(7001);
  EXPECT_TRUE(get_players_by_user(user).empty());
  EXPECT_TRUE(get_listed_players(user).empty());
  EXPECT_EQ(get_player_count(user), 0u);
  EXPECT_FALSE(get_player(123456));
  // The foreign key refuses a player without an account on both backends.
  EXPECT_THROW(database::access([&](database::database_container& db) {
                 db.exec("INSERT INTO players (f_user_id, player_creation_date) VALUES (?, ?)", user + 99,
                         utils::clock::now());
               }),
               std::runtime_error);
  if (!is_mysql()) // an SQLite file written before its references were enforced may still hold one
  {
    database::access([&](database::database_container& db) {
      db.execute("PRAGMA foreign_keys = OFF");
      db.exec("INSERT INTO players (f_user_id, player_creation_date) VALUES (?, ?)", user + 99, utils::clock::now());
      db.execute("PRAGMA foreign_keys = ON");
    });
    EXPECT_EQ(get_player_count(user + 99), 1u);
    EXPECT_TRUE(get_players_by_user(user + 99).empty());
    EXPECT_TRUE(get_listed_players(user + 99).empty());
  }
}

TEST_P(players_table, deletion_removes_only_that_row)
{
  const auto user = add_user(8001);
  const auto a = create(user);
  const auto b = create(user);
  ASSERT_TRUE(a && b);
  // The player's first deployment team refers to it and goes first.
  database::deployments::delete_player_teams(a->player_id);
  delete_player(a->player_id);
  EXPECT_FALSE(get_player(a->player_id));
  EXPECT_TRUE(get_player(b->player_id));
  EXPECT_EQ(get_player_count(user), 1u);
  delete_player(a->player_id); // an unknown id changes nothing
  EXPECT_EQ(get_player_count(user), 1u);
}

TEST_P(players_table, reset_restores_the_defaults_and_keeps_name_plate_and_play_record)
{
  players_test::scoped_catalogue catalogue;
  const auto user = add_user(9001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  set_nameplate(*p, 65535);
  player_play_record_t record{};
  raw(record)[0] = 9;
  ASSERT_TRUE(set_player_play_record(*p, record));
  defense_mission_info_t defense{};
  defense.threat = 5;
  ASSERT_TRUE(set_defense_mission_info(*p, defense));
  avatar_t avatar{};
  avatar.accessory = 7;
  ASSERT_TRUE(set_avatar(*p, avatar));
  inventory_resource_list_t resources;
  inventory_resource_t r{};
  r.set_index(5);
  r.set_count(3);
  resources.push_back(r);
  ASSERT_TRUE(set_inventory_resource_list(*p, resources));

  reset_player(p->player_id);
  reset_player(p->player_id + 1000); // no row: nothing happens

  const auto row = get_player(p->player_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->nameplate, 65535u);
  EXPECT_EQ(row->player_index, 0u);
  EXPECT_EQ(raw(row->avatar)[0], 0);
  EXPECT_EQ(+row->defense_mission_info.mining_machine_life, 9360u);
  EXPECT_EQ(+row->defense_mission_info.threat, 0u);
  EXPECT_EQ(column("player_play_record", p->player_id)->at(0), 9);
  EXPECT_EQ(column("inventory_resource_list", p->player_id), "");
  EXPECT_EQ(column("avatar", p->player_id), "");
  EXPECT_EQ(column("mission_info", p->player_id), "");
  EXPECT_EQ(column("loadout_list", p->player_id)->size(), 4698u);

  inventory_resource_list_t after;
  get_inventory_resource_list(*row, after, 1);
  EXPECT_EQ(after.size(), 1u);
  EXPECT_TRUE(after.is_empty(after[0]));
}

TEST_P(players_table, record_reads_accept_only_the_exact_size_or_nothing_stored)
{
  const auto user = add_user(10001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  mission_info_t mission{};
  std::memset(&mission, 0x11, sizeof(mission));
  get_mission_info(*p, mission); // NULL column
  EXPECT_EQ(raw(mission)[0], 0);

  for (const std::size_t size : {1u, 4697u, 4699u})
  {
    SCOPED_TRACE(size);
    set_column("loadout_list", p->player_id, std::string(size, '\x22'));
    loadout_list_t loadouts{};
    expect_bad_record([&] { get_loadout_list(*p, loadouts); }, p->player_id, "loadout_list");
  }
  set_column("loadout_list", p->player_id, "");
  loadout_list_t empty{};
  empty.loadouts[0].class_info = 1;
  get_loadout_list(*p, empty);
  EXPECT_EQ(empty.loadouts[0].class_info, 0);

  gimmick_data_t afghan{}, africa{};
  raw(afghan)[0] = 1;
  raw(africa)[0] = 2;
  ASSERT_TRUE(set_gimmick_data(*p, afghan, 0));
  ASSERT_TRUE(set_gimmick_data(*p, africa, 1));
  EXPECT_FALSE(set_gimmick_data(*p, afghan, 2));
  EXPECT_FALSE(set_gimmick_data(*p, afghan, -1));
  gimmick_data_t read{};
  get_gimmick_data(*p, read, 1);
  EXPECT_EQ(raw(read)[0], 2);
  get_gimmick_data(*p, read, 0);
  EXPECT_EQ(raw(read)[0], 1);
  get_gimmick_data(*p, read, 2); // a bad map reads nothing and leaves no stale bytes
  EXPECT_EQ(raw(read)[0], 0);

  // A missing row: records are zero, writes report false.
  const auto missing = by_id(p->player_id + 1000);
  base_resources_t resources{};
  raw(resources)[0] = 1;
  get_base_resources(missing, resources);
  EXPECT_EQ(raw(resources)[0], 0);
  EXPECT_FALSE(set_base_resources(missing, resources));
  EXPECT_FALSE(set_inventory_resource_list(missing, inventory_resource_list_t{}));

  // Writing the value the row already holds still reports the row.
  ASSERT_TRUE(set_base_resources(*p, resources));
  EXPECT_TRUE(set_base_resources(*p, resources));

  building_info_t* building = new building_info_t{};
  raw(*building)[52223] = 0xEE;
  EXPECT_TRUE(set_building_info_afghan(*p, *building));
  std::memset(building, 0, sizeof(*building));
  get_building_info_afghan(*p, *building);
  EXPECT_EQ(raw(*building)[52223], 0xEE);
  delete building;
}

TEST_P(players_table, listed_players_carry_their_row_and_their_records_at_the_exact_size)
{
  const auto user = add_user(10501);
  const auto first = create(user);
  const auto second = create(user);
  ASSERT_TRUE(create(add_user(10502))); // another account's player stays out
  ASSERT_TRUE(first && second);

  avatar_t avatar{};
  avatar.hair_color = 3;
  ASSERT_TRUE(set_avatar(*first, avatar));
  player_inventory_t inventory{};
  inventory.energy = 7;
  inventory.skill_status[254] = 0x80;
  ASSERT_TRUE(set_player_inventory(*first, inventory));
  // An empty inventory reads as the zero record.
  set_column("player_inventory", second->player_id, "");
  set_column("loadout_list", second->player_id, "");

  const auto listed = get_listed_players(user);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].row.player_id, first->player_id);
  EXPECT_EQ(listed[0].row.account_id, 10501u);
  EXPECT_EQ(listed[0].row.avatar.hair_color, 3);
  EXPECT_EQ(std::string(listed[0].loadout_list.loadouts[8].name), "LOAD OUT 8");
  EXPECT_EQ(listed[0].loadout_list.loadouts[8].leg_inventory_index, 0xFFFF);
  EXPECT_EQ(std::memcmp(&listed[0].player_inventory, &inventory, sizeof(inventory)), 0);

  EXPECT_EQ(listed[1].row.player_id, second->player_id);
  EXPECT_EQ(listed[1].row.player_index, 1u);
  const loadout_list_t zero_loadouts{};
  const player_inventory_t zero_inventory{};
  EXPECT_EQ(std::memcmp(&listed[1].loadout_list, &zero_loadouts, sizeof(zero_loadouts)), 0);
  EXPECT_EQ(std::memcmp(&listed[1].player_inventory, &zero_inventory, sizeof(zero_inventory)), 0);

  // A loadout list one byte short fails the whole list, naming the player and the column.
  set_column("loadout_list", second->player_id, std::string(4697, '\x22'));
  expect_bad_record([&] { get_listed_players(user); }, second->player_id, "loadout_list");
}

TEST_P(players_table, list_reads_keep_whole_items_and_add_spare_slots)
{
  players_test::scoped_catalogue catalogue;
  const auto user = add_user(11001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  // NULL: only the spare slots.
  inventory_resource_list_t none;
  get_inventory_resource_list(*p, none, 1);
  EXPECT_EQ(none.size(), 1u);
  battle_pack_list_t no_spare;
  get_battle_pack_list(*p, no_spare, 0);
  EXPECT_TRUE(no_spare.empty());

  // Not a whole number of items: the read fails, so no save writes back a list without them.
  set_column("stackable_item_list", p->player_id, std::string(20, '\x01'));
  stackable_item_list_t stackables;
  expect_bad_record([&] { get_stackable_item_list(*p, stackables, 3); }, p->player_id, "stackable_item_list");
  EXPECT_TRUE(stackables.empty());

  // A missing row leaves the list as it was.
  inventory_resource_list_t missing;
  get_inventory_resource_list(by_id(p->player_id + 1000), missing, 4);
  EXPECT_TRUE(missing.empty());

  // Stored without the empty items, read back with the spare slots after them.
  inventory_resource_list_t list;
  for (std::uint32_t i = 0; i < 3; ++i)
  {
    inventory_resource_t r{};
    r.set_index(5);
    r.set_count(i == 1 ? 0 : 10 + i);
    r.set_inventory_index(i);
    list.push_back(r);
  }
  ASSERT_TRUE(set_inventory_resource_list(*p, list));
  EXPECT_EQ(column("inventory_resource_list", p->player_id)->size(), 16u);
  inventory_resource_list_t back;
  get_inventory_resource_list(*p, back, 2);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[1].count(), 12u);
  EXPECT_TRUE(back.is_empty(back[3]));

  // An empty list stores an empty blob, not NULL.
  ASSERT_TRUE(set_battle_pack_list(*p, battle_pack_list_t{}));
  EXPECT_EQ(column("battle_pack_list", p->player_id), "");

  // A full weapon list round-trips and counts its kinds.
  nonstackable_item_list_t weapons;
  for (std::uint16_t i = 0; i < 1024; ++i)
  {
    nonstackable_item_t w{};
    w.production_id = i % 2 ? 500 : 501;
    w.inventory_index = i;
    weapons.push_back(w);
  }
  ASSERT_TRUE(set_nonstackable_item_list(*p, weapons));
  nonstackable_item_list_t loaded;
  get_nonstackable_item_list(*p, loaded, 5);
  EXPECT_EQ(loaded.size(), 1024u);
  EXPECT_EQ(loaded.weapon_count, 512);
  EXPECT_EQ(loaded.accessory_count, 512);
}

TEST_P(players_table, a_malformed_client_list_never_wipes_the_stored_list)
{
  players_test::scoped_catalogue catalogue;
  const auto user = add_user(12001);
  const auto p = create(user);
  ASSERT_TRUE(p);

  inventory_resource_list_t list;
  get_inventory_resource_list(*p, list, 1);
  inventory_resource_t item{};
  item.set_flag(1);
  item.set_index(5);
  item.set_count(10);
  ASSERT_TRUE(list.add_item(item));
  ASSERT_TRUE(set_inventory_resource_list(*p, list));
  EXPECT_EQ(to_hex(*column("inventory_resource_list", p->player_id)), "0100010005000500");
  const auto stored = *column("inventory_resource_list", p->player_id);

  // Each save reads the stored list, merges the client's list into it and stores it, whatever the merge answered.
  const char* requests[] = {
    R"("not a list")",
    R"({"resource_id":100})",
    R"(null)",
    R"([{"count":3,"inventory_index":0}])",
    R"([{"resource_id":100,"inventory_index":0,"count":131072}])",
    R"([{"resource_id":"100","inventory_index":0,"count":0}])",
    R"([{"resource_id":555,"inventory_index":0,"count":0}])",
    R"([{"resource_id":100,"inventory_index":2048,"count":1}])",
  };
  for (const char* text : requests)
  {
    SCOPED_TRACE(text);
    inventory_resource_list_t merged;
    get_inventory_resource_list(*p, merged, 0);
    auto value = nlohmann::json::parse(text);
    merged.merge_json(value);
    set_inventory_resource_list(*p, merged);
    EXPECT_EQ(*column("inventory_resource_list", p->player_id), stored);

    // A replacement by a value that is no list keeps the list too.
    if (!value.is_array())
    {
      inventory_resource_list_t replaced;
      get_inventory_resource_list(*p, replaced, 0);
      EXPECT_FALSE(replaced.assign_json(value));
      set_inventory_resource_list(*p, replaced);
      EXPECT_EQ(*column("inventory_resource_list", p->player_id), stored);
    }
  }

  // A well-formed removal does free the slot.
  inventory_resource_list_t current;
  get_inventory_resource_list(*p, current, 0);
  auto removal = nlohmann::json::parse(R"([{"resource_id":0,"inventory_index":0,"inventory_type":0,"count":3}])");
  ASSERT_TRUE(current.merge_json(removal));
  ASSERT_TRUE(set_inventory_resource_list(*p, current));
  EXPECT_EQ(column("inventory_resource_list", p->player_id), "");
}

// Column writes held back in a batch read back, reach every other statement and are undone like plain writes.
TEST_P(players_table, column_batch_writes_are_seen_and_undone_like_plain_writes)
{
  const auto p = create(add_user(70001));
  ASSERT_TRUE(p);
  const auto stored_first_byte = [&](const char* name) {
    const auto value = column(name, p->player_id);
    return value && !value->empty() ? static_cast<int>(value->front()) : -1;
  };
  const auto resources_of = [](const std::uint8_t first) {
    base_resources_t record{};
    raw(record)[0] = first;
    return record;
  };
  story_unlock_info_t story{};
  raw(story)[0] = 3;

  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    with_column_batch(p->player_id, [&] {
      set_base_resources(*p, resources_of(1));
      base_resources_t read{};
      get_base_resources(*p, read);
      EXPECT_EQ(raw(read)[0], 1);
      // Another statement writes them first.
      EXPECT_EQ(stored_first_byte("base_resources"), 1);
      {
        // A savepoint's rollback undoes what was held back after it, and keeps what came before.
        database::savepoint undone(db);
        set_base_resources(*p, resources_of(2));
        set_story_unlock_info(*p, story);
        undone.rollback();
      }
      get_base_resources(*p, read);
      EXPECT_EQ(raw(read)[0], 1);
      set_base_resources(*p, resources_of(4));
      set_story_unlock_info(*p, story);
    });
    tx.commit();
  });
  EXPECT_EQ(stored_first_byte("base_resources"), 4);
  EXPECT_EQ(stored_first_byte("story_unlock_info"), 3);

  // A throw drops what the batch held, with its transaction; later writes go to the table again.
  EXPECT_THROW(database::access([&](database::database_container& db) {
                 database::transaction tx(db);
                 with_column_batch(p->player_id, [&] {
                   set_base_resources(*p, resources_of(5));
                   throw std::runtime_error("stop");
                 });
               }),
               std::runtime_error);
  EXPECT_EQ(stored_first_byte("base_resources"), 4);
  set_base_resources(*p, resources_of(6));
  EXPECT_EQ(stored_first_byte("base_resources"), 6);
}

// Columns read together: the first read fetches them all by one SELECT, a held write is read before them, and
// after another statement (which may change the row) the next read fetches them again.
TEST_P(players_table, column_batch_reads_its_columns_together_until_another_statement)
{
  const auto p = create(add_user(70003));
  ASSERT_TRUE(p);
  base_resources_t resources{};
  raw(resources)[0] = 1;
  ASSERT_TRUE(set_base_resources(*p, resources));
  mission_info_t mission{};
  raw(mission)[0] = 2;
  ASSERT_TRUE(set_mission_info(*p, mission));

  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    with_column_batch(
      p->player_id,
      [&] {
        const auto start = database::statements_on_this_thread();
        const auto sent = [&] { return database::statements_on_this_thread() - start; };
        base_resources_t read_resources{};
        mission_info_t read_mission{};
        get_base_resources(*p, read_resources);
        get_mission_info(*p, read_mission);
        EXPECT_EQ(raw(read_resources)[0], 1);
        EXPECT_EQ(raw(read_mission)[0], 2);
        EXPECT_EQ(sent(), 1u);

        raw(resources)[0] = 7;
        set_base_resources(*p, resources);
        get_base_resources(*p, read_resources);
        EXPECT_EQ(raw(read_resources)[0], 7);
        EXPECT_EQ(sent(), 1u);

        // Another statement: the held write goes first, then it changes the row behind the batch.
        raw(mission)[0] = 3;
        db.exec("UPDATE players SET mission_info = ? WHERE player_id = ?",
                database::blob_view(std::string_view(reinterpret_cast<const char*>(&mission), sizeof(mission))),
                p->player_id);
        EXPECT_EQ(sent(), 3u);
        get_mission_info(*p, read_mission);
        get_base_resources(*p, read_resources);
        EXPECT_EQ(raw(read_mission)[0], 3);
        EXPECT_EQ(raw(read_resources)[0], 7);
        EXPECT_EQ(sent(), 4u);
      },
      {"base_resources", "mission_info"});
    tx.commit();
  });
  EXPECT_EQ(column("base_resources", p->player_id).value_or("").substr(0, 1), std::string(1, '\x07'));
}

// A batch inside savepoints: released, its writes stay held for the commit; rolled back, it holds what it held
// when the savepoint was set, also after a statement inside wrote them out; a savepoint set before the batch
// takes back all it held. An integer column is held like the others, and the users row's header is written
// beside them.
TEST_P(players_table, column_batch_across_savepoints_and_beside_the_users_row)
{
  const auto user_id = add_user(70002);
  const auto p = create(user_id);
  ASSERT_TRUE(p);
  set_current_player(user_id, p->player_id);
  const auto stored_first_byte = [&](const char* name) {
    const auto value = column(name, p->player_id);
    return value && !value->empty() ? static_cast<int>(value->front()) : -1;
  };
  const auto stored_name_plate = [&] { return std::stoi(column("nameplate", p->player_id).value_or("-1")); };
  const auto resources_of = [](const std::uint8_t first) {
    base_resources_t record{};
    raw(record)[0] = first;
    return record;
  };
  database::users::user user;
  user.user_id = user_id;
  database::users::loadout_header_t header{};
  header.name_plate = 9;

  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    with_column_batch(p->player_id, [&] {
      set_base_resources(*p, resources_of(1));
      {
        database::savepoint kept(db);
        set_base_resources(*p, resources_of(2));
        set_nameplate(*p, 7);
        kept.release();
      }
      {
        database::savepoint undone(db);
        set_base_resources(*p, resources_of(3));
        set_nameplate(*p, 8);
        EXPECT_EQ(stored_first_byte("base_resources"), 3);
        undone.rollback();
      }
      base_resources_t read{};
      get_base_resources(*p, read);
      EXPECT_EQ(raw(read)[0], 2);
      EXPECT_TRUE(user.set_loadout_header(header));
    });
    tx.commit();
  });
  EXPECT_EQ(stored_first_byte("base_resources"), 2);
  EXPECT_EQ(stored_name_plate(), 7);
  const auto stored_header = database::access([&](database::database_container& db) {
    auto q = db.query("SELECT user_loadout_header FROM users WHERE user_id = ?", user_id);
    return q.next() ? q.get<std::string>(0) : std::string();
  });
  EXPECT_EQ(stored_header, utils::cryptography::base64::encode(&header, sizeof(header)));

  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    database::savepoint before(db);
    with_column_batch(p->player_id, [&] {
      set_base_resources(*p, resources_of(5));
      set_nameplate(*p, 6);
      before.rollback();
    });
    tx.commit();
  });
  EXPECT_EQ(stored_first_byte("base_resources"), 2);
  EXPECT_EQ(stored_name_plate(), 7);
}

// What a batch holds of a column is what a read of it sees, in the form the stored column reads back once
// written: a text, a blob and an integer column alike, each the last value set.
TEST_P(players_table, column_batch_finds_each_held_column_as_it_reads_once_stored)
{
  const auto p = create(add_user(70004));
  ASSERT_TRUE(p);
  base_resources_t resources{};
  raw(resources)[0] = 5;
  raw(resources)[1] = 0;
  raw(resources)[2] = 0xFF;
  avatar_t avatar{};
  raw(avatar)[0] = 'R';

  std::map<std::string, std::string> found;
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    with_column_batch(p->player_id, [&] {
      set_nameplate(*p, 3);
      set_base_resources(*p, resources);
      set_avatar(*p, avatar);
      set_nameplate(*p, 65535);
      const auto* batch = column_batch::of(db, p->player_id);
      ASSERT_NE(batch, nullptr);
      for (const char* name : {"nameplate", "base_resources", "avatar"})
      {
        const auto* held = batch->find(name);
        ASSERT_NE(held, nullptr) << name;
        found[name] = *held;
      }
      EXPECT_EQ(batch->find("mission_info"), nullptr);
    });
    tx.commit();
  });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["nameplate"], "65535");
  for (const auto& [name, bytes] : found)
  {
    EXPECT_EQ(column(name, p->player_id), bytes) << name;
  }
}

// Outside a transaction each held write would commit on its own. A build with assertions (the tests') refuses
// such a batch before its operation runs; a release build runs it with plain writes and logs it once per place.
TEST_P(players_table, column_batch_outside_a_transaction_is_a_misuse)
{
  const auto p = create(add_user(70005));
  ASSERT_TRUE(p);
  const auto stored_name_plate = [&] { return column("nameplate", p->player_id).value_or(""); };
  int runs = 0;
  const auto open = [&](const std::uint16_t nameplate) {
    with_column_batch(p->player_id, [&] {
      ++runs;
      set_nameplate(*p, nameplate);
    });
  };
#ifdef NDEBUG
  const auto output = test::captured([&] {
    open(41);
    open(42);
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(stored_name_plate(), "42");
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find("outside a transaction"), std::string::npos) << output;
#else
  const auto before = stored_name_plate();
  EXPECT_THROW(open(41), std::logic_error);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(stored_name_plate(), before);
#endif

  // Inside one, the same operation is sound.
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    open(43);
    tx.commit();
  });
  EXPECT_EQ(stored_name_plate(), "43");
}

QBX_DATABASE_TEST_SUITE(players_table);

namespace
{
  // Enough containers for one thread per account.
  class player_creation : public players_table
  {
  protected:
    std::uint64_t pool_size() const override
    {
      return 40;
    }
  };
}

// New accounts creating their first player at the same moment never wait on each other's rows: each creation
// succeeds, as player 0 of its account.
TEST_P(player_creation, first_players_of_32_new_accounts_created_at_once_all_succeed)
{
  constexpr int accounts = 32;
  for (int round = 0; round < 3; ++round)
  {
    SCOPED_TRACE(round);
    std::vector<std::uint64_t> users;
    for (int i = 0; i < accounts; ++i)
    {
      users.push_back(add_user(40000 + static_cast<std::uint64_t>(round * accounts + i)));
    }
    std::vector<std::optional<player>> created(accounts);
    const auto failures = test::run_at_once(accounts, [&](const int i) { created[i] = create(users[i]); });
    for (int i = 0; i < accounts; ++i)
    {
      EXPECT_EQ(failures[i], "");
      ASSERT_TRUE(created[i]) << i;
      EXPECT_EQ(created[i]->f_user_id, users[i]);
      EXPECT_EQ(created[i]->player_index, 0u);
    }
  }
}

QBX_DATABASE_TEST_SUITE(player_creation);
