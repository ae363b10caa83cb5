/*
 * Grants one item to an account by its category: as stacks or equipment in the caller's lists, as
 * bits in the user's inventory sets, as energy, or as coins with a purchase row. give_item
 * dispatches to one helper per kind, and each helper looks up the catalogue record it needs,
 * changes the targets and notes the result for the reply. A false answer means that the item was
 * not handed over, and give_rewards then sends it to the present box. owns_item reads the same
 * sets that the grants write, and to_json turns the collected result into the reply.
 */
#include "database/tables/item_granting.hpp"

#include <limits>
#include <optional>

#include "database/tables/player_records/crafting.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/users.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/time.hpp"

namespace database::users
{
  std::unordered_map<std::uint32_t, item_hook> item_hooks;

  namespace
  {
    using game::parameters::kwt_sbm_parameters;

    // Bits of the production and recipe sets.
    constexpr std::uint32_t opened_bits = 2048;
    // Bits of "battle_pack_opened".
    constexpr std::uint32_t battle_pack_bits = 1024;

    // The catalogue record of a code, or null (also before the catalogue is loaded).
    template <typename T>
    const std::shared_ptr<T>& find_record(const game::parameters::id_map<T> kwt_sbm_parameters::*map,
                                          const std::uint32_t code)
    {
      // The function returns a reference, so a miss needs an object that outlives the call.
      // Callers have to test the result, since an entry found in the map may be null as well.
      static const std::shared_ptr<T> none;
      const auto* catalogue = game::parameters::detail::instance<kwt_sbm_parameters>.get();
      if (!catalogue)
      {
        return none;
      }
      const auto& records = catalogue->*map;
      const auto it = records.find(code);
      return it == records.end() ? none : it->second;
    }

