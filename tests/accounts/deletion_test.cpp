/*
 * Checks what deleting an account removes and leaves behind, and which player an account may
 * select as its current one. make_account fills the tables for one account, rows_of sums the rows
 * tied to it, and the deletion tests compare that sum before and after users::delete_user. A
 * second account often stands by as a control whose sum must not move. Other tests provoke
 * failures, through a trigger or through raw statements, to show that a refused change leaves the
 * data as it was.
 */
#include <gtest/gtest.h>

#include "accounts_fixture.hpp"
#include "database/tables/auth_tokens.hpp"
#include "database/tables/challenge_tasks.hpp"
#include "database/tables/crew_members.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/users.hpp"

namespace
{
  namespace users = database::users;
  namespace players = database::players;

  // Adds nothing to the base fixture; a type of its own gives these tests a suite name apart from
  // account_deletion.
  class current_player : public accounts_test
  {
  };

  class account_deletion : public accounts_test
  {
  protected:
    // Every row that refers to the account or to one of its players, in each table that holds such rows.
    static std::uint64_t rows_of(const std::uint64_t account_id, const std::uint64_t user_id)
    {
      // The joins find crew and teams through their player, so once the player rows are gone they
      // match nothing, and leftovers would go unseen. The NOT IN terms catch those. They are not
      // limited to one account: an orphan of any account raises the sum for whichever account is
      // asked about. Challenge task orders are counted only as orphans, so orders of living
      // players add nothing here.
      return count("SELECT COUNT(1) FROM users WHERE user_id = ?", user_id) +
             count("SELECT COUNT(1) FROM players WHERE f_user_id = ?", user_id) +
             count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", user_id) +
             count("SELECT COUNT(1) FROM present_box_entries WHERE f_user_id = ?", user_id) +
             count("SELECT COUNT(1) FROM shop_purchases WHERE f_user_id = ?", user_id) +
             count("SELECT COUNT(1) FROM crew_members INNER JOIN players ON (players.player_id = "
                   "crew_members.f_player_id) WHERE players.f_user_id = ?",
                   user_id) +
             count("SELECT COUNT(1) FROM deployment_teams INNER JOIN players ON (players.player_id = "
                   "deployment_teams.f_player_id) WHERE players.f_user_id = ?",
                   user_id) +
             // Crew and teams of deleted players.
             count("SELECT COUNT(1) FROM crew_members WHERE f_player_id NOT IN (SELECT player_id FROM players)") +
             count("SELECT COUNT(1) FROM deployment_teams WHERE f_player_id NOT IN (SELECT player_id FROM players)") +
             count("SELECT COUNT(1) FROM challenge_task_orders WHERE f_player_id NOT IN (SELECT player_id FROM "
                   "players)") +
             count("SELECT COUNT(1) FROM auth_tokens WHERE account_id = ?", account_id);
    }

    // An account with two players (the second one selected), its ranking rows, an auth token, a present and a
    // purchase row.
    static users::user make_account(const std::uint64_t account_id)
    {
      // The helper returns a value, so it cannot use the ASSERT macros, which return without one.
      // A failed EXPECT therefore lets the code below run on.
      const auto u = users::insert(account_id);
      game::item_t present{};
      present.num = 5;
      EXPECT_NE(database::present_box::add_item(u.user_id, database::present_box::is_expire, 0, present, 0), 0u);
      EXPECT_NE(database::shop_purchases::add_purchase(u.user_id, {}), 0u);
      // A new account has room for one player, so the capacity is raised before the second create.
      EXPECT_TRUE(u.increase_player_capacity());
      EXPECT_TRUE(players::create(u.user_id).has_value());
      const auto selected = players::create(u.user_id);
      EXPECT_TRUE(selected.has_value());
      EXPECT_TRUE(users::set_current_player(u.user_id, selected->player_id));
      // A crew member standing in the player's first team: the team must go before the member.
      database::crew_members::member_params_t member{};
      member.current_group = database::crew_members::deployment_group;
      const auto member_id = database::crew_members::insert_member(selected->player_id, member);
      EXPECT_NE(member_id, 0u);
      // No team is inserted here: creating the player is expected to have made one at index 0.
      const auto team = database::deployments::get_team(selected->player_id, 0);
      EXPECT_TRUE(team.has_value());
      // EXPECT_TRUE does not leave the function, so this check keeps a missing team from being
      // dereferenced.
      if (team)
      {
        database::deployments::set_team_crew(team->team_id, member_id, 0, 0, 0);
      }
      // A challenge task order of each player: the orders must go before their player.
      for (const auto& player : players::get_players_by_user(u.user_id))
      {
        const auto expiry = utils::clock::now() + std::chrono::hours(1);
        EXPECT_NE(database::challenge_tasks::insert_order(player.player_id, 1, expiry), 0u);
      }
      std::string token;
      EXPECT_TRUE(database::auth_tokens::create_token(0, account_id, token));
      // Read again, because u was taken before the selection and still has no current player.
      return *users::get_user_by_account_id(account_id);
    }
  };
}

