#include <gtest/gtest.h>

#include <vector>

#include "emulator/reply_store.hpp"

namespace
{
  using emulator::reply_store;

  constexpr std::string_view msgid = "CMD_CHECKPOINT_LOAD";

  std::shared_ptr<const reply_store::entry> entry_of(const std::size_t body_bytes, const char fill = 'b')
  {
    return std::make_shared<const reply_store::entry>(
      reply_store::entry{"crypto-key", "session-id", std::string(64, 's'), std::string(body_bytes, fill)});
  }

  std::size_t charge(const std::shared_ptr<const reply_store::entry>& e)
  {
    return reply_store::charge(*e, msgid);
  }

  // The users whose entry the store still holds, of those given.
  std::vector<std::uint64_t> held(reply_store& store, const std::vector<std::uint64_t>& users)
  {
    std::vector<std::uint64_t> result;
    for (const auto user : users)
    {
      if (store.find(user, msgid))
      {
        result.push_back(user);
      }
    }
    return result;
  }
}

TEST(reply_store, the_least_recently_used_entry_goes_first_and_a_hit_counts_as_a_use)
{
  const auto e = entry_of(1000);
  reply_store store(3 * charge(e));
  store.put(1, msgid, e);
  store.put(2, msgid, e);
  store.put(3, msgid, e);
  ASSERT_EQ(store.size(), 3u);

  // 1 was stored first, but found since: 2 is the least recently used.
  ASSERT_TRUE(store.find(1, msgid));
  store.put(4, msgid, e);
  EXPECT_FALSE(store.find(2, msgid));
  // Order of use now: 4, 1, 3 (the failed lookup of 2 changes nothing); finding 3 leaves 1 the oldest.
  ASSERT_TRUE(store.find(3, msgid));
  store.put(5, msgid, e);
  EXPECT_EQ(held(store, {1, 2, 3, 4, 5}), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(store.bytes(), 3 * charge(e));
}

TEST(reply_store, entries_of_different_sizes_are_dropped_oldest_first_until_the_new_one_fits)
{
  const auto small = entry_of(4000, 's');
  const auto large = entry_of(10000, 'l'); // between two and three small ones
  ASSERT_GT(charge(large), 2 * charge(small));
  ASSERT_LT(charge(large), 3 * charge(small));
  const auto limit = 4 * charge(small);
  reply_store store(limit);
  for (std::uint64_t user = 1; user <= 4; ++user)
  {
    store.put(user, msgid, small);
  }
  EXPECT_EQ(store.bytes(), limit); // exactly full: nothing dropped

  // The large one takes the room of three small ones, the oldest.
  store.put(5, msgid, large);
  EXPECT_EQ(held(store, {1, 2, 3, 4, 5}), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_EQ(store.bytes(), charge(small) + charge(large));

  // A small one next to them drops the small one (the older); one more drops the large one alone.
  store.put(6, msgid, small);
  EXPECT_EQ(held(store, {4, 5, 6}), (std::vector<std::uint64_t>{5, 6}));
  store.put(7, msgid, small);
  EXPECT_EQ(held(store, {5, 6, 7}), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(store.bytes(), 2 * charge(small));

  // An entry larger than the whole limit is not kept; the others stay.
  store.put(8, msgid, entry_of(limit));
  EXPECT_EQ(held(store, {6, 7, 8}), (std::vector<std::uint64_t>{6, 7}));
}

TEST(reply_store, a_new_entry_replaces_the_accounts_entry_for_that_message_only)
{
  const auto first = entry_of(1000, '1');
  const auto second = entry_of(3000, '2');
  reply_store store(std::size_t{1} << 20);
  store.put(7, msgid, first);
  store.put(7, "CMD_GET_PLAYER_LIST", first);
  store.put(8, msgid, first);

  store.put(7, msgid, second);
  EXPECT_EQ(store.find(7, msgid), second);
  EXPECT_EQ(store.find(7, "CMD_GET_PLAYER_LIST"), first);
  EXPECT_EQ(store.find(8, msgid), first);
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(store.bytes(), 2 * charge(first) + charge(second));

  // A replacement too large to keep drops the entry it replaces: a stale reply is never held on to.
  store.put(7, msgid, entry_of(std::size_t{2} << 20));
  EXPECT_FALSE(store.find(7, msgid));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.bytes(), 2 * charge(first));
}

TEST(reply_store, a_limit_of_zero_keeps_nothing)
{
  reply_store store(0);
  store.put(1, msgid, entry_of(10));
  EXPECT_FALSE(store.find(1, msgid));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.bytes(), 0u);
}

TEST(reply_store, an_entry_found_stays_whole_after_the_store_drops_it)
{
  const auto e = entry_of(1000, 'x');
  reply_store store(charge(e));
  store.put(1, msgid, entry_of(1000, 'x'));
  const auto found = store.find(1, msgid);
  store.put(2, msgid, e);
  ASSERT_FALSE(store.find(1, msgid));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->body, std::string(1000, 'x'));
}
