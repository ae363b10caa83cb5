/*
 * Drives events through their whole life by calling pass repeatedly while a pinned clock is moved,
 * and checks log text, table rows and the cached event along the way. A pass moves an event by at
 * most one state, from new through running and finished to dead, so the number and order of the
 * pass calls matter. Ranking refreshes and reward batches also happen inside passes, between those
 * changes. The other tests cover events without ranking, unknown types, a failing pass and the
 * texts that depend on the cache.
 */
#include "events_fixture.hpp"

#include "support/capture.hpp"

namespace
{
  namespace events = database::events;
  namespace rankings = database::rankings;

  class event_state_machine : public events_test
  {
  };

  std::uint64_t rank_of(const database::users::user& u)
  {
    // Dereferences the entry, so the user needs a type-0 row, as ranked_user makes. A rank of 0
    // means not ranked yet.
    return rankings::get_entry(u.user_id, 0)->player_rank;
  }
}

TEST_P(event_state_machine, creates_starts_refreshes_finishes_grants_once_and_retires)
{
  const auto first = ranked_user(1, 0);
  const auto second = ranked_user(2, 0);
  const auto third = ranked_user(3, 0);
  // Gives the reset at the event's start something to clear.
  ASSERT_TRUE(first.add_event_points(40));

  // No open event: the present slot's event is created, dated by its slot.
  EXPECT_EQ(test::captured(pass), "[*] [events] creating event instance for event type \"ferrymen_captive\"\n");
  auto e = open_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event_state, events::state_new);
  EXPECT_EQ(e->start_date, reference_time());
  EXPECT_EQ(e->end_date, reference_time() + slot_seconds);
  EXPECT_FALSE(events::get_current_event());

  // Start: event points and type-0 rankings reset, the event cached.
  rankings::add_points(first.user_id, 5);
  // The whole output is compared, so an extra or missing line fails too.
  EXPECT_EQ(test::captured(pass),
            "[*] [events] set current event: \"ferrymen_captive\"\n[*] [events] event state changed: RUNNING\n");
  EXPECT_EQ(first.get_event_points(), 0u);
  EXPECT_EQ(rankings::get_entry(first.user_id, 0)->points, 0);
  ASSERT_TRUE(events::get_current_event());
  EXPECT_EQ(events::get_current_event()->event_id, e->event_id);

  // Running: the first pass ranks at once, then only after more than 600 s.
  rankings::add_points(first.user_id, 50);
  rankings::add_points(second.user_id, 20);
  pass();
  EXPECT_EQ(rank_of(first), 1u);
  EXPECT_EQ(rank_of(second), 2u);
  EXPECT_EQ(rank_of(third), 3u);
  rankings::add_points(third.user_id, 90);
  // Exactly 600 seconds after the last ranking is still too early; the one second added below tips
  // it over.
  utils::clock::advance(std::chrono::seconds(600));
  pass();
  EXPECT_EQ(rank_of(third), 3u);
  utils::clock::advance(std::chrono::seconds(1));
  pass();
  EXPECT_EQ(rank_of(third), 1u);
  EXPECT_EQ(rank_of(first), 2u);

  // Finishing: exactly 8 hours left stays running, less finishes.
  set_time(e->end_date - 28800);
  pass();
  // The state is read afresh, because e is a copy taken when the event was created; only its id
  // and dates stay useful.
  EXPECT_EQ(open_event()->event_state, events::state_running);
  set_time(e->end_date - 28799);
  EXPECT_EQ(test::captured(pass), "[*] [events] event state changed: FINISHED\n");

  // Finished: one batch writes the ranking rewards (rank 1: reward 1; ranks 2 to 10: reward 2), then nothing
  // is left, and the event retires at its end date.
  pass();
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards WHERE reward_type = 3 AND acquired = 0"), 3u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ? AND reward_id = 1", third.user_id), 1u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards WHERE reward_id = 2"), 2u);
  // State 1 marks a row whose reward has been written, which keeps the next pass from granting it
  // again.
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE ranking_type = 0 AND ranking_state = 1"), 3u);
  pass();
  // With nothing left to grant, the event still waits for its end date before it retires.
  EXPECT_EQ(open_event()->event_state, events::state_finished);
  set_time(e->end_date);
  EXPECT_EQ(test::captured(pass), "[*] [events] event state changed: DEAD\n");
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards"), 3u);

  // The next pass empties the cache and creates the next slot's event, which starts afresh.
  EXPECT_EQ(test::captured(pass), "[*] [events] creating event instance for event type \"ferrymen_legacy\"\n");
  EXPECT_FALSE(events::get_current_event());
  pass();
  // The new event's start clears the reward marks, while the reward rows of the retired event
  // stay.
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE ranking_state = 1"), 0u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards"), 3u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM running_events"), 2u);
}