TEST_P(account_deletion, leaves_no_row_of_the_account_and_keeps_the_others)
{
  const auto doomed = make_account(10);
  const auto kept = make_account(11);
  ASSERT_TRUE(doomed.current_player.has_value());
  // Without this a sum of 0 after the deletion would prove nothing.
  ASSERT_GT(rows_of(10, doomed.user_id), 0u);
  const auto kept_rows = rows_of(11, kept.user_id);

  EXPECT_TRUE(users::delete_user(10));
  EXPECT_EQ(rows_of(10, doomed.user_id), 0u);
  EXPECT_FALSE(users::get_user_by_account_id(10).has_value());
  EXPECT_FALSE(users::get_user_by_player_id(doomed.current_player_id).has_value());
  // An exact match shows two things: the deletion took none of this account's rows, and it left no
  // orphans, which would have raised this sum as well.
  EXPECT_EQ(rows_of(11, kept.user_id), kept_rows);
  EXPECT_EQ(users::get_user_by_account_id(11)->current_player_id, kept.current_player_id);

  // A second deletion finds nothing; the same account logging in again is a new account.
  EXPECT_FALSE(users::delete_user(10));
  // The returning account gets a new user id, so nothing keyed by the old one can attach to it.
  EXPECT_NE(users::insert(10).user_id, doomed.user_id);
}

