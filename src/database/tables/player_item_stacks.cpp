// The counted stacks: resources, stackable productions and battle packs. Their elements' JSON forms (the
// catalogue index stored, the catalogue id shown), their straight writers, and the stacking that the three lists
// share (stacks of at most 99999 at the smallest free position).
#include "database/tables/player_items.hpp"

#include <bitset>

#include "database/json_fields.hpp"
#include "database/tables/item_list_writer.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/json_writer.hpp"

namespace database::players
{
  namespace
  {
    enum class id_kind
    {
      resource,
      production,
      battle_pack,
    };

    std::optional<std::uint32_t> find_index(const id_kind kind, const std::uint32_t id)
    {
      const auto& catalogue = get_item_catalogue();
      switch (kind)
      {
      case id_kind::resource:
        return catalogue.resource_index(id);
      case id_kind::production:
        return catalogue.production_index(id);
      case id_kind::battle_pack:
        return catalogue.battle_pack_index(id);
      }
      return std::nullopt;
    }

    std::uint32_t find_id(const id_kind kind, const std::uint32_t index)
    {
      const auto& catalogue = get_item_catalogue();
      switch (kind)
      {
      case id_kind::resource:
        return catalogue.resource_id(index);
      case id_kind::production:
        return catalogue.production_id(index);
      case id_kind::battle_pack:
        return catalogue.battle_pack_id(index);
      }
      return 0;
    }

    // One member of the common part of a counted element: its key and the widest value its packed field holds.
    struct common_member
    {
      const char* key;
      std::uint32_t max;
    };

    // Reads the common members of a counted element: each present member must be a non-negative integer that
    // fits its packed field; unknown keys are skipped, missing members read 0.
    template <std::size_t Count>
    bool read_common_members(const nlohmann::json& value, const common_member (&members)[Count],
                             std::uint32_t (&out)[Count])
    {
      if (!value.is_object())
      {
        return false;
      }

      for (std::size_t i = 0; i < Count; ++i)
      {
        out[i] = 0;
        const auto it = value.find(members[i].key);
        if (it == value.end())
        {
          continue;
        }
        if (!it->is_number_integer() || !detail::json_integer_in_range(*it, out[i]) || out[i] > members[i].max)
        {
          return false;
        }
      }
      return true;
    }

    // Looks up and stores the catalogue index of the element's id. False when the id is missing, not a number,
    // or unknown; an id of 0 is accepted and leaves the element empty.
    template <typename Element>
    bool read_catalogue_index(Element& element, const nlohmann::json& value, const char* key, const id_kind kind)
    {
      // An integer of either kind that fits 32 bits, or a double truncated toward zero.
      std::uint32_t id = 0;
      if (!record_json::read_u32_number(record_member(value, key), id))
      {
        return false;
      }
      if (id == 0)
      {
        return true;
      }

      const auto index = find_index(kind, id);
      if (!index || *index > bits::mask(Element::index_width))
      {
        return false;
      }
      element.set_index(*index);
      return true;
    }

    constexpr common_member stack_members[] = {
      {"flag", 1},
      {"inventory_type", 1},
      {"cbox_index", 7},
      {"inventory_index", bits::mask(stack_element_t::inventory_index_width)},
      {"obtain_order", bits::mask(stack_element_t::obtain_order_width)},
      {"damaged_in_count", 255},
      {"count", bits::mask(stack_element_t::count_width)},
    };

    template <typename Element>
    bool stack_from_json(Element& element, const nlohmann::json& value, const char* id_key, const id_kind kind)
    {
      element = {};
      std::uint32_t v[std::size(stack_members)];
      if (!read_common_members(value, stack_members, v))
      {
        return false;
      }

      element.set_flag(v[0]);
      element.set_inventory_type(v[1]);
      element.set_cbox_index(v[2]);
      element.set_inventory_index(v[3]);
      element.set_obtain_order(v[4]);
      element.set_damaged_in_count(v[5]);
      element.set_count(v[6]);
      return read_catalogue_index(element, value, id_key, kind);
    }