TEST_P(event_state_machine, ranking_rewards_are_written_in_batches_of_128)
{
  // Two more users than one batch holds, so a second batch of 2 is needed.
  for (std::uint64_t i = 0; i < 130; ++i)
  {
    ranked_user(100 + i, static_cast<std::int32_t>(i));
  }
  pass(); // created
  pass(); // running
  // Done after the start, which sets the points to 0. Equal points give each user rank 1 and thus
  // the same reward, so one count by reward_id covers them all.
  exec("UPDATE rankings SET points = 5 WHERE ranking_type = 0");
  pass(); // ranked: every row shares rank 1
  // Even at the end date a running event first becomes finished, so no rewards are skipped.
  set_time(open_event()->end_date);
  pass(); // finished
  pass();
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE ranking_type = 0 AND ranking_state = 1"), 128u);
  pass();
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE ranking_type = 0 AND ranking_state = 1"), 130u);
  // The pass that writes the last batch does not retire the event; the next one finds nothing left
  // and does.
  EXPECT_EQ(open_event()->event_state, events::state_finished);
  pass();
  EXPECT_FALSE(open_event());
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards WHERE reward_id = 1"), 130u);
}

TEST_P(event_state_machine, an_event_without_ranking_never_ranks_and_retires_at_its_end)
{
  const auto u = ranked_user(1, 10);
  // Inserted by hand, since the present slot would create ferrymen_captive, which has ranking.
  // Nine hours left is more than the 8 at which an event finishes, so the first pass finds it
  // running.
  exec("INSERT INTO running_events (event_type, event_state, start_date, end_date) VALUES ('ferrymen_legacy', 1, "
       "?, ?)",
       utils::clock::now(), utils::clock::now() + std::chrono::hours(9));
  pass();
  EXPECT_EQ(rank_of(u), 0u);
  set_time(open_event()->end_date - 1);
  pass();
  EXPECT_EQ(open_event()->event_state, events::state_finished);
  pass();
  EXPECT_EQ(open_event()->event_state, events::state_finished);
  set_time(open_event()->end_date);
  pass();
  EXPECT_FALSE(open_event());
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards"), 0u);
}

TEST_P(event_state_machine, an_open_event_of_an_unknown_type_is_retired_and_the_slot_event_follows)
{
  exec("INSERT INTO running_events (event_type, event_state, start_date, end_date) VALUES ('gone', 1, ?, ?)",
       utils::clock::now(), utils::clock::now());
  // The row is open, but without settings for its type it is not reported as running.
  EXPECT_FALSE(events::get_running_event());
  EXPECT_EQ(test::captured(pass),
            "[!] [events] event type \"gone\" is not in the settings: event state changed: DEAD\n");
  pass();
  pass();
  EXPECT_EQ(count("SELECT COUNT(1) FROM running_events"), 2u);
  ASSERT_TRUE(events::get_running_event());
  EXPECT_EQ(events::get_running_event()->event_type, "ferrymen_captive");
}

TEST_P(event_state_machine, a_failed_pass_is_logged_and_the_next_one_carries_on)
{
  pass();
  // Starting an event resets the rankings, so without this table the next pass throws.
  exec("DROP TABLE rankings");
  // Goes through run_tasks and not pass, because run_tasks catches the exception and logs it.
  const auto log = test::captured([] { database::run_tasks(); });
  EXPECT_NE(log.find("database::run_tasks: "), std::string::npos) << log;
  // The failed start left the state unchanged, so the same step can be tried again.
  EXPECT_EQ(open_event()->event_state, events::state_new);
  database::access([](database::database_container& db) { db.execute_query("zokwt.rankings.create"); });
  database::run_tasks();
  EXPECT_EQ(open_event()->event_state, events::state_running);
}

TEST_P(event_state_machine, the_message_variables_and_information_entries_follow_the_cache)
{
  // A fresh load, since other tests of this binary replace the process-wide list.
  game::information::clear_for_tests();
  events::load_event_settings();
  const auto& info = game::information::get_information_list();
  const auto entry = std::find_if(info.begin(), info.end(), [](const auto& i) { return i.info_id == 700; });
  ASSERT_NE(entry, info.end());
  // Looked up once and called again after each pass, so a changed text comes from the event and
  // not from a new lookup.
  const auto& start = *game::information::find_message_var("event_start");
  const auto& end = *game::information::find_message_var("event_end");

  EXPECT_EQ(start(0), ""); // no open event
  pass();
  EXPECT_EQ(start(0), "1970/01/01 00:00"); // open, not cached yet
  EXPECT_FALSE(entry->visible(*entry));
  pass();
  EXPECT_EQ(start(0), events::format_event_date(reference_time()));
  EXPECT_EQ(end(0), events::format_event_date(reference_time() + slot_seconds));
  EXPECT_TRUE(entry->visible(*entry));
  EXPECT_EQ(entry->get_release_date(*entry), reference_time());
  const auto other = std::find_if(info.begin(), info.end(), [](const auto& i) { return i.info_id == 701; });
  ASSERT_NE(other, info.end());
  // The entry of an event other than the cached one stays hidden and has 0 for its dates.
  EXPECT_FALSE(other->visible(*other));
  EXPECT_EQ(other->get_update_date(*other), 0);
}

QBX_DATABASE_TEST_SUITE(event_state_machine);
