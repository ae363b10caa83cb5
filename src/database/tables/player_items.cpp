/*
 * Converts a player's item lists between packed elements and JSON, and places new items into those
 * lists. Reading takes a JSON object, range-checks its fields and, for counted stacks, swaps the
 * catalogue id for a catalogue index; writing swaps it back, either into a JSON tree or straight
 * to a text writer. Adding a counted item first tops up stacks of the same item and then opens new
 * ones at free positions, while weapons and gear take one position each. The weapon and accessory
 * counts rebuilt after a change decide whether another such item may be added.
 */
#include "database/tables/player_items.hpp"

#include <bitset>

#include "database/json_fields.hpp"
#include "database/tables/player_records/record_json.hpp"
#include "utils/json_writer.hpp"

namespace database::players
{
  namespace
  {
    // Selects which of the catalogue's paired lookups find_index and find_id use. A new kind needs
    // a case in both switches, otherwise reading rejects its ids and writing shows 0.
    enum class id_kind
    {
      resource,
      production,
      battle_pack,
    };

    // Turns the id shown in JSON into the index an element stores. An empty result makes
    // read_catalogue_index reject the element.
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

    // The reverse of find_index, used by both the tree form and the straight writer so that they
    // show the same id for an element.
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
      // Inclusive bound: with a max of 7, the value 7 is accepted and 8 fails the whole read.
      std::uint32_t max;
    };

