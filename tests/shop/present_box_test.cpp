/*
 * Checks the present box: how added items are stacked or split into entries, how the limit of 250
 * entries is kept, and how entries expire, lose their new mark, are deleted and turn into JSON. A
 * case prepares a box through seed() or fill(), calls the function under test and compares the box
 * through entries(), which gives expiry dates as seconds from the pinned clock. A user id of 0 in
 * these helpers means the fixture's account, and a second user shows that nothing leaks between
 * boxes. Adding one item stacks and splits it, while adding a list writes each item as its own
 * entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "database/transaction.hpp"
#include "shop/shop_fixture.hpp"

namespace
{
  namespace box = database::present_box;
  using shop_test::codes::resource;
  using shop_test::item;

  constexpr std::uint32_t reward = box::is_expire;
  // A purchase differs from a reward by this extra flag, which also keeps the two from stacking
  // with each other.
  constexpr std::uint32_t bought = box::is_expire | box::is_purchase;

  // What a test compares of an entry.
  struct stored
  {
    std::uint8_t category;
    std::uint32_t code;
    std::uint32_t num;
    std::uint64_t text_id = 0;
    // The flags of a freshly added reward, so expected entries that are still new need not name
    // them.
    std::uint32_t flags = reward | box::is_new;
    std::int64_t expire_offset = 0; // seconds from the pinned now

    bool operator==(const stored&) const = default;
  };

  // Found by GoogleTest through the type's namespace when a comparison fails. The category is
  // widened to int because a std::uint8_t would print as a character.
  void PrintTo(const stored& s, std::ostream* os)
  {
    *os << "{cat " << int{s.category} << ", code " << s.code << ", num " << s.num << ", text " << s.text_id
        << ", flags " << s.flags << ", expire +" << s.expire_offset << "}";
  }

  class present_box : public shop_test::shop_fixture
  {
  protected:
    // One entry written as it is, without stacking.
    void seed(const stored& s, const std::uint64_t user_id = 0)
    {
      const auto i = item(s.category, s.code, s.num);
      // The list form does not stack, so equal entries can stand side by side. The new mark is
      // left out of the flags because the add sets it by itself.
      box::add_items(user_id ? user_id : account.user_id, s.flags & ~box::is_new, now_seconds() + s.expire_offset,
                     std::span(&i, 1), s.text_id);
      // An entry that should not be new is first added as new, and then its mark is cleared
      // through the id of the last entry, the one just written.
      if ((s.flags & box::is_new) == 0)
      {
        const auto entries = box::get_entries(user_id ? user_id : account.user_id);
        box::clear_new_flag(user_id ? user_id : account.user_id, entries.back().present_id);
      }
    }

    std::vector<stored> entries(const std::uint64_t user_id = 0)
    {
      std::vector<stored> out;
      for (const auto& e : box::get_entries(user_id ? user_id : account.user_id))
      {
        // The item's parameters are not copied, so entries that differ only in those compare as
        // equal here.
        out.push_back({e.item.category, e.item.code, e.item.num, e.text_id, e.flags, e.expire_date - now_seconds()});
      }
      return out;
    }

    // Raw rows, quicker than adding one by one: `count` entries of the account (or the user given) expiring at
    // now + offset + i.
    void fill(const std::uint64_t count, const std::uint32_t flags, const std::int64_t offset,
              const std::uint64_t user_id = 0)
    {
      // Rows written directly are not subject to the entry limit. The single transaction around
      // them keeps the loop quick and needs the commit at its end.
      database::access([&](database::database_container& db) {
        database::transaction tx(db);
        for (std::uint64_t i = 0; i < count; ++i)
        {
          // Category 4 has a cap of 0, so these rows are not topped up by an add that happens to
          // have the same code.
          db.exec("INSERT INTO present_box_entries (f_user_id, flags, expire_date, item_category, item_code, "
                  "item_num) VALUES (?, ?, ?, 4, ?, 1)",
                  user_id ? user_id : account.user_id, flags,
                  start() + std::chrono::seconds(offset + static_cast<std::int64_t>(i)), static_cast<std::uint32_t>(i));
        }
        tx.commit();
      });
    }

    std::uint64_t last_id()
    {
      // Entries come in id order, so the last one is the newest. The box must not be empty.
      return box::get_entries(account.user_id).back().present_id;
    }
  };
}

TEST_P(present_box, add_item_stacks_by_count_existing_entry_cap_and_text_id)
{
  using shop_test::codes::countable_flag;
  using shop_test::codes::stackable;
  using shop_test::codes::weapon;
  // An entry whose new mark is already gone, to show that a top-up does not set it again.
  const stored cleared = {0, resource, 10, 0, reward, 0};

  struct add_case
  {
    const char* what;
    std::vector<stored> before;
    game::item_t added;
    std::uint64_t text_id;
    std::int64_t expire_offset;
    std::vector<stored> after;
    int result; // index into `after` of the entry whose id is returned
  };
  // A resource entry holds 99999: 250000 becomes 99999 + 99999 + 50002, and 400000 leaves 4 for a
  // fifth entry. When several entries have room, five at 99990 take 9 each, so 55 of 100 are left
  // for a new one. Without a cap above 0 the whole count goes into one entry, however large it is.
  // Text id, parameters and purchase flag have to match before an entry is topped up, but the
  // expiry does not.
  const add_case cases[] = {
    {"more than one entry holds", {}, item(0, resource, 250000), 0, 0,
     {{0, resource, 99999}, {0, resource, 99999}, {0, resource, 50002}}, 2},
    {"what four entries cannot hold goes into a fifth, never cut", {}, item(0, resource, 400000), 0, 0,
     {{0, resource, 99999}, {0, resource, 99999}, {0, resource, 99999}, {0, resource, 99999}, {0, resource, 4}}, 4},
    {"a stackable production tops up to its cap of 300", {{1, stackable, 200}}, item(1, stackable, 150), 0, 0,
     {{1, stackable, 300}, {1, stackable, 50}}, 1},
    {"an entry read back as 70000 is topped up to 99999", {{0, resource, 70000}}, item(0, resource, 50000), 0, 0,
     {{0, resource, 99999}, {0, resource, 20001}}, 1},
    {"every equal entry with room is topped up in id order before a new one",
     {{0, resource, 99990}, {0, resource, 99999}, {0, resource, 99990}, {0, resource, 99990}, {0, resource, 99990},
      {0, resource, 99990}},
     item(0, resource, 100), 0, 0,
     {{0, resource, 99999}, {0, resource, 99999}, {0, resource, 99999}, {0, resource, 99999}, {0, resource, 99999},
      {0, resource, 99999}, {0, resource, 55}},
     6},
    {"energy caps at 999999", {}, item(9, 0, 1000000), 0, 0, {{9, 0, 999999}, {9, 0, 1}}, 1},
    {"a topped-up entry takes the new expiry, also an earlier one, and keeps its flags", {cleared},
     item(0, resource, 5), 0, -100, {{0, resource, 15, 0, reward, -100}}, 0},
    {"a different text id never stacks", {{0, resource, 10, 7}}, item(0, resource, 5), 8, 0,
     {{0, resource, 10, 7}, {0, resource, 5, 8}}, 1},
    {"different params never stack", {{0, resource, 10}}, [] {
       auto i = item(0, resource, 5);
       // Only param3 differs, which is enough to keep the items apart.
       i.param3 = 1;
       return i;
     }(),
     0, 0, {{0, resource, 10}, {0, resource, 5}}, 1},
    {"a purchased entry does not take rewards", {{0, resource, 10, 0, bought | box::is_new}}, item(0, resource, 5), 0,
     0, {{0, resource, 10, 0, bought | box::is_new}, {0, resource, 5}}, 1},
    {"another user's entry is not topped up", {}, item(0, resource, 5), 0, 0, {{0, resource, 5}}, 0},
    {"a production that is not stackable: one entry, whole count", {{1, weapon, 1}}, item(1, weapon, 400), 0, 0,
     {{1, weapon, 1}, {1, weapon, 400}}, 1},
    {"a countable flag item is not stackable", {{1, countable_flag, 1}}, item(1, countable_flag, 2), 0, 0,
     {{1, countable_flag, 1}, {1, countable_flag, 2}}, 1},
    {"a production the game data lacks", {{1, 77, 1}}, item(1, 77, 500), 0, 0, {{1, 77, 1}, {1, 77, 500}}, 1},
    {"a category whose cap is 0", {{4, 3, 1}}, item(4, 3, 1000000), 0, 0, {{4, 3, 1}, {4, 3, 1000000}}, 1},
    {"a category past the cap table", {{99, 3, 1}}, item(99, 3, 1000000), 0, 0, {{99, 3, 1}, {99, 3, 1000000}}, 1},
    {"count 0 into an empty box writes an entry of 0", {}, item(0, resource, 0), 0, 0, {{0, resource, 0}}, 0},
    {"count 0 onto an equal entry only refreshes its expiry", {{0, resource, 10, 0, reward | box::is_new, 50}},
     item(0, resource, 0), 0, 0, {{0, resource, 10}}, 0},
  };

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    database::present_box::delete_user_entries(account.user_id);
    database::present_box::delete_user_entries(other.user_id);
    // The other user holds an entry that the added resources would fit into. It is compared after
    // each case to show that stacking stays within one account.
    seed({0, resource, 10}, other.user_id);
    for (const auto& s : c.before)
    {
      // Written in order, so the ids follow the order of the list.
      seed(s);
    }

    const auto id = box::add_item(account.user_id, reward, now_seconds() + c.expire_offset, c.added, c.text_id);
    EXPECT_EQ(entries(), c.after);
    const auto now = box::get_entries(account.user_id);
    // Stops here on a wrong size, because the next check uses an index into this list.
    ASSERT_EQ(now.size(), c.after.size());
    // The id returned belongs to the entry that took the last part of the count, be it a new one
    // or a topped-up one.
    EXPECT_EQ(id, now[static_cast<std::size_t>(c.result)].present_id);
    EXPECT_EQ(entries(other.user_id), (std::vector<stored>{{0, resource, 10}}));
  }
}

TEST_P(present_box, add_items_writes_each_item_whole_in_one_batch_and_an_empty_list_nothing)
{
  seed({0, resource, 10});
  std::vector<game::item_t> items;
  std::vector<stored> expected = {{0, resource, 10}};
  for (std::uint32_t i = 0; i < 40; ++i)
  {
    // From the second item on the count is above the 99999 at which a single add would split. Here
    // each one stays whole, and the existing entry of 10 is not topped up.
    items.push_back(item(0, resource, 99999 + i));
    expected.push_back({0, resource, 99999 + i, 0x35281329});
  }
  box::add_items(account.user_id, reward, now_seconds(), items, 0x35281329);
  EXPECT_EQ(entries(), expected);

  // An empty list is taken, also by a full box, and writes nothing.
  fill(250, reward, 1000);
  // The box already holds 41 + 250 = 291 entries, over the limit, but an empty list needs no room
  // and so succeeds.
  EXPECT_TRUE(box::add_items(account.user_id, reward, now_seconds(), {}, 0));
  EXPECT_EQ(box::count_entries(account.user_id), 291u);
}

TEST_P(present_box, an_add_is_taken_whole_or_refused_with_nothing_written)
{
  using shop_test::codes::stackable;
  struct add_case
  {
    const char* what;
    std::uint64_t rewards_before;   // expiring a month after the add's entries
    std::uint64_t purchases_before; // likewise
    std::uint32_t flags;
    std::vector<game::item_t> items; // one: add_item; more: add_items
    bool equal_entry;                // an entry that the item can top up is in the box too
    bool taken;
    std::uint64_t entries_after;
  };
  // The entries already there expire later than the added ones, so an add is not refused for being
  // the one that lasts longest.
  const auto month = 30 * 86400;
  // The limit of 250 counts rewards and purchases together. 250000 resources need three entries,
  // so 247 leaves just enough room and 248 does not. 4294967295 would need 42951 entries. A full
  // box refuses even an add that would only top up an entry, while with 249 entries the top-up
  // succeeds and the count stays the same.
  const add_case cases[] = {
    {"a reward into a box of 249", 249, 0, reward, {item(0, resource, 5)}, false, true, 250},
    {"a reward into a full box, whatever the expiries", 250, 0, reward, {item(0, resource, 5)}, false, false, 250},
    {"a reward into a box of purchases only", 0, 250, reward, {item(4, 1, 1)}, false, false, 250},
    {"a purchase into a full box", 200, 50, bought, {item(4, 1, 1)}, false, false, 250},
    {"three entries of one reward into 247", 247, 0, reward, {item(0, resource, 250000)}, false, true, 250},
    {"three entries of one reward into 248", 248, 0, reward, {item(0, resource, 250000)}, false, false, 248},
    {"three entries of one purchase into 248", 200, 48, bought, {item(0, resource, 250000)}, false, false, 248},
    {"a reward needing more entries than a box holds, into an empty box", 0, 0, reward,
     {item(0, resource, 4294967295u)}, false, false, 0},
    {"a purchase likewise", 0, 0, bought, {item(0, resource, 4294967295u)}, false, false, 0},
    {"a reward that only tops up an equal entry of a full box", 249, 0, reward, {item(1, stackable, 1)}, true,
     false, 250},
    {"a top-up of an equal entry with room left", 248, 0, reward, {item(1, stackable, 1)}, true, true, 249},
    {"a batch that fits exactly", 248, 0, reward, {item(4, 1, 1), item(4, 2, 1)}, false, true, 250},
    {"a batch one entry too large", 249, 0, reward, {item(4, 1, 1), item(4, 2, 1)}, false, false, 249},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    box::delete_user_entries(account.user_id);
    box::delete_user_entries(other.user_id);
    // Another account's full box is no concern of this one's.
    fill(250, reward, 0, other.user_id);
    fill(c.rewards_before, reward, month);
    fill(c.purchases_before, bought, month);
    if (c.equal_entry)
    {
      // Seeded after the rows, so it has the highest id and last_id() finds it when the add tops
      // it up.
      seed({1, stackable, 1});
    }
    const auto before = box::get_entries(account.user_id);

    if (c.items.size() == 1)
    {
      const auto id = box::add_item(account.user_id, c.flags, now_seconds(), c.items[0], 0);
      // An id of 0 means that the add was refused.
      EXPECT_EQ(id != 0, c.taken);
      if (id != 0)
      {
        EXPECT_EQ(last_id(), id);
      }
    }
    else
    {
      EXPECT_EQ(box::add_items(account.user_id, c.flags, now_seconds(), c.items, 0), c.taken);
    }
    EXPECT_EQ(box::count_entries(account.user_id), c.entries_after);
    if (!c.taken)
    {
      // Not even a top-up.
      const auto after = box::get_entries(account.user_id);
      // Equal counts of entries are not enough: a top-up changes the number and the expiry without
      // adding a row, so both are compared for each entry.
      ASSERT_EQ(after.size(), before.size());
      for (std::size_t i = 0; i < after.size(); ++i)
      {
        EXPECT_EQ(after[i].item.num, before[i].item.num);
        EXPECT_EQ(after[i].expire_date, before[i].expire_date);
      }
    }
    EXPECT_EQ(box::count_entries(other.user_id), 250u);
  }
}

TEST_P(present_box, writes_of_an_add_are_rolled_back_with_the_transaction_around_them)
{
  seed({0, resource, 99000});
  database::access([&](database::database_container& db) {
    database::transaction tx(db);
    // 999 fill the first entry up to 99999, and the remaining 249001 go into three new ones:
    // 99999, 99999 and 49003. With the item added below, the box holds five.
    EXPECT_NE(box::add_item(account.user_id, reward, now_seconds(), item(0, resource, 250000), 0), 0u);
    box::add_items(account.user_id, reward, now_seconds(), std::vector{item(4, 1, 1)}, 0);
    // Inside the open transaction the writes are already visible. They vanish when tx is destroyed
    // without a commit.
    EXPECT_EQ(box::count_entries(account.user_id), 5u);
    // No commit: an error answer or an exception.
  });
  // The top-up is undone too, so the count is 99000 again.
  EXPECT_EQ(entries(), (std::vector<stored>{{0, resource, 99000}}));
}

TEST_P(present_box, new_marks_count_only_unexpired_entries)
{
  EXPECT_FALSE(box::has_new_entries(account.user_id));
  // Three entries that must not count: one marked but expired a second ago, one still valid but
  // unmarked, and one that belongs to the other user.
  seed({0, resource, 1, 0, reward | box::is_new, -1});
  seed({0, resource, 1, 0, reward, 10});
  seed({0, resource, 1, 0, reward | box::is_new, 0}, other.user_id);
  EXPECT_FALSE(box::has_new_entries(account.user_id));

  // An entry that expires in the current second still counts.
  seed({0, resource, 1, 0, reward | box::is_new, 0});
  EXPECT_TRUE(box::has_new_entries(account.user_id));
  // The id is right but the user is not, so the mark stays.
  box::clear_new_flag(other.user_id, last_id());
  EXPECT_TRUE(box::has_new_entries(account.user_id));
  box::clear_new_flag(account.user_id, last_id());
  EXPECT_FALSE(box::has_new_entries(account.user_id));
  EXPECT_EQ(entries().back().flags, reward);
}

TEST_P(present_box, an_entry_expires_once_its_second_has_passed)
{
  box::entry_t entry;
  // The expiry is a whole second and the clock is finer: at exactly that second the entry is still
  // valid, and a nanosecond later it is not.
  entry.expire_date = now_seconds();
  EXPECT_FALSE(box::is_expired(entry, start()));
  EXPECT_TRUE(box::is_expired(entry, start() + std::chrono::nanoseconds(1)));
  entry.expire_date = now_seconds() - 1;
  EXPECT_TRUE(box::is_expired(entry, start()));
  // The largest possible date must read as far in the future. Converting that many seconds to
  // nanoseconds would overflow a 64-bit count.
  entry.expire_date = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(box::is_expired(entry, start()));
}

TEST_P(present_box, reads_entries_and_deletes_only_the_owners)
{
  auto i = item(0, resource, 7);
  i.param1 = 1;
  i.param2 = 2;
  i.param3 = 3;
  i.param4 = 4;
  // The largest 32-bit value, and below a date after 2038 and the largest 64-bit text id, show
  // that the database keeps the full width and sign of each column.
  i.param5 = 4294967295u;
  const std::int64_t year_2100 = 4102444800;
  box::add_items(account.user_id, reward, year_2100, std::vector{i, item(8, 0, 100)}, 18446744073709551615u);
  seed({0, resource, 1}, other.user_id);
  const auto theirs = box::get_entries(other.user_id).front().present_id;

  const auto mine = box::get_entries(account.user_id);
  ASSERT_EQ(mine.size(), 2u);
  const auto got = box::get_entry(mine[0].present_id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->f_user_id, account.user_id);
  EXPECT_EQ(got->flags, reward | box::is_new);
  EXPECT_EQ(got->item, i);
  EXPECT_EQ(got->text_id, 18446744073709551615u);
  EXPECT_EQ(got->expire_date, year_2100);
  EXPECT_EQ(box::get_entry(theirs)->f_user_id, other.user_id);
  // An unknown id gives an empty optional, not an error.
  EXPECT_FALSE(box::get_entry(theirs + 1000).has_value());

  // Deleting by id needs the owner.
  EXPECT_FALSE(box::delete_entry(account.user_id, theirs));
  EXPECT_TRUE(box::get_entry(theirs).has_value());
  EXPECT_TRUE(box::delete_entry(account.user_id, mine[0].present_id));
  // The second call finds nothing left to delete and reports that.
  EXPECT_FALSE(box::delete_entry(account.user_id, mine[0].present_id));
  EXPECT_EQ(box::count_entries(account.user_id), 1u);

  box::delete_user_entries(other.user_id);
  EXPECT_EQ(box::count_entries(other.user_id), 0u);
}

TEST_P(present_box, json_forms_of_an_entry)
{
  struct json_case
  {
    game::item_t item;
    std::uint64_t param1;
    std::uint64_t param2;
  };
  // Categories 8 and 9 put the count into param1 and 0 into param2, the code being dropped. The
  // others give category and code: category 12 with code 4294967295 becomes 12 and 4294967295,
  // without the count.
  const json_case cases[] = {
    {item(8, 3, 100), 100, 0},
    {item(9, 3, 500), 500, 0},
    {item(0, resource, 5), 0, resource},
    {item(12, 4294967295u, 5), 12, 4294967295u},
  };
  for (const auto& c : cases)
  {
    box::entry_t entry;
    entry.present_id = 42;
    entry.item = c.item;
    // A value that no expected param1 has, so it would show if the received form took over the
    // item's own parameter. The item form below does carry it.
    entry.item.param1 = 9;
    nlohmann::json out;
    box::received_present_to_json(entry, out);
    EXPECT_EQ(out, (nlohmann::json{{"id", 42u},
                                   {"param1", c.param1},
                                   {"param2", c.param2},
                                   {"param3", 0u},
                                   {"param4", 0u},
                                   {"param5", 0u}}));

    nlohmann::json item_form;
    box::entry_item_to_json(entry, item_form);
    EXPECT_EQ(item_form["num"], c.item.num);
    EXPECT_EQ(item_form["param1"], 9u);
  }
}

QBX_DATABASE_TEST_SUITE(present_box);
