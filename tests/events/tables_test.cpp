/*
 * Calls the functions behind the rankings, running_events and event_rewards tables directly,
 * without state machine passes, and checks their results against the rows. Users come from
 * ranked_user or a plain insert, and add_event puts an event straight into the state a test needs.
 * The expected counts build on the rows written earlier in the same test, so a step added in the
 * middle changes later numbers. The last part runs claims from several threads at once to show
 * that a reward is handed out once.
 */
#include "events_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
  namespace events = database::events;
  namespace rankings = database::rankings;

  class event_tables : public events_test
  {
  protected:
    // Sets the state in a second step, as add_running_event takes none. Start and end are both the
    // present time, which is enough here because the lookups tested go by state.
    std::uint64_t add_event(const std::string& type, const std::uint32_t state)
    {
      return database::access([&](database::database_container& db) {
        const auto id = events::add_running_event(db, type, utils::clock::now(), utils::clock::now());
        events::set_event_state(db, id, state);
        return id;
      });
    }
  };

  // Keeps the order of the rows, so a page can be compared with its expected order.
  std::vector<std::uint64_t> accounts_of(const std::vector<rankings::ranking_entry_t>& rows)
  {
    std::vector<std::uint64_t> ids;
    for (const auto& r : rows)
    {
      ids.push_back(r.account_id);
    }
    return ids;
  }
}

