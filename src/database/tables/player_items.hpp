#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "database/database_array.hpp"
#include "database/tables/item_catalogue.hpp"
#include "game/item.hpp"

namespace utils::json
{
  class writer;
}

// The player's four item lists and their elements. Every element is a packed little-endian record stored byte
// for byte; the 8-byte elements are two 32-bit words whose bit fields are read and written with shifts and masks.
namespace database::players
{
  namespace bits
  {
    constexpr std::uint32_t mask(const unsigned width)
    {
      return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    }

    constexpr std::uint32_t get(const std::uint32_t word, const unsigned shift, const unsigned width)
    {
      return (word >> shift) & mask(width);
    }

    // Stores the low `width` bits of value; the caller checks the range where a value may not fit.
    constexpr void set(std::uint32_t& word, const unsigned shift, const unsigned width, const std::uint32_t value)
    {
      word = (word & ~(mask(width) << shift)) | ((value & mask(width)) << shift);
    }
  }

  // A counted stack of a resource or a stackable production:
  // word 0: bit 0 flag, bit 1 inventory_type, bits 2-4 cbox_index, bits 5-15 inventory_index,
  //         bits 16-23 obtain_order, bits 24-31 damaged_in_count;
  // word 1: bits 0-14 catalogue index (0: no item), bits 15-31 count.
  struct stack_element_t
  {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;

    static constexpr unsigned inventory_index_width = 11;
    static constexpr unsigned obtain_order_width = 8;
    static constexpr unsigned index_width = 15;
    static constexpr unsigned count_width = 17;

    constexpr std::uint32_t flag() const { return bits::get(word0, 0, 1); }
    constexpr std::uint32_t inventory_type() const { return bits::get(word0, 1, 1); }
    constexpr std::uint32_t cbox_index() const { return bits::get(word0, 2, 3); }
    constexpr std::uint32_t inventory_index() const { return bits::get(word0, 5, 11); }
    constexpr std::uint32_t obtain_order() const { return bits::get(word0, 16, 8); }
    constexpr std::uint32_t damaged_in_count() const { return bits::get(word0, 24, 8); }
    constexpr std::uint32_t index() const { return bits::get(word1, 0, 15); }
    constexpr std::uint32_t count() const { return bits::get(word1, 15, 17); }

    constexpr void set_flag(const std::uint32_t v) { bits::set(word0, 0, 1, v); }
    constexpr void set_inventory_type(const std::uint32_t v) { bits::set(word0, 1, 1, v); }
    constexpr void set_cbox_index(const std::uint32_t v) { bits::set(word0, 2, 3, v); }
    constexpr void set_inventory_index(const std::uint32_t v) { bits::set(word0, 5, 11, v); }
    constexpr void set_obtain_order(const std::uint32_t v) { bits::set(word0, 16, 8, v); }
    constexpr void set_damaged_in_count(const std::uint32_t v) { bits::set(word0, 24, 8, v); }
    constexpr void set_index(const std::uint32_t v) { bits::set(word1, 0, 15, v); }
    constexpr void set_count(const std::uint32_t v) { bits::set(word1, 15, 17, v); }
  };

  // A stack of a resource; the catalogue index is the resource's "index".
  struct inventory_resource_t : stack_element_t
  {
  };

  // A stack of a stackable production; the catalogue index is the production's "index".
  struct stackable_item_t : stack_element_t
  {
  };

  // A stack of a battle pack:
  // word 0: bit 0 flag, bit 1 inventory_type, bits 2-4 cbox_index, bits 5-11 inventory_index,
  //         bits 12-18 obtain_order, bits 19-25 pack index (0: no item), bits 26-31 reserved;
  // word 1: bits 0-16 count, bits 17-31 reserved.
  struct battle_pack_t
  {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;

    static constexpr unsigned inventory_index_width = 7;
    static constexpr unsigned obtain_order_width = 7;
    static constexpr unsigned index_width = 7;
    static constexpr unsigned count_width = 17;

    constexpr std::uint32_t flag() const { return bits::get(word0, 0, 1); }
    constexpr std::uint32_t inventory_type() const { return bits::get(word0, 1, 1); }
    constexpr std::uint32_t cbox_index() const { return bits::get(word0, 2, 3); }
    constexpr std::uint32_t inventory_index() const { return bits::get(word0, 5, 7); }
    constexpr std::uint32_t obtain_order() const { return bits::get(word0, 12, 7); }
    constexpr std::uint32_t index() const { return bits::get(word0, 19, 7); }
    constexpr std::uint32_t count() const { return bits::get(word1, 0, 17); }

