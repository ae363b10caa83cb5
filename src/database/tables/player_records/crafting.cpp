/*
 * Turns catalogue records and cost tables into changes of a player's item, lists and energy.
 * Making an item copies fixed values from the production and draws life and spec within the
 * potential's bounds. Paying runs in two phases: each cost first becomes a plan of list positions
 * and amounts, and only when all of them are covered are energy and both lists changed. Refunding
 * goes the other way, from a cost's id through the catalogue to a list index, and adds stacks.
 * Costs round up with a minimum of 1 while refunds round down, so a count of 5 at scale 0.5 costs
 * 3 and gives back 2.
 */
#include "database/tables/player_records/crafting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/random.hpp"

namespace database::players
{
  namespace
  {
    using catalogue_t = game::parameters::kwt_sbm_parameters;

    constexpr std::uint16_t u16_max = std::numeric_limits<std::uint16_t>::max();

    // A single-precision product truncated toward zero and kept within the 16-bit field.
    std::int64_t bound_16(const float value)
    {
      // The negated test sends NaN here as well, since every comparison with NaN is false;
      // converting NaN to an integer would be undefined.
      if (!(value > 0.0f))
      {
        return 0; // also NaN
      }
      // 65535 is exact in single precision, so what passes this test is below the limit and the
      // cast below stays in range.
      if (value >= static_cast<float>(u16_max))
      {
        return u16_max;
      }
      return static_cast<std::int64_t>(value);
    }

    // Both bounds must already lie in 0 to 65535, as bound_16 leaves them; otherwise the cast
    // would cut the drawn value.
    std::uint16_t draw_16(std::int64_t lo, std::int64_t hi)
    {
      // Catalogue bounds may come in either order, for example when a minimum factor is above its
      // maximum.
      if (lo > hi)
      {
        std::swap(lo, hi);
      }
      return static_cast<std::uint16_t>(utils::random::get_int(lo, hi));
    }

    // max(1, ceil(base x multiplier x scale)), the product in single precision as the game computes it (exact at
    // scale 1); empty
    // when the exact product does not fit 32 bits, the scale is not a number or the result passes 32 bits.
    std::optional<std::uint32_t> scaled_cost(const std::uint32_t base, const std::uint32_t multiplier,
                                             const float scale)
    {
      // Widening before the multiplication keeps the full product, so the overflow test below sees
      // the real value and not one wrapped at 32 bits.
      const std::uint64_t product = static_cast<std::uint64_t>(base) * multiplier;
      if (product > std::numeric_limits<std::uint32_t>::max() || std::isnan(scale))
      {
        return std::nullopt;
      }
      if (scale == 1.0f)
      {
        // Exact: a float would round products above 2^24 down and undercharge.
        return product == 0 ? 1u : static_cast<std::uint32_t>(product);
      }
      // Base 3, multiplier 5 and scale 0.5 give 7.5, which is charged as 8.
      const float value = std::ceil(static_cast<float>(static_cast<std::uint32_t>(product)) * scale);
      // The limit is 2^32, the first value that no longer fits; the negated form also refuses a
      // NaN product, as from 0 times an infinite scale.
      if (!(value < 4294967296.0f))
      {
        return std::nullopt;
      }
      // A zero or negative product still costs 1, so no charge that reaches this function is free.
      return value < 1.0f ? 1u : static_cast<std::uint32_t>(value);
    }

    // trunc(base x scale) in single precision, 0 for a negative or NaN result, saturated at 32 bits.
    std::uint32_t scaled_refund(const std::uint32_t base, const float scale)
    {
      const float value = static_cast<float>(base) * scale;
      // Anything below 1 truncates to 0 anyway, and the negated test takes NaN and negative values
      // along before the cast.
      if (!(value >= 1.0f))
      {
        return 0;
      }
      if (value >= 4294967296.0f)
      {
        return std::numeric_limits<std::uint32_t>::max();
      }
      return static_cast<std::uint32_t>(value);
    }

    // The flags are read from the inventory at the time of the call, for payments and refunds
    // alike.
    bool is_waived(const game::cost_entry_t& cost, const player_inventory_t& inventory)
    {
      return (cost.id == waived_resource_event_byte_1 && inventory.event_obtained[1] != 0) ||
             (cost.id == waived_resource_event_byte_0 && inventory.event_obtained[0] != 0);
    }

    // List elements carry a catalogue index while costs name an id, so this translates one into
    // the other. An index past the end or an empty entry gives 0, which matches no cost because
    // entries with id 0 are skipped before planning.
    template <typename Record>
    std::uint32_t id_at_index(const std::vector<std::shared_ptr<Record>>& by_index, const std::uint32_t index)
    {
      if (index >= by_index.size() || !by_index[index])
      {
        return 0;
      }
      return by_index[index]->id;
    }