    void stack_to_json(const stack_element_t& element, nlohmann::json& target, const char* id_key,
                       const id_kind kind)
    {
      target = nlohmann::json::object();
      target["flag"] = element.flag();
      target["inventory_type"] = element.inventory_type();
      target["cbox_index"] = element.cbox_index();
      target["inventory_index"] = element.inventory_index();
      target["obtain_order"] = element.obtain_order();
      target["damaged_in_count"] = element.damaged_in_count();
      target["count"] = element.count();
      target[id_key] = find_id(kind, element.index());
    }

    void write_stack(utils::json::writer& out, const stack_element_t& element, const char* id_key,
                     const id_kind kind)
    {
      out.begin_object();
      out.member("cbox_index", element.cbox_index());
      out.member("count", element.count());
      out.member("damaged_in_count", element.damaged_in_count());
      out.member("flag", element.flag());
      out.member("inventory_index", element.inventory_index());
      out.member("inventory_type", element.inventory_type());
      out.member("obtain_order", element.obtain_order());
      out.member(id_key, find_id(kind, element.index()));
      out.end_object();
    }

    // The smallest position in [0, limit) that no element of inventory 0 with an item uses, or `limit`.
    template <std::size_t Limit, typename List>
    std::size_t find_free_stack_position(const List& list)
    {
      std::bitset<Limit> used;
      for (const auto& element : list)
      {
        if (element.inventory_type() == 0 && element.index() != 0 && element.inventory_index() < Limit)
        {
          used.set(element.inventory_index());
        }
      }
      for (std::size_t p = 0; p < Limit; ++p)
      {
        if (!used.test(p))
        {
          return p;
        }
      }
      return Limit;
    }

    enum class obtain_rule
    {
      after_largest,  // one above the largest obtain order of the list, modulo 256
      position_low8,  // the position's low 8 bits
      position,       // the position itself (battle packs)
    };

    // Stacking shared by the three counted lists.
    template <obtain_rule Rule, typename List, typename Element>
    bool add_counted_item(List& list, Element& item)
    {
      constexpr std::size_t capacity = List::capacity;

      std::uint32_t remaining = item.count();
      Element* free_slot = nullptr;
      for (auto& element : list)
      {
        if (element.index() == item.index() && element.inventory_type() == 0 && element.count() < stack_limit)
        {
          const std::uint32_t taken = std::min(stack_limit - element.count(), remaining);
          element.set_count(element.count() + taken);
          if (taken == remaining)
          {
            item = element;
            return true;
          }
          remaining -= taken;
        }
        else if (free_slot == nullptr && (element.index() == 0 || element.count() == 0))
        {
          free_slot = &element;
        }
      }

      // New stacks of at most a full stack each, so that no stack holds more than the stack limit.
      do
      {
        const std::uint32_t placed = std::min(remaining, stack_limit);
        item.set_inventory_type(0);
        item.set_count(remaining);

        const std::size_t position = find_free_stack_position<capacity>(list);
        if (position >= capacity)
        {
          return false;
        }

        item.set_inventory_index(static_cast<std::uint32_t>(position));
        if constexpr (Rule == obtain_rule::after_largest)
        {
          std::uint32_t largest = 0;
          for (const auto& element : list)
          {
            largest = std::max(largest, element.obtain_order());
          }
          item.set_obtain_order((largest + 1) % 256);
        }
        else if constexpr (Rule == obtain_rule::position_low8)
        {
          item.set_obtain_order(static_cast<std::uint32_t>(position % 256));
        }
        else
        {
          item.set_obtain_order(static_cast<std::uint32_t>(position));
        }

        item.set_count(placed);
        if (free_slot != nullptr)
        {
          *free_slot = item;
        }
        else if (!list.append_item(item))
        {
          item.set_count(remaining);
          return false;
        }
        remaining -= placed;

        free_slot = nullptr;
        if (remaining != 0)
        {
          for (auto& element : list)
          {
            if (element.index() == 0 || element.count() == 0)
            {
              free_slot = &element;
              break;
            }
          }
        }
      } while (remaining != 0);

      return true;
    }
  }