    constexpr void set_flag(const std::uint32_t v) { bits::set(word0, 0, 1, v); }
    constexpr void set_inventory_type(const std::uint32_t v) { bits::set(word0, 1, 1, v); }
    constexpr void set_cbox_index(const std::uint32_t v) { bits::set(word0, 2, 3, v); }
    constexpr void set_inventory_index(const std::uint32_t v) { bits::set(word0, 5, 7, v); }
    constexpr void set_obtain_order(const std::uint32_t v) { bits::set(word0, 12, 7, v); }
    constexpr void set_index(const std::uint32_t v) { bits::set(word0, 19, 7, v); }
    constexpr void set_count(const std::uint32_t v) { bits::set(word1, 0, 17, v); }
  };

#pragma pack(push, 1)
  struct nonstackable_option_t
  {
    std::uint32_t option_id;
    std::uint8_t obtained; // bit i: option i of the slot's option group is obtained
  };

  struct nonstackable_perk_t
  {
    std::uint32_t perk_id;
    std::uint8_t perk_level;
  };

  // A weapon or gear item.
  struct nonstackable_item_t
  {
    std::uint8_t color;  // 255 for a new item whose production has a customize record
    std::uint8_t color2;
    std::uint8_t flag; // 1 for a new item; 0x10: production_id holds a recipe id
    std::uint16_t grade;
    std::uint16_t inventory_index; // the key of the list
    std::uint16_t life;
    std::uint16_t life_max;
    std::uint16_t option_slot;
    std::uint16_t spec; // spec factor in thousandths
    std::uint32_t obtain_order;
    std::uint32_t production_id; // catalogue "id" of the production; 0: no item
    nonstackable_option_t option_list[8];
    nonstackable_perk_t perk_list[5];
  };
#pragma pack(pop)

  static_assert(sizeof(inventory_resource_t) == 8);
  static_assert(sizeof(stackable_item_t) == 8);
  static_assert(sizeof(battle_pack_t) == 8);
  static_assert(sizeof(nonstackable_option_t) == 5);
  static_assert(sizeof(nonstackable_perk_t) == 5);
  static_assert(sizeof(nonstackable_item_t) == 88);
  static_assert(offsetof(nonstackable_item_t, grade) == 3);
  static_assert(offsetof(nonstackable_item_t, inventory_index) == 5);
  static_assert(offsetof(nonstackable_item_t, spec) == 13);
  static_assert(offsetof(nonstackable_item_t, obtain_order) == 15);
  static_assert(offsetof(nonstackable_item_t, production_id) == 19);
  static_assert(offsetof(nonstackable_item_t, option_list) == 23);
  static_assert(offsetof(nonstackable_item_t, perk_list) == 63);

  // Element converters. The readers start from a zeroed element and answer false when they reject the value: a
  // value that is not an object, a member that is not a non-negative integer or does not fit its field, or a
  // missing, non-numeric or unknown id. An accepted id of 0 gives an empty element.
  bool inventory_resource_from_json(inventory_resource_t& element, const nlohmann::json& value);
  bool stackable_item_from_json(stackable_item_t& element, const nlohmann::json& value);
  bool battle_pack_from_json(battle_pack_t& element, const nlohmann::json& value);
  void inventory_resource_to_json(const inventory_resource_t& element, nlohmann::json& target);
  void stackable_item_to_json(const stackable_item_t& element, nlohmann::json& target);
  void battle_pack_to_json(const battle_pack_t& element, nlohmann::json& target);

  // The elements written straight (byte for byte the text of their tree forms).
  void write_item(utils::json::writer& out, const inventory_resource_t& element);
  void write_item(utils::json::writer& out, const stackable_item_t& element);
  void write_item(utils::json::writer& out, const battle_pack_t& element);
  void write_item(utils::json::writer& out, const nonstackable_item_t& item);

  // Reads a weapon or gear item by the integer field rule. False (with the item zero) when a number does not fit
  // its field, the value is no record (json_fields.hpp) or its option or perk list does not read.
  bool nonstackable_item_from_json(nonstackable_item_t& item, const nlohmann::json& value);
  void nonstackable_item_to_json(const nonstackable_item_t& item, nlohmann::json& target);

  // The first 8 option entries or 5 perk entries of an item from a JSON array. False when the value is not an
  // array, an entry is no record or a number does not fit its field; the entries are then unchanged. Entries past
  // the array keep theirs.
  bool read_option_list(const nlohmann::json& value, nonstackable_option_t (&destination)[8]);
  bool read_perk_list(const nlohmann::json& value, nonstackable_perk_t (&destination)[5]);

