// The battle pack lottery: opening a player's packs, with what the lists cannot take sent to the present box.
#include "emulator/commands/craft.hpp"

#include <algorithm>
#include <vector>

#include "database/tables/item_granting.hpp"
#include "database/tables/present_box.hpp"
#include "emulator/commands/craft_copies.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "game/battle_packs.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace craft;

    // The most packs one lottery request opens: a full request of the client is far below it, and it bounds the
    // reply and the work of a request whatever the player owns.
    constexpr std::uint32_t max_packs_per_request = 1024;

    struct battle_pack_request
    {
      std::uint16_t inventory_index = 0;
      std::uint8_t inventory_type = 0;
      std::uint8_t num = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = battle_pack_request;
        return std::tuple{field("inventory_index", &r::inventory_index), field("inventory_type", &r::inventory_type),
                          field("num", &r::num, {.min = 1, .max = 128})};
      }
    };
  }

  nlohmann::json cmd_craft_bp_lottery::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto list = data.find("battle_pack_list");
    if (list == data.end() || !list->is_array())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto spare = std::min<std::uint64_t>(list->size(), max_packs_per_request);

    working_copies copies(*user);
    auto& stackables = copies.load_stackables(spare);
    auto& nonstackables = copies.load_nonstackables(spare);
    auto& resources = copies.load_resources(spare);
    auto& inventory = copies.load_inventory();
    auto& packs = copies.load_battle_packs();
    auto& user_inventory = copies.load_user_inventory();

    // No battle pack list: a drawn pack cannot be granted and goes to the present box.
    database::users::item_targets_t targets;
    targets.stackable_items = &stackables;
    targets.nonstackable_items = &nonstackables;
    targets.resources = &resources;
    targets.player_inventory = &inventory;
    targets.user_inventory = &user_inventory;

    const auto expire_date = utils::time::timestamp_after_days(database::present_box::reward_expiry_days);
    const auto& packs_by_index = catalogue().battle_packs_by_index;
    json reply{{"battle_pack_lottery_list", nullptr}};
    auto& opened = reply["battle_pack_lottery_list"];
    std::vector<game::item_t> to_box;
    std::uint32_t opened_count = 0;

    // One transaction: a grant may write to the database (coins, item hooks), and all of it is undone when the
    // box refuses what the lists cannot take, so that the packs stay unopened.
    return in_transaction([&](command_transaction& tx) {
      for (const auto& element : *list)
      {
        battle_pack_request r;
        if (!request::read(element, r) || r.num > max_packs_per_request - opened_count)
        {
          continue;
        }
        auto stack = std::find_if(packs.begin(), packs.end(), [&](const players::battle_pack_t& pack) {
          return !packs.is_empty(pack) && pack.inventory_index() == r.inventory_index &&
                 pack.inventory_type() == r.inventory_type;
        });
        if (stack == packs.end() || stack->count() < r.num)
        {
          continue;
        }
        // The kind and its generator are checked before any pack is taken, so no pack opens to nothing.
        const auto kind = stack->index();
        if (kind >= packs_by_index.size() || !packs_by_index[kind])
        {
          continue;
        }
        const auto pack_id = packs_by_index[kind]->id;
        const auto generator = game::battle_packs::generators.find(pack_id);
        if (generator == game::battle_packs::generators.end())
        {
          continue;
        }
        stack->set_count(stack->count() - r.num);
        opened_count += r.num;

        for (std::uint32_t i = 0; i < r.num; ++i)
        {
          database::users::granted_items_t granted;
          auto item = generator->second();
          if (!user->give_item(item, targets, &granted))
          {
            to_box.push_back(item);
            granted.present_list.push_back(item);
            granted.expire_date = expire_date;
          }
          auto& entry = opened.emplace_back();
          granted.to_json(entry, true);
          entry["battle_pack_id"] = pack_id;
        }
      }

      if (!database::present_box::add_items(user->user_id, database::present_box::is_expire, expire_date, to_box,
                                            0))
      {
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      copies.store();
      return reply;
    });
  }
}