TEST_P(event_tables, ranking_rows_are_made_once_per_type_and_ranked_by_points)
{
  const auto a = ranked_user(1, 50);
  const auto b = ranked_user(2, 50);
  const auto c = ranked_user(3, 20);
  const auto d = ranked_user(4, 0);
  rankings::create_user_entries(a.user_id); // a second session start keeps the points
  // One row for each of five ranking types; the second call above added none.
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", a.user_id), 5u);
  EXPECT_EQ(rankings::get_entry(a.user_id, 0)->points, 50);
  // Only ranked rows count, and before the first refresh there are none.
  EXPECT_EQ(rankings::get_entry_count(), 0);
  EXPECT_TRUE(rankings::get_entries(0, 0, 30, 1).empty());
  exec("UPDATE rankings SET points = 7 WHERE ranking_type = 1");

  rankings::refresh(0);
  EXPECT_EQ(rankings::get_entry_count(), 4);
  const auto page = rankings::get_entries(0, 0, 30, 0);
  ASSERT_EQ(page.size(), 4u);
  // Accounts 1 and 2 tie at 50 points and may come in either order, hence the comparison as sets.
  EXPECT_EQ((std::set<std::uint64_t>{page[0].account_id, page[1].account_id}), (std::set<std::uint64_t>{1, 2}));
  // Tied rows share a rank and the next rank skips ahead, so 50, 50, 20, 0 gives 1, 1, 3, 4, while
  // player_rank_number runs on from 1 to 4.
  const std::uint64_t ranks[] = {1, 1, 3, 4};
  for (std::size_t i = 0; i < page.size(); ++i)
  {
    EXPECT_EQ(page[i].player_rank, ranks[i]);
    EXPECT_EQ(page[i].player_rank_number, i + 1);
  }
  EXPECT_EQ(page[3].points, 0);
  EXPECT_EQ(page[3].f_user_id, d.user_id);
  // Other types keep their ranks.
  EXPECT_EQ(rankings::get_entry(a.user_id, 1)->player_rank, 0u);

  // The last argument is the lowest rank wanted, which leaves out the two rows at rank 1.
  EXPECT_EQ(accounts_of(rankings::get_entries(0, 0, 10, 3)), (std::vector<std::uint64_t>{3, 4}));
  // Skips two rows and takes one. An offset past the end or a limit of 0 gives an empty page, as
  // checked below.
  EXPECT_EQ(accounts_of(rankings::get_entries(0, 2, 1, 1)), (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(rankings::get_entries(0, 4, 10, 1).empty());
  EXPECT_TRUE(rankings::get_entries(0, 0, 0, 1).empty());

  rankings::set_entry_state(rankings::get_entry(c.user_id, 0)->ranking_id, 1);
  EXPECT_EQ(rankings::get_entries_by_state(0, 1, 128).size(), 1u);
  // Three rows are still in state 0; the limit cuts them to 2.
  EXPECT_EQ(rankings::get_entries_by_state(0, 0, 2).size(), 2u);

  // The reset clears points, ranks and the reward mark of type 0 only.
  rankings::reset_entries(0);
  EXPECT_EQ(rankings::get_entry_count(), 0);
  EXPECT_EQ(rankings::get_entry(b.user_id, 0)->points, 0);
  EXPECT_EQ(rankings::get_entry(c.user_id, 0)->ranking_state, 0u);
  EXPECT_EQ(rankings::get_entry(b.user_id, 1)->points, 7);

  EXPECT_FALSE(rankings::add_points(999, 5));
  // Points are signed and may drop below zero: 0 after the reset, then -3.
  EXPECT_TRUE(rankings::add_points(a.user_id, -3));
  EXPECT_EQ(rankings::get_entry(a.user_id, 0)->points, -3);
  rankings::delete_user_entries(a.user_id);
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", a.user_id), 0u);
  // Four users had five rows each; 20 less the deleted 5 leaves 15.
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings"), 15u);
}

TEST_P(event_tables, entries_by_account_ids_take_the_first_64_ids)
{
  for (std::uint64_t i = 1; i <= 66; ++i)
  {
    ranked_user(i, 0);
  }
  EXPECT_TRUE(rankings::get_entries_by_account_ids({}, 0).empty());
  // A repeated id yields one row and an unknown one, 500, yields none.
  const std::vector<std::uint64_t> few = {3, 3, 500, 1};
  auto found = accounts_of(rankings::get_entries_by_account_ids(few, 0));
  // Sorted first, as the test does not rely on the order in which rows come back.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::uint64_t>{1, 3}));

  std::vector<std::uint64_t> many;
  // Runs downwards so that ids 1 and 2 come last: the first 64 are 66 to 3, and these two must be
  // missing from the result.
  for (std::uint64_t i = 66; i >= 1; --i)
  {
    many.push_back(i);
  }
  found = accounts_of(rankings::get_entries_by_account_ids(many, 0));
  EXPECT_EQ(found.size(), 64u);
  EXPECT_EQ(std::count(found.begin(), found.end(), 1u) + std::count(found.begin(), found.end(), 2u), 0);
}

TEST_P(event_tables, running_events_and_reward_rows)
{
  EXPECT_FALSE(open_event());
  add_event("ferrymen_captive", events::state_dead);
  EXPECT_FALSE(open_event());
  const auto old_event = add_event("ferrymen_legacy", events::state_dead);
  const auto running = add_event("ferrymen_captive", events::state_new);
  const auto e = open_event();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event_id, running);
  EXPECT_EQ(e->start_date, seconds_of(start()));
  EXPECT_TRUE(events::get_running_event()->params);

  const auto u = database::users::insert(1);
  const auto other = database::users::insert(2);
  using rt = events::reward_type;
  // A limited reward is claimed while fewer than the limit are held.
  EXPECT_TRUE(events::claim_reward(running, u.user_id, rt::catalog, 1, 2));
  EXPECT_TRUE(events::claim_reward(running, u.user_id, rt::catalog, 1, 2));
  EXPECT_FALSE(events::claim_reward(running, u.user_id, rt::catalog, 1, 2));
  // The limit holds per user, so another user's two claims do not count; below, the same reward id
  // under another type is counted apart as well.
  EXPECT_TRUE(events::claim_reward(running, other.user_id, rt::catalog, 1, 2));
  EXPECT_TRUE(events::claim_reward(running, u.user_id, rt::border, 1, 1));
  EXPECT_FALSE(events::claim_reward(running, u.user_id, rt::border, 1, 1));
  // A limit of 0 does not refuse the claim.
  EXPECT_TRUE(events::claim_reward(running, u.user_id, rt::catalog, 9, 0));
  EXPECT_EQ(events::count_acquired_rewards(running, u.user_id, rt::catalog, 1), 2u);
  events::add_event_reward(running, u.user_id, rt::catalog, 5, false);
  EXPECT_EQ(events::count_acquired_rewards(running, u.user_id, rt::catalog, 5), 0u);
  const auto counts = events::get_reward_counts(running, u.user_id, rt::catalog);
  EXPECT_EQ(counts.at(1), 2u);
  // These counts include rows not yet acquired, unlike count_acquired_rewards, which gave 0 for
  // reward 5.
  EXPECT_EQ(counts.at(5), 1u);
  // An id without rows is absent from the map, not present with 0.
  EXPECT_EQ(counts.count(2), 0u);
  EXPECT_TRUE(events::get_reward_counts(running, 999, rt::catalog).empty());
  // Two catalog rows for reward 1, one border row and one for reward 9; the unacquired row for
  // reward 5 is left out.
  EXPECT_EQ(events::get_acquired_rewards(running, u.user_id).size(), 4u);

  // Unacquired rows of other events: each is claimed once.
  events::add_event_reward(old_event, u.user_id, rt::ranking, 2, false);
  events::add_event_reward(old_event, other.user_id, rt::ranking, 2, false);
  const auto owed = events::get_unacquired_rewards(running, u.user_id);
  // The event passed in is excluded, so its own unacquired row for reward 5 is not owed here.
  ASSERT_EQ(owed.size(), 1u);
  EXPECT_EQ(owed[0].event_type, "ferrymen_legacy");
  EXPECT_EQ(owed[0].type, rt::ranking);
  EXPECT_EQ(owed[0].create_date, seconds_of(start()));
  EXPECT_TRUE(events::claim_unacquired_reward(owed[0].event_reward_id));
  EXPECT_FALSE(events::claim_unacquired_reward(owed[0].event_reward_id));
  EXPECT_TRUE(events::get_unacquired_rewards(running, u.user_id).empty());
  EXPECT_EQ(events::get_unacquired_rewards(running, other.user_id).size(), 1u);

  // Account deletion removes the rows before the users row.
  EXPECT_EQ(events::delete_user_rewards(999), 0u);
  // Takes the account id, whereas the reward functions take the user_id.
  EXPECT_TRUE(database::users::delete_user(1));
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards WHERE f_user_id = ?", u.user_id), 0u);
  // What remains belongs to the other user: one catalog claim and one unacquired ranking reward.
  EXPECT_EQ(count("SELECT COUNT(1) FROM event_rewards"), 2u);
}

TEST_P(event_tables, event_to_json_writes_the_event_part_of_the_information)
{
  const auto& params = *database::events::get_event_settings().find("ferrymen_captive");
  nlohmann::json out;
  events::event_to_json(params, out);
  // On a non-const json, operator[] adds a missing key as null, so an absent field fails the
  // comparison and does not throw.
  EXPECT_EQ(out["description_id"], 326972843u);
  EXPECT_EQ(out["event_name_id"], 326972843u);
  EXPECT_EQ(out["event_name"], "");
  EXPECT_EQ(out["info_id"], 700u);
  EXPECT_EQ(out["enable_ranking"], 1u);
  EXPECT_EQ(out["reward_border_list"].size(), 2u);
  EXPECT_EQ(out["reward_border_list"][0]["border_point"], 100u);
  EXPECT_EQ(out["reward_catalog_list"][1]["catalog_id"], 2u);
  EXPECT_EQ(out["reward_catalog_list"][1]["purchased_num"], 0u);
  EXPECT_EQ(out["reward_ranking_list"][0]["item_info"].size(), 2u);
  EXPECT_EQ(out["reward_ranking_list"][1]["start_rank"], 2u);
}

QBX_DATABASE_TEST_SUITE(event_tables);

namespace
{
  class reward_claims : public events_test
  {
  };

  // How many of four threads that run the claim at once get it; a claim that the backend refuses (a deadlock
  // victim) counts as not claimed.
  template <typename Claim>
  int concurrent_claims(Claim claim)
  {
    std::atomic<int> claimed{0};
    // Holds the threads back until all four exist, so that their claims overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
      threads.emplace_back([&] {
        while (!go)
        {
          std::this_thread::yield();
        }
        // An exception that left the thread's function would end the whole process, so it is
        // caught inside the thread.
        try
        {
          claimed += claim() ? 1 : 0;
        }
        catch (const std::exception&)
        {
        }
      });
    }
    go = true;
    for (auto& t : threads)
    {
      // The threads use claimed, go and claim by reference, so they must end before this function
      // returns.
      t.join();
    }
    return claimed;
  }
}

TEST_P(reward_claims, of_concurrent_claims_one_gets_each_reward)
{
  using rt = events::reward_type;
  const auto u = database::users::insert(1);
  const auto event_id = database::access([](database::database_container& db) {
    return events::add_running_event(db, "ferrymen_captive", utils::clock::now(), utils::clock::now());
  });
  const auto row = events::add_event_reward(event_id, u.user_id, rt::ranking, 1, false);
  // The row already exists, so a claim only has to mark it acquired, and exactly one thread may
  // succeed.
  EXPECT_EQ(concurrent_claims([&] { return events::claim_unacquired_reward(row); }), 1);
  EXPECT_EQ(concurrent_claims([&] { return u.claim_daily_reward(utils::clock::now(), 86400); }), 1);
  // The return values are only held to at most one success; the row count below requires that
  // exactly one claim was stored.
  EXPECT_LE(concurrent_claims([&] { return events::claim_reward(event_id, u.user_id, rt::border, 1, 1); }), 1);
  EXPECT_EQ(events::count_acquired_rewards(event_id, u.user_id, rt::border, 1), 1u);
}

QBX_DATABASE_TEST_SUITE(reward_claims);
