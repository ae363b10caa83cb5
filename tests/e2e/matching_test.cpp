/*
 * Exercises the room-matching commands end to end against a game server, once per database type
 * the suite is run with. Clients send commands as players would, and the tests check both the
 * reply and the rows left in matching_rooms, matching_members and users. The fixture's helpers
 * create a room, send a command for its result and read a player's room back from the database.
 * Some tests write to the tables themselves to set up states such as an expired session or a held
 * row lock. A player is in one room at a time, so many steps depend on which room the earlier ones
 * left each client in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "support/game_server.hpp"
#include "utils/clock.hpp"

namespace
{
  using nlohmann::json;

  // GetParam() gives the database type, which lets a test skip where its scenario needs a
  // particular one.
  class matching : public test_e2e::server_suite<matching>
  {
  protected:
    // Reads the table rather than asking the server, so it shows what was stored. The tests take
    // an empty string to mean that the player is in no room.
    std::string room_of(const test_game::client& c)
    {
      return server().value("select f_room_id from matching_members where f_player_id = ?", c.player_id());
    }

    // The user's row must exist: std::stoull throws on text with no number in it.
    std::uint64_t account_of(const test_game::client& c)
    {
      return std::stoull(server().value("select account_id from users where user_id = ?", c.user_id()));
    }

    // A new room of the client; its id.
    static std::uint64_t create(test_game::client& c, json param)
    {
      // The function returns a value, so a fatal ASSERT cannot be used here. After a failed
      // creation the test goes on with room id 0 unless the reply carries one.
      const auto reply = c.send("CMD_MATCHING_CREATEJOIN_ROOM", {{"createjoin_param", std::move(param)}});
      EXPECT_EQ(reply["result"], "NOERR") << reply.dump();
      return reply.value("room_id", std::uint64_t{0});
    }

    static std::string result(test_game::client& c, const std::string& msgid, json fields = json::object())
    {
      // A reply object without a result yields an empty string, which then differs from the
      // expected code instead of throwing.
      return c.send(msgid, std::move(fields)).value("result", "");
    }
  };
}

// Two clients create, find, join, exchange room data, hand over and leave a room.
TEST_P(matching, two_players_share_a_room_from_creation_to_departure)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  const auto room = create(owner, {{"max_slot", 2}, {"flag_attr", 41}, {"region_matching_level", 1}});

  // The flag_attr equals the room's, while the level asked for is 9 and the room's is 1: a room is
  // found without the levels being equal.
  const auto found = guest.send("CMD_MATCHING_SEARCH_ROOM",
                                {{"search_param", {{"max", 16}, {"flag_attr", 41}, {"region_matching_level", 9}}}});
  ASSERT_EQ(found["result"], "NOERR") << found.dump();
  // Fatal, because the next line indexes element 0 and a const json array must not be read past
  // its end.
  ASSERT_EQ(found["room_data"].size(), 1u);
  EXPECT_EQ(found["room_data"][0]["room_id"], room);

  EXPECT_EQ(result(guest, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");
  EXPECT_EQ(room_of(guest), std::to_string(room));
  EXPECT_EQ(result(guest, "CMD_MATCHING_SET_ROOMMEMBER_DATA",
                   {{"roommember_data", {{"room_member_bin_attr_internal", {{"data", "Zm9v"}}}}}}),
            "NOERR");
  // Integer attributes are written as index and value pairs but read back as a plain array: the
  // pair (0, 12) shows up below as element 0 being 12.
  EXPECT_EQ(result(owner, "CMD_MATCHING_SET_ROOM_DATA_EXTERNAL",
                   {{"room_data",
                     {{"room_id", room},
                      {"region_matching_level", 1},
                      {"room_searchable_int_attr_external", json::array({{{"index", 0}, {"value", 12}}})}}}}),
            "NOERR");
  const auto detail = guest.send("CMD_MATCHING_GET_ROOM_DATA", {{"room_id", room}});
  EXPECT_EQ(detail["room_data"]["member_num"], 2);
  EXPECT_EQ(detail["room_data"]["room_searchable_int_attr_external"][0], 12);
  const auto members = owner.send("CMD_MATCHING_GET_ROOMMEMBER_DATA", {{"room_id", room}});
  ASSERT_EQ(members["roommember_data"].size(), 2u);
  EXPECT_EQ(server().value("select member_data from matching_members where f_player_id = ?",
                           guest.player_id()), "Zm9v");

  // The owner leaves: the room is the guest's; the guest leaves: the room is gone.
  EXPECT_EQ(result(owner, "CMD_MATCHING_LEAVE_ROOM"), "NOERR");
  EXPECT_EQ(server().value("select owner_player_id from matching_rooms where room_id = ?", room),
            std::to_string(guest.player_id()));
  EXPECT_EQ(result(guest, "CMD_MATCHING_LEAVE_ROOM"), "NOERR");
  EXPECT_EQ(server().value("select count(*) from matching_rooms where room_id = ?", room), "0");
}

// A refused creation leaves the player where it was, while an accepted one moves it to the new
// room. Being the first room's only member, the player leaves it empty, and its row is deleted.
TEST_P(matching, a_room_is_created_within_its_limits)
{
  auto p = server().player_client();
  const auto first = create(p, {{"max_slot", 2}});
  EXPECT_EQ(result(p, "CMD_MATCHING_CREATEJOIN_ROOM", {{"createjoin_param", {{"max_slot", 6}}}}), "ERR_INVALIDARG");
  EXPECT_EQ(room_of(p), std::to_string(first));

  const auto second =
    create(p, {{"max_slot", 4}, {"password", "pw"}, {"room_searchable_bin_attr_external", json::array({{{"data", "a%2Bb"}}})}});
  EXPECT_EQ(room_of(p), std::to_string(second));
  EXPECT_EQ(server().value("select count(*) from matching_rooms where room_id = ?", first), "0");
  EXPECT_EQ(server().value("select owner_player_id from matching_rooms where room_id = ?",
                           second), std::to_string(p.player_id()));
  // Adding the columns checks both for NULL as well, since a NULL in either would make the sum
  // NULL instead of 0.
  EXPECT_EQ(server().value("select status + reserve_num from matching_rooms where room_id = ?", second), "0");
  EXPECT_EQ(server().value("select count(*) from matching_rooms where room_id = ? and lock_player_id is null",
                           second), "1");
  // The attribute was sent as a%2Bb and is stored percent-decoded. The second attribute was not
  // sent and is stored empty.
  EXPECT_EQ(server().value("select bin_attr_01 from matching_rooms where room_id = ?", second), "a+b");
  EXPECT_EQ(server().value("select bin_attr_02 from matching_rooms where room_id = ?", second), "");
  // The password is kept in a converted form of 96 characters, not as the text that was sent.
  const auto stored = server().value("select password from matching_rooms where room_id = ?", second);
  EXPECT_NE(stored, "pw");
  EXPECT_EQ(stored.size(), 96u);
}

TEST_P(matching, a_join_takes_a_free_place_and_the_right_password)
{
  auto owner = server().player_client();
  auto second = server().player_client();
  auto third = server().player_client();
  auto fourth = server().player_client();
  // With three places, the owner and the second player leave one, which is then reserved. The
  // third player still gets it, making three members, so the fourth is refused and stays without a
  // room.
  const auto room = create(owner, {{"max_slot", 3}});
  EXPECT_EQ(result(second, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");
  EXPECT_EQ(result(owner, "CMD_MATCHING_RESERVE_SLOT", {{"room_id", room}, {"reserve_num", 1}}), "NOERR");
  // A reservation does not keep a join out.
  EXPECT_EQ(result(third, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");
  EXPECT_EQ(result(fourth, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "ERR_ROOMTOOMANY");
  EXPECT_EQ(room_of(fourth), "");

  const auto guarded = create(fourth, {{"max_slot", 4}, {"password", "pw"}});
  // A join with a wrong password must not cost the player its present room; only the successful
  // one below moves it.
  EXPECT_EQ(result(third, "CMD_MATCHING_JOIN_ROOM", {{"room_id", guarded}, {"password", "x"}}),
            "ERR_PASSWORD_DO_NOT_MATCH");
  EXPECT_EQ(room_of(third), std::to_string(room));
  EXPECT_EQ(result(third, "CMD_MATCHING_JOIN_ROOM", {{"room_id", guarded}, {"password", "pw"}}), "NOERR");
  EXPECT_EQ(room_of(third), std::to_string(guarded));
  // This room was created without a password, and a join that sends one all the same is refused.
  EXPECT_EQ(result(second, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}, {"password", "x"}}),
            "ERR_PASSWORD_DO_NOT_MATCH");
}

// Nine players send their joins of a room with one free place at once, round after round: one gets it, the
// others are told the room is full, and the room never holds more than max_slot members.
TEST_P(matching, joins_sent_at_once_never_overfill_a_room)
{
  constexpr std::size_t joiners = 9;
  constexpr int rounds = 6;
  auto owner = server().player_client();
  std::vector<test_game::client> clients;
  for (std::size_t i = 0; i < joiners; ++i)
  {
    clients.push_back(server().player_client());
  }
  for (int round = 0; round < rounds; ++round)
  {
    const auto room = create(owner, {{"max_slot", 2}});
    // Sized beforehand so that each thread writes only its own element; no lock is needed and the
    // vector never reallocates.
    std::vector<std::string> answers(joiners);
    // Holds the threads until all nine have started, so that their joins overlap. A latch cannot
    // be reset, hence a new one for each round.
    std::latch ready(joiners);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < joiners; ++i)
    {
      // The index is captured by value because the loop changes it. The rest is captured by
      // reference, which holds because the threads are joined before the round's variables go out
      // of scope.
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        answers[i] = result(clients[i], "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}});
      });
    }
    // The answers may be read only after every thread has been joined.
    for (auto& t : threads)
    {
      t.join();
    }
    const auto answered = [&](const std::string& name) {
      return static_cast<std::size_t>(std::count(answers.begin(), answers.end(), name));
    };
    EXPECT_EQ(answered("NOERR"), 1u) << "round " << round;
    EXPECT_EQ(answered("ERR_ROOMTOOMANY"), joiners - 1) << "round " << round;
    // The two members are the owner and the one player who got in.
    EXPECT_EQ(server().value("select count(*) from matching_members where f_room_id = ?",
                             room), "2") << "round " << round;
  }
}

// A reservation checks the room's places under the room's lock, as a join does: one sent while a join holds the
// room waits for it and counts the member it adds. The test holds the room as a join does (its row locked, the
// member inserted) until the reservation waits (MariaDB; SQLite has one writer, whose transactions take turns).
TEST_P(matching, a_reservation_waits_for_a_join_and_counts_its_member)
{
  if (GetParam() != database::database_type::mysql)
  {
    GTEST_SKIP() << "SQLite runs one write transaction at a time";
  }
  auto owner = server().player_client();
  auto guest = server().player_client();
  auto joiner = server().player_client();
  const auto room = create(owner, {{"max_slot", 4}});
  ASSERT_EQ(result(guest, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");

  // The row lock lasts until the COMMIT below, so the statements in between have to run on the
  // connection that opened the transaction.
  server().exec("START TRANSACTION");
  server().column("select max_slot from matching_rooms where room_id = ? for update", room);
  // The third member, after the owner and the guest. Other connections cannot count it as
  // committed until the COMMIT.
  server().exec("insert into matching_members (f_room_id, f_player_id, member_data, create_date) "
                "values (?, ?, '', now())",
                room, joiner.player_id());
  std::string answer;
  std::thread reservation(
    [&] { answer = result(owner, "CMD_MATCHING_RESERVE_SLOT", {{"room_id", room}, {"reserve_num", 2}}); });
  // A lock request on the room's row waits (the lock tables are read anew after 100 ms without a read).
  const auto waiting = [&] {
    // lock_table holds the quoted schema and table names, so the pattern leaves the schema open.
    // lock_data is text, so the room id is compared as a string.
    return server().value("select count(*) from information_schema.innodb_lock_waits "
                          "join information_schema.innodb_locks "
                          "on innodb_locks.lock_id = innodb_lock_waits.requested_lock_id "
                          "where innodb_locks.lock_table like '%`matching_rooms`' and innodb_locks.lock_data = ?",
                          std::to_string(room)) != "0";
  };
  bool waited = waiting();
  // Up to 50 pauses of 150 ms, about 7.5 seconds. Each pause is longer than the 100 ms after which
  // the lock tables are read anew; shorter ones could keep returning the old picture.
  for (int attempt = 0; attempt < 50 && !waited; ++attempt)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    waited = waiting();
  }
  // Must come before the join: the reservation waits for this transaction's lock, so joining first
  // would have the two wait for each other. The checks also come after the join, since leaving the
  // test with a running thread would end the process.
  server().exec("COMMIT");
  reservation.join();
  EXPECT_TRUE(waited) << "the reservation did not wait for the room";
  // Three members and two reserved places would exceed the four.
  EXPECT_EQ(answer, "ERR_ROOMTOOMANY");
  EXPECT_EQ(server().value("select reserve_num from matching_rooms where room_id = ?", room), "0");
  // Three members and one reserved place just fill the four.
  EXPECT_EQ(result(owner, "CMD_MATCHING_RESERVE_SLOT", {{"room_id", room}, {"reserve_num", 1}}), "NOERR");
  EXPECT_EQ(server().value("select reserve_num from matching_rooms where room_id = ?", room), "1");
}

// Changing the owner takes two steps: a member first gets the room's lock, then names the new
// owner, which also releases the lock.
TEST_P(matching, the_owner_changes_through_the_lock)
{
  auto p = server().player_client();
  auto q = server().player_client();
  const auto room = create(p, {{"max_slot", 4}});
  ASSERT_EQ(result(q, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");
  const json to_q{{"room_id", room}, {"new_owner_player_id", q.player_id()}};

  EXPECT_EQ(result(q, "CMD_MATCHING_SET_ROOM_OWNER", to_q), "ERR_PERMISSION_DENIED");
  EXPECT_EQ(result(q, "CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER"), "NOERR");
  // The lock is not re-entrant: its holder is refused a second time just as the room's owner is.
  EXPECT_EQ(result(q, "CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER"), "ERR_ALREADY_LOCKED");
  EXPECT_EQ(result(p, "CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER"), "ERR_ALREADY_LOCKED");
  EXPECT_EQ(result(q, "CMD_MATCHING_SET_ROOM_OWNER", to_q), "NOERR");
  EXPECT_EQ(server().value("select owner_player_id from matching_rooms where room_id = ?",
                           room), std::to_string(q.player_id()));
  EXPECT_EQ(server().value("select count(*) from matching_rooms where room_id = ? and lock_player_id is null",
                           room), "1");
  // The player owns the room by now but no longer holds the lock, so ownership alone does not
  // permit the change.
  EXPECT_EQ(result(q, "CMD_MATCHING_SET_ROOM_OWNER", to_q), "ERR_PERMISSION_DENIED");

  // The new owner kicks the old one (not itself).
  EXPECT_EQ(result(q, "CMD_MATCHING_KICK_MEMBER", {{"room_id", room}, {"first_party_id", account_of(q)}}),
            "ERR_INVALIDARG");
  EXPECT_EQ(result(p, "CMD_MATCHING_KICK_MEMBER", {{"room_id", room}, {"first_party_id", account_of(q)}}),
            "ERR_PERMISSION_DENIED");
  EXPECT_EQ(result(q, "CMD_MATCHING_KICK_MEMBER", {{"room_id", room}, {"first_party_id", account_of(p)}}), "NOERR");
  EXPECT_EQ(room_of(p), "");
}

// A search leaves out the searcher's own room and those whose members and reserved places fill
// max_slot.
TEST_P(matching, search_lists_open_rooms_of_others_in_the_listing_form)
{
  auto owner = server().player_client();
  auto searcher = server().player_client();
  auto third = server().player_client();
  const json asked{{"search_param", {{"max", 16}, {"flag_attr", 42}, {"region_matching_level", 9}}}};
  // A max of 17 is refused, whereas the 16 used in the other searches is accepted.
  EXPECT_EQ(result(searcher, "CMD_MATCHING_SEARCH_ROOM", {{"search_param", {{"max", 17}}}}), "ERR_INVALIDARG");
  EXPECT_EQ(result(searcher, "CMD_MATCHING_SEARCH_ROOM"), "ERR_INVALIDARG");

  const auto room = create(owner, {{"max_slot", 2}, {"flag_attr", 42}, {"region_matching_level", 1}});
  create(searcher, {{"max_slot", 2}, {"flag_attr", 42}});
  const auto found = searcher.send("CMD_MATCHING_SEARCH_ROOM", asked);
  ASSERT_EQ(found["room_data"].size(), 1u) << found.dump();
  const auto& listed = found["room_data"][0];
  EXPECT_EQ(listed["room_id"], room);
  EXPECT_EQ(listed["enable_password"], 0);
  EXPECT_EQ(listed["member_num"], 1);
  EXPECT_EQ(listed["reserve_num"], 0);
  EXPECT_EQ(listed["owner_display_name"], "");
  EXPECT_EQ(listed["room_searchable_bin_attr_external"], json::array());
  EXPECT_EQ(listed["room_searchable_int_attr_external"], json::array());
  EXPECT_FALSE(listed.contains("status"));
  EXPECT_EQ(listed["owner_data"]["steamid"], account_of(owner));

  // The third player finds both; with one place reserved (1 + 1 = 2) the owner's room is no longer listed.
  EXPECT_EQ(third.send("CMD_MATCHING_SEARCH_ROOM", asked)["room_data"].size(), 2u);
  EXPECT_EQ(result(owner, "CMD_MATCHING_RESERVE_SLOT", {{"room_id", room}, {"reserve_num", 1}}), "NOERR");
  // When nothing matches, the reply has no room_data key at all, not an empty array.
  EXPECT_FALSE(searcher.send("CMD_MATCHING_SEARCH_ROOM", asked).contains("room_data"));
}

TEST_P(matching, the_room_detail_and_the_heartbeat)
{
  auto owner = server().player_client();
  auto visitor = server().player_client();
  const auto room = create(owner, {{"max_slot", 4}});
  // Sets values directly in the tables to see how the reply converts them: a negative integer, a
  // reservation and a NULL address.
  server().exec("update matching_rooms set int_attr_05 = -1, reserve_num = 2 where room_id = ?", room);
  server().exec("update users set ex_ip = null where user_id = ?", owner.user_id());

  const auto detail = visitor.send("CMD_MATCHING_GET_ROOM_DATA", {{"room_id", room}});
  ASSERT_EQ(detail["result"], "NOERR") << detail.dump();
  const auto& data = detail["room_data"];
  // The fifth attribute, at index 4, is reported as an unsigned 32-bit number, so -1 becomes
  // 4294967295.
  EXPECT_EQ(data["room_searchable_int_attr_external"][4], 4294967295u);
  EXPECT_EQ(data["coop_mission_id"], 0);
  // The detail reports 0 although the row holds 2.
  EXPECT_EQ(data["reserve_num"], 0);
  const auto account = account_of(owner);
  EXPECT_EQ(data["owner_data"]["account_id"], (json{{"id", account}, {"type", 0}}));
  EXPECT_EQ(data["owner_data"]["ip"], "");
  EXPECT_EQ(data["owner_data"]["port"], 0);
  EXPECT_EQ(data["owner_data"]["xuid"], account);
  // The id must be a JSON number; the same digits as a string are refused.
  EXPECT_EQ(result(visitor, "CMD_MATCHING_GET_ROOM_DATA", {{"room_id", std::to_string(room)}}), "ERR_INVALIDARG");

  // The number is 2^32 + 5. Only its low 32 bits are kept, so 5 is both returned and stored.
  const auto beat = owner.send("CMD_MATCHING_MIGRATION_HEARTBEAT", {{"migration_sequence", 4294967301u}});
  ASSERT_EQ(beat["roommember_heartbeat_data"].size(), 1u) << beat.dump();
  EXPECT_EQ(beat["roommember_heartbeat_data"][0]["migration_sequence"], 5);
  EXPECT_GE(beat["roommember_heartbeat_data"][0]["past_time"].get<std::int64_t>(), 0);
  EXPECT_EQ(server().value("select migration_sequence from matching_members where f_player_id = ?",
                           owner.player_id()), "5");
  // A heartbeat from a player in no room succeeds with an empty list.
  const auto alone = visitor.send("CMD_MATCHING_MIGRATION_HEARTBEAT", {{"migration_sequence", 1}});
  EXPECT_EQ(alone["result"], "NOERR");
  EXPECT_EQ(alone["roommember_heartbeat_data"], json::array());
}

// Once the owner's session has expired, the clean-up takes it out of the room and hands the room
// to the remaining guest.
TEST_P(matching, the_clean_up_removes_what_a_vanished_client_left)
{
  auto owner = server().player_client();
  auto guest = server().player_client();
  const auto room = create(owner, {{"max_slot", 4}});
  ASSERT_EQ(result(guest, "CMD_MATCHING_JOIN_ROOM", {{"room_id", room}}), "NOERR");

  // The owner's client stops refreshing its session: its last use lies beyond the session time-out.
  server().exec("update users set last_update = ? where user_id = ?",
                std::chrono::system_clock::now() - std::chrono::hours(1), owner.user_id());
  // The database thread's clean-up passes come every half second; wait for the one that sees it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (room_of(owner) != "" && std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(room_of(owner), "");
  // The new owner is awaited separately, as the member's removal may be seen before the hand-over.
  // Either loop can also end by the deadline, so the checks are repeated afterwards.
  while (server().value("select owner_player_id from matching_rooms where room_id = ?",
                        room) != std::to_string(guest.player_id()) &&
         std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server().value("select owner_player_id from matching_rooms where room_id = ?", room),
            std::to_string(guest.player_id()));
  EXPECT_EQ(room_of(guest), std::to_string(room));
}

// Only the presence of a result counts, not its value: the requests carry a malformed room_id and
// lack the other fields, so errors are acceptable answers.
TEST_P(matching, every_matching_command_is_answered)
{
  auto p = server().player_client();
  for (const char* msgid :
       {"CMD_MATCHING_CREATEJOIN_ROOM", "CMD_MATCHING_JOIN_ROOM", "CMD_MATCHING_LEAVE_ROOM", "CMD_MATCHING_KICK_MEMBER",
        "CMD_MATCHING_RESERVE_SLOT", "CMD_MATCHING_GET_LOCK_SET_ROOM_OWNER", "CMD_MATCHING_SET_ROOM_OWNER",
        "CMD_MATCHING_GET_MATCHING_PLAYER_NUM", "CMD_MATCHING_GET_ROOM_DATA", "CMD_MATCHING_GET_ROOMMEMBER_DATA",
        "CMD_MATCHING_MIGRATION_GET_ROOMMEMBER_DATA", "CMD_MATCHING_MIGRATION_HEARTBEAT",
        "CMD_MATCHING_SET_ROOM_DATA_EXTERNAL", "CMD_MATCHING_SET_ROOM_DATA_INTERNAL", "CMD_MATCHING_SET_ROOMMEMBER_DATA",
        "CMD_MATCHING_SEARCH_ROOM"})
  {
    // An unknown message id gets no body at all; each of these answers a result.
    const auto reply = p.send(msgid, {{"room_id", "bad"}});
    EXPECT_TRUE(reply.is_object() && reply.contains("result")) << msgid;
  }
}

QBX_SERVER_TEST_SUITE(matching);
