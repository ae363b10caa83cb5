/*
 * Checks the matching tables against real databases: rooms, memberships and the room lock, the
 * search, and the clean-up pass. Tests act through database::matching, then read the outcome back
 * through it or by plain SQL, which also sets up states that the calls do not offer. Ownership and
 * membership are separate facts throughout: a room names its owner in its own row, while a seat is
 * a row of matching_members, so an owner may sit elsewhere or nowhere. The clocks are pinned, so
 * ages and time-outs change only when a test moves them. Three fixtures split the tests into
 * suites.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "database/transaction.hpp"
#include "matching_fixture.hpp"

namespace
{
  namespace matching = database::matching;

  class matching_rooms : public matching_test
  {
  };

  class matching_search : public matching_test
  {
  };

  // gtest builds a new fixture for each test, so each test starts with a table object that has run
  // no pass yet, and its later passes go to that same object.
  class matching_cleanup : public matching_test
  {
  protected:
    // One pass of the clean-up on a container, as the database thread runs it.
    void pass()
    {
      database::access([&](database::database_container& db) { cleanup_.run_tasks(db); });
    }

    // Moves both clocks forward.
    static void wait(const std::chrono::milliseconds delta)
    {
      // The clean-up judges age by the wall clock and paces itself by the steady clock. A test
      // that waits for an effect needs both to move, or the next pass may do nothing.
      utils::clock::advance(delta);
    }

    matching::table cleanup_;
  };
}

// Creating a room and seating its owner are two calls. get_room_of_player goes by the membership,
// so between the two it finds nothing although the player already owns the room.
TEST_P(matching_rooms, a_new_room_reads_back_with_its_defaults_and_its_owner_seated)
{
  const auto owner = make_account();
  auto request = default_room();
  request.int_attr[0] = 4294967297;  // 2^32 + 1: stored whole, read as its low 32 bits
  // The low 32 bits of -1 are all set, so it reads back as 4294967295.
  request.int_attr[15] = -1;
  // The apostrophe would end a quoted SQL literal; the text reads back whole only if the value is
  // bound or escaped.
  request.bin_attr[0] = "it's";
  const auto room_id = matching::create_room(owner.player_id, request);
  ASSERT_NE(room_id, 0u);

  // Created but not yet seated: the owner is in no room.
  EXPECT_FALSE(matching::get_room_of_player(owner.player_id).has_value());
  ASSERT_NE(matching::add_member(room_id, owner.player_id, "data"), 0u);

  const auto room = matching::get_room_of_player(owner.player_id);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->room_id, room_id);
  EXPECT_EQ(room->owner_player_id, owner.player_id);
  EXPECT_EQ(room->status, 0u);
  EXPECT_EQ(room->reserve_num, 0u);
  EXPECT_EQ(room->lock_player_id, 0u);
  EXPECT_EQ(room->f_coop_mission_id, 0u);
  EXPECT_EQ(room->flag_filter, 0u);
  EXPECT_EQ(room->max_slot, 4u);
  EXPECT_EQ(room->int_attr[0], 1u);
  EXPECT_EQ(room->int_attr[15], 4294967295u);
  EXPECT_EQ(room->bin_attr[0], "it's");
  EXPECT_EQ(room->bin_attr[1], "");
  EXPECT_FALSE(room->has_password());
  // The wall clock is pinned, so the creation time can be compared for equality, in whole seconds.
  EXPECT_EQ(room->create_date, std::chrono::duration_cast<std::chrono::seconds>(start().time_since_epoch()).count());
  // Reads the column past the narrowing: it holds 4294967297, while room->int_attr[0] gave
  // 4294967297 - 4294967296 = 1. Columns count from 01, so index 0 is int_attr_01.
  EXPECT_EQ(count("SELECT int_attr_01 FROM matching_rooms WHERE room_id = ?", room_id), 4294967297u);

  EXPECT_FALSE(matching::get_room(room_id + 100).has_value());
  EXPECT_EQ(matching::get_room_count(), 1u);
  EXPECT_EQ(matching::get_member_count(), 1u);

  // One membership per player, one owned room per player: the database refuses a second one.
  EXPECT_ANY_THROW(matching::add_member(room_id, owner.player_id, ""));
  // The request itself is valid, as it made the first room; only the owner's existing room stands
  // in the way.
  EXPECT_ANY_THROW(matching::create_room(owner.player_id, request));
  EXPECT_EQ(matching::get_member_count(), 1u);
}

// The digest is made by hash_password before create_room, which gets the finished text in the
// request. Checking goes through password_matches with the room's record and the plain password.
TEST_P(matching_rooms, a_password_is_kept_as_a_salted_digest)
{
  const auto owner = make_account();
  const auto other = make_account();
  auto request = default_room();
  request.password = matching::hash_password("pw");
  const auto first = matching::create_room(owner.player_id, request);
  // Hashed again on purpose: reusing the first result would give both rooms the same salt and the
  // comparison of the two digests below would fail.
  request.password = matching::hash_password("pw");
  const auto second = matching::create_room(other.player_id, request);

  const auto a = matching::get_room(first);
  const auto b = matching::get_room(second);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->has_password());
  EXPECT_EQ(a->password.size(), 96u);
  EXPECT_EQ(a->password.find("pw"), std::string::npos);
  // Each room has a salt of its own.
  EXPECT_NE(a->password, b->password);

  EXPECT_TRUE(matching::password_matches(*a, "pw"));
  EXPECT_TRUE(matching::password_matches(*b, "pw"));
  EXPECT_FALSE(matching::password_matches(*a, "pW"));
  EXPECT_FALSE(matching::password_matches(*a, ""));

  // No password: the empty column, which only an empty password matches.
  EXPECT_EQ(matching::hash_password(""), "");
  // A default room_t has an empty password, like a room created without one, so no database row is
  // needed.
  matching::room_t open;
  EXPECT_TRUE(matching::password_matches(open, ""));
  EXPECT_FALSE(matching::password_matches(open, "x"));
}

// The list joins a membership with its user through the current player, so a row can exist and
// still not be listed. get_member_count counts the rows themselves, which is why the two differ at
// the end.
TEST_P(matching_rooms, members_are_listed_while_they_are_their_users_current_player)
{
  const auto owner = make_account();
  const auto guest = make_account();
  const auto room_id = open_room(owner);
  ASSERT_NE(matching::add_member(room_id, guest.player_id, "x"), 0u);
  // NULL in these columns must read as an empty string or 0; the asserts on members[0] check that.
  exec("UPDATE matching_members SET member_data = NULL WHERE f_player_id = ?", owner.player_id);
  exec("UPDATE users SET ex_ip = NULL, ex_port = NULL WHERE user_id = ?", owner.user_id);
  exec("UPDATE users SET ex_ip = '10.0.0.2', ex_port = 70000 WHERE user_id = ?", guest.user_id);

  auto members = matching::get_room_members(room_id);
  ASSERT_EQ(members.size(), 2u);
  // The asserts by index expect the owner, seated first by open_room, ahead of the guest.
  EXPECT_EQ(members[0].f_player_id, owner.player_id);
  EXPECT_EQ(members[0].member_data, "");
  EXPECT_EQ(members[0].ex_ip, "");
  EXPECT_EQ(members[0].ex_port, 0u);
  EXPECT_EQ(members[0].account_id, owner.account_id);
  EXPECT_EQ(members[1].member_data, "x");
  EXPECT_EQ(members[1].ex_ip, "10.0.0.2");
  EXPECT_EQ(members[1].ex_port, 4464u);  // the low 16 bits of 70000
  EXPECT_EQ(members[1].user_id, guest.user_id);

  // A guest whose user selected another player is no longer listed, though its row stays.
  ASSERT_TRUE(database::users::clear_current_player(guest.user_id));
  members = matching::get_room_members(room_id);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].f_player_id, owner.player_id);
  EXPECT_EQ(matching::get_member_count(), 2u);
  EXPECT_TRUE(matching::get_room_members(room_id + 100).empty());
}

// lock_room succeeds only on a free lock. set_room_owner takes the room, the player who must hold
// the lock and the new owner; it changes nothing unless that player is the holder, and on success
// it frees the lock as well.
TEST_P(matching_rooms, the_lock_is_taken_once_and_freed_by_the_owner_change_or_its_holders_departure)
{
  const auto owner = make_account();
  const auto guest = make_account();
  const auto third = make_account();
  const auto room_id = open_room(owner);
  const auto other_room = open_room(third);
  ASSERT_NE(matching::add_member(room_id, guest.player_id, ""), 0u);

  EXPECT_FALSE(matching::set_room_owner(room_id, guest.player_id, guest.player_id));  // free: nobody holds it
  EXPECT_TRUE(matching::lock_room(room_id, guest.player_id));
  // The lock is not re-entrant: even its holder gets false for a second attempt.
  EXPECT_FALSE(matching::lock_room(room_id, guest.player_id));
  EXPECT_FALSE(matching::lock_room(room_id, owner.player_id));
  EXPECT_EQ(lock_of(room_id), guest.player_id);
  EXPECT_EQ(lock_of(other_room), 0u);

  // The current owner is refused, because the guest holds the lock: owning the room does not
  // replace holding it.
  EXPECT_FALSE(matching::set_room_owner(room_id, owner.player_id, owner.player_id));
  EXPECT_EQ(owner_of(room_id), owner.player_id);
  EXPECT_TRUE(matching::set_room_owner(room_id, guest.player_id, guest.player_id));
  EXPECT_EQ(owner_of(room_id), guest.player_id);
  EXPECT_EQ(lock_of(room_id), 0u);

  // The holder's membership going frees the lock: leaving, being kicked, being deleted.
  const std::function<void()> departures[] = {
    [&] { matching::remove_member(owner.player_id); },
    [&] { matching::remove_member_from_room(room_id, owner.player_id); },
    [&] { matching::delete_player_data(owner.player_id); },
  };
  for (const auto& depart : departures)
  {
    // The first round finds the former owner still seated by open_room; after each departure it
    // has to be seated again before it can take the lock.
    if (room_of(owner) == 0)
    {
      ASSERT_NE(matching::add_member(room_id, owner.player_id, ""), 0u);
    }
    ASSERT_TRUE(matching::lock_room(room_id, owner.player_id));
    depart();
    EXPECT_EQ(room_of(owner), 0u);
    EXPECT_EQ(lock_of(room_id), 0u);
    // The guest has owned the room since the change above, so even delete_player_data takes only
    // the departing player's seat. Were that player still the owner, the room would go too and
    // owner_of would give 0.
    EXPECT_EQ(owner_of(room_id), guest.player_id);
  }
}

// remove_member_from_room needs both the room and the player to match. Here b sits in room_b, so a
// kick from room_a must leave b's seat and also its lock on room_b.
TEST_P(matching_rooms, a_kick_removes_only_the_membership_of_that_room)
{
  const auto a = make_account();
  const auto b = make_account();
  const auto room_a = open_room(a);
  const auto room_b = open_room(b);
  ASSERT_TRUE(matching::lock_room(room_b, b.player_id));

  matching::remove_member_from_room(room_a, b.player_id);
  EXPECT_EQ(room_of(b), room_b);
  EXPECT_EQ(lock_of(room_b), b.player_id);
  matching::remove_member(a.player_id + 1000);  // no membership: nothing happens
  EXPECT_EQ(matching::get_member_count(), 2u);
}

// hand_over_room takes the room and the player expected to own it, and picks the new owner itself.
// False means an unknown room, another owner, or no member fit to take over.
TEST_P(matching_rooms, a_hand_over_needs_the_owner_and_another_member_that_owns_no_room)
{
  const auto owner = make_account();
  const auto busy = make_account();
  const auto free_member = make_account();
  const auto room_id = open_room(owner);

  EXPECT_FALSE(matching::hand_over_room(room_id + 100, owner.player_id));
  EXPECT_FALSE(matching::hand_over_room(room_id, busy.player_id));
  EXPECT_FALSE(matching::hand_over_room(room_id, owner.player_id));  // the owner is the only member

  // busy owns a room of its own (it sits in the owner's room): it is passed over.
  matching::create_room(busy.player_id, default_room());
  ASSERT_NE(matching::add_member(room_id, busy.player_id, ""), 0u);
  // The members are now owner and busy. The first is the one handing over and the second already
  // owns a room, and a player may own only one, so nobody qualifies.
  EXPECT_FALSE(matching::hand_over_room(room_id, owner.player_id));
  ASSERT_NE(matching::add_member(room_id, free_member.player_id, ""), 0u);
  // Held by a third player to show that the hand-over neither requires the caller to hold the lock
  // nor clears it, unlike set_room_owner.
  ASSERT_TRUE(matching::lock_room(room_id, busy.player_id));
  EXPECT_TRUE(matching::hand_over_room(room_id, owner.player_id));
  EXPECT_EQ(owner_of(room_id), free_member.player_id);
  EXPECT_EQ(lock_of(room_id), busy.player_id);  // the lock is not the owner's
  EXPECT_FALSE(matching::hand_over_room(room_id, owner.player_id));  // no longer the owner
}

// A member leaves in a transaction that read before the room was handed to it and held the room only after:
// the room goes back to its former owner, who owns nothing any more, though the transaction's snapshot still
// shows it as the owner (MariaDB; SQLite's write transaction holds the database from its first statement).
TEST_P(matching_rooms, a_leave_that_waited_for_the_room_hands_it_on_by_its_owner_under_the_lock)
{
  if (!is_mysql())
  {
    GTEST_SKIP() << "SQLite runs one write transaction at a time";
  }
  const auto former = make_account();
  const auto heir = make_account();
  const auto room_id = open_room(former);
  ASSERT_NE(matching::add_member(room_id, heir.player_id, ""), 0u);
  ASSERT_TRUE(matching::lock_room(room_id, former.player_id));

  // The latches fix the order: the leaver reads its seat, the main thread changes the owner, and
  // only then does the leaver hold the room. Without them the change could come before the
  // leaver's first read, and the stale snapshot would not arise.
  std::latch looked(1);
  std::latch handed(1);
  std::string error;
  std::thread leaver([&] {
    try
    {
      database::access([&](database::database_container& db) {
        database::transaction tx(db);
        // This first read fixes what plain reads in the transaction see, with former still the
        // owner.
        const auto seat = matching::room_id_of_player(heir.player_id);
        looked.count_down();
        handed.wait();
        const auto held = matching::hold_room(seat);
        // hold_room has to return the row as it is now, owned by heir. A copy from the snapshot
        // would name former, and the leave would then treat heir as an ordinary member.
        if (!held || held->owner_player_id != heir.player_id)
        {
          error = "the room was not held as the heir's";
          return;
        }
        matching::leave_held_room(*held, heir.player_id);
        tx.commit();
      });
    }
    catch (const std::exception& e)
    {
      // An exception that left the thread's function would end the whole program, so its text is
      // kept and compared after the join.
      error = e.what();
    }
  });
  looked.wait();
  // The result is kept rather than asserted here: a failing ASSERT would return at once, with the
  // leaver still waiting on the latch and its std::thread not joined, which ends the program.
  const bool set = matching::set_room_owner(room_id, former.player_id, heir.player_id);
  handed.count_down();
  leaver.join();
  ASSERT_TRUE(set);
  EXPECT_EQ(error, "");
  EXPECT_EQ(room_of(heir), 0u);
  // The heir's leave hands the room to the one member left. former qualifies because it gave up
  // its only room in the change above.
  EXPECT_EQ(owner_of(room_id), former.player_id);
}

// Deleting an occupied room is not an error: the call returns normally and the room stays, so
// get_room has to tell the outcome.
TEST_P(matching_rooms, a_room_is_deleted_only_without_members)
{
  const auto owner = make_account();
  const auto room_id = open_room(owner);
  matching::delete_room(room_id);
  EXPECT_TRUE(matching::get_room(room_id).has_value());
  matching::remove_member(owner.player_id);
  matching::delete_room(room_id);
  EXPECT_FALSE(matching::get_room(room_id).has_value());
  matching::delete_room(room_id);  // no such room: nothing happens
}

// Two separate effects are checked: a room the player owns goes with everyone in it, even when the
// player sits elsewhere, while a room it merely visits loses one seat and keeps its owner.
TEST_P(matching_rooms, deleting_a_player_removes_its_rooms_with_their_members_and_its_seat_elsewhere)
{
  const auto doomed = make_account();
  const auto guest = make_account();
  const auto host = make_account();
  const auto owned = open_room(doomed);
  const auto hosted = open_room(host);
  ASSERT_NE(matching::add_member(owned, guest.player_id, ""), 0u);
  // doomed owns its room but sits in host's.
  matching::remove_member(doomed.player_id);
  ASSERT_NE(matching::add_member(hosted, doomed.player_id, ""), 0u);

  matching::delete_player_data(doomed.player_id);
  EXPECT_FALSE(matching::get_room(owned).has_value());
  EXPECT_EQ(room_of(guest), 0u);
  EXPECT_EQ(room_of(doomed), 0u);
  EXPECT_EQ(room_of(host), hosted);
  EXPECT_EQ(owner_of(hosted), host.player_id);
  matching::delete_player_data(doomed.player_id);  // nothing left: nothing happens
}

// The guest belongs to another account and still loses its seat, because the room under it is
// removed; hence both counts reach 0.
TEST_P(matching_rooms, deleting_an_account_removes_the_matching_rows_of_its_players)
{
  const auto doomed = make_account();
  const auto guest = make_account();
  const auto room_id = open_room(doomed);
  ASSERT_NE(matching::add_member(room_id, guest.player_id, ""), 0u);

  ASSERT_TRUE(database::users::delete_user(doomed.account_id));
  EXPECT_EQ(matching::get_room_count(), 0u);
  EXPECT_EQ(matching::get_member_count(), 0u);
}

TEST_P(matching_search, lists_open_rooms_of_others_with_a_free_place_and_the_asked_attributes)
{
  const auto searcher = make_account();
  // The region level is an upper bound: with 3 asked, rooms of level 2 and 3 are found and one of
  // level 4 is not. max limits the number of results.
  const matching::search_request_t asked{.flag_attr = 1, .region_matching_level = 3, .max = 16};

  // Each case: a room (owner seated) as default_room() makes it, changed by the setup; whether the search finds it.
  struct search_case
  {
    const char* name;
    std::function<void(std::uint64_t room_id, const account& owner)> setup;
    bool found;
  };
  // n counts guests on top of the seated owner, so add_members(id, 2) makes three members.
  const auto add_members = [&](const std::uint64_t room_id, const int n) {
    for (int i = 0; i < n; ++i)
    {
      ASSERT_NE(matching::add_member(room_id, make_account().player_id, ""), 0u);
    }
  };
  const search_case cases[] = {
    {"an open room", [](auto, auto&) {}, true},
    {"three members and one reserved place of four", [&](auto id, auto&) {
       // Three members and one reserved place make 4, which is max_slot, so no place is free. The
       // next case has the same three members without the reservation and is found.
       add_members(id, 2);
       matching::set_reserve_num(id, 1);
     }, false},
    {"three members of four", [&](auto id, auto&) { add_members(id, 2); }, true},
    {"four members of four", [&](auto id, auto&) { add_members(id, 3); }, false},
    {"a region level below the asked one", [](auto id, auto&) {
       exec("UPDATE matching_rooms SET region_matching_level = 2 WHERE room_id = ?", id);
     }, true},
    {"a region level above the asked one", [](auto id, auto&) {
       exec("UPDATE matching_rooms SET region_matching_level = 4 WHERE room_id = ?", id);
     }, false},
    {"other flags", [](auto id, auto&) { matching::set_room_data_internal(id, 3, 0); }, false},
    {"mission started", [](auto id, auto&) { matching::set_room_status(id, 1); }, false},
    {"end confirmed", [](auto id, auto&) { matching::set_room_status(id, 2); }, false},
    {"mission ended", [](auto id, auto&) { matching::set_room_status(id, 3); }, false},
    {"no member left", [](auto, auto& owner) { matching::remove_member(owner.player_id); }, true},
    {"the searcher sits in it", [&](auto id, auto&) {
       ASSERT_NE(matching::add_member(id, searcher.player_id, ""), 0u);
     }, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Rooms of the case before would be found as well; with empty tables the result is exactly
    // this case's room or nothing.
    exec("DELETE FROM matching_members");
    exec("DELETE FROM matching_rooms");
    const auto owner = make_account();
    const auto room_id = open_room(owner);
    c.setup(room_id, owner);
    const auto rooms = matching::search_rooms(searcher.player_id, asked);
    EXPECT_EQ(rooms.size(), c.found ? 1u : 0u);
    // EXPECT does not stop the test, so the size is checked again before rooms[0] is read.
    if (c.found && rooms.size() == 1)
    {
      EXPECT_EQ(rooms[0].room_id, room_id);
    }
  }

  // The searcher's own room, and the fields that take no part, the limit.
  exec("DELETE FROM matching_members");
  exec("DELETE FROM matching_rooms");
  open_room(searcher);
  EXPECT_TRUE(matching::search_rooms(searcher.player_id, asked).empty());
  for (int i = 0; i < 5; ++i)
  {
    open_room(make_account());
  }
  // Six rooms exist, but the searcher's own does not count: 6 - 1 = 5.
  EXPECT_EQ(matching::search_rooms(searcher.player_id, asked).size(), 5u);
  EXPECT_EQ(matching::search_rooms(searcher.player_id, {.flag_attr = 1, .region_matching_level = 3, .max = 2}).size(),
            2u);
  // A max of 0 means no results, not an unlimited search.
  EXPECT_TRUE(matching::search_rooms(searcher.player_id, {.flag_attr = 1, .region_matching_level = 3, .max = 0})
                .empty());
}

// A member stays only if its player is the current player of a user seen at or after the cut-off.
// Each account but fresh and at_cut_off breaks that rule in one way: seen too early, never seen,
// or switched to another player.
TEST_P(matching_cleanup, removes_the_members_of_players_not_seen_within_the_session_timeout)
{
  const auto fresh = make_account();
  const auto at_cut_off = make_account();
  const auto idle = make_account();
  const auto never_seen = make_account();
  const auto switched = make_account();
  const auto room_id = open_room(fresh);
  for (const auto* a : {&at_cut_off, &idle, &never_seen, &switched})
  {
    ASSERT_NE(matching::add_member(room_id, a->player_id, ""), 0u);
  }
  ASSERT_TRUE(matching::lock_room(room_id, idle.player_id));
  // A user seen lately without a current player takes no part (and stops nothing).
  const auto chooser = make_account();
  ASSERT_TRUE(database::users::clear_current_player(chooser.user_id));

  const auto now = start() + std::chrono::seconds(1000);
  utils::clock::set_now(now);
  // With a time-out of 3600 s this is start() + 1000 - 3600, that is 2600 s before start(). A
  // last_update equal to it still counts as seen; one second earlier does not.
  const auto cut_off = now - std::chrono::seconds(session_timeout);
  // Marks all users as seen just now; the updates that follow then age single users, so this one
  // has to come first.
  exec("UPDATE users SET last_update = ?", now);
  exec("UPDATE users SET last_update = ? WHERE user_id = ?", cut_off, at_cut_off.user_id);
  exec("UPDATE users SET last_update = ? WHERE user_id = ?", cut_off - std::chrono::seconds(1), idle.user_id);
  exec("UPDATE users SET last_update = NULL WHERE user_id = ?", never_seen.user_id);
  // The capacity is raised before a second player is created for the same user. The seat still
  // belongs to the first player, who stops being current below.
  ASSERT_TRUE(switched.user()->increase_player_capacity());
  const auto second_player = database::players::create(switched.user_id);
  ASSERT_TRUE(second_player.has_value());
  ASSERT_TRUE(database::users::set_current_player(switched.user_id, second_player->player_id));

  pass();
  EXPECT_EQ(room_of(fresh), room_id);
  EXPECT_EQ(room_of(at_cut_off), room_id);
  EXPECT_EQ(room_of(idle), 0u);
  EXPECT_EQ(room_of(never_seen), 0u);
  EXPECT_EQ(room_of(switched), 0u);
  // The idle member's lock went with it.
  EXPECT_EQ(lock_of(room_id), 0u);
}

// The room is created but its owner is not seated, so it has no members from the start. The passes
// see it at 5 s, 10 s and 10.5 s, and only the last is past the limit. The occupied room has the
// same age and stays.
TEST_P(matching_cleanup, removes_a_room_without_members_once_it_is_more_than_ten_seconds_old)
{
  const auto owner = make_account();
  const auto room_id = matching::create_room(owner.player_id, default_room());
  const auto seated = open_room(make_account());

  wait(std::chrono::seconds(5));
  pass();
  EXPECT_TRUE(matching::get_room(room_id).has_value());
  wait(std::chrono::seconds(5));
  pass();
  EXPECT_TRUE(matching::get_room(room_id).has_value());  // exactly 10 s: not more
  // Half a second is enough for both rules: the age passes 10 s, and the clean-up's pace allows
  // another pass to act.
  wait(std::chrono::milliseconds(500));
  pass();
  EXPECT_FALSE(matching::get_room(room_id).has_value());
  EXPECT_TRUE(matching::get_room(seated).has_value());
}

// The clocks are moved apart here. At 11 s of wall time the room is old enough to go, so only the
// steady clock can hold the clean-up back: nothing at 499 ms, the removal at 500 ms.
TEST_P(matching_cleanup, acts_at_most_every_half_second_of_the_steady_clock)
{
  const auto owner = make_account();
  const auto room_id = matching::create_room(owner.player_id, default_room());
  pass();  // the first call runs at once
  utils::clock::set_now(start() + std::chrono::seconds(11));
  utils::clock::set_steady_now(utils::clock::steady_now() + std::chrono::milliseconds(499));
  pass();
  EXPECT_TRUE(matching::get_room(room_id).has_value());
  utils::clock::set_steady_now(utils::clock::steady_now() + std::chrono::milliseconds(1));
  pass();
  EXPECT_FALSE(matching::get_room(room_id).has_value());
}

// A room whose owner has no seat in it gets a new owner from its members, at most 32 rooms in one
// pass; the rest wait for the next.
TEST_P(matching_cleanup, hands_rooms_without_their_owner_to_a_member_32_a_pass)
{
  const auto owner = make_account();
  const auto a = make_account();
  const auto b = make_account();
  const auto room_id = open_room(owner);
  ASSERT_NE(matching::add_member(room_id, a.player_id, ""), 0u);
  ASSERT_NE(matching::add_member(room_id, b.player_id, ""), 0u);
  // Deleted by SQL, so the room keeps naming the absent owner whatever the matching calls do when
  // an owner leaves.
  exec("DELETE FROM matching_members WHERE f_player_id = ?", owner.player_id);

  // Forty more rooms whose owners left with a member each.
  for (int i = 0; i < 40; ++i)
  {
    const auto o = make_account();
    const auto id = open_room(o);
    ASSERT_NE(matching::add_member(id, make_account().player_id, ""), 0u);
    exec("DELETE FROM matching_members WHERE f_player_id = ?", o.player_id);
  }
  // Counts rooms whose owner sits in them. It starts at 0, since each owner's seat was deleted,
  // and grows by one for each hand-over.
  const auto handed_over = [&] {
    return count("SELECT COUNT(1) FROM matching_rooms WHERE EXISTS (SELECT 1 FROM matching_members "
                 "WHERE f_room_id = room_id AND f_player_id = owner_player_id)");
  };

  pass();
  EXPECT_EQ(handed_over(), 32u);
  wait(std::chrono::milliseconds(500));
  pass();
  // 1 + 40 = 41 rooms wait: the first pass takes 32, the second the remaining 9.
  EXPECT_EQ(handed_over(), 41u);
  // Both members are fit to take over, and the choice between them is left open.
  EXPECT_TRUE(owner_of(room_id) == a.player_id || owner_of(room_id) == b.player_id);
}

// Stale members must be removed before empty rooms are looked for; in the reverse order the room
// would last until a later pass. Moving the wall clock alone is enough, since a first pass is not
// held back by the pace. At 3601 s the member is past the time-out and the room far past its 10 s.
TEST_P(matching_cleanup, deletes_in_one_pass_an_old_room_whose_only_member_went_stale)
{
  const auto owner = make_account();
  const auto room_id = open_room(owner);
  utils::clock::set_now(start() + std::chrono::seconds(session_timeout + 1));
  pass();
  EXPECT_EQ(matching::get_member_count(), 0u);
  EXPECT_FALSE(matching::get_room(room_id).has_value());
}

// gtest runs TEST_P tests only for suites that are instantiated, so a new fixture class needs a
// line of its own here.
QBX_DATABASE_TEST_SUITE(matching_rooms);
QBX_DATABASE_TEST_SUITE(matching_search);
QBX_DATABASE_TEST_SUITE(matching_cleanup);
