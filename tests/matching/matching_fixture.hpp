#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "accounts/accounts_fixture.hpp"
#include "database/database.hpp"
#include "database/tables.hpp"
#include "database/tables/matching.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "utils/clock.hpp"

// The accounts fixture (every table on a fresh database of each backend, the wall clock pinned, a session time-out
// of one hour) with the steady clock pinned as well.
class matching_test : public accounts_test
{
protected:
  // An account with a selected player, its session fresh.
  struct account
  {
    std::uint64_t account_id = 0;
    std::uint64_t user_id = 0;
    std::uint64_t player_id = 0;

    // The account's record as a command receives it.
    std::optional<database::users::user> user() const
    {
      return database::users::get_user_by_account_id(this->account_id);
    }
  };

  void SetUp() override
  {
    accounts_test::SetUp();
    utils::clock::set_steady_now(utils::clock::steady_time{} + std::chrono::hours(1));
  }

  void TearDown() override
  {
    utils::clock::set_now(std::nullopt);
    utils::clock::set_steady_now(std::nullopt);
    accounts_test::TearDown();
  }

  account make_account()
  {
    account a;
    a.account_id = 7000 + next_account_++;
    const auto u = database::users::insert(a.account_id);
    a.user_id = u.user_id;
    const auto p = database::players::create(u.user_id);
    EXPECT_TRUE(p.has_value());
    a.player_id = p ? p->player_id : 0;
    EXPECT_TRUE(database::users::set_current_player(u.user_id, a.player_id));
    EXPECT_TRUE(database::users::refresh_session(u.user_id));
    return a;
  }

  // A room of the owner with the owner as its member.
  static std::uint64_t open_room(const account& owner, database::matching::room_request_t request = default_room())
  {
    const auto room_id = database::matching::create_room(owner.player_id, request);
    EXPECT_NE(database::matching::add_member(room_id, owner.player_id, ""), 0u);
    return room_id;
  }

  static database::matching::room_request_t default_room()
  {
    database::matching::room_request_t r;
    r.max_slot = 4;
    r.region_matching_level = 3;
    r.flag_attr = 1;
    return r;
  }

  // The room in which the player sits; 0 for none.
  static std::uint64_t room_of(const account& a)
  {
    return scalar("SELECT f_room_id FROM matching_members WHERE f_player_id = ?", a.player_id).value_or(0);
  }

  static std::uint64_t owner_of(const std::uint64_t room_id)
  {
    return scalar("SELECT owner_player_id FROM matching_rooms WHERE room_id = ?", room_id).value_or(0);
  }

  static std::uint64_t lock_of(const std::uint64_t room_id)
  {
    return scalar("SELECT lock_player_id FROM matching_rooms WHERE room_id = ?", room_id).value_or(0);
  }

private:
  std::uint64_t next_account_ = 0;
};