    // Reads the common members of a counted element: each present member must be a non-negative integer that
    // fits its packed field; unknown keys are skipped, missing members read 0.
    template <std::size_t Count>
    bool read_common_members(const nlohmann::json& value, const common_member (&members)[Count],
                             std::uint32_t (&out)[Count])
    {
      // In nlohmann::json, find on a value that is not an object gives end(), so without this
      // check an array or a number would pass as an element whose members are all 0.
      if (!value.is_object())
      {
        return false;
      }

      for (std::size_t i = 0; i < Count; ++i)
      {
        // Set before the lookup, because the caller's array is uninitialised and a missing member
        // leaves the loop body early.
        out[i] = 0;
        const auto it = value.find(members[i].key);
        if (it == value.end())
        {
          continue;
        }
        // The type test comes first, so a double such as 1.0 is refused here even though the id
        // member accepts doubles. The range helper fills out[i], which is why the comparison with
        // max has to come last.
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

      // The element keeps the index and not the id, so an id the catalogue does not know cannot be
      // represented and fails the read.
      const auto index = find_index(kind, id);
      // An index wider than the packed field is refused here, before set_index, since the field
      // could not hold it.
      if (!index || *index > bits::mask(Element::index_width))
      {
        return false;
      }
      element.set_index(*index);
      return true;
    }

    // The order is a contract with stack_from_json, which picks the values out by position: v[0]
    // is flag and v[6] is count. Moving, adding or removing a row means changing the setter calls
    // there as well.
    constexpr common_member stack_members[] = {
      {"flag", 1},
      {"inventory_type", 1},
      {"cbox_index", 7},
      {"inventory_index", bits::mask(stack_element_t::inventory_index_width)},
      {"obtain_order", bits::mask(stack_element_t::obtain_order_width)},
      {"damaged_in_count", 255},
      {"count", bits::mask(stack_element_t::count_width)},
    };

    // Clears the element, validates the common members together, then stores them and resolves the
    // id. If a common member is bad the element stays cleared; if only the id is bad, it already
    // holds the common members but no catalogue index, so callers must go by the return value.
    template <typename Element>
    bool stack_from_json(Element& element, const nlohmann::json& value, const char* id_key, const id_kind kind)
    {
      // Drops whatever the slot held before, which matters because an id of 0 returns true without
      // touching the index.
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

    // Builds the tree form. The order of assignment does not matter here, as a default nlohmann
    // object keeps its keys sorted.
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

    // Writes the same members as stack_to_json but in sorted key order, because the writer emits
    // them as they are called. Both ids used with it, resource_id and production_id, sort after
    // obtain_order, so the id goes last; a new member must be inserted at its sorted place to keep
    // the two texts equal.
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

    // Writes the non-empty elements as one array, choosing the write_item overload by element
    // type. Empty slots leave no gap or null, so an element's place in the array is not its slot;
    // its position travels in inventory_index.
    template <typename List>
    void write_list(utils::json::writer& out, const List& list)
    {
      out.begin_array();
      for (const auto& element : list)
      {
        if (!list.is_empty(element))
        {
          write_item(out, element);
        }
      }
      out.end_array();
    }

    // The smallest position in [0, limit) that no element of inventory 0 with an item uses, or `limit`.
    template <std::size_t Limit, typename List>
    std::size_t find_free_stack_position(const List& list)
    {
      // One bit per position, so one pass over the list and one over the bits are enough. With
      // positions 0, 1 and 3 taken the result is 2.
      std::bitset<Limit> used;
      for (const auto& element : list)
      {
        // Elements of the other inventory type do not block a position, and neither do slots
        // without an item. The bound must be tested before set, because bitset::set throws for a
        // position outside the set.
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

    // How a new stack gets its obtain order; each counted list fixes its rule at compile time in
    // its add_item.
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

      // What still has to be stored. It shrinks as stacks are topped up and new ones are placed,
      // and the work is done when it reaches 0.
      std::uint32_t remaining = item.count();
      // The first empty slot met during the merge pass, remembered so that the first new stack can
      // reuse it without another scan.
      Element* free_slot = nullptr;
      for (auto& element : list)
      {
        // Full stacks and stacks of the other inventory type are passed over. A slot with the same
        // index and a count of 0 matches here too, so it is refilled in place and not taken as a
        // free slot.
        if (element.index() == item.index() && element.inventory_type() == 0 && element.count() < stack_limit)
        {
          // With a stack_limit of 99999, a stack of 99990 and 25 incoming, taken is min(9, 25) =
          // 9; the stack becomes full and 16 remain for the next one.
          const std::uint32_t taken = std::min(stack_limit - element.count(), remaining);
          element.set_count(element.count() + taken);
          if (taken == remaining)
          {
            // Hands the stack that took the last units back to the caller, with its position,
            // order and total count rather than the amount added.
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
        // With a stack_limit of 99999, 120000 remaining units would be split into a stack of 99999
        // and, on the next pass, one of 20001.
        const std::uint32_t placed = std::min(remaining, stack_limit);
        item.set_inventory_type(0);
        // Set before the position search so that, if no position is free, item tells the caller
        // how many units were not stored. Units already merged or placed stay in the list, so a
        // false result does not mean the list is unchanged.
        item.set_count(remaining);

        // Searched again on every pass, because the stack placed in the previous pass now occupies
        // a position.
        const std::size_t position = find_free_stack_position<capacity>(list);
        if (position >= capacity)
        {
          return false;
        }

        item.set_inventory_index(static_cast<std::uint32_t>(position));
        if constexpr (Rule == obtain_rule::after_largest)
        {
          // The maximum is taken over the whole list, whatever the inventory type, and includes
          // stacks placed in earlier passes. A largest order of 255 gives (255 + 1) % 256 = 0, so
          // the order wraps and is not a lasting sequence.
          std::uint32_t largest = 0;
          for (const auto& element : list)
          {
            largest = std::max(largest, element.obtain_order());
          }
          item.set_obtain_order((largest + 1) % 256);
        }
        else if constexpr (Rule == obtain_rule::position_low8)
        {
          // Positions 256 apart share an order: 300 would give 44, the same as position 44.
          item.set_obtain_order(static_cast<std::uint32_t>(position % 256));
        }
        else
        {
          item.set_obtain_order(static_cast<std::uint32_t>(position));
        }

        // From here item is the stack to be stored, so it carries this pass's share. After full
        // success the caller is left with the last stack placed.
        item.set_count(placed);
        if (free_slot != nullptr)
        {
          *free_slot = item;
        }
        else if (!list.append_item(item))
        {
          // Puts back the unplaced amount, so that both failing exits report it in the same way.
          item.set_count(remaining);
          return false;
        }
        remaining -= placed;

        // The slot just used is no longer free, and the merge pass remembered just one, so another
        // empty slot has to be looked up before the next pass; if there is none, that pass
        // appends.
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

    // Reads a JSON array over a fixed-size array, all or nothing: one bad entry returns false and
    // leaves the destination as it was. A shorter array updates the leading entries and keeps the
    // rest, so 3 values for 8 entries change entries 0 to 2; surplus values are ignored.
    template <typename Entry, std::size_t Count, typename Reader>
    bool read_entry_list(const nlohmann::json& value, Entry (&destination)[Count], Reader&& read_entry)
    {
      if (!value.is_array())
      {
        return false;
      }

      // Work happens on a copy, so an entry that fails halfway through its fields never reaches
      // the destination. The byte copies require Entry to stay trivially copyable.
      Entry entries[Count];
      std::memcpy(entries, destination, sizeof(entries));
      const std::size_t count = std::min(value.size(), Count);
      for (std::size_t i = 0; i < count; ++i)
      {
        if (!read_entry(entries[i], value[i]))
        {
          return false;
        }
      }
      std::memcpy(destination, entries, sizeof(entries));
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
    // Battle packs have no damaged_in_count, so count is v[5] here and not v[6] as for the other
    // stacks. As with stack_members, the row order must match the setter calls below.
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
    // Runs last, so a false result can leave the common members set while the index is still
    // unset.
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

  // Has its own body because battle_pack_t lacks one of the members that stack_to_json writes.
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

  // Keys are in sorted order, with recipe_id after obtain_order, to give the same member order as
  // the sorted tree form.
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

  // Written in sorted key order, nested objects included, so the member order matches
  // nonstackable_item_to_json. The production id is stored directly in this type, so no catalogue
  // lookup is needed.
  void write_item(utils::json::writer& out, const nonstackable_item_t& item)
  {
    out.begin_object();
    out.member("color", item.color);
    out.member("color2", item.color2);
    out.member("flag", item.flag);
    out.member("grade", item.grade);
    out.member("inventory_index", item.inventory_index);
    out.member("life", item.life);
    out.member("life_max", item.life_max);
    out.member("obtain_order", item.obtain_order);
    out.key("option_list");
    out.begin_array();
    // Every entry of the fixed array is written, unused ones too, so an entry keeps its place when
    // read_option_list reads the array back by position.
    for (const auto& option : item.option_list)
    {
      out.begin_object();
      out.member("obtained", option.obtained);
      out.member("option_id", option.option_id);
      out.end_object();
    }
    out.end_array();
    out.member("option_slot", item.option_slot);
    out.key("perk_list");
    out.begin_array();
    for (const auto& perk : item.perk_list)
    {
      out.begin_object();
      out.member("perk_id", perk.perk_id);
      out.member("perk_level", perk.perk_level);
      out.end_object();
    }
    out.end_array();
    out.member("production_id", item.production_id);
    out.member("spec", item.spec);
    out.end_object();
  }

  void write_items(utils::json::writer& out, const inventory_resource_list_t& list)
  {
    write_list(out, list);
  }

  void write_items(utils::json::writer& out, const stackable_item_list_t& list)
  {
    write_list(out, list);
  }

  void write_items(utils::json::writer& out, const battle_pack_list_t& list)
  {
    write_list(out, list);
  }

  void write_items(utils::json::writer& out, const nonstackable_item_list_t& list)
  {
    write_list(out, list);
  }

  // Entries are matched by place in the array, not by option_id, and both fields must be readable
  // in each entry that is read.
  bool read_option_list(const nlohmann::json& value, nonstackable_option_t (&destination)[8])
  {
    return read_entry_list(value, destination, [](nonstackable_option_t& entry, const nlohmann::json& object) {
      return is_record(object) &&
             read_integer_field_to<std::uint32_t>(record_member(object, "option_id"), &entry.option_id) &&
             read_integer_field_to<std::uint8_t>(record_member(object, "obtained"), &entry.obtained);
    });
  }

  bool read_perk_list(const nlohmann::json& value, nonstackable_perk_t (&destination)[5])
  {
    return read_entry_list(value, destination, [](nonstackable_perk_t& entry, const nlohmann::json& object) {
      return is_record(object) &&
             read_integer_field_to<std::uint32_t>(record_member(object, "perk_id"), &entry.perk_id) &&
             read_integer_field_to<std::uint8_t>(record_member(object, "perk_level"), &entry.perk_level);
    });
  }

  bool nonstackable_item_from_json(nonstackable_item_t& item, const nlohmann::json& value)
  {
    // Cleared first and assigned again only at the end, so a failed read leaves an empty item and
    // never a half-filled one.
    item = {};
    nonstackable_item_t read{};
    // The chain stops at the first field that cannot be read, which rejects the whole item.
    const bool ok = is_record(value) &&
                    read_integer_field_to<std::uint8_t>(record_member(value, "color"), &read.color) &&
                    read_integer_field_to<std::uint8_t>(record_member(value, "color2"), &read.color2) &&
                    read_integer_field_to<std::uint8_t>(record_member(value, "flag"), &read.flag) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "grade"), &read.grade) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "inventory_index"),
                                                         &read.inventory_index) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "life"), &read.life) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "life_max"), &read.life_max) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "option_slot"), &read.option_slot) &&
                    read_integer_field_to<std::uint16_t>(record_member(value, "spec"), &read.spec) &&
                    read_integer_field_to<std::uint32_t>(record_member(value, "obtain_order"), &read.obtain_order) &&
                    read_integer_field_to<std::uint32_t>(record_member(value, "production_id"), &read.production_id);
    if (!ok)
    {
      return false;
    }

    const auto& options = record_member(value, "option_list");
    // A list that is not an array is passed over and its entries stay zero, but an array with one
    // unreadable entry fails the item. The same holds for perk_list below.
    if (options.is_array() && !read_option_list(options, read.option_list))
    {
      return false;
    }
    const auto& perks = record_member(value, "perk_list");
    if (perks.is_array() && !read_perk_list(perks, read.perk_list))
    {
      return false;
    }

    item = read;
    return true;
  }

  void nonstackable_item_to_json(const nonstackable_item_t& item, nlohmann::json& target)
  {
    target = nlohmann::json::object();
    // Widened to the 64-bit unsigned type that nlohmann::json uses by default for unsigned
    // numbers, so the byte-sized fields are plainly numbers.
    target["color"] = std::uint64_t{item.color};
    target["color2"] = std::uint64_t{item.color2};
    target["flag"] = std::uint64_t{item.flag};
    target["grade"] = std::uint64_t{item.grade};
    target["inventory_index"] = std::uint64_t{item.inventory_index};
    target["life"] = std::uint64_t{item.life};
    target["life_max"] = std::uint64_t{item.life_max};
    target["option_slot"] = std::uint64_t{item.option_slot};
    target["spec"] = std::uint64_t{item.spec};
    target["obtain_order"] = std::uint64_t{item.obtain_order};
    target["production_id"] = std::uint64_t{item.production_id};

    auto& options = target["option_list"] = nlohmann::json::array();
    for (const auto& option : item.option_list)
    {
      // Each inner pair begins with a string, which makes nlohmann::json build an object from the
      // braces instead of a nested array.
      options.push_back({{"option_id", std::uint64_t{option.option_id}}, {"obtained", std::uint64_t{option.obtained}}});
    }
    auto& perks = target["perk_list"] = nlohmann::json::array();
    for (const auto& perk : item.perk_list)
    {
      perks.push_back({{"perk_id", std::uint64_t{perk.perk_id}}, {"perk_level", std::uint64_t{perk.perk_level}}});
    }
  }

  // Resources.

  bool inventory_resource_list_t::is_empty(const inventory_resource_t& item) const
  {
    // Uses the same test as the free-slot search in add_counted_item, so a slot that may be reused
    // is also one that write_list leaves out. Keep the two in step.
    return item.index() == 0 || item.count() == 0;
  }

  bool inventory_resource_list_t::same_key(const inventory_resource_t& incoming,
                                           const inventory_resource_t& element) const
  {
    // A position identifies an element only together with its inventory type: position 5 of type 0
    // and position 5 of type 1 are different keys. The item itself plays no part.
    return incoming.inventory_index() == element.inventory_index() &&
           incoming.inventory_type() == element.inventory_type();
  }

  bool inventory_resource_list_t::add_item(inventory_resource_t& item)
  {
    return add_counted_item<obtain_rule::after_largest>(*this, item);
  }

  inventory_resource_t* inventory_resource_list_t::find_item(const std::uint16_t position, const bool inventory_type)
  {
    // Returns a pointer into the list, so changes made through it edit the stored element; null
    // means that no element has this position and type.
    for (auto& element : *this)
    {
      if (element.inventory_index() == position && element.inventory_type() == (inventory_type ? 1u : 0u))
      {
        return &element;
      }
    }
    return nullptr;
  }

  bool inventory_resource_list_t::read_element(inventory_resource_t& element, const nlohmann::json& value) const
  {
    return inventory_resource_from_json(element, value);
  }

  void inventory_resource_list_t::write_element(const inventory_resource_t& element, nlohmann::json& target) const
  {
    inventory_resource_to_json(element, target);
  }

  // Stackable items.

  bool stackable_item_list_t::is_empty(const stackable_item_t& item) const
  {
    return item.index() == 0 || item.count() == 0;
  }

  bool stackable_item_list_t::same_key(const stackable_item_t& incoming, const stackable_item_t& element) const
  {
    return incoming.inventory_index() == element.inventory_index() &&
           incoming.inventory_type() == element.inventory_type();
  }

  bool stackable_item_list_t::add_item(stackable_item_t& item)
  {
    return add_counted_item<obtain_rule::position_low8>(*this, item);
  }

  bool stackable_item_list_t::read_element(stackable_item_t& element, const nlohmann::json& value) const
  {
    return stackable_item_from_json(element, value);
  }

  void stackable_item_list_t::write_element(const stackable_item_t& element, nlohmann::json& target) const
  {
    stackable_item_to_json(element, target);
  }

  // Battle packs.

  bool battle_pack_list_t::is_empty(const battle_pack_t& item) const
  {
    return item.index() == 0 || item.count() == 0;
  }

  bool battle_pack_list_t::same_key(const battle_pack_t& incoming, const battle_pack_t& element) const
  {
    return incoming.inventory_index() == element.inventory_index() &&
           incoming.inventory_type() == element.inventory_type();
  }

  bool battle_pack_list_t::add_item(battle_pack_t& item)
  {
    return add_counted_item<obtain_rule::position>(*this, item);
  }

  bool battle_pack_list_t::read_element(battle_pack_t& element, const nlohmann::json& value) const
  {
    return battle_pack_from_json(element, value);
  }

  void battle_pack_list_t::write_element(const battle_pack_t& element, nlohmann::json& target) const
  {
    battle_pack_to_json(element, target);
  }

  // Weapons and gear.

  bool nonstackable_item_list_t::is_empty(const nonstackable_item_t& item) const
  {
    return item.production_id == 0;
  }

  bool nonstackable_item_list_t::same_key(const nonstackable_item_t& incoming,
                                          const nonstackable_item_t& element) const
  {
    return incoming.inventory_index == element.inventory_index;
  }

  // Recounts from zero instead of adjusting, so the totals do not depend on what changed.
  // can_add_item relies on them, and they are stale between a change and this call.
  void nonstackable_item_list_t::on_changed()
  {
    this->weapon_count = 0;
    this->accessory_count = 0;

    const auto& catalogue = get_item_catalogue();
    for (const auto& item : *this)
    {
      if (item.production_id == 0)
      {
        continue;
      }
      // Production types other than weapon and accessory, if the catalogue returns any, add to
      // neither total.
      const auto type = catalogue.item_production_type(item.production_id);
      if (type == production_type_weapon)
      {
        ++this->weapon_count;
      }
      else if (type == production_type_accessory)
      {
        ++this->accessory_count;
      }
    }
  }

  // Gives the item the smallest unused position and an order one above the largest in the list,
  // then stores it through insert_item. Both values are written into the caller's item; unlike the
  // resource rule, the order is not reduced modulo 256.
  bool nonstackable_item_list_t::add_item(nonstackable_item_t& item)
  {
    std::bitset<capacity> used;
    std::uint32_t largest = 0;
    for (const auto& element : *this)
    {
      if (element.inventory_index < capacity)
      {
        used.set(element.inventory_index);
      }
      const std::uint32_t order = element.obtain_order;
      largest = std::max(largest, order);
    }

    std::size_t position = 0;
    // The bound is tested first because bitset::test throws at capacity. Reaching capacity means
    // every position is taken.
    while (position < capacity && used.test(position))
    {
      ++position;
    }

    item.inventory_index = static_cast<std::uint16_t>(position);
    item.obtain_order = largest + 1;
    if (position >= capacity)
    {
      return false;
    }
    // The chosen position is used by no element, so insert_item cannot overwrite one here and goes
    // on to an empty slot or an append.
    return this->insert_item(item);
  }

  // Stores the item under its own inventory_index: it replaces the element already at that
  // position, else fills the first empty slot, else appends.
  bool nonstackable_item_list_t::insert_item(const nonstackable_item_t& item)
  {
    nonstackable_item_t* free_slot = nullptr;
    for (auto& element : *this)
    {
      if (element.inventory_index == item.inventory_index)
      {
        element = item;
        return true;
      }
      // Only remembered at this point, since an element with the same position may still follow;
      // filling the slot at once could leave two elements sharing a position.
      if (free_slot == nullptr && element.production_id == 0)
      {
        free_slot = &element;
      }
    }

    if (free_slot != nullptr)
    {
      *free_slot = item;
      return true;
    }
    return this->append_item(item);
  }

  bool nonstackable_item_list_t::can_add_item(const std::uint32_t production_type, const std::uint32_t weapon_limit,
                                              const std::uint32_t accessory_limit) const
  {
    // A count equal to the limit already refuses, so a limit of 0 admits none of that type. Types
    // other than weapon and accessory are bound by the list's capacity alone.
    if (production_type == production_type_accessory && this->accessory_count >= accessory_limit)
    {
      return false;
    }
    if (production_type == production_type_weapon && this->weapon_count >= weapon_limit)
    {
      return false;
    }
    return this->size() < capacity;
  }

  bool nonstackable_item_list_t::read_element(nonstackable_item_t& element, const nlohmann::json& value) const
  {
    return nonstackable_item_from_json(element, value);
  }

  void nonstackable_item_list_t::write_element(const nonstackable_item_t& element, nlohmann::json& target) const
  {
    nonstackable_item_to_json(element, target);
  }

  // Copies just the life value from each JSON item to the elements at the same position; other
  // fields and unmatched positions change nothing. The result says only that an array was given,
  // not that anything was updated.
  bool update_nonstackable_life_from_json(nonstackable_item_list_t& list, const nlohmann::json& items)
  {
    if (!items.is_array())
    {
      return false;
    }

    // Items past the list's capacity are ignored.
    const std::size_t count = std::min(items.size(), nonstackable_item_list_t::capacity);
    for (std::size_t i = 0; i < count; ++i)
    {
      nonstackable_item_t update{};
      // The whole item must be readable, not just its position and life. One that is not is
      // skipped, and the remaining items still apply.
      if (!nonstackable_item_from_json(update, items[i]))
      {
        continue;
      }
      for (auto& element : list)
      {
        if (element.inventory_index == update.inventory_index)
        {
          element.life = update.life;
        }
      }
    }
    return true;
  }
}