  // The list of a counted element kind: an element is empty without an item or a count, and an incoming element
  // takes the place of the one at its position in its inventory. Read and Write are the kind's JSON converters.
  template <typename Element, std::size_t N, bool (*Read)(Element&, const nlohmann::json&),
            void (*Write)(const Element&, nlohmann::json&)>
  class counted_item_list : public generic_item_list<Element, N>
  {
  public:
    bool is_empty(const Element& item) const override
    {
      return item.index() == 0 || item.count() == 0;
    }

    bool same_key(const Element& incoming, const Element& element) const override
    {
      return incoming.inventory_index() == element.inventory_index() &&
             incoming.inventory_type() == element.inventory_type();
    }

  protected:
    bool read_element(Element& element, const nlohmann::json& value) const override
    {
      return Read(element, value);
    }

    void write_element(const Element& element, nlohmann::json& target) const override
    {
      Write(element, target);
    }
  };

  class inventory_resource_list_t final
    : public counted_item_list<inventory_resource_t, 512, inventory_resource_from_json, inventory_resource_to_json>
  {
  public:
    // Adds a stack: tops up the stacks of the same resource in inventory 0 to 99999 each, then puts the rest
    // into new stacks of at most 99999 at the smallest free position. Afterwards the item holds what was placed
    // last. False when no position or slot is left for the rest (the topped-up stacks keep what they took and
    // the item holds the rest).
    bool add_item(inventory_resource_t& item);

    // The first element at the position of that inventory, empty ones included; null when there is none. The
    // pointer is valid until the list changes size.
    inventory_resource_t* find_item(std::uint16_t position, bool inventory_type);
  };

  class stackable_item_list_t final
    : public counted_item_list<stackable_item_t, 1024, stackable_item_from_json, stackable_item_to_json>
  {
  public:
    // As the resource list's; a new stack's obtain_order is the low 8 bits of its position.
    bool add_item(stackable_item_t& item);
  };

  class battle_pack_list_t final
    : public counted_item_list<battle_pack_t, 64, battle_pack_from_json, battle_pack_to_json>
  {
  public:
    // As the resource list's; a new stack's inventory_index and obtain_order are both its position.
    bool add_item(battle_pack_t& item);
  };

  class nonstackable_item_list_t final : public generic_item_list<nonstackable_item_t, 1024>
  {
  public:
    bool is_empty(const nonstackable_item_t& item) const override;
    bool same_key(const nonstackable_item_t& incoming, const nonstackable_item_t& element) const override;

    // Recounts the weapons and accessories of the items.
    void on_changed() override;

    // Gives the item the smallest position that no element holds and the obtain order after the largest, then
    // inserts it. False when all 1024 positions are used.
    bool add_item(nonstackable_item_t& item);
    // Overwrites the element at the item's position, else the first empty element, else appends. False when the
    // list is full.
    bool insert_item(const nonstackable_item_t& item);

    // False when an item of this production type would pass its kind's limit, or when the list is full.
    bool can_add_item(std::uint32_t production_type, std::uint32_t weapon_limit, std::uint32_t accessory_limit) const;

    template <typename Production>
    bool can_add_item(const std::shared_ptr<Production>& production, const std::uint32_t weapon_limit,
                      const std::uint32_t accessory_limit) const
    {
      return this->can_add_item(production ? static_cast<std::uint32_t>(production->type) : 0u, weapon_limit,
                                accessory_limit);
    }

    // Items counted as weapons and as accessories, recounted by every load, JSON merge and JSON assign. Code that
    // adds a weapon or an accessory one by one raises the matching counter itself.
    std::uint16_t weapon_count = 0;
    std::uint16_t accessory_count = 0;

  protected:
    bool read_element(nonstackable_item_t& element, const nlohmann::json& value) const override;
    void write_element(const nonstackable_item_t& element, nlohmann::json& target) const override;
  };

  // A list's client form (to_json), written straight (byte for byte the tree's text).
  void write_items(utils::json::writer& out, const nonstackable_item_list_t& list);
  void write_items(utils::json::writer& out, const stackable_item_list_t& list);
  void write_items(utils::json::writer& out, const inventory_resource_list_t& list);
  void write_items(utils::json::writer& out, const battle_pack_list_t& list);

  // Gives every element at the position of each of the client's items (the first 1024) that item's life.
  // False when the value is not an array; items whose numbers do not fit are skipped.
  bool update_nonstackable_life_from_json(nonstackable_item_list_t& list, const nlohmann::json& items);
}
