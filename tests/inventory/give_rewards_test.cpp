#include "inventory/grant_fixture.hpp"

#include "database/tables/present_box.hpp"

using namespace grant_test;

namespace
{
  class give_rewards : public grant
  {
  protected:
    void TearDown() override
    {
      utils::clock::set_now(std::nullopt);
      grant::TearDown();
    }
  };
}

TEST_P(give_rewards, what_the_lists_cannot_take_lands_in_the_present_box)
{
  using namespace std::chrono;
  const auto now = sys_days{year{2026} / 12 / 28} + hours{3};
  utils::clock::set_now(now);
  const std::int64_t expiry = duration_cast<seconds>(now.time_since_epoch()).count() + 14 * 86400;

  // A resource list with every position taken: the resource cannot go in, the energy can; a battle pack has no
  // list in these targets.
  for (std::uint32_t i = 0; i < decltype(w.resources)::capacity; ++i)
  {
    database::players::inventory_resource_t element{};
    element.set_index(9);
    element.set_count(game::stack_limit);
    element.set_inventory_index(i);
    w.resources.push_back(element);
  }
  std::vector<game::item_t> rewards = {item(0, codes::resource, 5), item(9, 0, 70), item(10, codes::battle_pack, 2)};
  // One earlier entry in the box.
  database::present_box::add_items(account.user_id, database::present_box::is_expire, 0,
                                   std::vector{item(4, 1, 1)}, 0);

  database::users::granted_items_t granted;
  EXPECT_TRUE(account.give_rewards(rewards, w.targets(all_targets & ~battle_packs), 0x35281329, granted));

  EXPECT_EQ(w.player.energy, 70u);
  EXPECT_EQ(granted.energy, 70u);
  EXPECT_EQ(granted.present_list, (std::vector{rewards[0], rewards[2]}));
  EXPECT_EQ(granted.present_box_num, 3u);
  EXPECT_EQ(granted.text_id, 0x35281329u);
  EXPECT_EQ(granted.expire_date, expiry);

  const auto entries = database::present_box::get_entries(account.user_id);
  ASSERT_EQ(entries.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i)
  {
    EXPECT_EQ(entries[i].item, granted.present_list[i - 1]);
    EXPECT_EQ(entries[i].flags, database::present_box::is_expire | database::present_box::is_new);
    EXPECT_EQ(entries[i].text_id, 0x35281329u);
    EXPECT_EQ(entries[i].expire_date, expiry);
  }

  // Everything taken: nothing is added, and the reply still counts the box.
  database::users::granted_items_t second;
  std::vector<game::item_t> energy = {item(9, 0, 1)};
  EXPECT_TRUE(account.give_rewards(energy, w.targets(all_targets), 0x35281329, second));
  EXPECT_TRUE(second.present_list.empty());
  EXPECT_EQ(second.present_box_num, 3u);

  // A box that cannot take both presents: the grant is refused and the box writes nothing (the caller rolls
  // back what the lists took).
  ASSERT_TRUE(database::present_box::add_items(account.user_id, database::present_box::is_expire, 0,
                                               std::vector<game::item_t>(246, item(4, 1, 1)), 0));
  database::users::granted_items_t refused;
  EXPECT_FALSE(account.give_rewards(rewards, w.targets(all_targets & ~battle_packs), 0x35281329, refused));
  EXPECT_EQ(database::present_box::count_entries(account.user_id), 249u);
}

QBX_DATABASE_TEST_SUITE(give_rewards);
