/*
 * Runs the matching commands as players would send them and compares each answer, and mostly the
 * room and member rows left behind, with what is expected. The fixture seats four players in two
 * rooms; seat rebuilds those rooms for the same accounts, run turns an answer into a comparable
 * form, and rows prints both tables as one short line. Table-driven tests reseat before each case,
 * so no case depends on the one before. Two tests add threads: one holds a transaction open beside
 * another command, the other lets a leave, three joins and sometimes a hand-over race. The rest
 * pin down the exact fields, limits and codes of single commands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <thread>

#include "emulator/commands/login.hpp"
#include "emulator/commands/matching.hpp"
#include "support/at_once.hpp"
#include "matching_fixture.hpp"

namespace
{
  namespace matching = database::matching;
  namespace kwt = emulator::kwt;
  using nlohmann::json;

  // Four players: A owns R1 (two places) with B seated, D owns R2 (four places, password "pw") alone, C sits
  // nowhere.
  class matching_commands : public matching_test
  {
  protected:
    // The accounts last for a whole test, while r1 and r2 change with each seat. Anything that
    // needs a room id must therefore read it from the world after seating, which is why requests
    // are functions of the world and not ready-made json.
    struct world
    {
      account a, b, c, d;
      std::uint64_t r1 = 0, r2 = 0;
    };

    // Creates the accounts once and leaves the rooms to seat, so a loop over cases can call seat
    // again without making new players.
    world make_world()
    {
      world w{make_account(), make_account(), make_account(), make_account()};
      seat(w);
      return w;
    }

    // The world's rooms afresh, for the same players.
    static void seat(world& w)
    {
      // Members go before rooms, so at no point does a member row name a room that is already
      // deleted. The tables are emptied whole, which also drops rooms that a case created.
      exec("DELETE FROM matching_members");
      exec("DELETE FROM matching_rooms");
      auto small = default_room();
      // Two places, both taken once B is seated: the "full room" cases, the refused reservation
      // and the search that skips R1 all rest on this.
      small.max_slot = 2;
      w.r1 = open_room(w.a, small);
      EXPECT_NE(matching::add_member(w.r1, w.b.player_id, ""), 0u);
      // Static, so the password is hashed once per run of the program and not again for each case
      // that reseats.
      static const auto pw = matching::hash_password("pw");
      auto guarded = default_room();
      guarded.password = pw;
      w.r2 = open_room(w.d, guarded);
    }

    // The matching rows in short: "R1:A[A,B] R2:D[D]", rooms in id order (a room made meanwhile is "new"), the
    // lock holder after "lock", members by name.
    static std::string rows(const world& w)
    {
      // Only the world's four players get a letter. Another id is printed as its number, which the
      // test with a fifth player relies on.
      const std::map<std::uint64_t, std::string> players{
        {w.a.player_id, "A"}, {w.b.player_id, "B"}, {w.c.player_id, "C"}, {w.d.player_id, "D"}};
      const auto name = [&](const std::uint64_t id) {
        const auto it = players.find(id);
        return it == players.end() ? std::to_string(id) : it->second;
      };
      return database::access([&](database::database_container& db) {
        std::string text;
        auto q = db.query("SELECT room_id, owner_player_id, lock_player_id FROM matching_rooms ORDER BY room_id");
        while (q.next())
        {
          const auto room_id = q.get<std::uint64_t>(0);
          text += text.empty() ? "" : " ";
          // Ids are compared with the world's current ones, so rows must be given the world that
          // was seated last; a room with an older or later id would read as "new".
          text += room_id == w.r1 ? "R1" : room_id == w.r2 ? "R2" : "new";
          text += ":" + name(q.get<std::uint64_t>(1));
          // A lock holder of 0 means that nobody holds the lock, and then the word "lock" is left
          // out: "R1:A[A,B]" against "R1:A lock B[A,B]".
          if (const auto lock = q.get<std::uint64_t>(2))
          {
            text += " lock " + name(lock);
          }
          std::vector<std::string> members;
          auto m = db.query("SELECT f_player_id FROM matching_members WHERE f_room_id = ?", room_id);
          while (m.next())
          {
            members.push_back(name(m.get<std::uint64_t>(0)));
          }
          // The member query names no order, so the names are sorted to make the text comparable.
          // A player printed as a number comes before the letters.
          std::sort(members.begin(), members.end());
          text += "[";
          for (std::size_t i = 0; i < members.size(); ++i)
          {
            text += (i ? "," : "") + members[i];
          }
          // The brackets are written even when nobody sits in the room, so an owned but empty room
          // reads "R2:D[]" and differs from a deleted one, which leaves no text at all.
          text += "]";
        }
        return text;
      });
    }

    // Executes a command as the caller and gives its answer an explicit result. The request is
    // taken by value, so one json shared by several calls stays as it was. Exceptions pass
    // through, which the test of a failing create depends on.
    static json run(emulator::command_handler& command, const account& caller, json data)
    {
      auto reply = command.execute(data, caller.user());
      // An answer that is not an object, such as null, becomes an empty one; looking up a key by
      // name in the steps below needs an object.
      if (!reply.is_object())
      {
        reply = json::object();
      }
      // A command that names no result counts as successful. Whole-answer comparisons in the tests
      // therefore list "NOERR" even where the command itself may have left it out.
      if (!reply.contains("result"))
      {
        reply["result"] = "NOERR";
      }
      return reply;
    }

    // One handler per command, kept for the length of a test. The case tables point at these
    // members and compare their addresses, and the racing joins call the same join handler from
    // three threads at once.
    kwt::cmd_matching_createjoin_room createjoin;
    kwt::cmd_matching_join_room join;
    kwt::cmd_matching_leave_room leave;
    kwt::cmd_matching_kick_member kick;
    kwt::cmd_matching_reserve_slot reserve;
    kwt::cmd_matching_get_lock_set_room_owner get_lock;
    kwt::cmd_matching_set_room_owner set_owner;
    kwt::cmd_matching_get_room_data room_data;
    kwt::cmd_matching_get_roommember_data member_list;
    kwt::cmd_matching_migration_get_roommember_data migration_member_list;
    kwt::cmd_matching_migration_heartbeat heartbeat;
    kwt::cmd_matching_set_room_data_external set_external;
    kwt::cmd_matching_set_room_data_internal set_internal;
    kwt::cmd_matching_set_roommember_data set_member_data;
    kwt::cmd_matching_search_room search;
    kwt::cmd_matching_get_matching_player_num player_num;
  };

  // What rows gives straight after seat. A refused command must leave exactly this, unless its
  // setup had changed the rows beforehand.
  constexpr auto unchanged = "R1:A[A,B] R2:D[D]";
}

// Each case seats the world, applies its setup, sends one command and checks two things: the
// result code, and the text of all rooms and members. The second check catches a command that
// refuses but has already written something.
TEST_P(matching_commands, membership_answers_and_rows)
{
  using pick = std::function<const account&(const world&)>;
  // The return type is spelled out because a lambda would otherwise return a copy, and the
  // reference handed on by std::function would then point at a destroyed temporary.
  const pick A = [](const world& w) -> const account& { return w.a; };
  const pick B = [](const world& w) -> const account& { return w.b; };
  const pick C = [](const world& w) -> const account& { return w.c; };
  const pick D = [](const world& w) -> const account& { return w.d; };
  const auto nothing = [](world&) {};
  // ASSERT_TRUE only returns from this lambda. If the lock can't be taken, the failure is recorded
  // and the case still goes on to its command.
  const auto b_holds_the_lock = [](world& w) { ASSERT_TRUE(matching::lock_room(w.r1, w.b.player_id)); };

  struct membership_case
  {
    const char* name;
    // Runs after seat and before the request is built, so it may change the rows, and the request
    // sees the world as it stands by then.
    std::function<void(world&)> setup;
    pick caller;
    // Points at a handler of the fixture, which outlives the table. The address also tells the
    // loop which cases are creates.
    emulator::command_handler* command;
    std::function<json(const world&)> request;
    const char* result;
    const char* rows;
  };
  // One character over the limit, the shortest text that must be refused. The case using it
  // captures by reference, so this string has to live as long as the table.
  const std::string long_data(matching::member_data_length + 1, 'x');
  // The expected rows show what becomes of the room left behind. When A, owner of R1 with B beside
  // it, creates a room, R1 passes to B: "R1:B[B] R2:D[D] new:A[A]". When D, alone in R2, does the
  // same, R2 disappears: "R1:A[A,B] new:D[D]". Joining and leaving follow the same rule. A lock
  // goes with its holder, so after B leaves or is kicked the text has no "lock" any more.
  const membership_case cases[] = {
    {"create without its parameters", nothing, C, &createjoin, [](auto&) { return json::object(); },
     "ERR_INVALIDARG", unchanged},
    {"create with six places", nothing, B, &createjoin,
     [](auto&) { return json{{"createjoin_param", {{"max_slot", 6}}}}; }, "ERR_INVALIDARG", unchanged},
    {"create with three bin attributes", nothing, B, &createjoin,
     [](auto&) {
       // Three entries are one more than the two bin attributes that a room has, so the whole
       // create is refused and B stays in R1.
       return json{{"createjoin_param",
                    {{"room_searchable_bin_attr_external", json::array({{{"data", ""}}, {{"data", ""}}, {{"data", ""}}})}}}};
     },
     "ERR_INVALIDARG", unchanged},
    {"create with member data longer than its column", nothing, B, &createjoin,
     [&](auto&) { return json{{"createjoin_param", {{"room_member_bin_attr_internal", {{"data", long_data}}}}}}; },
     "ERR_INVALIDARG", unchanged},
    {"create by an owner with a member", nothing, A, &createjoin,
     [](auto&) { return json{{"createjoin_param", {{"max_slot", 4}}}}; }, "NOERR", "R1:B[B] R2:D[D] new:A[A]"},
    {"create by a sole owner", nothing, D, &createjoin,
     [](auto&) { return json{{"createjoin_param", {{"max_slot", 0}}}}; }, "NOERR", "R1:A[A,B] new:D[D]"},
    {"join a room that is not there", nothing, C, &join, [](auto& w) { return json{{"room_id", w.r2 + 100}}; },
     "ERR_ROOM_NOT_FOUND", unchanged},
    {"join with a text room id", nothing, C, &join, [](auto&) { return json{{"room_id", "5"}}; },
     "ERR_INVALIDARG", unchanged},
    {"join a full room", nothing, C, &join, [](auto& w) { return json{{"room_id", w.r1}}; }, "ERR_ROOMTOOMANY",
     unchanged},
    {"join again the full room one sits in", nothing, B, &join, [](auto& w) { return json{{"room_id", w.r1}}; },
     "ERR_ROOMTOOMANY", unchanged},
    {"join with the wrong password", nothing, C, &join,
     [](auto& w) { return json{{"room_id", w.r2}, {"password", "PW"}}; }, "ERR_PASSWORD_DO_NOT_MATCH", unchanged},
    {"join without the password", nothing, C, &join, [](auto& w) { return json{{"room_id", w.r2}}; },
     "ERR_PASSWORD_DO_NOT_MATCH", unchanged},
    {"join a room without password with one", [](world& w) { matching::remove_member(w.b.player_id); }, C, &join,
     [](auto& w) { return json{{"room_id", w.r1}, {"password", "x"}}; }, "ERR_PASSWORD_DO_NOT_MATCH",
     "R1:A[A] R2:D[D]"},
    {"join with the password, leaving no room", nothing, C, &join,
     [](auto& w) { return json{{"room_id", w.r2}, {"password", "pw"}}; }, "NOERR", "R1:A[A,B] R2:D[C,D]"},
    {"join leaving a room", nothing, B, &join, [](auto& w) { return json{{"room_id", w.r2}, {"password", "pw"}}; },
     "NOERR", "R1:A[A] R2:D[B,D]"},
    {"join as the sole owner", [](world& w) { matching::remove_member(w.b.player_id); }, D, &join,
     [](auto& w) { return json{{"room_id", w.r1}}; }, "NOERR", "R1:A[A,D]"},
    {"leave as owner", nothing, A, &leave, [](auto&) { return json::object(); }, "NOERR", "R1:B[B] R2:D[D]"},
    {"leave as the last member", nothing, D, &leave, [](auto&) { return json::object(); }, "NOERR", "R1:A[A,B]"},
    {"leave from no room", nothing, C, &leave, [](auto&) { return json::object(); }, "NOERR", unchanged},
    {"leave as lock holder", b_holds_the_lock, B, &leave, [](auto&) { return json::object(); }, "NOERR",
     "R1:A[A] R2:D[D]"},
    {"kick from a room one is not in", nothing, C, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.b.account_id}}; }, "ERR_NOT_IN_ROOM",
     unchanged},
    {"kick by a member", nothing, B, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.a.account_id}}; }, "ERR_PERMISSION_DENIED",
     unchanged},
    {"kick an unknown account", nothing, A, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.d.account_id + 100}}; }, "ERR_NOT_IN_ROOM",
     unchanged},
    {"kick a player of another room", nothing, A, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.d.account_id}}; }, "ERR_NOT_IN_ROOM",
     unchanged},
    {"kick oneself", nothing, A, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.a.account_id}}; }, "ERR_INVALIDARG",
     unchanged},
    {"kick the lock holder", b_holds_the_lock, A, &kick,
     [](auto& w) { return json{{"room_id", w.r1}, {"first_party_id", w.b.account_id}}; }, "NOERR",
     "R1:A[A] R2:D[D]"},
    {"reserve in no room", nothing, C, &reserve, [](auto& w) { return json{{"room_id", w.r1}}; },
     "ERR_ROOM_NOT_FOUND", unchanged},
    {"reserve in another room", nothing, B, &reserve, [](auto& w) { return json{{"room_id", w.r2}}; },
     "ERR_ROOM_NOT_FOUND", unchanged},
    {"reserve beyond the places", nothing, A, &reserve,
     [](auto& w) { return json{{"room_id", w.r1}, {"reserve_num", 1}}; }, "ERR_ROOMTOOMANY", unchanged},
    {"reserve 256", nothing, A, &reserve, [](auto& w) { return json{{"room_id", w.r1}, {"reserve_num", 256}}; },
     "ERR_INVALIDARG", unchanged},
    {"lock in no room", nothing, C, &get_lock, [](auto&) { return json::object(); }, "ERR_NOT_IN_ROOM", unchanged},
    {"lock by a member", nothing, B, &get_lock, [](auto&) { return json::object(); }, "NOERR",
     "R1:A lock B[A,B] R2:D[D]"},
    {"lock held", b_holds_the_lock, A, &get_lock, [](auto&) { return json::object(); }, "ERR_ALREADY_LOCKED",
     "R1:A lock B[A,B] R2:D[D]"},
    {"set owner from no room", b_holds_the_lock, C, &set_owner,
     [](auto& w) { return json{{"room_id", w.r1}, {"new_owner_player_id", w.c.player_id}}; }, "ERR_NOT_IN_ROOM",
     "R1:A lock B[A,B] R2:D[D]"},
    {"set owner to a player of another room", b_holds_the_lock, B, &set_owner,
     [](auto& w) { return json{{"room_id", w.r1}, {"new_owner_player_id", w.d.player_id}}; }, "ERR_NOT_IN_ROOM",
     "R1:A lock B[A,B] R2:D[D]"},
    {"set owner without the lock", nothing, A, &set_owner,
     [](auto& w) { return json{{"room_id", w.r1}, {"new_owner_player_id", w.b.player_id}}; },
     "ERR_PERMISSION_DENIED", unchanged},
    {"set owner to a member that owns another room",
     [](world& w) {
       // Taking D's seat away leaves its ownership, so R2 is still D's but empty. add_member then
       // seats D as the third in a room of two places: it doesn't hold to max_slot, unlike the
       // join command. The hand-over must be refused as D would own two rooms, and B keeps the
       // lock: "R1:A lock B[A,B,D] R2:D[]".
       matching::remove_member(w.d.player_id);
       ASSERT_NE(matching::add_member(w.r1, w.d.player_id, ""), 0u);
       ASSERT_TRUE(matching::lock_room(w.r1, w.b.player_id));
     },
     B, &set_owner, [](auto& w) { return json{{"room_id", w.r1}, {"new_owner_player_id", w.d.player_id}}; },
     "ERR_PERMISSION_DENIED", "R1:A lock B[A,B,D] R2:D[]"},
    {"set owner by the lock holder", b_holds_the_lock, B, &set_owner,
     [](auto& w) { return json{{"room_id", w.r1}, {"new_owner_player_id", w.b.player_id}}; }, "NOERR",
     "R1:B[A,B] R2:D[D]"},
  };

  auto w = make_world();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Fresh rooms for the same accounts, which also gives w new room ids before the setup and the
    // request read them.
    seat(w);
    c.setup(w);
    const auto reply = run(*c.command, c.caller(w), c.request(w));
    EXPECT_EQ(reply["result"], c.result);
    EXPECT_EQ(rows(w), c.rows);
    // The id in the answer must be that of the room where the caller now sits. The rows alone
    // can't show this, since they print such a room only as "new".
    if (c.command == &createjoin && reply["result"] == "NOERR")
    {
      EXPECT_EQ(reply["room_id"], room_of(c.caller(w)));
    }
  }
}

// The statements of a player's command touch only the rows of its own rooms: while one player's command stays
// in its open transaction, another's in other rooms finishes without waiting for its locks (MariaDB, each lock
// wait cut to a second; SQLite has one writer, whose transactions take turns).
TEST_P(matching_commands, commands_in_different_rooms_do_not_wait_on_each_other)
{
  if (!is_mysql())
  {
    GTEST_SKIP() << "SQLite runs one write transaction at a time";
  }
  // Pairs two commands whose rooms differ. rows is the state after both have finished and the held
  // transaction has been committed.
  struct concurrent_case
  {
    const char* name;
    // Runs in a transaction that stays open until `other` has finished.
    std::function<json(world&)> held;
    // Runs on the test's own thread while the held transaction still has its locks, so it must
    // finish without them.
    std::function<json(world&)> other;
    std::string rows;
  };
  const auto empty = json::object();
  // A player that never sat in a room, beside C.
  const auto e = make_account();
  // rows knows no letter for this player, so the expected text has to carry its number.
  const auto e_name = std::to_string(e.player_id);
  // With A and D leaving, R1 goes to B and R2 disappears, hence "R1:B[B]". In the create case C's
  // room comes first, because its command has already run when the other starts and rooms are
  // listed by id.
  const concurrent_case cases[] = {
    {"two owners leave", [&](world& w) { return run(leave, w.a, empty); },
     [&](world& w) { return run(leave, w.d, empty); }, "R1:B[B]"},
    {"two players of no room create rooms",
     [&](world& w) { return run(createjoin, w.c, {{"createjoin_param", {{"max_slot", 4}}}}); },
     [&](world&) { return run(createjoin, e, {{"createjoin_param", {{"max_slot", 4}}}}); },
     "R1:A[A,B] R2:D[D] new:C[C] new:" + e_name + "[" + e_name + "]"},
    {"a join beside a leave",
     [&](world& w) { return run(join, w.c, {{"room_id", w.r2}, {"password", "pw"}}); },
     [&](world& w) { return run(leave, w.b, empty); }, "R1:A[A] R2:D[C,D]"},
    {"an owner's deletion beside a leave",
     [](world& w) {
       // Deleting the owner's data takes R1 away even though B sits in it, where a leave would
       // have handed it to B. D's leave then removes R2, so the expected text is empty. The call
       // gives no answer of its own, so one is made up for the common check.
       matching::delete_player_data(w.a.player_id);
       return json{{"result", "NOERR"}};
     },
     [&](world& w) { return run(leave, w.d, empty); }, ""},
  };

  auto w = make_world();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    seat(w);
    json held_reply;
    std::string held_error;
    // Two one-shot gates fix the order: the held command runs, then the other command from start
    // to end, and only then the commit. Both are new for each case, as a latch can't be reset.
    std::latch held_open(1);
    std::latch other_done(1);
    std::thread holder([&] {
      // Tells the catch block whether the first gate is already open. A latch may not be counted
      // down below zero, so it must happen exactly once, whichever way the thread goes.
      bool opened = false;
      try
      {
        database::access([&](database::database_container& db) {
          database::transaction tx(db);
          held_reply = c.held(w);
          // Set before the gate opens, so an exception from the wait or the commit doesn't lead to
          // a second count down.
          opened = true;
          held_open.count_down();
          // The transaction and its row locks stay open here until the other command has finished
          // or given up.
          other_done.wait();
          tx.commit();
        });
      }
      catch (const std::exception& e)
      {
        // An exception leaving a thread's function would end the whole program, so its text is
        // kept and checked after the join.
        held_error = e.what();
        if (!opened)
        {
          // If the held command threw, the test's thread is still waiting at the first gate and
          // would never get past it without this.
          held_open.count_down();
        }
      }
    });
    // From here on the held command has run its statements, so its locks are in place before the
    // other command starts.
    held_open.wait();
    database::access([&](database::database_container& db) {
      // The time-out belongs to the database session, so the other command runs inside this same
      // access call. With one second, a lock conflict shows up as an exception instead of a long
      // wait.
      db.exec("SET SESSION innodb_lock_wait_timeout = 1");
      try
      {
        EXPECT_EQ(c.other(w)["result"], "NOERR");
      }
      catch (const std::exception& e)
      {
        // The failure is noted and not thrown on, so the code still reaches the second gate.
        // Leaving early would keep the holder waiting and destroy a thread that has not been
        // joined, which ends the program.
        ADD_FAILURE() << "waited for the other transaction: " << e.what();
      }
      // Placed after the catch so that the short time-out is also taken back when the command
      // failed; later statements on this session would inherit it.
      db.exec("SET SESSION innodb_lock_wait_timeout = DEFAULT");
    });
    // Lets the holder commit. Its reply and error text may be read only after the join, as does
    // the final look at the rows, which needs the commit to be done.
    other_done.count_down();
    holder.join();
    EXPECT_EQ(held_error, "");
    EXPECT_EQ(held_reply["result"], "NOERR");
    EXPECT_EQ(rows(w), c.rows);
  }
}

// A player leaves a room of four places, by each way out, while three others join it at the same moment, many
// rounds; in some cases the holder of the owner-change lock hands the room to the one leaving at that moment too.
// The way out, the joins and the hand-over take the room in turns: nothing fails, the hand-over gives one of its
// own answers, and the room ends either gone, every joiner refused with "ERR_ROOM_NOT_FOUND" and seated nowhere,
// or holding the joiners that were let in, owned by one of its members. The one who left sits in it no more.
TEST_P(matching_commands, a_room_left_while_others_join_is_gone_or_owned_by_one_of_its_members)
{
  // A single round shows only one interleaving of the threads, so each case is repeated with
  // freshly opened rooms.
  const int rounds = is_mysql() ? 20 : 3;
  const auto empty = json::object();
  // The players of one race. p1 owns the room, p2 to p4 join it, and p5 owns a second room. Where
  // p2 is the one leaving, p5 joins in its stead.
  struct race
  {
    account p1, p2, p3, p4, p5;
    // A member whose account is deleted, new each round.
    account doomed;
    std::uint64_t room = 0;
    // p5's room, for a way out into another room.
    std::uint64_t other = 0;
  };
  struct race_case
  {
    const char* name;
    // After the room and p5's are opened, p1 the owner of the room and its only member.
    std::function<void(race&)> setup;
    // The way out, run beside the joins; its answer.
    std::function<json(race&)> leave;
    // The player who leaves, and the players who stay in the room whatever happens.
    std::function<const account&(const race&)> leaver;
    // Together with the joiners that were let in, these make up the exact member list expected at
    // the end.
    std::function<std::vector<std::uint64_t>(const race&)> staying;
    // Run once the race is over, before the rows are looked at.
    std::function<void()> settle;
    // A hand-over run beside the way out and the joins (none when empty), and the answers it may give. Its
    // caller holds the room's owner-change lock, which a hand-over that answers "NOERR" frees.
    std::function<json(race&)> hand_over = {};
    // These last two members have defaults, so the cases without a hand-over end their entry at
    // settle. An empty hand_over also means that four threads run instead of five.
    std::vector<std::string> hand_over_answers = {};
  };
  kwt::cmd_set_currentplayer switch_player;
  matching::table cleanup;
  const auto p1 = [](const race& r) -> const account& { return r.p1; };
  const auto p2 = [](const race& r) -> const account& { return r.p2; };
  const auto owner_stays = [](const race& r) { return std::vector<std::uint64_t>{r.p1.player_id}; };
  const auto nobody = [](const race&) { return std::vector<std::uint64_t>{}; };
  const auto nothing = [](race&) {};
  const auto done = [] {};
  // One pass of the clean-up, half a second after the last.
  const auto clean_up = [&] {
    // The clock moves on before every pass, so when a round runs two of them, one as the way out
    // and one in settle, they fall at different times.
    utils::clock::advance(std::chrono::seconds(1));
    database::access([&](database::database_container& db) { cleanup.run_tasks(db); });
  };
  // p2 sits in the room, whose owner p1 holds the owner-change lock and names p2.
  const auto p2_seated_beside_the_lock_holder = [](race& r) {
    // p2 must be seated before the race, since the hand-over is allowed to name a member only.
    // Without p1's lock it would be refused for another reason than the one under test.
    ASSERT_NE(matching::add_member(r.room, r.p2.player_id, ""), 0u);
    ASSERT_TRUE(matching::lock_room(r.room, r.p1.player_id));
  };
  const auto hand_over_to_p2 = [&](race& r) {
    return run(set_owner, r.p1, {{"room_id", r.room}, {"new_owner_player_id", r.p2.player_id}});
  };
  // Where the owner itself goes, nobody is sure to stay, and the room may vanish before a joiner
  // arrives. In the cases with a leaving member p1 stays, so the room is expected to last. The
  // hand-over may win or lose against p2's way out, hence its two permitted answers.
  const race_case cases[] = {
    {"the owner leaves", nothing, [&](race& r) { return run(leave, r.p1, empty); }, p1, nobody, done},
    {"the owner joins another room", nothing,
     [&](race& r) { return run(join, r.p1, {{"room_id", r.other}}); }, p1, nobody, done},
    {"the owner creates a room", nothing,
     [&](race& r) { return run(createjoin, r.p1, {{"createjoin_param", {{"max_slot", 4}}}}); }, p1, nobody, done},
    {"the owner's account switches to another player", nothing,
     [&](race& r) { return run(switch_player, r.p1, {{"index", 1}}); }, p1, nobody, done},
    {"the owner kicks a member",
     [](race& r) { ASSERT_NE(matching::add_member(r.room, r.p2.player_id, ""), 0u); },
     [&](race& r) { return run(kick, r.p1, {{"room_id", r.room}, {"first_party_id", r.p2.account_id}}); }, p2,
     owner_stays, done},
    {"a member's account is deleted",
     [&](race& r) {
       // The account is deleted during the race, so it can't serve for a second round.
       r.doomed = make_account();
       ASSERT_NE(matching::add_member(r.room, r.doomed.player_id, ""), 0u);
     },
     [](race& r) {
       // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
       // has to return json.
       EXPECT_TRUE(database::users::delete_user(r.doomed.account_id));
       return json{{"result", "NOERR"}};
     },
     [](const race& r) -> const account& { return r.doomed; }, owner_stays, done},
    {"the clean-up removes the owner gone quiet",
     [](race& r) {
       // Past the grace of an empty room, and p1 unseen for longer than the session time-out.
       utils::clock::set_now(start() + std::chrono::seconds(11));
       // By the pass, the clock stands 12 seconds after start, so p1 has been unseen for the
       // session time-out plus 13 seconds. All other users were set to start at the top of the
       // round, only 12 seconds before.
       exec("UPDATE users SET last_update = ? WHERE user_id = ?",
            start() - std::chrono::seconds(session_timeout + 1), r.p1.user_id);
     },
     [&](race&) {
       // Advances the shared clock and runs one pass while the joins are under way. The same
       // function serves as settle, so a second pass follows when the threads are done.
       clean_up();
       return json{{"result", "NOERR"}};
     },
     // A room whose joiners came after the pass's look at it goes to one of them in the next pass.
     p1, nobody, clean_up},
    {"a member leaves as the lock holder hands the room to it", p2_seated_beside_the_lock_holder,
     [&](race& r) { return run(leave, r.p2, empty); }, p2, owner_stays, done, hand_over_to_p2,
     {"NOERR", "ERR_NOT_IN_ROOM"}},
    {"a member creates a room as the lock holder hands the room to it", p2_seated_beside_the_lock_holder,
     [&](race& r) { return run(createjoin, r.p2, {{"createjoin_param", {{"max_slot", 4}}}}); }, p2, owner_stays,
     done, hand_over_to_p2, {"NOERR", "ERR_NOT_IN_ROOM"}},
  };

  // The empty braces leave doomed without an account; only the setup of the deletion case fills
  // it.
  race r{make_account(), make_account(), make_account(), make_account(), make_account(), {}};
  // p1's account has a second player to switch to.
  exec("UPDATE users SET player_capacity = 2 WHERE user_id = ?", r.p1.user_id);
  // The switch case asks for index 1, so the account needs this second player. The capacity is
  // raised first to make room for it.
  ASSERT_TRUE(database::players::create(r.p1.user_id).has_value());
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < rounds; ++round)
    {
      SCOPED_TRACE(round);
      // Each round starts from nothing: this reset undoes what the last one may have left, namely
      // rooms, a clock moved forward, p1 switched to its other player, and an old last_update.
      exec("DELETE FROM matching_members");
      exec("DELETE FROM matching_rooms");
      utils::clock::set_now(start());
      // The switch case leaves p1's account on its second player. The later rounds and cases act
      // as the first one again, so it is put back here.
      ASSERT_TRUE(database::users::set_current_player(r.p1.user_id, r.p1.player_id));
      exec("UPDATE users SET last_update = ?", start());
      r.room = open_room(r.p1);
      // In the cases where p5 joins in place of p2, it gives up this room of its own on the way.
      r.other = open_room(r.p5);
      c.setup(r);
      // The leaver must not be among the joiners, as its own join could bring it back into the
      // room it is checked to have left. The addresses can be compared because leaver returns a
      // reference into r.
      const account* joiners[] = {&r.p2, &r.p3, &r.p4};
      if (&c.leaver(r) == &r.p2)
      {
        joiners[0] = &r.p5;
      }
      // Slot 0 holds the way out, 1 to 3 the joins and 4 the hand-over. Each thread writes its own
      // slot only, so the array needs no lock.
      json replies[5];
      const int racers = c.hand_over ? 5 : 4;
      const auto failures = test::run_at_once(racers, [&](const int i) {
        replies[i] = i == 0   ? c.leave(r)
                     : i == 4 ? c.hand_over(r)
                              : run(join, *joiners[i - 1], {{"room_id", r.room}});
      });
      // An empty text means that the thread threw nothing. This is where a deadlock or lock
      // time-out raised as an exception would be noticed.
      for (int i = 0; i < racers; ++i)
      {
        EXPECT_EQ(failures[i], "") << i;
      }
      EXPECT_EQ(replies[0]["result"], "NOERR");
      EXPECT_NE(room_of(c.leaver(r)), r.room);
      // A hand-over that threw has left its slot null, and reading a string from that would throw
      // in turn, so the answer is looked at only without a failure.
      if (c.hand_over && failures[4].empty())
      {
        const auto answer = replies[4]["result"].get<std::string>();
        EXPECT_NE(std::find(c.hand_over_answers.begin(), c.hand_over_answers.end(), answer),
                  c.hand_over_answers.end())
          << answer;
        // After "NOERR" the lock is free. After "ERR_NOT_IN_ROOM", when p2 was gone before the
        // hand-over, p1 still holds it. p1 stays in the room in these cases, so there is a room
        // left to ask.
        EXPECT_EQ(lock_of(r.room), answer == "NOERR" ? 0u : r.p1.player_id) << answer;
      }

      // Has to come before the owner and the members are read, since the clean-up case may need
      // its second pass to give the room an owner from among the joiners.
      c.settle();
      // An owner of 0 stands for a room that is gone, and the checks below split on it.
      const auto owner = owner_of(r.room);
      auto expected = c.staying(r);
      for (int i = 0; i < 3; ++i)
      {
        // Joiner i ran as racer i + 1, because slot 0 belongs to the way out.
        const auto& answer = replies[i + 1]["result"];
        if (owner == 0)
        {
          EXPECT_EQ(answer, "ERR_ROOM_NOT_FOUND") << i;
          // p2 to p4 sat nowhere before the race, so after a refusal they must still sit nowhere.
          // p5, who starts in a room, joins only in cases where p1 stays.
          EXPECT_EQ(room_of(*joiners[i]), 0u) << i;
        }
        else if (answer == "NOERR")
        {
          expected.push_back(joiners[i]->player_id);
        }
        else
        {
          // A full room is a fair answer when the leaver is slow: p1, p2 and two joiners fill the
          // four places, and the third joiner is refused if p2 has not left yet.
          EXPECT_EQ(answer, "ERR_ROOMTOOMANY") << i;
        }
      }
      if (owner == 0)
      {
        continue;
      }
      std::vector<std::uint64_t> members;
      database::access([&](database::database_container& db) {
        auto q = db.query("SELECT f_player_id FROM matching_members WHERE f_room_id = ?", r.room);
        while (q.next())
        {
          members.push_back(q.get<std::uint64_t>(0));
        }
      });
      // Neither the query nor the order of the joins fixes a sequence, so both lists are sorted
      // before they are compared.
      std::sort(members.begin(), members.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(members, expected);
      // A room must not be left to someone outside it, such as the player who has just gone.
      EXPECT_NE(std::find(members.begin(), members.end(), owner), members.end()) << "owner " << owner;
    }
  }
}

// Builds a state that makes the create fail inside the database, then checks that nothing of the
// half-done command remains.
TEST_P(matching_commands, a_create_that_fails_leaves_the_player_where_it_was)
{
  auto w = make_world();
  // B owns a room it does not sit in, whose only other member owns a room too: it can be neither handed over
  // nor deleted, so the new room is refused by the database.
  const auto stuck = matching::create_room(w.b.player_id, default_room());
  // D gives up its seat in R2 but still owns R2, which is what keeps it from taking over B's
  // second room. The rows at this point read "R1:A[A,B] R2:D[] new:B[D]".
  matching::remove_member(w.d.player_id);
  ASSERT_NE(matching::add_member(stuck, w.d.player_id, ""), 0u);
  const auto before = rows(w);

  // The exception comes out through run, so it is not turned into an answer. Whatever the command
  // had written by then must be rolled back with it, B's seat in R1 included.
  EXPECT_ANY_THROW(run(createjoin, w.b, {{"createjoin_param", {{"max_slot", 4}}}}));
  EXPECT_EQ(rows(w), before);
  EXPECT_EQ(room_of(w.b), w.r1);
}

TEST_P(matching_commands, a_room_reads_in_its_detail_form)
{
  auto w = make_world();
  // Values outside 32 bits show how the row is read: -1 comes out as 4294967295 and 4294967296 as
  // 0, the low 32 bits in both cases. The stored reserve_num of 2 is answered as 0.
  exec("UPDATE matching_rooms SET int_attr_05 = -1, int_attr_06 = 4294967296, reserve_num = 2, "
       "bin_attr_02 = 'b' WHERE room_id = ?",
       w.r1);
  // Without a stored address, the owner data must give an empty ip and port 0 instead of null.
  exec("UPDATE users SET ex_ip = NULL, ex_port = NULL WHERE user_id = ?", w.a.user_id);

  auto reply = run(room_data, w.c, {{"room_id", w.r1}});
  ASSERT_EQ(reply["result"], "NOERR");
  // Sixteen values, counted from 0 here and from 1 in the column names, so int_attr_05 is the
  // fifth entry.
  const json ints = json::array({0, 0, 0, 0, 4294967295u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The answer is compared as a whole, so an additional key fails the test just like a missing
  // one. json::array is written out where a list is meant, because nested braces holding a text
  // and a value would be taken for an object.
  const json expected{
    {"coop_mission_id", 0},
    {"enable_password", 0},
    {"flag_attr", 1},
    {"max_slot", 2},
    {"member_num", 2},
    {"owner_data",
     {{"account_id", {{"id", w.a.account_id}, {"type", 0}}},
      {"ip", ""},
      {"npid",
       {{"handler", {{"data", ""}, {"dummy", json::array({0, 0, 0})}, {"term", 0}}},
        {"opt", json::array({0, 0, 0, 0, 0, 0, 0, 0})},
        {"reserved", json::array({0, 0, 0, 0, 0, 0, 0, 0})}}},
      {"port", 0},
      {"secure_device_address", "NotImplement"},
      {"steamid", w.a.account_id},
      {"xuid", w.a.account_id}}},
    {"owner_display_name", ""},
    {"owner_player_id", w.a.player_id},
    {"reserve_num", 0},
    {"room_id", w.r1},
    {"room_searchable_bin_attr_external", json::array({{{"data", ""}}, {{"data", "b"}}})},
    {"room_searchable_int_attr_external", ints},
    {"status", 0}};
  EXPECT_EQ(reply["room_data"], expected);

  // 5.9 reads room 5; a text or a missing key is refused; an unknown room is not found.
  EXPECT_EQ(run(room_data, w.c, {{"room_id", static_cast<double>(w.r1) + 0.9}})["room_data"]["room_id"], w.r1);
  EXPECT_EQ(run(room_data, w.c, {{"room_id", std::to_string(w.r1)}})["result"], "ERR_INVALIDARG");
  EXPECT_EQ(run(room_data, w.c, json::object())["result"], "ERR_INVALIDARG");
  EXPECT_EQ(run(room_data, w.c, {{"room_id", w.r2 + 100}})["result"], "ERR_ROOM_NOT_FOUND");

  // An owner who is nobody's current player: only the id, the places and a null owner.
  ASSERT_TRUE(database::users::clear_current_player(w.a.user_id));
  reply = run(room_data, w.c, {{"room_id", w.r1}});
  // The extra parentheses keep the commas inside the braces from being read as separators of macro
  // arguments.
  EXPECT_EQ(reply, (json{{"result", "NOERR"},
                         {"room_data", {{"max_slot", 2}, {"owner_data", nullptr}, {"room_id", w.r1}}}}));
}

// Both owners get an address, so an empty one in an answer can only come from the password rule
// and not from missing data.
TEST_P(matching_commands, a_password_rooms_owner_address_is_shown_to_members_only)
{
  auto w = make_world();
  exec("UPDATE users SET ex_ip = '10.1.2.3', ex_port = 3074 WHERE user_id = ?", w.d.user_id);
  exec("UPDATE users SET ex_ip = '10.1.2.4', ex_port = 3075 WHERE user_id = ?", w.a.user_id);

  auto outside = run(room_data, w.c, {{"room_id", w.r2}})["room_data"];
  EXPECT_EQ(outside["enable_password"], 1);
  // The hidden address looks just like one that was never stored, while the account ids are still
  // given. The next check has D, a member, ask for the same room and see the real ip.
  EXPECT_EQ(outside["owner_data"]["ip"], "");
  EXPECT_EQ(outside["owner_data"]["port"], 0);
  EXPECT_EQ(outside["owner_data"]["steamid"], w.d.account_id);
  EXPECT_EQ(run(room_data, w.d, {{"room_id", w.r2}})["room_data"]["owner_data"]["ip"], "10.1.2.3");
  // A room without password shows it to anyone.
  EXPECT_EQ(run(room_data, w.c, {{"room_id", w.r1}})["room_data"]["owner_data"]["port"], 3075);
}

TEST_P(matching_commands, member_lists_and_the_heartbeat)
{
  auto w = make_world();
  exec("UPDATE users SET ex_ip = '10.0.0.9', ex_port = 9 WHERE user_id = ?", w.b.user_id);
  // 90.7 seconds after the members were seated, which past_time must report as 90: whole seconds,
  // cut and not rounded.
  utils::clock::set_now(start() + std::chrono::milliseconds(90'700));

  auto reply = run(member_list, w.b, {{"room_id", w.r1}});
  ASSERT_EQ(reply["result"], "NOERR");
  // Fatal, because the next lines index the list and must not reach beyond its end.
  ASSERT_EQ(reply["roommember_data"].size(), 2u);
  // A reference into reply, so it holds only until reply is assigned again for the heartbeat.
  const auto& guest = reply["roommember_data"][1];
  EXPECT_EQ(guest["player_id"], w.b.player_id);
  EXPECT_EQ(guest["role"], 0);
  EXPECT_EQ(guest["past_time"], 90);
  EXPECT_EQ(guest["first_party_id"], w.b.account_id);
  EXPECT_EQ(guest["display_name"], std::to_string(w.b.account_id) + "_player01");
  EXPECT_EQ(guest["account_data"]["ip"], "10.0.0.9");
  EXPECT_EQ(reply["roommember_data"][0]["role"], 1);

  // The two list commands differ in one code. For a caller in no room, the plain one answers
  // "ERR_NOT_FOUND" and the migration one "ERR_ROOM_NOT_FOUND"; for a caller sitting in another
  // room, both answer "ERR_NOT_FOUND".
  EXPECT_EQ(run(member_list, w.b, {{"room_id", w.r2}})["result"], "ERR_NOT_FOUND");
  EXPECT_EQ(run(member_list, w.c, {{"room_id", w.r1}})["result"], "ERR_NOT_FOUND");
  EXPECT_EQ(run(migration_member_list, w.c, {{"room_id", w.r1}})["result"], "ERR_ROOM_NOT_FOUND");
  EXPECT_EQ(run(migration_member_list, w.b, {{"room_id", w.r2}})["result"], "ERR_NOT_FOUND");
  EXPECT_EQ(run(migration_member_list, w.b, {{"room_id", w.r1}})["roommember_data"].size(), 2u);
  EXPECT_EQ(run(member_list, w.b, {{"room_id", true}})["result"], "ERR_INVALIDARG");

  // The low 32 bits of the sequence are stored and reported.
  reply = run(heartbeat, w.b, {{"migration_sequence", 4294967301u}});
  ASSERT_EQ(reply["result"], "NOERR");
  // 4294967301 is 4294967296 + 5, so 5 is left in the column and in the answer.
  EXPECT_EQ(count("SELECT migration_sequence FROM matching_members WHERE f_player_id = ?", w.b.player_id), 5u);
  ASSERT_EQ(reply["roommember_heartbeat_data"].size(), 2u);
  EXPECT_EQ(reply["roommember_heartbeat_data"][1],
            (json{{"first_party_id", w.b.account_id}, {"migration_sequence", 5}, {"past_time", 90},
                  {"player_id", w.b.player_id}}));
  // A player in no room gets an empty list and not an error, yet a sequence sent as text is
  // refused for it all the same.
  EXPECT_EQ(run(heartbeat, w.c, {{"migration_sequence", 1}}),
            (json{{"result", "NOERR"}, {"roommember_heartbeat_data", json::array()}}));
  EXPECT_EQ(run(heartbeat, w.c, {{"migration_sequence", "1"}})["result"], "ERR_INVALIDARG");
}

TEST_P(matching_commands, room_and_member_data_updates)
{
  auto w = make_world();
  // Seeds columns that the later update doesn't name, to show which of them it leaves alone: the 7
  // and 'keep' must survive.
  exec("UPDATE matching_rooms SET int_attr_02 = 4294967296, int_attr_03 = 7, bin_attr_02 = 'keep' WHERE room_id = ?",
       w.r1);
  // Every request built here also carries region_matching_level 2, so a refused one that had been
  // written in part would show in that column.
  const auto attributes = [&](const json& ints, const json& bins) {
    return json{{"room_data",
                 {{"room_id", w.r1}, {"region_matching_level", 2},
                  {"room_searchable_int_attr_external", ints}, {"room_searchable_bin_attr_external", bins}}}};
  };
  // Reads one column as text. The name is put into the statement because a column can't be a bound
  // parameter. For bin attributes, "NULL" and "none" tell an unset value from a missing room.
  const auto column = [&](const std::string& name) -> std::string {
    if (name.starts_with("bin_attr"))
    {
      return database::access([&](database::database_container& db) {
        auto q = db.query("SELECT " + name + " FROM matching_rooms WHERE room_id = ?", w.r1);
        return q.next() ? q.get<std::optional<std::string>>(0).value_or("NULL") : "none";
      });
    }
    return std::to_string(count("SELECT " + name + " FROM matching_rooms WHERE room_id = ?", w.r1));
  };

  // Refused whole: an index of 300, a negative, too large or fractional value, a text longer than its column.
  const json refused[] = {
    attributes(json::array({{{"index", 300}, {"value", 1}}}), json::array()),
    attributes(json::array({{{"index", 1}, {"value", -1}}}), json::array()),
    attributes(json::array({{{"index", 1}, {"value", 4294967296u}}}), json::array()),
    attributes(json::array({{{"index", 1}, {"value", 1.5}}}), json::array()),
    attributes(json::array(), json::array({{{"index", 0}, {"data", std::string(513, 'b')}}})),
  };
  for (const auto& r : refused)
  {
    EXPECT_EQ(run(set_external, w.a, r)["result"], "ERR_INVALIDARG") << r.dump();
  }
  // Still the level the room was opened with; the 2 sent along with each refused request was not
  // stored.
  EXPECT_EQ(column("region_matching_level"), "3");

  // Not the owner, or no such room: answered, nothing stored.
  EXPECT_EQ(run(set_external, w.b, attributes(json::array({{{"index", 0}, {"value", 9}}}), json::array()))["result"],
            "NOERR");
  // An update without room data is answered with success here, while the internal form below
  // refuses it.
  EXPECT_EQ(run(set_external, w.a, json::object())["result"], "NOERR");
  EXPECT_EQ(column("int_attr_01"), "0");

  // Index 3 means int_attr_04, as indexes count from 0. Index 16 lies past the sixteen int
  // attributes and index 2 past the two bin attributes; both are passed over without failing the
  // request, unlike the 300 above. The text is percent-decoded, so "a%2Bb" is stored as "a+b".
  const auto reply = run(set_external, w.a,
                         attributes(json::array({{{"index", 3}, {"value", 1}}, {{"index", 16}, {"value", 5}},
                                                 {{"index", 3}, {"value", 1e3}}}),
                                    json::array({{{"index", 0}, {"data", "a%2Bb"}}, {{"index", 2}, {"data", "x"}}})));
  EXPECT_EQ(reply["result"], "NOERR");
  EXPECT_EQ(column("int_attr_04"), "1000");        // the later entry wins; 1e3 is whole
  EXPECT_EQ(column("int_attr_02"), "0");           // kept as the room row reads it
  EXPECT_EQ(column("int_attr_03"), "7");
  EXPECT_EQ(column("bin_attr_01"), "a+b");
  EXPECT_EQ(column("bin_attr_02"), "keep");
  EXPECT_EQ(column("region_matching_level"), "2");

  // Internal flags: the room data is required; a missing flag writes 0.
  EXPECT_EQ(run(set_internal, w.a, json::object())["result"], "ERR_INVALIDARG");
  // 256 is one above the largest flag accepted. The request after it, from B, who is not the
  // owner, is answered "NOERR" but leaves the flag at 1.
  EXPECT_EQ(run(set_internal, w.a, {{"room_data", {{"room_id", w.r1}, {"flag_attr", 256}}}})["result"],
            "ERR_INVALIDARG");
  EXPECT_EQ(run(set_internal, w.b, {{"room_data", {{"room_id", w.r1}, {"flag_attr", 7}}}})["result"], "NOERR");
  EXPECT_EQ(column("flag_attr"), "1");
  EXPECT_EQ(run(set_internal, w.a, {{"room_data", {{"room_id", w.r1}, {"flag_filter", 4}}}})["result"], "NOERR");
  EXPECT_EQ(column("flag_attr"), "0");
  EXPECT_EQ(column("flag_filter"), "4");

  // A member's own data; from no room nothing is stored; longer than its column: refused.
  const auto member_data = [&](const account& a) {
    // "none" stands for a player without a member row, which keeps it apart from a member whose
    // data is empty.
    return database::access([&](database::database_container& db) {
      auto q = db.query("SELECT member_data FROM matching_members WHERE f_player_id = ?", a.player_id);
      return q.next() ? q.get<std::string>(0) : "none";
    });
  };
  const auto data_of = [](const std::string& text) {
    return json{{"roommember_data", {{"room_member_bin_attr_internal", {{"data", text}}}}}};
  };
  EXPECT_EQ(run(set_member_data, w.b, data_of("x%2By"))["result"], "NOERR");
  EXPECT_EQ(member_data(w.b), "x+y");
  // Refused whole: the data stored by the previous request must still be there afterwards.
  EXPECT_EQ(run(set_member_data, w.b, data_of(std::string(257, 'z')))["result"], "ERR_INVALIDARG");
  EXPECT_EQ(member_data(w.b), "x+y");
  // Data left out of the request clears what was stored, it does not keep it. A roommember_data
  // that is not an object, tried last, is refused instead.
  EXPECT_EQ(run(set_member_data, w.b, json::object())["result"], "NOERR");
  EXPECT_EQ(member_data(w.b), "");
  EXPECT_EQ(run(set_member_data, w.c, data_of("c"))["result"], "NOERR");
  EXPECT_EQ(member_data(w.c), "none");
  EXPECT_EQ(run(set_member_data, w.b, {{"roommember_data", 5}})["result"], "ERR_INVALIDARG");
}

TEST_P(matching_commands, search_answers_listing_forms_without_holes)
{
  auto w = make_world();
  const auto search_for = [](const json& param) { return json{{"search_param", param}}; };
  // The base request. The level of 9 differs from the 3 that R2 has, and R2 is still found, so the
  // level doesn't narrow the search.
  const json asked{{"max", 16}, {"flag_attr", 1}, {"region_matching_level", 9}};

  // Refused: no parameters, a limit above 16, a flag out of range, 17 int attributes.
  for (const auto& r : {json::object(), search_for({{"max", 17}}), search_for({{"flag_attr", 256}}),
                        search_for({{"flag_attr", -1}}), search_for({{"int_attr_param", json::array({
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}})})
  {
    EXPECT_EQ(run(search, w.c, r)["result"], "ERR_INVALIDARG") << r.dump();
  }
  // A limit of 0 is valid but finds nothing, and then the answer has no room_data key at all, not
  // an empty list.
  EXPECT_EQ(run(search, w.c, search_for({{"max", 0}})), (json{{"result", "NOERR"}}));

  // R1 is full; R2 is listed. A room whose owner is nobody's current player leaves no hole.
  const auto orphan_owner = make_account();
  // A third room with a free place, which would be listed but for its owner. It is also counted at
  // the end of the test.
  open_room(orphan_owner);
  ASSERT_TRUE(database::users::clear_current_player(orphan_owner.user_id));
  auto reply = run(search, w.c, search_for(asked));
  ASSERT_EQ(reply["result"], "NOERR");
  // Exactly one entry: the room that can't be shown must not leave a null in the list. Fatal,
  // since the first entry is read next.
  ASSERT_EQ(reply["room_data"].size(), 1u);
  const auto& listed = reply["room_data"][0];
  EXPECT_EQ(listed["room_id"], w.r2);
  EXPECT_EQ(listed["enable_password"], 1);
  EXPECT_EQ(listed["member_num"], 1);
  EXPECT_EQ(listed["reserve_num"], 0);
  EXPECT_EQ(listed["region_matching_level"], 3);
  EXPECT_EQ(listed["owner_display_name"], "");
  EXPECT_EQ(listed["owner_player_id"], w.d.player_id);
  // The listing form gives empty attribute lists, where the detail form has sixteen ints and two
  // bin entries. It also lacks status and coop_mission_id, as checked below.
  EXPECT_EQ(listed["room_searchable_bin_attr_external"], json::array());
  EXPECT_EQ(listed["room_searchable_int_attr_external"], json::array());
  EXPECT_FALSE(listed.contains("status"));
  EXPECT_FALSE(listed.contains("coop_mission_id"));
  EXPECT_EQ(listed["owner_data"]["xuid"], w.d.account_id);

  // Fields that take no part change nothing; the owner does not find its own room.
  auto other = asked;
  // update adds these keys to the copy and keeps those already there, so the two searches differ
  // in these fields only.
  other.update({{"flag_filter", 9}, {"option", 3}, {"start_index", 5}, {"int_attr_param", json::array({-4, 2})},
                {"unknown", "x"}});
  EXPECT_EQ(run(search, w.c, search_for(other))["room_data"], reply["room_data"]);
  // For D nothing is left: R1 is full, R2 is its own and the third room has no owner to show, so
  // the key is missing.
  EXPECT_FALSE(run(search, w.d, search_for(asked)).contains("room_data"));

  // Four players are seated: A and B in R1, D in R2 and the owner of the third room. C sits
  // nowhere and is not counted. The room left out of the search does count, which makes three.
  EXPECT_EQ(run(player_num, w.c, json::object()),
            (json{{"player_num", 4}, {"room_num", 3}, {"result", "NOERR"}, {"threshold1", 10}, {"threshold2", 100},
                  {"threshold3", 1000}}));
}

// Tests written with TEST_P run only for the parameters that their suite is instantiated with, so
// the fixture has to be named here for them to run at all.
QBX_DATABASE_TEST_SUITE(matching_commands);