    // Amounts planned to be taken from list elements, by element position.
    struct planned_take
    {
      std::size_t element;
      std::uint32_t amount;
    };

    // Plans taking `need` of the id from the list's elements in list order, on top of what is already planned.
    // False when the list cannot cover it.
    template <typename List, typename Record>
    bool plan_take(const List& list, const std::vector<std::shared_ptr<Record>>& by_index, const std::uint32_t id,
                   std::uint32_t need, std::vector<planned_take>& plan)
    {
      for (std::size_t i = 0; i < list.size() && need != 0; ++i)
      {
        const auto& element = list[i];
        if (element.count() == 0 || id_at_index(by_index, element.index()) != id)
        {
          continue;
        }

        // Two cost entries may name the same id, so amounts promised to an earlier one must be
        // left out. With stacks of 5 and 4, a cost of 6 plans 5 and 1, and a second cost of 3 then
        // gets the 3 left in the second stack.
        auto it = std::find_if(plan.begin(), plan.end(), [&](const planned_take& p) { return p.element == i; });
        const std::uint32_t planned = it == plan.end() ? 0 : it->amount;
        // This cannot go below zero, because an element's planned amount never grows beyond its
        // count.
        const std::uint32_t available = element.count() - planned;
        const std::uint32_t taken = std::min(need, available);
        if (taken == 0)
        {
          continue;
        }
        if (it == plan.end())
        {
          plan.push_back({i, taken});
        }
        else
        {
          it->amount += taken;
        }
        need -= taken;
      }
      // On failure the plan keeps the partial amounts; the caller has to drop it and not apply it.
      return need == 0;
    }

    // The list must be unchanged since planning, because the plan refers to elements by position
    // and relies on their counts for the subtraction.
    template <typename List>
    void apply_plan(List& list, const std::vector<planned_take>& plan)
    {
      for (const auto& take : plan)
      {
        auto& element = list[take.element];
        element.set_count(element.count() - take.amount);
      }
    }

    // Adds `amount` of the catalogue index to a counted list in stacks of at most a full stack each.
    template <typename List, typename Element>
    void add_counted(List& list, const std::uint32_t index, std::uint32_t amount)
    {
      while (amount != 0)
      {
        const std::uint32_t part = std::min(amount, game::stack_limit);
        Element element{};
        element.set_index(index);
        element.set_count(part);
        // A refused element ends the loop, and the amount still left is dropped.
        if (!list.add_item(element))
        {
          return;
        }
        amount -= part;
      }
    }
  }

  // The production must not be null, as it is read without a test; the potential may be null.
  void generate_nonstackable_item(nonstackable_item_t& item, const std::shared_ptr<game::production_t>& production,
                                  const std::shared_ptr<game::potential_t>& potential)
  {
    item.production_id = production->id;
    item.flag = 1;

    // Limiting before narrowing matters: a life of 70000 becomes 65535, where a plain cast would
    // wrap it to 4464.
    const auto production_life = static_cast<std::uint16_t>(std::min<std::uint32_t>(production->life, u16_max));
    if (!potential)
    {
      item.life = production_life;
      item.life_max = production_life;
      item.spec = 1000;
    }
    else
    {
      // Perks are packed to the front: ids 7, 0, 9 fill the first two entries with 7 and 9.
      // Entries behind them keep what the item held before.
      std::size_t next = 0;
      for (const auto& perk : potential->perk)
      {
        if (perk.id != 0 && next < std::size(item.perk_list))
        {
          item.perk_list[next].perk_id = perk.id;
          item.perk_list[next].perk_level = 0;
          ++next;
        }
      }

      // Spec is stored in thousandths, so a factor of 1.25 becomes 1250, on the same scale as the
      // fixed 1000 used without a potential.
      const auto s_lo = bound_16(potential->spec_min * 1000.0f);
      const auto s_hi = bound_16(potential->spec_max * 1000.0f);
      const auto life = static_cast<float>(production->life);
      const auto l_lo = bound_16(life * potential->life_min);
      const auto l_hi = bound_16(life * potential->life_max);

      const auto drawn_life = draw_16(l_lo, l_hi);
      const auto drawn_spec = draw_16(s_lo, s_hi);
      // Current and maximum life share one draw, so a new item starts undamaged.
      item.life = drawn_life;
      item.life_max = drawn_life;
      item.spec = drawn_spec;
    }

    // Without a customize record the colours, option slot count and option list of the item stay
    // as they were.
    const auto& customize = production->customize_ref;
    if (!customize)
    {
      return;
    }

    item.color = 255;
    item.color2 = 255;
    const auto option_slot = static_cast<std::uint16_t>(std::min<std::uint32_t>(customize->optionSlotsMin, u16_max));
    item.option_slot = option_slot;

    // Counts the groups that were used, not those visited, so a missing or empty group leaves no
    // gap in the option list.
    std::size_t f = 0;
    for (const auto& group : customize->option_slots)
    {
      if (!group || !group->not_empty)
      {
        continue;
      }

      auto& entry = item.option_list[f];
      for (std::size_t k = 0; k < group->options.size(); ++k)
      {
        const auto& option = group->options[k];
        if (!option.obtained)
        {
          continue;
        }
        // Bit k stands for option k of the group: options 0 and 2 obtained give 1 | 4 = 5. Bits
        // already set in the entry are kept.
        entry.obtained = static_cast<std::uint8_t>(entry.obtained | (1u << k));
        // The first obtained option becomes the selected id, unless the entry already had one.
        if (entry.option_id == 0)
        {
          entry.option_id = option.optid;
        }
      }

      ++f;
      if (f >= option_slot || f >= std::size(item.option_list))
      {
        break;
      }
    }
  }