    std::uint32_t limit_of(const std::uint32_t upgrades)
    {
      // Computed in 64 bits and then clamped, because a large upgrade count would wrap in 32 bits.
      // Three upgrades give 100 + 150 = 250.
      const std::uint64_t limit = 100 + 50 * std::uint64_t{upgrades};
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max()));
    }

    // Adds num of one catalogue index as stacks of at most 99999 each, through the list's own stacking. All or
    // nothing: when the list cannot take all of it, the list is as before and the answer is false. On success
    // each placed part is recorded as the stack that took it last, with that part's count.
    template <typename List>
    bool add_stacks(List& list, const std::uint32_t index, std::uint32_t num,
                    std::vector<typename List::item_type>* recorded)
    {
      using element_t = typename List::item_type;

      // Each part needs at most one new stack, which takes a free position and a free slot. Only a list that
      // may run out of them is copied, so that a refused grant can leave it as it was.
      std::size_t occupied = 0;
      for (const auto& element : list)
      {
        occupied += (element.index() != 0 || element.count() != 0) ? 1 : 0;
      }
      // Rounded up: with a stack limit of 99999, a num of 250000 makes 3 parts (99999, 99999 and
      // 50002). A num of 0 makes none, so the loop below does not run and the grant succeeds
      // without adding anything.
      const std::uint64_t parts = (std::uint64_t{num} + game::stack_limit - 1) / game::stack_limit;
      std::optional<List> before;
      if (occupied + parts > List::capacity)
      {
        before.emplace(list);
      }

      // The list of records may already hold entries from earlier items of the same command; a
      // refusal cuts it back to this size, so that only the entries of this call go.
      const std::size_t recorded_before = recorded ? recorded->size() : 0;
      while (num != 0)
      {
        const std::uint32_t part = std::min(num, game::stack_limit);
        element_t element{};
        element.set_index(index);
        element.set_count(part);
        if (!list.add_item(element))
        {
          if (before)
          {
            list = std::move(*before);
          }
          if (recorded)
          {
            recorded->resize(recorded_before);
          }
          return false;
        }
        if (recorded)
        {
          // The count is set again so that the record tells what this part added, whatever count
          // add_item left in the element.
          element.set_count(part);
          recorded->push_back(element);
        }
        num -= part;
      }
      return true;
    }

    // Adds one weapon or gear item within the account's limits and counts it by its production.
    bool add_equipment(const user& account, players::nonstackable_item_list_t& list, players::nonstackable_item_t& item,
                       const std::shared_ptr<game::production_t>& production, granted_items_t* granted)
    {
      // The limits are tested first, so an item over them never reaches the list. The production
      // may be null, as for a junk recipe without a production_ref.
      if (!list.can_add_item(production, weapon_limit(account), accessory_limit(account)) || !list.add_item(item))
      {
        return false;
      }

      // Counted only after the item is in the list, so a refused item does not use up the limit.
      // An item whose production is null, or is neither weapon nor accessory, raises no count.
      if (production && production->weapon)
      {
        ++list.weapon_count;
      }
      else if (production && production->accessory)
      {
        ++list.accessory_count;
      }

      if (granted)
      {
        // Copied after add_item, so the reply shows the item in the state in which that call left
        // it.
        granted->nonstackable_list.push_back(item);
      }
      return true;
    }

    // A cosmetic: the code's bit in both sets of its kind; a code past the sets' end sets nothing.
    template <std::size_t N>
    bool grant_flag(const item_targets_t& targets, std::uint8_t (user_inventory_t::*obtained)[N],
                    std::uint8_t (user_inventory_t::*fresh)[N], const std::uint32_t code)
    {
      if (!targets.user_inventory)
      {
        return false;
      }
      // Granting a code that is already owned succeeds too and marks it as new again. Nothing is
      // noted for the reply, as granted_items_t has no list for cosmetics.
      set_bit(targets.user_inventory->*obtained, code);
      set_bit(targets.user_inventory->*fresh, code);
      return true;
    }

    // Reads the obtained set that grant_flag writes. one_time becomes true whether or not the code
    // is owned, since it describes the kind of item and not the answer.
    template <std::size_t N>
    bool owns_flag(const user_inventory_t& inventory, std::uint8_t (user_inventory_t::*obtained)[N],
                   const std::uint32_t code, bool& one_time)
    {
      one_time = true;
      return test_bit(inventory.*obtained, code);
    }

    // The record decides the path: only_flag first, then countable, and what remains is equipment.
    // An unknown code is refused before anything changes.
    bool grant_production(const user& account, game::item_t& item, const item_targets_t& targets,
                          granted_items_t* granted)
    {
      const auto& production = find_record(&kwt_sbm_parameters::productions, item.code);
      if (!production)
      {
        return false;
      }

      // Opened whatever follows, even when the item itself is refused.
      if (targets.user_inventory && production->index < opened_bits)
      {
        set_bit(targets.user_inventory->production_opened, production->index);
      }

      // Such a production goes into no list: the opened set above is its only target, so the grant
      // needs the user's inventory and leaves no entry for the reply.
      if (production->only_flag)
      {
        return targets.user_inventory != nullptr;
      }

      if (production->countable)
      {
        // The stack carries the catalogue index of the production, not the item code, which is its
        // id.
        return targets.stackable_items &&
               add_stacks(*targets.stackable_items, production->index, item.num,
                          granted ? &granted->stackable_list : nullptr);
      }

      // Equipment: one item whatever num says.
      if (!targets.nonstackable_items)
      {
        return false;
      }
      players::nonstackable_item_t made{};
      players::generate_nonstackable_item(made, production, nullptr);
      return add_equipment(account, *targets.nonstackable_items, made, production, granted);
    }

    // Takes one of two paths: a junk recipe becomes an entry in the nonstackable list and leaves
    // the recipe sets alone, while any other recipe only sets bits. num is not read on either
    // path.
    bool grant_recipe(const user& account, const game::item_t& item, const item_targets_t& targets,
                      granted_items_t* granted)
    {
      const auto& recipe = find_record(&kwt_sbm_parameters::recipes, item.code);
      if (!recipe)
      {
        return false;
      }

      // A junk recipe is an item that names the recipe instead of a production.
      if (recipe->junk)
      {
        if (!targets.nonstackable_items)
        {
          return false;
        }
        players::nonstackable_item_t made{};
        made.flag = 16;
        // The recipe's id stands where a production's id would; item_production_type in the item
        // catalogue falls back to the recipes for such items.
        made.production_id = recipe->id;
        // Passing the production that the recipe makes lets the item count against the weapon or
        // accessory limit like a finished one.
        return add_equipment(account, *targets.nonstackable_items, made, recipe->production_ref, granted);
      }

      if (!targets.user_inventory)
      {
        return false;
      }
      auto& inventory = *targets.user_inventory;
      const bool in_sets = recipe->index < opened_bits;
      // Listed when seen for the first time; a recipe past the sets' end always is.
      if (granted && !(in_sets && test_bit(inventory.recipe_opened, recipe->index)))
      {
        granted->recipe_list.push_back(recipe->id);
      }
      // The bits are set only after the test above, which would otherwise find each recipe in the
      // sets already opened and never list it. With opened_bits at 2048, index 2047 is the last
      // one stored.
      if (in_sets)
      {
        set_bit(inventory.recipe_new, recipe->index);
        set_bit(inventory.recipe_opened, recipe->index);
      }
      return true;
    }

    // Uses none of the target lists, only the text id, and leaves no entry for the reply. The
    // purchase row and the credit have to stand or fall together.
    bool grant_coins(const user& account, const game::item_t& item, const item_targets_t& targets)
    {
      shop_purchases::new_purchase_t row{};
      row.event_type = 2;
      row.purchase_quantity = 1;
      row.product_type = 0;
      row.coin_quantity = item.num;
      row.lang_id = targets.text_id;
      row.item.category = game::item_category_premium_currency;

      // The row records the balance before the grant, so it is written first; a grant that cannot be credited
      // (the balance would pass its maximum) takes its row back.
      const auto purchase_id = shop_purchases::add_purchase(account.user_id, row);
      if (account.add_zq_coin(item.num))
      {
        return true;
      }
      shop_purchases::delete_purchase(purchase_id);
      return false;
    }

    // Energy never wraps: a grant that would pass the maximum is refused whole.
    bool grant_energy(const game::item_t& item, const item_targets_t& targets, granted_items_t* granted)
    {
      if (!targets.player_inventory)
      {
        return false;
      }
      auto& inventory = *targets.player_inventory;
      const std::uint32_t energy = inventory.energy;
      // Compared by subtraction because the sum itself could wrap. With energy at 4294967290 there
      // is room for 5 more, so a grant of 10 is refused and one of 5 is accepted.
      if (item.num > std::numeric_limits<std::uint32_t>::max() - energy)
      {
        return false;
      }
      inventory.energy = energy + item.num;

      if (granted)
      {
        // Adds up over all energy items of one command. This total is clamped instead of refused,
        // as the energy has already been credited.
        const std::uint64_t total = std::uint64_t{granted->energy} + item.num;
        granted->energy = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
      }
      return true;
    }

    // Both the list and the catalogue record are needed before anything changes. The user's
    // inventory is optional: without it the packs are still stacked, and only the opened bit is
    // left out.
    bool grant_battle_pack(const game::item_t& item, const item_targets_t& targets, granted_items_t* granted)
    {
      const auto& pack = find_record(&kwt_sbm_parameters::battle_packs, item.code);
      if (!targets.battle_packs || !pack)
      {
        return false;
      }
      if (!add_stacks(*targets.battle_packs, pack->index, item.num, granted ? &granted->battle_pack_list : nullptr))
      {
        return false;
      }
      // Reached only when the stacks were placed, so a refused pack is not marked as opened,
      // unlike a refused production. The set is addressed by the item code, while the stack
      // carries the pack's index.
      if (targets.user_inventory && item.code < battle_pack_bits)
      {
        set_bit(targets.user_inventory->battle_pack_opened, item.code);
      }
      return true;
    }
  }

  bool add_item_hook(const std::uint32_t code, item_hook hook)
  {
    // emplace leaves an existing entry untouched, so the first hook added for a code stays in
    // force.
    return item_hooks.emplace(code, std::move(hook)).second;
  }

  std::uint32_t weapon_limit(const user& account)
  {
    return limit_of(account.additional_storage_01);
  }

  std::uint32_t accessory_limit(const user& account)
  {
    return limit_of(account.additional_storage_02);
  }

  // False tells the caller that the item still has to be delivered in some other way; a refused
  // production may have set its opened bit all the same. granted may be null when no reply is
  // needed. The item is not const because a hook may change it.
  bool user::give_item(game::item_t& item, const item_targets_t& targets, granted_items_t* granted) const
  {
    switch (item.category)
    {
    case game::item_category_resource: {
      const auto& resource = find_record(&game::parameters::kwt_sbm_parameters::resources, item.code);
      return targets.resources && resource &&
             add_stacks(*targets.resources, resource->index, item.num, granted ? &granted->resources_list : nullptr);
    }
    case game::item_category_production:
      return grant_production(*this, item, targets, granted);
    case game::item_category_recipe:
      return grant_recipe(*this, item, targets, granted);
    case game::item_category_preset_radio:
      return grant_flag(targets, &user_inventory_t::preset_radio_obtained, &user_inventory_t::preset_radio_new,
                        item.code);
    case game::item_category_gesture:
      return grant_flag(targets, &user_inventory_t::gesture_obtained, &user_inventory_t::gesture_new, item.code);
    case game::item_category_command_marker:
      return grant_flag(targets, &user_inventory_t::command_marker_obtained, &user_inventory_t::command_marker_new,
                        item.code);
    case game::item_category_name_plate:
      return grant_flag(targets, &user_inventory_t::name_plate_obtained, &user_inventory_t::name_plate_new,
                        item.code);
    case game::item_category_item_use_hook: {
      const auto it = item_hooks.find(item.code);
      if (it == item_hooks.end())
      {
        return false;
      }
      // A hook returns nothing, so the grant counts as done once it has run. An item that the hook
      // rewrites is not dispatched again; the caller finds the new content in its own item.
      it->second(*this, item);
      return true;
    }
    case game::item_category_premium_currency:
      return grant_coins(*this, item, targets);
    case game::item_category_energy:
      return grant_energy(item, targets, granted);
    case game::item_category_battle_pack:
      return grant_battle_pack(item, targets, granted);
    case game::item_category_face_paint:
      return grant_flag(targets, &user_inventory_t::face_paint_obtained, &user_inventory_t::face_paint_new,
                        item.code);
    case game::item_category_cassette:
      return grant_flag(targets, &user_inventory_t::cassette_obtained, &user_inventory_t::cassette_new, item.code);
    case game::item_category_player_slot:
      return this->increase_player_capacity();
    default:
      // A category without a case is refused, so give_rewards puts such an item in the present
      // box.
      return false;
    }
  }

  // Tries each item on its own, so one refusal does not stop the others: of three items with the
  // second refused, two reach the targets and one goes to the present box.
  bool user::give_rewards(const std::span<game::item_t> items, const item_targets_t& targets,
                          const std::uint64_t text_id, granted_items_t& granted) const
  {
    granted.text_id = text_id;
    // Set before the items are stored, because the present box entries and the reply share this
    // expiry.
    granted.expire_date = utils::time::timestamp_after_days(present_box::reward_expiry_days);

    // present_list may hold entries from an earlier call, which must not be stored twice. With 2
    // entries present and 1 refused now, subspan(2) passes only the new one.
    const auto first = granted.present_list.size();
    for (auto& item : items)
    {
      if (!this->give_item(item, targets, &granted))
      {
        granted.present_list.push_back(item);
      }
    }
    if (!present_box::add_items(this->user_id, present_box::is_expire, granted.expire_date,
                                std::span<const game::item_t>(granted.present_list).subspan(first), text_id))
    {
      // By now the targets and granted already hold what was handed out; nothing here takes it
      // back, so the caller has to deal with the changed lists.
      return false;
    }
    // Counted after the insertion, so the number includes the entries just added.
    granted.present_box_num = present_box::count_entries(this->user_id);
    return true;
  }

  // Gives two answers: the return value tells whether the account has the item, and one_time
  // whether it is of a kind that can be owned only once. Callers need both, since false alone may
  // also mean an item that can be granted again and again.
  bool user::owns_item(const game::item_t& item, const user_inventory_t& inventory, bool& one_time) const
  {
    one_time = false;
    switch (item.category)
    {
    case game::item_category_production: {
      const auto& production = find_record(&game::parameters::kwt_sbm_parameters::productions, item.code);
      // Only productions that consist of the opened bit can be owned in this sense. For stackable
      // items and equipment that bit merely says that one was granted at some time, so they answer
      // false with one_time false.
      if (!production || !production->only_flag)
      {
        return false;
      }
      one_time = true;
      return test_bit(inventory.production_opened, production->index);
    }
    case game::item_category_recipe: {
      const auto& recipe = find_record(&game::parameters::kwt_sbm_parameters::recipes, item.code);
      if (!recipe)
      {
        return false;
      }
      one_time = true;
      return test_bit(inventory.recipe_opened, recipe->index);
    }
    case game::item_category_preset_radio:
      return owns_flag(inventory, &user_inventory_t::preset_radio_obtained, item.code, one_time);
    case game::item_category_gesture:
      return owns_flag(inventory, &user_inventory_t::gesture_obtained, item.code, one_time);
    case game::item_category_command_marker:
      return owns_flag(inventory, &user_inventory_t::command_marker_obtained, item.code, one_time);
    case game::item_category_name_plate:
      return owns_flag(inventory, &user_inventory_t::name_plate_obtained, item.code, one_time);
    case game::item_category_face_paint:
      return owns_flag(inventory, &user_inventory_t::face_paint_obtained, item.code, one_time);
    case game::item_category_cassette:
      return owns_flag(inventory, &user_inventory_t::cassette_obtained, item.code, one_time);
    case game::item_category_player_slot:
      one_time = true;
      // Answered from the account itself, as the grant of a player slot changes the capacity and
      // no inventory set.
      return this->player_capacity > 3;
    default:
      return false;
    }
  }

  // out has to be null or an object, since the keys are written by name; keys that it already has
  // and that are not written here stay.
  void granted_items_t::to_json(nlohmann::json& out, const bool summary_only) const
  {
    const auto write_list = [&out](const char* key, const auto& list, auto writer) {
      // The array is created before the loop, so an empty list appears as [] and its key is never
      // missing.
      auto& target = out[key] = nlohmann::json::array();
      for (const auto& element : list)
      {
        nlohmann::json object;
        writer(element, object);
        target.push_back(std::move(object));
      }
    };

    out["energy"] = std::uint64_t{this->energy};
    out["expire_date"] = this->expire_date;
    write_list("present_list", this->present_list, game::item_to_json);
    write_list("stackable_list", this->stackable_list, players::stackable_item_to_json);
    write_list("nonstackable_list", this->nonstackable_list, players::nonstackable_item_to_json);
    write_list("resources_list", this->resources_list, players::inventory_resource_to_json);
    if (summary_only)
    {
      // The remaining keys are then left out altogether, not written as null or zero.
      return;
    }

    out["present_box_num"] = this->present_box_num;
    out["kub_boost_flag"] = std::uint64_t{this->kub_boost_flag};
    out["text_id"] = this->text_id;
    auto& recipes = out["recipe_list"] = nlohmann::json::array();
    for (const auto id : this->recipe_list)
    {
      recipes.push_back(std::uint64_t{id});
    }
    write_list("battle_pack_list", this->battle_pack_list, players::battle_pack_to_json);
  }
}
