// Weapons and gear: the nonstackable item's JSON forms with its option and perk lists, its straight writer,
// and its list (one item per position, the weapon and accessory counts kept for the kinds' limits).
#include "database/tables/player_items.hpp"

#include <bitset>
#include <cstring>

#include "database/json_fields.hpp"
#include "database/tables/item_list_writer.hpp"
#include "utils/json_writer.hpp"
#include "utils/object_list_writer.hpp"

namespace database::players
{
  namespace
  {
    // Fills a fixed array from a JSON array, all or nothing: an entry that fails leaves
    // `destination` as it was. A shorter array changes just the leading entries, and entries past
    // `Count` are ignored without being checked. With `Count` = 5, three entries leave positions 3
    // and 4 alone, and seven entries have the last two skipped.
    template <typename Entry, std::size_t Count, typename Reader>
    bool read_entry_list(const nlohmann::json& value, Entry (&destination)[Count], Reader&& read_entry)
    {
      if (!value.is_array())
      {
        return false;
      }

      Entry entries[Count];
      // Starting from the present contents is what keeps the tail of the array when the JSON is
      // shorter. The byte copy needs `Entry` to be trivially copyable.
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

  // The members go out in alphabetical order, the order in which nlohmann::json's default object
  // keeps its keys, so this writer and `nonstackable_item_to_json` give the same sequence. A
  // member added to one belongs in the other too, at its sorted place.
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
    utils::json::write_object_list(out, "option_list", item.option_list, [&](const nonstackable_option_t& option) {
      out.member("obtained", option.obtained);
      out.member("option_id", option.option_id);
    });
    out.member("option_slot", item.option_slot);
    utils::json::write_object_list(out, "perk_list", item.perk_list, [&](const nonstackable_perk_t& perk) {
      out.member("perk_id", perk.perk_id);
      out.member("perk_level", perk.perk_level);
    });
    out.member("production_id", item.production_id);
    out.member("spec", item.spec);
    out.end_object();
  }

  void write_items(utils::json::writer& out, const nonstackable_item_list_t& list)
  {
    lists::write_list(out, list);
  }

  bool read_option_list(const nlohmann::json& value, nonstackable_option_t (&destination)[8])
  {
    return read_entry_list(value, destination, [](nonstackable_option_t& entry, const nlohmann::json& object) {
      // The checks stop at the first failure, which can leave the entry half read; that is
      // harmless because `read_entry_list` hands in its working copy.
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
    // A failure leaves the caller with a zeroed item, never a partly read one: the fields go into
    // `read`, which is copied over at the very end.
    item = {};
    nonstackable_item_t read{};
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
    // A list that is not an array is accepted and leaves the eight options zero, but an array with
    // one bad entry rejects the whole item. The perk list below follows the same rule.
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
    // Unused entries are written as well, so the array has its full length and each option keeps
    // its position when read back.
    for (const auto& option : item.option_list)
    {
      options.push_back({{"option_id", std::uint64_t{option.option_id}}, {"obtained", std::uint64_t{option.obtained}}});
    }
    auto& perks = target["perk_list"] = nlohmann::json::array();
    for (const auto& perk : item.perk_list)
    {
      perks.push_back({{"perk_id", std::uint64_t{perk.perk_id}}, {"perk_level", std::uint64_t{perk.perk_level}}});
    }
  }

  // The list.

  bool nonstackable_item_list_t::is_empty(const nonstackable_item_t& item) const
  {
    // A zero `production_id` marks a free element; `on_changed` and `insert_item` test for the
    // same value.
    return item.production_id == 0;
  }

  bool nonstackable_item_list_t::same_key(const nonstackable_item_t& incoming,
                                          const nonstackable_item_t& element) const
  {
    return incoming.inventory_index == element.inventory_index;
  }

  void nonstackable_item_list_t::on_changed()
  {
    // The counts are rebuilt from zero and not adjusted, so they do not depend on what changed.
    // `can_add_item` compares them with its limits, and items of other production types enter
    // neither count.
    this->weapon_count = 0;
    this->accessory_count = 0;

    const auto& catalogue = get_item_catalogue();
    for (const auto& item : *this)
    {
      if (item.production_id == 0)
      {
        continue;
      }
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

  // Gives the item the lowest index not in use and an order one above the largest, then stores it
  // through `insert_item`. With indexes 0, 1 and 3 in use and orders 5, 9 and 7, it gets index 2
  // and order 10. Both are written into the caller's item, so the caller can see where it went.
  bool nonstackable_item_list_t::add_item(nonstackable_item_t& item)
  {
    std::bitset<capacity> used;
    std::uint32_t largest = 0;
    for (const auto& element : *this)
    {
      // An index beyond the bitset would make `set` throw; such an element takes no position but
      // still counts towards the largest order.
      if (element.inventory_index < capacity)
      {
        used.set(element.inventory_index);
      }
      const std::uint32_t order = element.obtain_order;
      largest = std::max(largest, order);
    }

    std::size_t position = 0;
    while (position < capacity && used.test(position))
    {
      ++position;
    }

    item.inventory_index = static_cast<std::uint16_t>(position);
    item.obtain_order = largest + 1;
    // No index is free. The item's two fields have been changed by now, with `inventory_index`
    // equal to `capacity`, so they mean nothing after a false result.
    if (position >= capacity)
    {
      return false;
    }
    return this->insert_item(item);
  }

  // Replaces the element with the same `inventory_index`, else fills the first free one, else
  // appends.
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
      // The free element is just remembered and the loop goes on: a later element may hold the
      // same index, and filling the free one early would leave two elements with that index.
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
    // The limit is the highest count allowed: with a limit of 10, a ninth accessory leaves room
    // for one more and a tenth does not. A type that is neither weapon nor accessory is held back
    // by the list's capacity alone.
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

  // Copies `life` and nothing else from the given items to the elements with the same
  // `inventory_index`. The result says whether `items` was an array, not whether anything matched:
  // an index the list lacks is passed over.
  bool update_nonstackable_life_from_json(nonstackable_item_list_t& list, const nlohmann::json& items)
  {
    if (!items.is_array())
    {
      return false;
    }

    const std::size_t count = std::min(items.size(), nonstackable_item_list_t::capacity);
    for (std::size_t i = 0; i < count; ++i)
    {
      nonstackable_item_t update{};
      if (!nonstackable_item_from_json(update, items[i]))
      {
        // One unreadable entry is skipped and the others still apply, unlike `read_entry_list`,
        // where it would reject the lot.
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
