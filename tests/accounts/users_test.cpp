/*
 * Tests the users table through its functions: creating accounts, passwords, sessions, addresses,
 * loadout headers and the counts of active accounts. Most tests insert an account, call a function
 * and then compare the returned user with the stored columns. The pinned clock makes time-out
 * limits exact to the microsecond. Two tests start many threads at once to show that first logins
 * hold up against each other and against a running reset. The NAT names and the loadout decoding
 * need no database and are plain tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "accounts_fixture.hpp"
#include "database/tables/rankings.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/transaction.hpp"
#include "database/tables/users.hpp"
#include "utils/cryptography.hpp"

namespace
{
  using namespace std::chrono_literals;
  namespace users = database::users;
  namespace crypto = utils::cryptography;

  class users_table : public accounts_test
  {
  };

  bool is_lower_hex_32(const std::string& s)
  {
    // regex_match has to cover the whole text, so a longer string with 32 fitting characters in it
    // does not pass.
    return std::regex_match(s, std::regex("[0-9a-f]{32}"));
  }

  // What the client sends for a clear password.
  std::string client_hash_of(const std::string& password)
  {
    // The digest goes in as 16 raw bytes, which base64 turns into 24 characters.
    return crypto::base64::encode(crypto::md5::compute(password, false));
  }
}

TEST_P(users_table, insert_creates_an_account_once_with_its_starting_values)
{
  const auto created = users::insert(77);
  EXPECT_NE(created.user_id, 0u);
  EXPECT_EQ(created.account_id, 77u);
  EXPECT_EQ(created.team_count, 1u);
  EXPECT_EQ(created.loadout_count, 4u);
  EXPECT_EQ(created.player_capacity, 1u);
  EXPECT_EQ(created.zq_coin, 0u);
  EXPECT_TRUE(created.password_hash.empty());
  EXPECT_TRUE(created.crypto_key.empty());
  EXPECT_TRUE(created.session_id.empty());
  EXPECT_EQ(created.current_player_id, 0u);
  EXPECT_FALSE(created.current_player.has_value());
  // The last update is kept in microseconds, the creation date in seconds.
  EXPECT_EQ(created.last_update, microseconds_of(start()));
  EXPECT_EQ(created.user_creation_date, seconds_of(start()));
  EXPECT_FALSE(scalar("SELECT session_id FROM users WHERE user_id = ?", created.user_id).has_value());
  const auto& inventory = users::get_default_inventory();
  // The column holds the bytes of the struct as they lie in memory, so a change to its layout
  // changes what is stored.
  EXPECT_EQ(text("SELECT user_inventory FROM users WHERE user_id = ?", created.user_id),
            std::string(reinterpret_cast<const char*>(&inventory), sizeof(inventory)));
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", created.user_id), 5u);

  // A later login of the account finds the stored row and writes nothing.
  utils::clock::advance(10s);
  const auto again = users::insert(77);
  EXPECT_EQ(again.user_id, created.user_id);
  EXPECT_EQ(again.last_update, created.last_update);
  EXPECT_EQ(users::get_user_count(), 1);
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", created.user_id), 5u);
}

TEST_P(users_table, simultaneous_first_logins_of_one_account_get_the_same_row)
{
  constexpr int logins = 8;
  std::promise<void> go;
  // A shared future lets all the threads wait at one gate, so their inserts start as close
  // together as possible.
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::future<std::uint64_t>> results;
  for (int i = 0; i < logins; ++i)
  {
    // launch::async forces a thread; a deferred task would not run until get() and the logins
    // would follow one another.
    results.push_back(std::async(std::launch::async, [started] {
      started.wait();
      return users::insert(500).user_id;
    }));
  }
  go.set_value();

  std::set<std::uint64_t> ids;
  for (auto& r : results)
  {
    ids.insert(r.get());
  }
  ASSERT_EQ(ids.size(), 1u);
  // Equal ids alone would not rule out a second row for the account.
  EXPECT_EQ(count("SELECT COUNT(1) FROM users WHERE account_id = 500"), 1u);
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings WHERE f_user_id = ?", *ids.begin()), 5u);
}

TEST_P(users_table, first_logins_of_many_accounts_succeed_while_an_event_start_resets_every_account)
{
  // An event's start resets every account's points and rankings in one transaction; first logins meanwhile
  // insert rows into both tables. The server may roll either side back as a deadlock's victim: a login must
  // still succeed, with its ranking entries.
  users::insert(1);
  std::atomic<bool> done{false};
  auto resets = std::async(std::launch::async, [&] {
    while (!done)
    {
      database::access([](database::database_container& db) {
        database::transaction tx(db);
        users::reset_event_points();
        database::rankings::reset_entries(0);
        tx.commit();
      });
      std::this_thread::sleep_for(1ms);
    }
  });
  constexpr int threads = 8;
  constexpr int accounts_each = 40;
  std::vector<std::future<void>> logins;
  for (int t = 0; t < threads; ++t)
  {
    logins.push_back(std::async(std::launch::async, [t] {
      for (int i = 0; i < accounts_each; ++i)
      {
        // Thread t takes 40 ids from 1000 + 40 * t, so the range is 1000 to 1319 without overlap,
        // and each insert is a first login.
        users::insert(1000 + static_cast<std::uint64_t>(t * accounts_each + i));
      }
    }));
  }
  std::vector<std::string> errors;
  for (auto& l : logins)
  {
    // Errors are collected instead of passed on. An exception leaving the test here would destroy
    // resets, whose destructor waits for its thread, and that thread loops until done is set.
    try
    {
      l.get();
    }
    catch (const std::exception& e)
    {
      errors.emplace_back(e.what());
    }
  }
  done = true;
  try
  {
    resets.get();
  }
  catch (const std::exception&)
  {
    // The reset pass is retried by its owner; only the logins are under test.
  }
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  // 1 + 8 * 40 = 321 accounts, and five ranking rows for each make 1605.
  EXPECT_EQ(count("SELECT COUNT(1) FROM users"), 1u + threads * accounts_each);
  EXPECT_EQ(count("SELECT COUNT(1) FROM rankings"), 5u * (1u + threads * accounts_each));
}

TEST_P(users_table, a_password_is_checked_by_the_digest_of_the_last_one_issued)
{
  const auto id = users::insert(1).user_id;
  // An account without a password must not accept an empty hash, although its stored hash is empty
  // too.
  EXPECT_FALSE(users::get_user_by_account_id(1)->verify_password_hash(""));

  std::string first;
  ASSERT_TRUE(users::generate_password(id, first));
  EXPECT_TRUE(is_lower_hex_32(first)) << first;
  const auto first_hash = client_hash_of(first);
  ASSERT_EQ(first_hash.size(), 24u);
  EXPECT_TRUE(users::get_user_by_account_id(1)->verify_password_hash(first_hash));
  // The table holds no value that a client could send.
  EXPECT_NE(text("SELECT password_hash FROM users WHERE user_id = ?", id), first_hash);

  std::string second;
  ASSERT_TRUE(users::generate_password(id, second));
  const auto u = users::get_user_by_account_id(1);
  // Issuing a second password ends the first.
  EXPECT_FALSE(u->verify_password_hash(first_hash));
  EXPECT_TRUE(u->verify_password_hash(client_hash_of(second)));
  EXPECT_FALSE(u->verify_password_hash(""));
  EXPECT_FALSE(u->verify_password_hash(client_hash_of(second) + "x"));

  std::string unused;
  EXPECT_FALSE(users::generate_password(999999, unused));
  // The password is filled in even when no such user exists, so a caller has to go by the return
  // value.
  EXPECT_TRUE(is_lower_hex_32(unused));
}

TEST_P(users_table, a_session_is_found_by_its_id_until_the_next_one_is_issued)
{
  const auto id = users::insert(1).user_id;
  users::insert(2);

  std::string session, key;
  ASSERT_TRUE(users::generate_session(id, session, key));
  EXPECT_TRUE(is_lower_hex_32(session)) << session;
  // 16 key bytes give 24 base64 characters, the last two of them padding.
  EXPECT_EQ(key.size(), 24u);
  EXPECT_TRUE(key.ends_with("=="));
  // The column does not hold the id that the client gets, yet the user found below carries that id
  // and not the stored value.
  EXPECT_NE(text("SELECT session_id FROM users WHERE user_id = ?", id), session);

  const auto found = users::get_user_by_session_id(session, true, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->user_id, id);
  EXPECT_EQ(found->session_id, session);
  EXPECT_EQ(found->crypto_key, key);

  std::string next_session, next_key;
  ASSERT_TRUE(users::generate_session(id, next_session, next_key));
  EXPECT_NE(next_session, session);
  // Passing false accepts expired sessions too, so age cannot be the reason for this miss.
  EXPECT_FALSE(users::get_user_by_session_id(session, false, nullptr).has_value());
  EXPECT_EQ(users::get_user_by_session_id(next_session, true, nullptr)->crypto_key, next_key);

  EXPECT_FALSE(users::generate_session(999999, next_session, next_key));
  EXPECT_FALSE(users::refresh_session(999999));
}

TEST_P(users_table, a_session_expires_once_it_is_older_than_the_time_out)
{
  const auto id = users::insert(1).user_id;
  std::string session, key;
  ASSERT_TRUE(users::generate_session(id, session, key));

  // The flag is set to the opposite of the expected verdict before these calls, which shows that
  // the function writes it.
  bool expired = true;
  // An age equal to the time-out is still valid; one microsecond more, below, is expired.
  utils::clock::set_now(start() + std::chrono::seconds(session_timeout));
  ASSERT_TRUE(users::get_user_by_session_id(session, true, &expired).has_value());
  EXPECT_FALSE(expired);

  utils::clock::set_now(start() + std::chrono::seconds(session_timeout) + 1us);
  expired = false;
  EXPECT_FALSE(users::get_user_by_session_id(session, true, &expired).has_value());
  EXPECT_TRUE(expired);
  expired = false;
  // With false the stale user is returned all the same, and the verdict arrives through the flag.
  const auto stale = users::get_user_by_session_id(session, false, &expired);
  ASSERT_TRUE(stale.has_value());
  EXPECT_TRUE(expired);
  EXPECT_EQ(stale->user_id, id);

  // A session id that no row holds leaves the verdict as the caller set it.
  expired = true;
  EXPECT_FALSE(users::get_user_by_session_id("0123456789abcdef0123456789abcdef", false, &expired).has_value());
  EXPECT_TRUE(expired);

  // A refresh keeps it alive; two within one second both count as done.
  ASSERT_TRUE(users::refresh_session(id));
  // The clock stands still, so this call may write the value already stored and must still report
  // success.
  ASSERT_TRUE(users::refresh_session(id));
  EXPECT_TRUE(users::get_user_by_session_id(session, true, nullptr).has_value());
}

TEST_P(users_table, a_session_text_with_quotes_is_matched_literally)
{
  const auto id = users::insert(1).user_id;
  users::insert(2);
  const std::string session = "it's \"a\" \\ session; -- '";
  // generate_session yields only hex ids, so this one is written directly, as the SHA-256 digest
  // that the lookup compares.
  exec("UPDATE users SET session_id = ? WHERE user_id = ?", crypto::sha256::compute(session), id);

  const auto found = users::get_user_by_session_id(session, true, nullptr);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->user_id, id);

  // Near misses of the id: doubled quotes, SQL conditions, a trailing space, other letter case and
  // empty text. A lookup that pasted the text into the statement, or compared it loosely, would
  // match some of them.
  for (const std::string& other : std::vector<std::string>{"it''s \"a\" \\ session; -- ''", "' OR '1'='1", "' OR 1=1 -- ", "x' OR session_id IS NOT NULL OR 'x'='",
                                  session + " ", "IT'S \"A\" \\ SESSION; -- '", ""})
  {
    EXPECT_FALSE(users::get_user_by_session_id(other, false, nullptr).has_value()) << other;
  }
  EXPECT_EQ(users::get_user_count(), 2);
}

TEST(nat_types, a_name_gives_its_position_and_anything_else_0)
{
  const std::pair<std::string_view, std::uint32_t> cases[] = {
    {"SYMMETRIC_NAT", 0},  {"RESTRICTED_PORT_CONE_NAT", 1}, {"RESTRICTED_CONE_NAT", 2}, {"OPEN_CHOICE_PORT", 3},
    {"FULL_CONE_NAT", 4},  {"SYMMETRIC_OPEN", 5},           {"SYMMETRIC_UDP_FIREWALL", 6}, {"OPEN_INTERNET", 7},
    {"open_internet", 0}, {"", 0},                         {"OPEN_INTERNET ", 0},       {"OPEN", 0},
  };
  // 0 stands for SYMMETRIC_NAT and also for an unknown name, so a caller cannot tell the two apart
  // by the number. Names must match exactly, including case and trailing spaces.
  for (const auto& [name, number] : cases)
  {
    EXPECT_EQ(users::get_nat_type(name), number) << name;
  }
}

TEST_P(users_table, addresses_and_nat_type_are_stored)
{
  const auto id = users::insert(1).user_id;
  users::set_ip_and_port(id, "203.0.113.7", 50000, "192.168.1.20", 3074, "FULL_CONE_NAT");
  const auto u = users::get_user_by_account_id(1);
  EXPECT_EQ(u->ex_ip, "203.0.113.7");
  EXPECT_EQ(u->ex_port, 50000);
  EXPECT_EQ(u->in_ip, "192.168.1.20");
  EXPECT_EQ(u->in_port, 3074);
  // The name is stored as its position, 4 for FULL_CONE_NAT.
  EXPECT_EQ(u->nat, 4u);
}

TEST(loadout_header, only_exactly_eleven_bytes_of_base64_decode)
{
  // Fields of 1, 2, 4 and 4 bytes, low byte first: 34 12 reads as 0x1234, and ef cd ab 90 as
  // 0x90abcdef.
  const std::string eleven = "\x05\x34\x12\x78\x56\x34\x12\xef\xcd\xab\x90";
  const auto header = users::decode_loadout_header(crypto::base64::encode(eleven));
  // The unary plus hands the macro a promoted copy instead of a reference to the header's field.
  EXPECT_EQ(+header.current_class, 5);
  EXPECT_EQ(+header.name_plate, 0x1234);
  EXPECT_EQ(+header.energy_invested_base, 0x12345678u);
  EXPECT_EQ(+header.energy_invested_class, 0x90abcdefu);

  // One byte too few, one too many, invalid base64 and empty text all give a header of zeros, not
  // an error.
  for (const std::string& text : {crypto::base64::encode(eleven.substr(0, 10)), crypto::base64::encode(eleven + "x"),
                                 std::string("!!!"), std::string()})
  {
    const auto zero = users::decode_loadout_header(text);
    EXPECT_EQ(std::memcmp(&zero, std::string(11, '\0').data(), 11), 0) << text;
  }
}

TEST_P(users_table, settings_write_exactly_the_value_given)
{
  const auto u = users::insert(1);
  users::user missing;
  // An id without a row, so that a setter that updates nothing can be seen to return false.
  missing.user_id = 999999;

  // The highest and lowest bits are set; a signed or narrower column would lose the high one.
  u.set_user_flag(0x80000001u);
  const auto header = users::loadout_header_t{.current_class = 3, .name_plate = 9, .energy_invested_base = 10,
                                               .energy_invested_class = 11};
  EXPECT_TRUE(u.set_loadout_header(header));
  // Writing the value the column holds still reports the row.
  EXPECT_TRUE(u.set_loadout_header(header));
  EXPECT_FALSE(missing.set_loadout_header(header));

  const auto stored = users::get_user_by_account_id(1);
  EXPECT_EQ(stored->user_flag, 0x80000001u);
  EXPECT_EQ(+stored->user_loadout_header.name_plate, 9);
  EXPECT_EQ(+stored->user_loadout_header.energy_invested_class, 11u);
  // The header is stored as base64: 11 bytes take four groups of four characters, 16 in all.
  EXPECT_EQ(text("SELECT user_loadout_header FROM users WHERE user_id = ?", u.user_id)->size(), 16u);
}

TEST_P(users_table, counts_and_lists_of_active_accounts_include_the_window_boundary)
{
  EXPECT_EQ(users::get_user_count(), 0);
  EXPECT_EQ(users::get_active_user_count(1000ull * session_timeout), 0);
  EXPECT_TRUE(users::get_active_users(1000ull * session_timeout).empty());
  EXPECT_TRUE(users::get_account_ids().empty());

  // Account 1 lies one second outside the window, account 2 exactly on its edge and account 3 at
  // the present moment.
  utils::clock::set_now(start() - std::chrono::seconds(session_timeout) - 1s);
  users::insert(1);
  utils::clock::set_now(start() - std::chrono::seconds(session_timeout));
  users::insert(2);
  utils::clock::set_now(start());
  users::insert(3);

  // The window is given in milliseconds, while session_timeout is in seconds.
  const auto window = 1000ull * session_timeout;
  EXPECT_EQ(users::get_user_count(), 3);
  EXPECT_EQ(users::get_active_user_count(window), 2);
  auto active = users::get_active_users(window);
  // Sorted because the test assumes no order from the query.
  std::sort(active.begin(), active.end());
  EXPECT_EQ(active, (std::vector<std::uint64_t>{2, 3}));
  auto all = users::get_account_ids();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::uint64_t>{1, 2, 3}));
  // A window reaching before 1970 counts every account that has been active at all.
  EXPECT_EQ(users::get_active_user_count(std::numeric_limits<std::uint64_t>::max()), 3);
  // A window of 0 still includes the present moment, which leaves account 3.
  EXPECT_EQ(users::get_active_user_count(0), 1);
}

// Covers the TEST_P cases only; nat_types and loadout_header are plain tests and run without it.
QBX_DATABASE_TEST_SUITE(users_table);