  bool inventory_resource_from_json(inventory_resource_t& element, const nlohmann::json& value)
  {
    return stack_from_json(element, value, "resource_id", id_kind::resource);
  }

  bool stackable_item_from_json(stackable_item_t& element, const nlohmann::json& value)
  {
    return stack_from_json(element, value, "production_id", id_kind::production);
  }

  bool battle_pack_from_json(battle_pack_t& element, const nlohmann::json& value)
  {
    static constexpr common_member members[] = {
      {"flag", 1},
      {"inventory_type", 1},
      {"cbox_index", 7},
      {"inventory_index", bits::mask(battle_pack_t::inventory_index_width)},
      {"obtain_order", bits::mask(battle_pack_t::obtain_order_width)},
      {"count", bits::mask(battle_pack_t::count_width)},
    };

    element = {};
    std::uint32_t v[std::size(members)];
    if (!read_common_members(value, members, v))
    {
      return false;
    }

    element.set_flag(v[0]);
    element.set_inventory_type(v[1]);
    element.set_cbox_index(v[2]);
    element.set_inventory_index(v[3]);
    element.set_obtain_order(v[4]);
    element.set_count(v[5]);
    return read_catalogue_index(element, value, "recipe_id", id_kind::battle_pack);
  }

  void inventory_resource_to_json(const inventory_resource_t& element, nlohmann::json& target)
  {
    stack_to_json(element, target, "resource_id", id_kind::resource);
  }

  void stackable_item_to_json(const stackable_item_t& element, nlohmann::json& target)
  {
    stack_to_json(element, target, "production_id", id_kind::production);
  }

  void battle_pack_to_json(const battle_pack_t& element, nlohmann::json& target)
  {
    target = nlohmann::json::object();
    target["flag"] = element.flag();
    target["inventory_type"] = element.inventory_type();
    target["cbox_index"] = element.cbox_index();
    target["inventory_index"] = element.inventory_index();
    target["obtain_order"] = element.obtain_order();
    target["count"] = element.count();
    target["recipe_id"] = find_id(id_kind::battle_pack, element.index());
  }

  void write_item(utils::json::writer& out, const inventory_resource_t& element)
  {
    write_stack(out, element, "resource_id", id_kind::resource);
  }

  void write_item(utils::json::writer& out, const stackable_item_t& element)
  {
    write_stack(out, element, "production_id", id_kind::production);
  }

  void write_item(utils::json::writer& out, const battle_pack_t& element)
  {
    out.begin_object();
    out.member("cbox_index", element.cbox_index());
    out.member("count", element.count());
    out.member("flag", element.flag());
    out.member("inventory_index", element.inventory_index());
    out.member("inventory_type", element.inventory_type());
    out.member("obtain_order", element.obtain_order());
    out.member("recipe_id", find_id(id_kind::battle_pack, element.index()));
    out.end_object();
  }

  void write_items(utils::json::writer& out, const inventory_resource_list_t& list)
  {
    lists::write_list(out, list);
  }

  void write_items(utils::json::writer& out, const stackable_item_list_t& list)
  {
    lists::write_list(out, list);
  }

  void write_items(utils::json::writer& out, const battle_pack_list_t& list)
  {
    lists::write_list(out, list);
  }

  // Resources.

  bool inventory_resource_list_t::add_item(inventory_resource_t& item)
  {
    return add_counted_item<obtain_rule::after_largest>(*this, item);
  }

  inventory_resource_t* inventory_resource_list_t::find_item(const std::uint16_t position, const bool inventory_type)
  {
    for (auto& element : *this)
    {
      if (element.inventory_index() == position && element.inventory_type() == (inventory_type ? 1u : 0u))
      {
        return &element;
      }
    }
    return nullptr;
  }

  bool stackable_item_list_t::add_item(stackable_item_t& item)
  {
    return add_counted_item<obtain_rule::position_low8>(*this, item);
  }

  bool battle_pack_list_t::add_item(battle_pack_t& item)
  {
    return add_counted_item<obtain_rule::position>(*this, item);
  }
}
