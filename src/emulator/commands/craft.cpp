// The crafting commands: crafting from a recipe, finishing a junk item, and the craft parameter tables.
#include "emulator/commands/craft.hpp"

#include <algorithm>

#include "emulator/commands/craft_copies.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace craft;

    // A stack of the production with the count, or nothing for a leftover that is no production.
    players::stackable_item_t new_stack(const game::production_t& production, const std::uint32_t count)
    {
      // Value-initialised first, so whatever is not set here stays zero. The count goes in as
      // given, so callers clamp it to game::stack_limit beforehand.
      players::stackable_item_t stack{};
      stack.set_index(production.index);
      stack.set_count(count);
      return stack;
    }

    // Adds the recipe's leftover stack (not multiplied by the craft count) and lists it; false when it does not
    // fit. A leftover that names no production adds nothing.
    bool add_leftover(const game::recipe_t& recipe, players::stackable_item_list_t& stackables, json& listed)
    {
      // Only the first leftover entry of a recipe is looked at.
      const auto& leftover = recipe.leftover[0];
      // An id or a count of zero means the recipe leaves nothing over, which counts as success:
      // false is kept for a stack that does not fit.
      if (leftover.id == 0 || leftover.count == 0)
      {
        return true;
      }
      const auto& productions = catalogue().productions;
      const auto it = productions.find(leftover.id);
      // The table can hold an empty pointer under an id, so the entry itself is tested as well as
      // the lookup.
      if (it == productions.end() || !it->second)
      {
        return true;
      }
      const auto count = std::min<std::uint32_t>(leftover.count, game::stack_limit);
      auto stack = new_stack(*it->second, count);
      if (!stackables.add_item(stack))
      {
        return false;
      }
      // add_item has changed the stack to the total of the one it joined. With 10 held and a
      // leftover of 5 it would read 15 here, while the client must be told 5.
      stack.set_count(count);
      players::stackable_item_to_json(stack, listed.emplace_back());
      return true;
    }

    json nonstackable_json(const players::nonstackable_item_t& item)
    {
      json out;
      players::nonstackable_item_to_json(item, out);
      return out;
    }

    // The body of "craft_item_param". The numbers are copied out, but group_skills is a pointer to
    // JSON, so the request must not be used after the data it was read from is gone.
    struct craft_item_request
    {
      std::uint32_t ammo_count = 0;
      std::uint32_t ammo_id = 0;
      std::uint32_t craft_num = 0;
      std::uint32_t group_level = 0;
      std::uint16_t inventory_index_junk = 0;
      std::uint32_t recipe_id = 0;
      const json* group_skills = nullptr;

      static constexpr auto fields()
      {
        using request::field;
        using r = craft_item_request;
        // cmd_craft_item dereferences group_skills as soon as the read succeeds, so that field has
        // to stay required: its default is null.
        return std::tuple{field("ammo_count", &r::ammo_count, {.required = true}),
                          field("ammo_id", &r::ammo_id, {.required = true}),
                          field("craft_num", &r::craft_num, {.required = true}),
                          field("group_level", &r::group_level, {.required = true}),
                          field("inventory_index_junk", &r::inventory_index_junk, {.required = true}),
                          field("recipe_id", &r::recipe_id, {.required = true}),
                          field("group_skills", &r::group_skills, {.required = true})};
      }
    };

    // The five tables as JSON texts, built on first use: the tables do not change after start-up.
    const json& craft_parameters()
    {
      // A function-local static is initialised once, even when several threads arrive together,
      // and later calls return the same object.
      static const json reply = [] {
        using namespace game::parameters;
        return json{{"crew_param", get<kwt_crew_generator_table>().json()},
                    {"damage_param", get<kwt_damage_parameter>().json()},
                    {"equip_param", get<kwt_equip_parameters>().json()},
                    {"sbm_param", get<kwt_sbm_parameters>().json()},
                    {"weapon_param", get<kwt_weapon_parameters>().json()}};
      }();
      return reply;
    }
  }

  // Crafts into working copies of the player's lists and stores them in one place, at the end.
  // Each error return comes before that store, so a craft that fails halfway, for example after
  // its cost was taken, does not reach copies.store().
  nlohmann::json cmd_craft_item::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto param = data.find("craft_item_param");
    craft_item_request r;
    // The order of the tests matters: param is dereferenced only once it is known to exist, and
    // group_skills only after the read has filled it.
    if (param == data.end() || !request::read(*param, r) || !r.group_skills->is_array())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* recipe = find_production_recipe(r.recipe_id);
    if (!recipe)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& production = recipe->production_ref;
    // The product is taken in 64 bits and then capped. A craft_num of 3000000000 with a recipe
    // count of 2 gives 6000000000, which would wrap to 1705032704 in 32 bits before the cap could
    // act.
    const auto output = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{r.craft_num} * recipe->count, game::stack_limit));

    working_copies copies(*user);
    copies.load_resources();
    auto& stackables = copies.load_stackables(1);
    auto& nonstackables = copies.load_nonstackables(1);
    auto& inventory = copies.load_inventory();
    auto& user_inventory = copies.load_user_inventory();

    if (r.group_level < recipe->dev_level)
    {
      return reply::error(error_code::ERR_SHORTAGE);
    }
    // The cost leaves the copies before the output goes in, so the capacity checks below see the
    // lists as they are after payment.
    if (!copies.consume(recipe->price, recipe->cost, r.craft_num))
    {
      return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
    }

    // Every key starts with its "nothing" value, so the reply has the same shape whichever branch
    // below runs: a stackable craft still answers with a blank nonstackable item and no_index.
    json reply{{"inventory_index_junk", no_index},
               {"left_resources", json::array()},
               {"crafted_stackable_items", json::array()},
               {"crafted_nonstackable_item", nonstackable_json(players::nonstackable_item_t{})}};
    // This reference stays valid because later writes to the reply only replace the values of
    // other keys.
    auto& crafted_stackables = reply["crafted_stackable_items"];

    if (production->is_stackable())
    {
      auto stack = new_stack(*production, output);
      if (!stackables.add_item(stack))
      {
        return reply::error(error_code::ERR_OVER_CAPACITY);
      }
      // The add leaves the stack that took the output last, with that stack's total: the reply names the output.
      stack.set_count(output);
      players::stackable_item_to_json(stack, crafted_stackables.emplace_back());
      if (production->survival_gear)
      {
        database::users::set_bit(inventory.survival_obtained, production->survival_gear->index);
      }
    }
    else
    {
      // Checked ahead of the choice between junk and new item, so the weapon and accessory limits
      // apply to both.
      if (!nonstackables.can_add_item(production, database::users::weapon_limit(*user),
                                      database::users::accessory_limit(*user)))
      {
        return reply::error(error_code::ERR_OVER_CAPACITY);
      }
      if (r.inventory_index_junk != no_index)
      {
        // The pointer leads into the working list, so generating over it turns the junk entry into
        // the product in place, and no add is needed.
        auto* item = find_item(nonstackables, r.inventory_index_junk);
        if (!item)
        {
          return reply::error(error_code::ERR_INVALIDARG);
        }
        reply["inventory_index_junk"] = r.inventory_index_junk;
        players::generate_nonstackable_item(*item, production, recipe->potential);
        reply["crafted_nonstackable_item"] = nonstackable_json(*item);
      }
      else
      {
        players::nonstackable_item_t item{};
        players::generate_nonstackable_item(item, production, recipe->potential);
        if (!nonstackables.add_item(item))
        {
          return reply::error(error_code::ERR_OVER_CAPACITY);
        }
        reply["crafted_nonstackable_item"] = nonstackable_json(item);
      }
    }

    // Added after the output, so it has to fit in what the output left free. It is listed in the
    // same array: a stackable craft can answer with two entries, the output first.
    if (!add_leftover(*recipe, stackables, crafted_stackables))
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    // The bit is chosen by the production's index, not by the recipe id the client sent.
    database::users::set_bit(user_inventory.production_opened, production->index);

    copies.store();
    return reply;
  }

  // Finishes one junk item: its production_id leads to the recipe, and the item is generated anew
  // in the same list entry. Nothing is charged here, but the recipe's leftover is handed out.
  nlohmann::json cmd_craft_check_crafted::execute(nlohmann::json& data,
                                                  const std::optional<database::users::user>& user)
  {
    const auto index = request::number<std::uint16_t>(data, "inventory_index");
    if (!index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    auto& stackables = copies.load_stackables();
    auto& nonstackables = copies.load_nonstackables();
    auto* item = find_item(nonstackables, *index);
    // The null test must stay first, since the flag is read through the pointer. An item without
    // the junk flag is answered like a missing one, so a finished item is not generated again.
    if (!item || (item->flag & junk_flag) == 0)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto* recipe = find_production_recipe(item->production_id);
    if (!recipe)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    players::generate_nonstackable_item(*item, recipe->production_ref, recipe->potential);
    json reply{{"crafted_nonstackable_items", json::array({nonstackable_json(*item)})},
               {"left_resources", json::array()}};
    // Collected apart from the reply, so that "crafted_stackable_items" appears only when there
    // was a leftover.
    json leftover = json::array();
    if (!add_leftover(*recipe, stackables, leftover))
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    if (!leftover.empty())
    {
      reply["crafted_stackable_items"] = std::move(leftover);
    }

    // Reached only when the leftover fitted too, so the finished item and its leftover are stored
    // together or not at all.
    copies.store();
    return reply;
  }

  // Answers with two empty lists and changes nothing, whatever the request holds.
  nlohmann::json cmd_craft_check_crafted_all::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"left_resources", json::array()}, {"nonstackable_list", json::array()}};
  }

  nlohmann::json cmd_get_craft_param::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    // Returned by value, so the caller gets its own copy and cannot alter the cached tables.
    return craft_parameters();
  }
}
