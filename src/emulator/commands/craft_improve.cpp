// The equipment commands: reforging an item from a junk item, raising its grade, buying an option, and raising
// a perk.
#include "emulator/commands/craft.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "emulator/commands/craft_copies.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace craft;

    // The highest grade and perk level.
    constexpr std::uint16_t max_grade = std::numeric_limits<std::uint16_t>::max();
    constexpr std::uint8_t max_perk_level = 5;

    struct reforge_request
    {
      std::uint16_t inventory_index_target = 0;
      std::uint16_t inventory_index_junk = 0;
      std::uint32_t reforge_type = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = reforge_request;
        return std::tuple{field("inventory_index_target", &r::inventory_index_target),
                          field("inventory_index_junk", &r::inventory_index_junk),
                          field("reforge_type", &r::reforge_type)};
      }
    };

    struct grade_up_request
    {
      std::uint16_t grade_up_item = 0;
      std::uint32_t recipe_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = grade_up_request;
        return std::tuple{field("grade_up_item", &r::grade_up_item, {.required = true}),
                          field("recipe_id", &r::recipe_id, {.required = true})};
      }
    };

    struct obtain_option_request
    {
      std::uint16_t inventory_index = 0;
      std::uint8_t inventory_type = 0;
      std::uint32_t option_id = 0;
      std::uint8_t option_slot = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = obtain_option_request;
        return std::tuple{field("inventory_index", &r::inventory_index), field("inventory_type", &r::inventory_type),
                          field("option_id", &r::option_id), field("option_slot", &r::option_slot)};
      }
    };

    struct open_perk_request
    {
      std::uint32_t perk_id = 0;
      std::uint32_t recipe_id = 0;
      std::uint16_t target_item = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = open_perk_request;
        return std::tuple{field("perk_id", &r::perk_id), field("recipe_id", &r::recipe_id),
                          field("target_item", &r::target_item)};
      }
    };
  }

  // Rebuilds the target from the recipe behind the junk item and uses the junk item up. Each
  // refusal returns before the store, so the player's stored lists then stay as they were.
  nlohmann::json cmd_craft_reforge::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    reforge_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    auto& nonstackables = copies.load_for_item_change();

    // Both pointers lead into the loaded copy, so the edits below go out with the store.
    auto* junk = find_item(nonstackables, r.inventory_index_junk);
    auto* target = find_item(nonstackables, r.inventory_index_target);
    // The flag is tested as a single bit: 0x11 passes as junk, 0x01 does not.
    if (!junk || !target || (junk->flag & junk_flag) == 0)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // A junk item carries a recipe id in production_id, where the target carries the id of a
    // production. The two must not be compared directly; the recipe links them.
    const auto* recipe = find_recipe(junk->production_id);
    if (!recipe)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // The target must already be what the recipe makes. A recipe without a production is caught
    // first, as production_ref is read right after.
    if (!recipe->production_ref || recipe->production_ref->id != target->production_id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The charge works on the copies that load_for_item_change filled, and consume needs all of
    // resources, stackables and inventory loaded. On a shortage the copies are dropped without a
    // store.
    if (!copies.consume(recipe->price, recipe->cost, 1))
    {
      return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
    }

    *junk = players::nonstackable_item_t{};
    // The recipe belongs to the catalogue and not to the junk item, so it stays usable after the
    // junk slot has been cleared above.
    players::generate_nonstackable_item(*target, recipe->production_ref, recipe->potential);
    // The reply is built after the item is generated, so it carries the new values. The explicit
    // conversions copy the fields first, because the record is packed and must not be bound by
    // reference.
    const json reply{{"life_max", std::uint64_t{target->life_max}}, {"spec", std::uint64_t{target->spec}}};
    copies.store();
    return reply;
  }

  // Raises one item by one grade and works out its life again from the recipe's production, not
  // from the life it had, so repeated calls do not compound the bonus.
  nlohmann::json cmd_craft_grade_up::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    grade_up_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // This look-up also ensures that production_ref is set, which the life calculation below
    // relies on.
    const auto* recipe = find_production_recipe(r.recipe_id);
    if (!recipe)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    copies.load_resources();
    auto& nonstackables = copies.load_nonstackables();
    auto* item = find_item(nonstackables, r.grade_up_item);
    // The item must match the recipe's production only while its grade is below 5.
    if (!item || (item->production_id != recipe->production && item->grade < 5))
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    // The grade stops at its maximum; the life is the production's, raised by 1 % per grade, and stops at the
    // field's maximum; the item's life_max follows a life that passes it.
    item->grade = static_cast<std::uint16_t>(std::min<std::uint32_t>(item->grade + 1u, max_grade));
    // The grade has already been raised at this point, so the bonus counts the new grade. A
    // production life of 1000 and a grade going from 2 to 3 give 1000 + 30 = 1030.
    const auto base = static_cast<float>(recipe->production_ref->life);
    const float life = std::trunc(base * 0.01f * static_cast<float>(item->grade) + base);
    // The limit is applied before the cast, since converting a float beyond the range of the
    // integer type is undefined. A base of 60000 at grade 10 comes to 66000 and is held at 65535.
    const std::uint16_t new_life = life >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(life);
    item->life = new_life;
    // life_max only ever rises here: with a new life of 1030, a life_max of 1000 becomes 1030 and
    // one of 1200 stays.
    if (item->life_max < new_life)
    {
      item->life_max = new_life;
    }

    copies.store();
    return reply::ok();
  }

  // Follows a chain from the item to its production, the production's customization, the option
  // group of the slot and the option itself. Each link is checked before the next is read, and the
  // price is charged only at the end of the chain.
  nlohmann::json cmd_craft_obtain_option::execute(nlohmann::json& data,
                                                  const std::optional<database::users::user>& user)
  {
    const auto param = data.find("obtain_option_item_param");
    obtain_option_request r;
    if (param == data.end() || !request::read(*param, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    auto& nonstackables = copies.load_for_item_change();

    auto* item = find_item(nonstackables, r.inventory_index);
    if (!item)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    // The slot comes from the request and indexes both the item's option_list and the catalogue's
    // option_slots below, so this test has to stay ahead of both.
    if (r.option_slot >= std::size(item->option_list))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& productions = catalogue().productions;
    // The map's find takes its key by reference, which cannot bind to a packed field, hence the
    // local copy.
    const std::uint32_t production_id = item->production_id; // the record is packed
    const auto production = productions.find(production_id);
    if (production == productions.end() || !production->second || !production->second->customize_ref)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& group = production->second->customize_ref->option_slots[r.option_slot];
    if (!group)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto option = std::find_if(group->options.begin(), group->options.end(),
                                     [&](const game::option_entry_t& entry) { return entry.optid == r.option_id; });
    // An entry can match by id and still have no option behind it; the price and costs are read
    // from that option, so it is refused too.
    if (option == group->options.end() || !option->option)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    auto& entry = item->option_list[r.option_slot];
    // The bit comes from the option's position in its group, not from its id: the third option
    // gives 1 << 2 = 4. Reordering a group in the catalogue would therefore change what the stored
    // bits mean.
    const auto bit = static_cast<std::uint8_t>(1u << (option - group->options.begin()));
    // An option is bought once: a second request is refused before anything is charged.
    if ((entry.obtained & bit) != 0)
    {
      return reply::error(error_code::ERR_ALREADY_COMPLETED);
    }
    if (!copies.consume(option->option->price, option->option->cost, 1))
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    // Adding the bit keeps the slot's earlier options: 0x01 with 0x04 becomes 0x05.
    entry.obtained = static_cast<std::uint8_t>(entry.obtained | bit);

    copies.store();
    return reply::ok();
  }

  // Raises a perk that the item already lists by one level; it does not add a perk to the item.
  nlohmann::json cmd_craft_open_perk::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    open_perk_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // An unknown recipe ends the command before any list is loaded.
    if (!find_recipe(r.recipe_id))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    working_copies copies(*user);
    auto& nonstackables = copies.load_for_item_change();

    auto* item = find_item(nonstackables, r.target_item);
    if (!item)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto perk = std::find_if(std::begin(item->perk_list), std::end(item->perk_list),
                                   [&](const players::nonstackable_perk_t& p) { return p.perk_id == r.perk_id; });
    if (perk == std::end(item->perk_list))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // Testing before the increment keeps the level within its maximum: level 4 becomes 5, and
    // level 5 is refused with nothing stored.
    if (perk->perk_level >= max_perk_level)
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    ++perk->perk_level;

    copies.store();
    return {{"perk_id", r.perk_id}};
  }
}
