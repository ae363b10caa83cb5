#include "emulator/commands/craft.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "database/json_fields.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/crafting.hpp"
#include "database/tables/player_records/crew_defense.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/battle_packs.hpp"
#include "game/parameters/kwt_crew_generator_table.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using catalogue_t = game::parameters::kwt_sbm_parameters;
    using json = nlohmann::json;

    // The largest stack one craft makes.
    constexpr std::uint64_t max_output = 99999;
    // The inventory index that names no item.
    constexpr std::uint32_t no_index = 65535;
    constexpr std::uint8_t junk_flag = 0x10;
    // Days until a drawn item that went to the present box expires.
    constexpr std::uint8_t present_days = 14;
    // The most packs one lottery request opens: a full request of the client is far below it, and it bounds the
    // reply and the work of a request whatever the player owns.
    constexpr std::uint32_t max_packs_per_request = 1024;
    // Play-record value that totals the invested energy.
    constexpr std::size_t invested_energy_record = 187;
    // The highest grade and perk level.
    constexpr std::uint16_t max_grade = std::numeric_limits<std::uint16_t>::max();
    constexpr std::uint8_t max_perk_level = 5;

    const catalogue_t& catalogue()
    {
      return game::parameters::get<catalogue_t>();
    }

    const game::recipe_t* find_recipe(const std::uint32_t id)
    {
      const auto& recipes = catalogue().recipes;
      const auto it = recipes.find(id);
      return it == recipes.end() ? nullptr : it->second.get();
    }

    // The first item of the list at the inventory index; empty slots are not items.
    players::nonstackable_item_t* find_item(players::nonstackable_item_list_t& list, const std::uint32_t index)
    {
      for (auto& item : list)
      {
        if (!list.is_empty(item) && item.inventory_index == index)
        {
          return &item;
        }
      }
      return nullptr;
    }

    // The lists and records one command changes, loaded before and stored together in one transaction after.
    struct working_copies
    {
      const database::users::user& user;
      const players::player& player;
      std::optional<players::inventory_resource_list_t> resources;
      std::optional<players::stackable_item_list_t> stackables;
      std::optional<players::nonstackable_item_list_t> nonstackables;
      std::optional<players::battle_pack_list_t> battle_packs;
      std::optional<players::player_inventory_t> inventory;
      std::optional<database::users::user_inventory_t> user_inventory;

      explicit working_copies(const database::users::user& account)
        : user(account), player(*account.current_player)
      {
      }

      players::inventory_resource_list_t& load_resources(const std::uint64_t spare = 0)
      {
        players::get_inventory_resource_list(this->player, this->resources.emplace(), spare);
        return *this->resources;
      }
      players::stackable_item_list_t& load_stackables(const std::uint64_t spare = 0)
      {
        players::get_stackable_item_list(this->player, this->stackables.emplace(), spare);
        return *this->stackables;
      }
      players::nonstackable_item_list_t& load_nonstackables(const std::uint64_t spare = 0)
      {
        players::get_nonstackable_item_list(this->player, this->nonstackables.emplace(), spare);
        return *this->nonstackables;
      }
      players::battle_pack_list_t& load_battle_packs()
      {
        players::get_battle_pack_list(this->player, this->battle_packs.emplace(), 0);
        return *this->battle_packs;
      }
      players::player_inventory_t& load_inventory()
      {
        players::get_player_inventory(this->player, this->inventory.emplace());
        return *this->inventory;
      }
      database::users::user_inventory_t& load_user_inventory()
      {
        this->user.get_inventory(this->user_inventory.emplace());
        return *this->user_inventory;
      }

      // Stores every loaded copy; `before` runs first inside the same transaction.
      template <typename Before>
      void store(Before&& before) const
      {
        in_transaction([&] {
          before();
          if (this->battle_packs)
          {
            players::set_battle_pack_list(this->player, *this->battle_packs);
          }
          if (this->resources)
          {
            players::set_inventory_resource_list(this->player, *this->resources);
          }
          if (this->nonstackables)
          {
            players::set_nonstackable_item_list(this->player, *this->nonstackables);
          }
          if (this->stackables)
          {
            players::set_stackable_item_list(this->player, *this->stackables);
          }
          if (this->inventory)
          {
            players::set_player_inventory(this->player, *this->inventory);
          }
          if (this->user_inventory)
          {
            this->user.set_inventory(*this->user_inventory);
          }
        });
      }

      void store() const
      {
        this->store([] {});
      }

      // Charges price and costs `multiplier` times from the copies.
      template <std::size_t N>
      bool consume(const std::uint32_t price, const std::array<game::cost_entry_t, N>& costs,
                   const std::uint32_t multiplier)
      {
        return players::consume_costs(price, costs.data(), costs.size(), multiplier, *this->resources,
                                      *this->stackables, *this->inventory, 1.0f);
      }
    };

    // A stack of the production with the count, or nothing for a leftover that is no production.
    players::stackable_item_t new_stack(const game::production_t& production, const std::uint32_t count)
    {
      players::stackable_item_t stack{};
      stack.set_index(production.index);
      stack.set_count(count);
      return stack;
    }

    // Adds the recipe's leftover stack (not multiplied by the craft count) and lists it; false when it does not
    // fit. A leftover that names no production adds nothing.
    bool add_leftover(const game::recipe_t& recipe, players::stackable_item_list_t& stackables, json& listed)
    {
      const auto& leftover = recipe.leftover[0];
      if (leftover.id == 0 || leftover.count == 0)
      {
        return true;
      }
      const auto& productions = catalogue().productions;
      const auto it = productions.find(leftover.id);
      if (it == productions.end() || !it->second)
      {
        return true;
      }
      const auto count = std::min<std::uint32_t>(leftover.count, players::stack_limit);
      auto stack = new_stack(*it->second, count);
      if (!stackables.add_item(stack))
      {
        return false;
      }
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
        return std::tuple{field("ammo_count", &r::ammo_count, {.required = true}),
                          field("ammo_id", &r::ammo_id, {.required = true}),
                          field("craft_num", &r::craft_num, {.required = true}),
                          field("group_level", &r::group_level, {.required = true}),
                          field("inventory_index_junk", &r::inventory_index_junk, {.required = true}),
                          field("recipe_id", &r::recipe_id, {.required = true}),
                          field("group_skills", &r::group_skills, {.required = true})};
      }
    };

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

    struct deliver_request
    {
      std::int16_t bad_status_1_risk = 0;
      std::int16_t bad_status_2_risk = 0;
      std::int16_t bad_status_3_risk = 0;
      std::int16_t bad_status_4_risk = 0;
      std::int16_t clean_water = 0;
      std::int16_t food = 0;
      std::uint16_t inventory_index = 0;
      std::uint16_t inventory_index2 = 0;
      std::uint8_t inventory_type = 0;
      std::uint8_t inventory_type2 = 0;
      std::uint8_t list_type = 0;
      std::int16_t medical_supplies = 0;
      std::uint16_t num = 0;

      static constexpr auto fields()
      {
        using request::field;
        using r = deliver_request;
        return std::tuple{field("bad_status_1_risk", &r::bad_status_1_risk),
                          field("bad_status_2_risk", &r::bad_status_2_risk),
                          field("bad_status_3_risk", &r::bad_status_3_risk),
                          field("bad_status_4_risk", &r::bad_status_4_risk),
                          field("clean_water", &r::clean_water),
                          field("food", &r::food),
                          field("inventory_index", &r::inventory_index),
                          field("inventory_index2", &r::inventory_index2),
                          field("inventory_type", &r::inventory_type),
                          field("inventory_type2", &r::inventory_type2),
                          field("list_type", &r::list_type, {.max = 1}),
                          field("medical_supplies", &r::medical_supplies),
                          field("num", &r::num)};
      }
    };

    struct invest_request
    {
      std::uint32_t cls = 0;
      std::uint32_t energy = 0;

      static constexpr auto fields()
      {
        using request::field;
        constexpr auto classes = std::extent_v<decltype(players::player_inventory_t::energy_invested)>;
        return std::tuple{field("cls", &invest_request::cls, {.max = classes - 1}),
                          field("energy", &invest_request::energy)};
      }
    };

    // Takes up to `owed` units from the stack at the index and type, when there is one.
    template <typename List>
    void take_units(List& list, const std::uint16_t index, const std::uint8_t type, std::uint32_t& owed)
    {
      if (index == no_index || owed == 0)
      {
        return;
      }
      for (auto& element : list)
      {
        if (element.inventory_index() == index && element.inventory_type() == type)
        {
          const auto taken = std::min(owed, element.count());
          element.set_count(element.count() - taken);
          owed -= taken;
          return;
        }
      }
    }

    template <typename List>
    bool deliver_from(List& list, const deliver_request& r)
    {
      std::uint32_t owed = r.num;
      take_units(list, r.inventory_index, r.inventory_type, owed);
      take_units(list, r.inventory_index2, r.inventory_type2, owed);
      return owed == 0;
    }

    // counter + amount, held within 0 and the counter's maximum.
    void add_saturated(std::uint32_t& counter, const std::int16_t amount)
    {
      const std::int64_t sum = std::int64_t{counter} + amount;
      counter = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::uint32_t>::max()));
    }

    // The five tables as JSON texts, built on first use: the tables do not change after start-up.
    const json& craft_parameters()
    {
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

  nlohmann::json cmd_craft_item::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto param = data.find("craft_item_param");
    craft_item_request r;
    if (param == data.end() || !request::read(*param, r) || !r.group_skills->is_array())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* recipe = find_recipe(r.recipe_id);
    if (!recipe || !recipe->production_ref)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& production = recipe->production_ref;
    const auto output = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{r.craft_num} * recipe->count, max_output));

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
    if (!copies.consume(recipe->price, recipe->cost, r.craft_num))
    {
      return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
    }

    json reply{{"inventory_index_junk", no_index},
               {"left_resources", json::array()},
               {"crafted_stackable_items", json::array()},
               {"crafted_nonstackable_item", nonstackable_json(players::nonstackable_item_t{})}};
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
      if (!nonstackables.can_add_item(production, database::users::weapon_limit(*user),
                                      database::users::accessory_limit(*user)))
      {
        return reply::error(error_code::ERR_OVER_CAPACITY);
      }
      if (r.inventory_index_junk != no_index)
      {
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

    if (!add_leftover(*recipe, stackables, crafted_stackables))
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    database::users::set_bit(user_inventory.production_opened, production->index);

    copies.store();
    return reply;
  }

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
    if (!item || (item->flag & junk_flag) == 0)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto* recipe = find_recipe(item->production_id);
    if (!recipe || !recipe->production_ref)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    players::generate_nonstackable_item(*item, recipe->production_ref, recipe->potential);
    json reply{{"crafted_nonstackable_items", json::array({nonstackable_json(*item)})},
               {"left_resources", json::array()}};
    json leftover = json::array();
    if (!add_leftover(*recipe, stackables, leftover))
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    if (!leftover.empty())
    {
      reply["crafted_stackable_items"] = std::move(leftover);
    }

    copies.store();
    return reply;
  }

  nlohmann::json cmd_craft_check_crafted_all::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"left_resources", json::array()}, {"nonstackable_list", json::array()}};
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

    const auto expire_date = utils::time::timestamp_after_days(present_days);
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

  nlohmann::json cmd_craft_reforge::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    reforge_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    copies.load_resources();
    copies.load_stackables();
    auto& nonstackables = copies.load_nonstackables();
    copies.load_inventory();

    auto* junk = find_item(nonstackables, r.inventory_index_junk);
    auto* target = find_item(nonstackables, r.inventory_index_target);
    if (!junk || !target || (junk->flag & junk_flag) == 0)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    const auto* recipe = find_recipe(junk->production_id);
    if (!recipe)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (!recipe->production_ref || recipe->production_ref->id != target->production_id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    if (!copies.consume(recipe->price, recipe->cost, 1))
    {
      return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
    }

    *junk = players::nonstackable_item_t{};
    players::generate_nonstackable_item(*target, recipe->production_ref, recipe->potential);
    const json reply{{"life_max", std::uint64_t{target->life_max}}, {"spec", std::uint64_t{target->spec}}};
    copies.store();
    return reply;
  }

  nlohmann::json cmd_craft_grade_up::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    grade_up_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto* recipe = find_recipe(r.recipe_id);
    if (!recipe || !recipe->production_ref)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    copies.load_resources();
    auto& nonstackables = copies.load_nonstackables();
    auto* item = find_item(nonstackables, r.grade_up_item);
    if (!item || (item->production_id != recipe->production && item->grade < 5))
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    // The grade stops at its maximum; the life is the production's, raised by 1 % per grade, and stops at the
    // field's maximum; the item's life_max follows a life that passes it.
    item->grade = static_cast<std::uint16_t>(std::min<std::uint32_t>(item->grade + 1u, max_grade));
    const auto base = static_cast<float>(recipe->production_ref->life);
    const float life = std::trunc(base * 0.01f * static_cast<float>(item->grade) + base);
    const std::uint16_t new_life = life >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(life);
    item->life = new_life;
    if (item->life_max < new_life)
    {
      item->life_max = new_life;
    }

    copies.store();
    return reply::ok();
  }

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
    copies.load_resources();
    copies.load_stackables();
    auto& nonstackables = copies.load_nonstackables();
    copies.load_inventory();

    auto* item = find_item(nonstackables, r.inventory_index);
    if (!item)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    if (r.option_slot >= std::size(item->option_list))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& productions = catalogue().productions;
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
    if (option == group->options.end() || !option->option)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    auto& entry = item->option_list[r.option_slot];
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
    entry.obtained = static_cast<std::uint8_t>(entry.obtained | bit);

    copies.store();
    return reply::ok();
  }

  nlohmann::json cmd_craft_open_perk::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    open_perk_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    if (!find_recipe(r.recipe_id))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    working_copies copies(*user);
    copies.load_resources();
    copies.load_stackables();
    auto& nonstackables = copies.load_nonstackables();
    copies.load_inventory();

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
    if (perk->perk_level >= max_perk_level)
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    ++perk->perk_level;

    copies.store();
    return {{"perk_id", r.perk_id}};
  }

  nlohmann::json cmd_craft_deliver::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    deliver_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    const bool delivered = r.list_type == 0 ? deliver_from(copies.load_resources(), r)
                                            : deliver_from(copies.load_stackables(), r);
    if (!delivered)
    {
      return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
    }

    players::base_resources_t base{};
    players::get_base_resources(copies.player, base);
    add_saturated(base.bad_status_1_risk, r.bad_status_1_risk);
    add_saturated(base.bad_status_2_risk, r.bad_status_2_risk);
    add_saturated(base.bad_status_3_risk, r.bad_status_3_risk);
    add_saturated(base.bad_status_4_risk, r.bad_status_4_risk);
    add_saturated(base.clean_water, r.clean_water);
    add_saturated(base.food, r.food);
    add_saturated(base.medical_supplies, r.medical_supplies);

    copies.store([&] { players::set_base_resources(copies.player, base); });
    return {{"gain_resources", json::array()}, {"gain_stackables", json::array()}};
  }

  nlohmann::json cmd_craft_invest_to_player::execute(nlohmann::json& data,
                                                     const std::optional<database::users::user>& user)
  {
    invest_request r;
    std::uint8_t slot_new[2]{};
    const auto slot = data.find("survival_slot_new");
    if (!request::read(data, r) || slot == data.end() ||
        !database::read_base64_field<sizeof(slot_new)>(*slot, slot_new, false, false))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    auto& inventory = copies.load_inventory();
    players::player_play_record_t record{};
    players::get_player_play_record(copies.player, record);
    if (r.energy > inventory.energy)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    const auto add = [](std::uint32_t& value, const std::uint32_t amount) {
      value = amount > std::numeric_limits<std::uint32_t>::max() - value ? std::numeric_limits<std::uint32_t>::max()
                                                                         : value + amount;
    };
    inventory.energy -= r.energy;
    add(inventory.energy_invested[r.cls], r.energy);
    add(record.values[invested_energy_record], r.energy);
    std::copy(std::begin(slot_new), std::end(slot_new), std::begin(inventory.survival_slot_new));

    copies.store([&] { players::set_player_play_record(copies.player, record); });
    return {{"energy", r.energy}};
  }

  nlohmann::json cmd_get_craft_param::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return craft_parameters();
  }
}
