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

    // One member of the common part of a counted element: its key, the widest value its packed field holds, and
    // its accessors.
    template <typename Element>
    struct counted_member
    {
      const char* key;
      std::uint32_t max;
      std::uint32_t (Element::*get)() const;
      void (Element::*set)(std::uint32_t);
    };

    // Reads the common members of a counted element: each present member must be a non-negative integer that
    // fits its packed field; unknown keys are skipped, missing members read 0.
    template <typename Element, std::size_t Count>
    bool read_common_members(const nlohmann::json& value, const counted_member<Element> (&members)[Count],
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

    // The common members in key order, so that the straight writer matches the tree form's text.
    using stack_member = counted_member<stack_element_t>;
    constexpr stack_member stack_members[] = {
      {"cbox_index", 7, &stack_element_t::cbox_index, &stack_element_t::set_cbox_index},
      {"count", bits::mask(stack_element_t::count_width), &stack_element_t::count, &stack_element_t::set_count},
      {"damaged_in_count", 255, &stack_element_t::damaged_in_count, &stack_element_t::set_damaged_in_count},
      {"flag", 1, &stack_element_t::flag, &stack_element_t::set_flag},
      {"inventory_index", bits::mask(stack_element_t::inventory_index_width), &stack_element_t::inventory_index,
       &stack_element_t::set_inventory_index},
      {"inventory_type", 1, &stack_element_t::inventory_type, &stack_element_t::set_inventory_type},
      {"obtain_order", bits::mask(stack_element_t::obtain_order_width), &stack_element_t::obtain_order,
       &stack_element_t::set_obtain_order},
    };

    using pack_member = counted_member<battle_pack_t>;
    constexpr pack_member pack_members[] = {
      {"cbox_index", 7, &battle_pack_t::cbox_index, &battle_pack_t::set_cbox_index},
      {"count", bits::mask(battle_pack_t::count_width), &battle_pack_t::count, &battle_pack_t::set_count},
      {"flag", 1, &battle_pack_t::flag, &battle_pack_t::set_flag},
      {"inventory_index", bits::mask(battle_pack_t::inventory_index_width), &battle_pack_t::inventory_index,
       &battle_pack_t::set_inventory_index},
      {"inventory_type", 1, &battle_pack_t::inventory_type, &battle_pack_t::set_inventory_type},
      {"obtain_order", bits::mask(battle_pack_t::obtain_order_width), &battle_pack_t::obtain_order,
       &battle_pack_t::set_obtain_order},
    };

    // The element from its common members and its catalogue id (the id key sorts after every common member).
    template <typename Element, typename Base, std::size_t Count>
    bool counted_from_json(Element& element, const nlohmann::json& value, const counted_member<Base> (&members)[Count],
                           const char* id_key, const id_kind kind)
    {
      element = {};
      std::uint32_t v[Count];
      if (!read_common_members(value, members, v))
      {
        return false;
      }

      for (std::size_t i = 0; i < Count; ++i)
      {
        // Called through a copy: g++ 12's bounds check misreads a call through an indexed member pointer.
        const auto set = members[i].set;
        (element.*set)(v[i]);
      }
      return read_catalogue_index(element, value, id_key, kind);
    }

    template <typename Base, std::size_t Count>
    void counted_to_json(const Base& element, nlohmann::json& target, const counted_member<Base> (&members)[Count],
                         const char* id_key, const id_kind kind)
    {
      target = nlohmann::json::object();
      for (const auto& member : members)
      {
        const auto get = member.get;
        target[member.key] = (element.*get)();
      }
      target[id_key] = find_id(kind, element.index());
    }

    template <typename Base, std::size_t Count>
    void write_counted(utils::json::writer& out, const Base& element, const counted_member<Base> (&members)[Count],
                       const char* id_key, const id_kind kind)
    {
      out.begin_object();
      for (const auto& member : members)
      {
        const auto get = member.get;
        out.member(member.key, (element.*get)());
      }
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
        if (element.index() == item.index() && element.inventory_type() == 0 && element.count() < game::stack_limit)
        {
          const std::uint32_t taken = std::min(game::stack_limit - element.count(), remaining);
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
        const std::uint32_t placed = std::min(remaining, game::stack_limit);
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
    return counted_from_json(element, value, stack_members, "resource_id", id_kind::resource);
  }

  bool stackable_item_from_json(stackable_item_t& element, const nlohmann::json& value)
  {
    return counted_from_json(element, value, stack_members, "production_id", id_kind::production);
  }

  bool battle_pack_from_json(battle_pack_t& element, const nlohmann::json& value)
  {
    return counted_from_json(element, value, pack_members, "recipe_id", id_kind::battle_pack);
  }

  void inventory_resource_to_json(const inventory_resource_t& element, nlohmann::json& target)
  {
    counted_to_json<stack_element_t>(element, target, stack_members, "resource_id", id_kind::resource);
  }

  void stackable_item_to_json(const stackable_item_t& element, nlohmann::json& target)
  {
    counted_to_json<stack_element_t>(element, target, stack_members, "production_id", id_kind::production);
  }

  void battle_pack_to_json(const battle_pack_t& element, nlohmann::json& target)
  {
    counted_to_json(element, target, pack_members, "recipe_id", id_kind::battle_pack);
  }

  void write_item(utils::json::writer& out, const inventory_resource_t& element)
  {
    write_counted<stack_element_t>(out, element, stack_members, "resource_id", id_kind::resource);
  }

  void write_item(utils::json::writer& out, const stackable_item_t& element)
  {
    write_counted<stack_element_t>(out, element, stack_members, "production_id", id_kind::production);
  }

  void write_item(utils::json::writer& out, const battle_pack_t& element)
  {
    write_counted(out, element, pack_members, "recipe_id", id_kind::battle_pack);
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