  bool consume_costs(const std::uint32_t price, const game::cost_entry_t* costs, const std::size_t count,
                     const std::uint32_t multiplier, inventory_resource_list_t& resources,
                     stackable_item_list_t& stackables, player_inventory_t& inventory, const float scale)
  {
    const auto energy = scaled_cost(price, multiplier, scale);
    if (!energy || *energy > inventory.energy)
    {
      return false;
    }

    const auto& catalogue = game::parameters::get<catalogue_t>();
    // One plan for each list, since the positions in a plan only have meaning for the list it was
    // made from.
    std::vector<planned_take> resource_plan;
    std::vector<planned_take> stackable_plan;
    for (std::size_t i = 0; i < count; ++i)
    {
      const auto& cost = costs[i];
      if (cost.id == 0 || is_waived(cost, inventory))
      {
        continue;
      }

      const auto need = scaled_cost(cost.count, multiplier, scale);
      if (!need)
      {
        return false;
      }

      // Stays false for a cost of neither type, which refuses the whole payment.
      bool covered = false;
      if (cost.type == game::cost_type_production)
      {
        covered = plan_take(stackables, catalogue.productions_by_index, cost.id, *need, stackable_plan);
      }
      else if (cost.type == game::cost_type_resource)
      {
        covered = plan_take(resources, catalogue.resources_by_index, cost.id, *need, resource_plan);
      }
      if (!covered)
      {
        return false;
      }
    }

    // Nothing was modified up to here and nothing below can refuse, which is what makes the
    // payment all or nothing. A new check belongs above this line.
    inventory.energy -= *energy;
    apply_plan(resources, resource_plan);
    apply_plan(stackables, stackable_plan);
    return true;
  }

  void refund_costs(const std::uint32_t price, const std::array<game::cost_entry_t, 6>& costs, const float scale,
                    inventory_resource_list_t& resources, stackable_item_list_t& stackables,
                    player_inventory_t& inventory)
  {
    const std::uint32_t energy = scaled_refund(price, scale);
    // Comparing with the room left avoids the wrap that adding first would cause.
    inventory.energy = energy > std::numeric_limits<std::uint32_t>::max() - inventory.energy
                         ? std::numeric_limits<std::uint32_t>::max()
                         : inventory.energy + energy;

    const auto& catalogue = game::parameters::get<catalogue_t>();
    for (const auto& cost : costs)
    {
      if (cost.id == 0 || is_waived(cost, inventory))
      {
        continue;
      }

      const std::uint32_t amount = scaled_refund(cost.count, scale);
      if (cost.type == game::cost_type_resource)
      {
        const auto it = catalogue.resources.find(cost.id);
        if (it != catalogue.resources.end() && it->second)
        {
          add_counted<inventory_resource_list_t, inventory_resource_t>(resources, it->second->index, amount);
        }
      }
      else if (cost.type == game::cost_type_production)
      {
        const auto it = catalogue.productions.find(cost.id);
        // Productions that are not stackable are skipped, because the stackable list holds counts
        // and not single items.
        if (it != catalogue.productions.end() && it->second && it->second->is_stackable())
        {
          add_counted<stackable_item_list_t, stackable_item_t>(stackables, it->second->index, amount);
        }
      }
    }
  }
}