TEST_P(account_deletion, that_fails_at_its_last_step_deletes_nothing)
{
  // The users row can go only after the players and rankings that refer to it. A trigger that
  // refuses that row therefore strikes when the other deletes have already run, and the unchanged
  // sum shows that they were rolled back.
  const auto u = make_account(13);
  const auto before = rows_of(13, u.user_id);
  database::access([&](database::database_container& db) {
    // The backends need different statements to make a trigger fail: SIGNAL for MySQL,
    // RAISE(ABORT) for SQLite.
    db.execute(is_mysql() ? "CREATE TRIGGER refuse_delete BEFORE DELETE ON users FOR EACH ROW "
                            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'"
                          : "CREATE TRIGGER refuse_delete BEFORE DELETE ON users "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });

  EXPECT_THROW(users::delete_user(13), std::runtime_error);
  EXPECT_EQ(rows_of(13, u.user_id), before);
  const auto kept = users::get_user_by_account_id(13);
  ASSERT_TRUE(kept.has_value());
  // The selected player must be back too; rows_of counts rows and would not notice a cleared
  // selection.
  EXPECT_EQ(kept->current_player_id, u.current_player_id);

  // With the trigger gone the same call succeeds, so the failed attempt left nothing that blocks a
  // later one.
  database::access([](database::database_container& db) { db.execute("DROP TRIGGER refuse_delete"); });
  EXPECT_TRUE(users::delete_user(13));
  EXPECT_EQ(rows_of(13, u.user_id), 0u);
}

TEST_P(account_deletion, of_an_unknown_account_is_false_and_deletes_nothing)
{
  const auto kept = make_account(11);
  const auto before = rows_of(11, kept.user_id);
  EXPECT_FALSE(users::delete_user(424242));
  EXPECT_EQ(rows_of(11, kept.user_id), before);
}

TEST_P(account_deletion, works_for_an_account_without_players)
{
  // Even without players the account has ranking rows from its insert, so there is still something
  // to remove besides the users row.
  const auto u = users::insert(12);
  EXPECT_TRUE(users::delete_user(12));
  EXPECT_EQ(rows_of(12, u.user_id), 0u);
}

TEST_P(current_player, must_be_one_of_the_accounts_own_players)
{
  const auto a = users::insert(1);
  const auto b = users::insert(2);
  const auto own = players::create(a.user_id);
  const auto foreign = players::create(b.user_id);
  ASSERT_TRUE(own.has_value() && foreign.has_value());

  // The lookup goes by the selected player: one that exists but is not selected finds no user.
  EXPECT_FALSE(users::get_user_by_player_id(own->player_id).has_value());
  EXPECT_TRUE(users::set_current_player(a.user_id, own->player_id));
  const auto selected = users::get_user_by_player_id(own->player_id);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(selected->user_id, a.user_id);
  ASSERT_TRUE(selected->current_player.has_value());
  EXPECT_EQ(selected->current_player->player_id, own->player_id);
  // The player carries the account id given to insert, here 1, and not the database's user id.
  EXPECT_EQ(selected->current_player->account_id, 1u);

  // A try block instead of EXPECT_THROW, because the message is checked as well: it must name the
  // failed current_player_id check and not some other error.
  try
  {
    users::set_current_player(a.user_id, foreign->player_id);
    ADD_FAILURE() << "a player of another account was accepted";
  }
  catch (const std::exception& e)
  {
    EXPECT_NE(std::string(e.what()).find("current_player_id check fail"), std::string::npos) << e.what();
  }
  // The refused selection leaves the earlier one in place.
  EXPECT_EQ(users::get_user_by_account_id(1)->current_player_id, own->player_id);

  EXPECT_TRUE(users::clear_current_player(a.user_id));
  const auto cleared = users::get_user_by_account_id(1);
  // No selection reads back as id 0 together with an empty current_player.
  EXPECT_EQ(cleared->current_player_id, 0u);
  EXPECT_FALSE(cleared->current_player.has_value());
}

// The schema's references hold on both backends: no row is left pointing at one that is gone.
TEST_P(account_deletion, rows_that_others_refer_to_cannot_be_deleted_alone)
{
  const auto u = make_account(20);
  ASSERT_TRUE(u.current_player.has_value());
  const auto players_before = count("SELECT COUNT(1) FROM players WHERE f_user_id = ?", u.user_id);

  // The account's current player.
  EXPECT_THROW(players::delete_player(u.current_player_id), std::runtime_error);
  EXPECT_EQ(users::get_user_by_account_id(20)->current_player_id, u.current_player_id);

  // The account while it has players and rankings.
  EXPECT_THROW(database::access([&](database::database_container& db) {
                 // A raw statement skips the ordered steps of delete_user, so the schema alone has
                 // to refuse it.
                 db.exec("DELETE FROM users WHERE user_id = ?", u.user_id);
               }),
               std::runtime_error);
  EXPECT_TRUE(users::get_user_by_account_id(20).has_value());

  // Rows of an account that does not exist.
  EXPECT_THROW(database::access([&](database::database_container& db) {
                 // The test makes one account, so its user id plus 1000 belongs to nobody.
                 db.exec("INSERT INTO rankings (f_user_id, ranking_type) VALUES (?, ?)", u.user_id + 1000, 1);
               }),
               std::runtime_error);

  EXPECT_EQ(count("SELECT COUNT(1) FROM players WHERE f_user_id = ?", u.user_id), players_before);
  EXPECT_TRUE(users::delete_user(20)); // in the order that keeps every reference whole
  EXPECT_EQ(rows_of(20, u.user_id), 0u);
}

// TEST_P bodies do not run until their suite is instantiated, so each fixture needs its own line
// here.
QBX_DATABASE_TEST_SUITE(current_player);
QBX_DATABASE_TEST_SUITE(account_deletion);
