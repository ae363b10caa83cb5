/*
 * Pins down the stored bytes, JSON forms and list operations of the player item types. The layout
 * tests compare raw bytes and packed words, while the ItemListTest cases run with a catalogue that
 * translates ids to the indices kept in counted elements. Items enter a list through push_back, a
 * blob, a JSON merge or assign, or add_item, and the tests then look at slots, positions and
 * counts. A slot is an element's place in the array; its position is the inventory_index stored
 * inside it, and the two can differ.
 */
#include <gtest/gtest.h>

#include "database/tables/player_items.hpp"
#include "support/hex.hpp"
#include "test_catalogue.hpp"

namespace
{
  using namespace database::players;
  using json = nlohmann::json;

  using test::to_hex;

  // Views the object's own bytes, so the expected strings show multi-byte values with the low byte
  // first, as a little-endian machine stores them. Any padding would show up too.
  template <typename T>
  std::string hex_of(const T& value)
  {
    return to_hex(std::string_view(reinterpret_cast<const char*>(&value), sizeof(T)));
  }

  // Fields without a parameter stay zero. An element with index 0 counts as empty whatever its
  // other fields hold, so callers pass a nonzero index for a real stack.
  inventory_resource_t resource(const std::uint32_t index, const std::uint32_t count, const std::uint32_t position,
                                const std::uint32_t inventory_type = 0, const std::uint32_t obtain_order = 0)
  {
    inventory_resource_t r{};
    r.set_index(index);
    r.set_count(count);
    r.set_inventory_index(position);
    r.set_inventory_type(inventory_type);
    r.set_obtain_order(obtain_order);
    return r;
  }

  battle_pack_t pack(const std::uint32_t index, const std::uint32_t count, const std::uint32_t position)
  {
    battle_pack_t p{};
    p.set_index(index);
    p.set_count(count);
    p.set_inventory_index(position);
    return p;
  }

  // A production id of 0 makes an empty weapon, which can still carry a position and an obtain
  // order.
  nonstackable_item_t weapon(const std::uint32_t production_id, const std::uint16_t position,
                             const std::uint32_t obtain_order = 0)
  {
    nonstackable_item_t w{};
    w.production_id = production_id;
    w.inventory_index = position;
    w.obtain_order = obtain_order;
    return w;
  }

  // The expected values rest on these pairs: resource 100 is index 5, resource 7 is index 7,
  // production 12 is index 3 and recipe 42 is index 2. Production 500 counts as a weapon and 501
  // as an accessory.
  class ItemListTest : public testing::Test
  {
  protected:
    players_test::scoped_catalogue catalogue;
  };

  // Bit positions of the packed elements, checked against their stored bytes.
  TEST(PlayerItemLayoutTest, CountedElementsPackTheirFieldsAtTheirBits)
  {
    // Each setter gets its field's largest value, so the resulting word is that field's mask.
    // Clearing the element in between shows that a setter leaves the other bits at zero.
    stack_element_t s{};
    s.set_flag(1);
    EXPECT_EQ(s.word0, 0x1u);
    s = {};
    s.set_inventory_type(1);
    EXPECT_EQ(s.word0, 0x2u);
    s = {};
    s.set_cbox_index(7);
    EXPECT_EQ(s.word0, 0x1Cu);
    s = {};
    s.set_inventory_index(2047);
    EXPECT_EQ(s.word0, 0xFFE0u);
    s = {};
    s.set_obtain_order(255);
    EXPECT_EQ(s.word0, 0xFF0000u);
    s = {};
    s.set_damaged_in_count(255);
    EXPECT_EQ(s.word0, 0xFF000000u);
    s = {};
    s.set_index(0x7FFF);
    EXPECT_EQ(s.word1, 0x7FFFu);
    s = {};
    // The count takes the 17 bits above the 15-bit index: 131071 shifted left by 15 is 0xFFFF8000.
    s.set_count(131071);
    EXPECT_EQ(s.word1, 0xFFFF8000u);

    // Battle packs are packed differently: position, obtain order and index have 7 bits each and
    // all sit in word0, at bits 5, 12 and 19, which leaves the count at the bottom of word1.
    battle_pack_t b{};
    b.set_inventory_index(127);
    EXPECT_EQ(b.word0, 0xFE0u);
    b = {};
    b.set_obtain_order(127);
    EXPECT_EQ(b.word0, 0x7F000u);
    b = {};
    b.set_index(127);
    EXPECT_EQ(b.word0, 0x3F80000u);
    b = {};
    b.set_count(131071);
    EXPECT_EQ(b.word1, 0x1FFFFu);

    // A resource of index 5: flag set, position 0, obtain order 1, count 10, then 20, then 21.
    inventory_resource_t r{};
    r.set_flag(1);
    r.set_obtain_order(1);
    r.set_index(5);
    r.set_count(10);
    EXPECT_EQ(hex_of(r), "0100010005000500");
    r.set_count(20);
    EXPECT_EQ(hex_of(r), "0100010005000A00");
    // The count starts at bit 15, so an odd count sets the top bit of the second byte. 21 shifted
    // by 15 is 0xA8000; with index 5 it is 0xA8005, stored as 05 80 0A 00.
    r.set_count(21);
    EXPECT_EQ(hex_of(r), "0100010005800A00");
  }

  TEST(PlayerItemLayoutTest, WeaponFieldsSitAtTheirOffsets)
  {
    nonstackable_item_t w{};
    w.color = 0x11;
    w.flag = 0x10;
    w.inventory_index = 0x0203;
    w.spec = 1000;
    w.obtain_order = 0x04050607;
    w.production_id = 0x08090A0B;
    w.option_list[1].option_id = 0x0C0D0E0F;
    w.option_list[1].obtained = 0x3;
    w.perk_list[4].perk_level = 0x7;
    const auto hex = hex_of(w);
    // Two digits per byte make this 88 bytes: 23 bytes of plain fields, eight options of 5 bytes
    // and five perks of 5 bytes, without padding. The substr offsets below are twice the byte
    // offsets.
    ASSERT_EQ(hex.size(), 176u);
    EXPECT_EQ(hex.substr(0, 6), "110010");
    EXPECT_EQ(hex.substr(10, 4), "0302");
    EXPECT_EQ(hex.substr(26, 4), "E803");
    EXPECT_EQ(hex.substr(30, 16), "070605040B0A0908");
    EXPECT_EQ(hex.substr(2 * (23 + 5), 10), "0F0E0D0C03");
    // The perks begin at byte 63, after the options, so the fifth starts at 83 and its level
    // follows the 4-byte id at 87.
    EXPECT_EQ(hex.substr(2 * 87, 2), "07");
  }

  TEST(DatabaseArrayTest, LoadBlobTakesWholeElementsAndAddsSpareSlots)
  {
    inventory_resource_list_t list;
    // Twelve bytes are one and a half elements of 8 bytes. The blob is refused as a whole instead
    // of loading the one complete element.
    EXPECT_FALSE(list.load_blob(std::string(12, '\1'), 3));
    EXPECT_TRUE(list.empty());

    const auto one = resource(5, 1, 0);
    std::string three;
    for (int i = 0; i < 3; ++i)
    {
      three.append(reinterpret_cast<const char*>(&one), sizeof(one));
    }
    // The spare count is added to the stored elements, three and one here, and the extra slot
    // arrives empty.
    ASSERT_TRUE(list.load_blob(three, 1));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FALSE(list.is_empty(list[2]));
    EXPECT_TRUE(list.is_empty(list[3]));

    std::string full;
    for (int i = 0; i < 512; ++i)
    {
      full.append(reinterpret_cast<const char*>(&one), sizeof(one));
    }
    inventory_resource_list_t full_list;
    // The list holds at most 512 elements, so a full blob leaves no room for the requested spare
    // slot, and the load still succeeds.
    ASSERT_TRUE(full_list.load_blob(full, 1));
    EXPECT_EQ(full_list.size(), 512u);

    // 70 stored battle packs keep the first 64; an empty blob gives the spare slots only.
    battle_pack_list_t packs;
    // All-zero elements are empty items, yet they fill slots on loading: skipping them would leave
    // just the five spare slots.
    ASSERT_TRUE(packs.load_blob(std::string(70 * 8, '\0'), 5));
    EXPECT_EQ(packs.size(), 64u);
    battle_pack_list_t none;
    ASSERT_TRUE(none.load_blob("", 2));
    EXPECT_EQ(none.size(), 2u);
    battle_pack_list_t huge_spare;
    // An enormous spare count is cut to the capacity; it neither fails nor wraps.
    ASSERT_TRUE(huge_spare.load_blob("", std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(huge_spare.size(), 64u);
  }

  TEST(DatabaseArrayTest, StoredFormSkipsEmptyItemsAndLoadsBackPacked)
  {
    inventory_resource_list_t list;
    EXPECT_EQ(list.to_blob(), "");
    list.push_back(resource(5, 10, 0));
    list.push_back(inventory_resource_t{});
    list.push_back(resource(7, 3, 1));
    const auto blob = list.to_blob();
    // The second item packs as position 1 at bit 5, giving 0x20, and as count 3 at bit 15 with
    // index 7, giving 0x18007. The empty element between the two leaves no bytes.
    EXPECT_EQ(to_hex(blob), "0000000005000500" "2000000007800100");

    inventory_resource_list_t loaded;
    ASSERT_TRUE(loaded.load_blob(blob, 0));
    ASSERT_EQ(loaded.size(), 2u);
    // The item was in slot 2 before storing and is in slot 1 now. Code must not keep slot numbers
    // across a store and load.
    EXPECT_EQ(loaded[1].index(), 7u);

    // A plain array stores every element, empty ones included.
    database::database_array<std::uint16_t, 4> plain;
    // Three of the four possible elements are in use, so six bytes are written, not eight.
    plain.assign({0, 1, 0});
    EXPECT_EQ(to_hex(plain.to_blob()), "000001000000");
  }

  TEST_F(ItemListTest, ToJsonWritesOneObjectPerStoredItem)
  {
    inventory_resource_list_t list;
    // The output starts as an object to show that to_json replaces what was there, and that an
    // empty list gives an array rather than null.
    json out = {{"stale", 1}};
    list.to_json(out);
    EXPECT_EQ(out, json::array());

    list.push_back(resource(5, 10, 3, 1, 9));
    list.push_back(inventory_resource_t{});
    // An index without a catalogue entry is still written, with a resource id of 0, so the item
    // does not vanish from the reply.
    list.push_back(resource(8, 1, 4)); // one past the catalogue's largest resource index
    list.to_json(out);
    EXPECT_EQ(out, json::parse(R"([
      {"cbox_index":0,"count":10,"damaged_in_count":0,"flag":0,"inventory_index":3,"inventory_type":1,
       "obtain_order":9,"resource_id":100},
      {"cbox_index":0,"count":1,"damaged_in_count":0,"flag":0,"inventory_index":4,"inventory_type":0,
       "obtain_order":0,"resource_id":0}])"));
    // The comparison above treats signed and unsigned numbers of equal value as equal, so the
    // number type needs its own check.
    EXPECT_TRUE(out[0]["count"].is_number_unsigned());

    battle_pack_list_t packs;
    packs.push_back(pack(2, 4, 1));
    packs.to_json(out);
    EXPECT_EQ(out, json::parse(R"([{"cbox_index":0,"count":4,"flag":0,"inventory_index":1,"inventory_type":0,
                                   "obtain_order":0,"recipe_id":42}])"));
  }

  // One reader case. The index is checked for refused input too, where it must be 0; the count
  // matters only when the input is accepted.
  struct element_case
  {
    const char* json_text;
    bool accepted;
    std::uint32_t index; // catalogue index stored
    std::uint32_t count;
  };

  TEST_F(ItemListTest, CountedElementReadersCheckEveryMember)
  {
    // An id may have a fraction, which is dropped (7.9 reads as 7), while a fractional count is
    // refused. An id of 0 is accepted and gives an empty element, but a missing or unknown id is
    // an error. 4294967296 is 2 to the 32nd power and would become 0 if it were cut to 32 bits.
    const element_case cases[] = {
      {R"({"resource_id":100,"inventory_index":5,"inventory_type":1,"count":3,"flag":1,"cbox_index":7,
           "obtain_order":255,"damaged_in_count":255,"unknown":[1]})", true, 5, 3},
      {R"({"resource_id":0,"inventory_index":5,"inventory_type":0,"count":3})", true, 0, 3},
      {R"({"count":3,"inventory_index":5})", false, 0, 0},
      {R"({"resource_id":7,"flag":256})", false, 0, 0},
      {R"({"resource_id":7,"flag":2})", false, 0, 0},
      {R"({"resource_id":7,"count":-1})", false, 0, 0},
      {R"({"resource_id":7,"count":1.5})", false, 0, 0},
      {R"({"resource_id":7,"count":null})", false, 0, 0},
      {R"({"resource_id":7,"count":"1"})", false, 0, 0},
      {R"({"resource_id":"7"})", false, 0, 0},
      {R"({"resource_id":7.9,"count":2})", true, 7, 2},
      {R"({"resource_id":-1})", false, 0, 0},
      {R"({"resource_id":4294967296})", false, 0, 0},
      {R"({"resource_id":555})", false, 0, 0},
      // Values beyond a packed field are refused rather than cut to its width.
      {R"({"resource_id":7,"inventory_index":2048})", false, 0, 0},
      {R"({"resource_id":7,"count":131072})", false, 0, 0},
      {R"({"resource_id":7,"count":131071})", true, 7, 131071},
      {R"([1,2])", false, 0, 0},
      {R"(null)", false, 0, 0},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.json_text);
      auto value = json::parse(c.json_text);
      inventory_resource_t element{};
      // Starting with all bits set exposes a reader that returns early and leaves old contents
      // behind.
      element.word0 = element.word1 = 0xFFFFFFFF;
      EXPECT_EQ(inventory_resource_from_json(element, value), c.accepted);
      EXPECT_EQ(element.index(), c.index);
      if (c.accepted)
      {
        EXPECT_EQ(element.count(), c.count);
      }
    }

    // Each member has a nonzero value here, so one that is lost in either direction changes the
    // comparison.
    auto full = json::parse(R"({"resource_id":100,"inventory_index":5,"inventory_type":1,"count":3,"flag":1,
                                "cbox_index":7,"obtain_order":255,"damaged_in_count":255})");
    inventory_resource_t element{};
    ASSERT_TRUE(inventory_resource_from_json(element, full));
    json back;
    inventory_resource_to_json(element, back);
    full.erase("unknown");
    EXPECT_EQ(back, full);

    auto stackable = json::parse(R"({"production_id":12.9,"count":4})");
    stackable_item_t s{};
    // The id 12.9 is cut to 12 before the catalogue lookup, which gives index 3; 13 has no entry
    // and is refused below.
    ASSERT_TRUE(stackable_item_from_json(s, stackable));
    EXPECT_EQ(s.index(), 3u);

    auto unknown = json::parse(R"({"production_id":13,"count":4})");
    EXPECT_FALSE(stackable_item_from_json(s, unknown));

    // Battle packs have 7-bit positions and no "damaged_in_count" member.
    auto bp = json::parse(R"({"recipe_id":42,"inventory_index":127,"obtain_order":127,"count":9})");
    battle_pack_t b{};
    ASSERT_TRUE(battle_pack_from_json(b, bp));
    EXPECT_EQ(b.index(), 2u);
    EXPECT_EQ(b.inventory_index(), 127u);
    json bp_back;
    battle_pack_to_json(b, bp_back);
    EXPECT_EQ(bp_back.size(), 7u);
    EXPECT_FALSE(bp_back.contains("damaged_in_count"));
    // 128 needs eight bits, one more than the position field has, so the element is refused.
    auto bp_wide = json::parse(R"({"recipe_id":42,"inventory_index":128,"count":9})");
    EXPECT_FALSE(battle_pack_from_json(b, bp_wide));
  }

  TEST_F(ItemListTest, WeaponJsonFormsRoundTrip)
  {
    nonstackable_item_t empty{};
    json out;
    // An empty weapon is written in full: eleven plain members and the two lists at their fixed
    // lengths of eight and five, padded with zero entries.
    nonstackable_item_to_json(empty, out);
    ASSERT_EQ(out["option_list"].size(), 8u);
    ASSERT_EQ(out["perk_list"].size(), 5u);
    EXPECT_EQ(out["option_list"][7], json::parse(R"({"obtained":0,"option_id":0})"));
    EXPECT_EQ(out["perk_list"][0], json::parse(R"({"perk_id":0,"perk_level":0})"));
    EXPECT_EQ(out.size(), 13u);

    // Unsuitable types are tolerated here, unlike in counted elements: the fractional life and the
    // text option id both read as 0, and the weapon is still accepted. The obtain order exceeds
    // the signed 32-bit range, so it has to be read as unsigned.
    auto in = json::parse(R"({"color":255,"color2":1,"flag":16,"grade":2,"inventory_index":70,"life":90.5,
      "life_max":225,"option_slot":3,"spec":1000,"obtain_order":4000000000,"production_id":500,
      "option_list":[{"option_id":11,"obtained":3},{"option_id":"x"}],"perk_list":[{"perk_id":5,"perk_level":2}]})");
    nonstackable_item_t w{};
    ASSERT_TRUE(nonstackable_item_from_json(w, in));
    // Unary plus makes a copy. The record is packed, so fields such as obtain_order lie at odd
    // offsets, and the assertion macros take their arguments by reference. It also makes small
    // fields print as numbers.
    EXPECT_EQ(+w.life, 0); // a double reads 0
    EXPECT_EQ(+w.inventory_index, 70);
    EXPECT_EQ(+w.obtain_order, 4000000000u);
    EXPECT_EQ(+w.option_list[0].option_id, 11u);
    EXPECT_EQ(+w.option_list[1].option_id, 0u);
    EXPECT_EQ(+w.perk_list[0].perk_level, 2);

    json back;
    nonstackable_item_to_json(w, back);
    EXPECT_EQ(back["production_id"], 500);
    EXPECT_EQ(back["option_list"][0], json::parse(R"({"obtained":3,"option_id":11})"));
    // Comparing the bytes after a second read covers all fields at once, including those that have
    // no check of their own above.
    nonstackable_item_t again{};
    ASSERT_TRUE(nonstackable_item_from_json(again, back));
    EXPECT_EQ(hex_of(again), hex_of(w));

    // A position beyond 16 bits is refused, not cut to 4464; a missing life stores 0.
    auto wide = json::parse(R"({"inventory_index":70000,"production_id":500})");
    EXPECT_FALSE(nonstackable_item_from_json(w, wide));
    // A refused weapon is left empty and does not keep the production id of the previous read.
    EXPECT_EQ(+w.production_id, 0u);
    // 256 does not fit the one-byte field, and a single bad option is enough to refuse the whole
    // weapon.
    auto wide_option = json::parse(R"({"production_id":500,"option_list":[{"obtained":256}]})");
    EXPECT_FALSE(nonstackable_item_from_json(w, wide_option));

    // A value that is neither an object nor null, or an option or perk entry that is none, is reported unread.
    for (const auto& bad : {json("weapon"), json::parse(R"({"production_id":500,"option_list":[5]})"),
                            json::parse(R"({"production_id":500,"perk_list":["x"]})")})
    {
      SCOPED_TRACE(bad.dump());
      EXPECT_FALSE(nonstackable_item_from_json(w, bad));
      EXPECT_EQ(+w.production_id, 0u);
    }
    auto null_value = json();
    // Null is accepted as an empty weapon, so a true result alone does not mean that there is an
    // item.
    EXPECT_TRUE(nonstackable_item_from_json(w, null_value));
    EXPECT_EQ(+w.production_id, 0u);

    nonstackable_option_t options[8]{};
    auto ten = json::array();
    for (std::uint32_t i = 1; i <= 10; ++i)
    {
      ten.push_back({{"option_id", i}});
    }
    // Ten entries for eight places still read successfully; the last two are ignored and must not
    // be written past the array.
    ASSERT_TRUE(read_option_list(ten, options));
    EXPECT_EQ(+options[7].option_id, 8u);
    auto not_array = json::object();
    EXPECT_FALSE(read_option_list(not_array, options));
  }

  TEST_F(ItemListTest, MergeReplacesByKeyBeforeFillingFreeSlots)
  {
    inventory_resource_list_t list;
    list.push_back(resource(5, 1, 0));
    list.push_back(inventory_resource_t{});
    list.push_back(resource(5, 1, 2));
    list.push_back(resource(5, 1, 3));
    list.push_back(resource(5, 1, 4));

    // Items are taken in order. Each one looks for an element with its position and inventory
    // type, then for a free slot, then appends. Position 9 therefore lands in slot 1, the only
    // free one at that time; the fourth item empties slot 2, which position 10 then takes.
    auto items = json::parse(R"([
      {"resource_id":7,"inventory_index":4,"count":9},
      {"resource_id":7,"inventory_index":9,"count":1},
      {"count":3,"inventory_index":0},
      {"resource_id":0,"inventory_index":2,"count":3},
      {"resource_id":7,"inventory_index":4,"count":8},
      {"resource_id":7,"inventory_index":10,"count":1},
      {"resource_id":7,"inventory_index":11,"count":1}])");
    // The result is true although the item without an id was dropped, so success means that no
    // accepted item lacked room.
    ASSERT_TRUE(list.merge_json(items));
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[4].index(), 7u); // the 5th replaced, the last of its key kept
    EXPECT_EQ(list[4].count(), 8u);
    EXPECT_EQ(list[1].inventory_index(), 9u);  // then the free slot
    EXPECT_EQ(list[0].index(), 5u);            // a rejected element changes nothing
    EXPECT_EQ(list[2].inventory_index(), 10u); // an accepted empty element freed its key's slot for reuse
    EXPECT_EQ(list[5].inventory_index(), 11u); // no key, no free slot: appended

    // Not an array: false and unchanged, for merge and assign alike.
    const auto before = list.to_blob();
    for (const char* text : {"null", "{}", "\"x\""})
    {
      auto value = json::parse(text);
      EXPECT_FALSE(list.merge_json(value));
      EXPECT_FALSE(list.assign_json(value));
      EXPECT_EQ(list.to_blob(), before);
    }
  }

  TEST_F(ItemListTest, MergeIntoAFullListReportsTheItemsLeftOut)
  {
    battle_pack_list_t list;
    for (std::uint32_t p = 0; p < 64; ++p)
    {
      list.push_back(pack(2, 1, p));
    }
    // The second item shares position 3 with a stored pack but has another inventory type, so it
    // needs a new slot and finds none. The third would match position 6, but the merge has already
    // stopped.
    auto items = json::parse(R"([{"recipe_id":42,"inventory_index":5,"count":7},
                                 {"recipe_id":42,"inventory_index":3,"inventory_type":1,"count":1},
                                 {"recipe_id":42,"inventory_index":6,"count":7}])");
    // False does not mean unchanged: what was merged before the stop stays in the list.
    EXPECT_FALSE(list.merge_json(items));
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list[5].count(), 7u);  // merged before the list ran out of room
    EXPECT_EQ(list[6].count(), 1u);  // after it, nothing
  }

  TEST_F(ItemListTest, AssignReplacesTheListWithTheFirstNItems)
  {
    battle_pack_list_t list;
    list.push_back(pack(2, 1, 0));
    auto items = json::array();
    for (std::uint32_t i = 0; i < 69; ++i)
    {
      // Positions repeat after 64, so items 65 to 69 carry the positions of the first five with
      // higher counts. A count of 1 in slot 0 shows that the surplus is ignored and not merged
      // over them.
      items.push_back({{"recipe_id", i == 1 ? json("bad") : json(42)}, {"inventory_index", i % 64}, {"count", i + 1}});
    }
    ASSERT_TRUE(list.assign_json(items));
    ASSERT_EQ(list.size(), 64u);
    EXPECT_EQ(list[0].count(), 1u);
    EXPECT_TRUE(list.is_empty(list[1])); // rejected: a free slot, not stored
    EXPECT_EQ(list[63].count(), 64u);
    EXPECT_EQ(list.to_blob().size(), 63u * 8);
  }

  TEST_F(ItemListTest, ResourceStacksTopUpBeforeANewStackIsMade)
  {
    inventory_resource_list_t list;
    list.push_back(resource(7, 99990, 0));
    list.push_back(resource(7, 5, 1));
    auto item = resource(7, 20, 0);
    // A stack holds at most 99999. The first one takes 9 of the 20, and the remaining 11 raise the
    // second from 5 to 16.
    ASSERT_TRUE(list.add_item(item));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].count(), 99999u);
    EXPECT_EQ(list[1].count(), 16u);
    // add_item writes the last stack it touched back into its argument, so the caller's item no
    // longer holds the amount that was added.
    EXPECT_EQ(hex_of(item), hex_of(list[1]));

    // A full stack is not topped up; a stack of inventory 1 neither takes the count nor blocks a position.
    inventory_resource_list_t other;
    other.push_back(resource(7, 99999, 0));
    other.push_back(resource(7, 10, 1, 1));
    auto more = resource(7, 3, 0);
    ASSERT_TRUE(other.add_item(more));
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[1].count(), 10u);
    EXPECT_EQ(other[2].inventory_index(), 1u);
    EXPECT_EQ(other[2].inventory_type(), 0u);
    EXPECT_EQ(other[2].count(), 3u);
  }

  TEST_F(ItemListTest, ACountAboveAFullStackIsSplitIntoStacks)
  {
    inventory_resource_list_t list;
    auto item = resource(7, 120000, 0);
    // 120000 gives one full stack of 99999 and one of 20001. The second stack is numbered after
    // the first, hence obtain order 2 in a list that started empty.
    ASSERT_TRUE(list.add_item(item));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].count(), 99999u);
    EXPECT_EQ(list[0].inventory_index(), 0u);
    EXPECT_EQ(list[1].count(), 20001u);
    EXPECT_EQ(list[1].inventory_index(), 1u);
    EXPECT_EQ(list[1].obtain_order(), 2u);
    EXPECT_EQ(hex_of(item), hex_of(list[1]));
  }

  TEST_F(ItemListTest, NewStacksTakeTheSmallestFreePositionAndTheirObtainOrder)
  {
    // Slot 2 is empty and no element holds position 2, while the obtain orders are 4, the given
    // largest one and 1. The new order must come from the largest, not from the last element.
    const auto make = [](const std::uint32_t largest_order) {
      inventory_resource_list_t list;
      list.push_back(resource(5, 1, 0, 0, 4));
      list.push_back(resource(5, 1, 1, 0, largest_order));
      list.push_back(inventory_resource_t{});
      list.push_back(resource(5, 1, 3, 0, 1));
      return list;
    };

    auto list = make(9);
    auto item = resource(7, 2, 0);
    ASSERT_TRUE(list.add_item(item));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].index(), 7u);
    EXPECT_EQ(list[2].inventory_index(), 2u);
    EXPECT_EQ(list[2].obtain_order(), 10u);

    auto wrapping = make(255);
    auto wrapped = resource(7, 2, 0);
    ASSERT_TRUE(wrapping.add_item(wrapped));
    // The obtain order has eight bits, so 255 plus 1 is stored as 0. A higher order is therefore
    // no proof of a later item.
    EXPECT_EQ(wrapping[2].obtain_order(), 0u);

    // Stackables take their position as obtain order.
    stackable_item_list_t stackables;
    for (const auto& r : make(9))
    {
      stackable_item_t s{};
      // Resources and stackables share one packed layout, so copying the two words carries over
      // all fields.
      s.word0 = r.word0;
      s.word1 = r.word1;
      stackables.push_back(s);
    }
    stackable_item_t s{};
    s.set_index(3);
    s.set_count(1);
    ASSERT_TRUE(stackables.add_item(s));
    EXPECT_EQ(stackables[2].obtain_order(), 2u);
  }

  TEST_F(ItemListTest, AFullListRefusesANewStackButStillTopsUp)
  {
    inventory_resource_list_t resources;
    for (std::uint32_t p = 0; p < 512; ++p)
    {
      resources.push_back(resource(5, 99999, p));
    }
    // All the stacks are full and of another index, so index 7 finds neither a stack to join nor a
    // slot.
    auto refused = resource(7, 1, 0);
    EXPECT_FALSE(resources.add_item(refused));
    EXPECT_EQ(resources.size(), 512u);

    battle_pack_list_t packs;
    for (std::uint32_t p = 0; p < 64; ++p)
    {
      packs.push_back(pack(p == 10 ? 2 : 3, p == 10 ? 99990 : 1, p));
    }
    auto new_kind = pack(4, 1, 0);
    EXPECT_FALSE(packs.add_item(new_kind));
    // Nine is exactly the room left in the stack at position 10, so no new slot is needed.
    auto same_kind = pack(2, 9, 0);
    ASSERT_TRUE(packs.add_item(same_kind));
    EXPECT_EQ(packs[10].count(), 99999u);
    // More than the room of the stacks: they are topped up, and no position is left for the rest.
    battle_pack_list_t full;
    for (std::uint32_t p = 0; p < 64; ++p)
    {
      full.push_back(pack(3, p == 0 ? 99990 : 99999, p));
    }
    auto overflow = pack(3, 20, 0);
    // The first stack takes 9 of the 20 and the other 11 have no place. The call returns false,
    // but the top-up stays, and the argument holds the remainder; adding the original amount again
    // would count the 9 twice.
    EXPECT_FALSE(full.add_item(overflow));
    EXPECT_EQ(full[0].count(), 99999u);
    EXPECT_EQ(overflow.count(), 11u);
    EXPECT_EQ(full.size(), 64u);

    // Battle packs take their position as inventory index and obtain order.
    battle_pack_list_t few;
    few.push_back(pack(3, 1, 0));
    auto next = pack(2, 1, 0);
    ASSERT_TRUE(few.add_item(next));
    EXPECT_EQ(few[1].inventory_index(), 1u);
    EXPECT_EQ(few[1].obtain_order(), 1u);
  }

  TEST_F(ItemListTest, FindItemMatchesPositionAndInventory)
  {
    inventory_resource_list_t list;
    list.push_back(resource(5, 1, 5, 0));
    list.push_back(resource(5, 2, 5, 1));
    ASSERT_NE(list.find_item(5, true), nullptr);
    EXPECT_EQ(list.find_item(5, true)->count(), 2u);
    EXPECT_EQ(list.find_item(5, false)->count(), 1u);
    EXPECT_EQ(list.find_item(6, false), nullptr);
    // 2053 cut to the 11 bits of the position field would be 5. The search must compare the whole
    // number and find nothing.
    EXPECT_EQ(list.find_item(2048 + 5, false), nullptr);
  }

  TEST_F(ItemListTest, WeaponsTakeTheSmallestPositionThatNoElementHolds)
  {
    nonstackable_item_list_t list;
    list.push_back(weapon(500, 0, 7));
    list.push_back(weapon(0, 1, 2));
    list.push_back(weapon(500, 2, 3));
    auto item = weapon(501, 0);
    // The empty weapon in slot 1 still holds position 1, so the new one reuses its slot but gets
    // position 3. Its obtain order is one above the largest, 7.
    ASSERT_TRUE(list.add_item(item));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(+list[1].inventory_index, 3);
    EXPECT_EQ(+list[1].obtain_order, 8u);
    EXPECT_EQ(+list[1].production_id, 501u);

    nonstackable_item_list_t full;
    for (std::uint16_t p = 0; p < 1024; ++p)
    {
      full.push_back(weapon(500, p));
    }
    auto refused = weapon(500, 0);
    EXPECT_FALSE(full.add_item(refused));
    // Both limits are far from reached; the refusal comes from the list itself, which is full at
    // 1024.
    EXPECT_FALSE(full.can_add_item(1, 1000, 1000));
    auto replacing = weapon(501, 7);
    // insert_item goes by the position inside the item and replaces the element that holds it, so
    // it works where add_item has no room.
    EXPECT_TRUE(full.insert_item(replacing));
    EXPECT_EQ(+full[7].production_id, 501u);
  }

  TEST_F(ItemListTest, WeaponAndAccessoryCountsFollowTheLoadedItems)
  {
    nonstackable_item_list_t source;
    source.push_back(weapon(500, 0));
    source.push_back(weapon(500, 1));
    source.push_back(weapon(501, 2));
    auto junk = weapon(900, 3);
    junk.flag = 0x10;
    source.push_back(junk);
    source.push_back(weapon(12, 4));
    source.push_back(weapon(777, 5));
    const auto blob = source.to_blob();

    nonstackable_item_list_t list;
    ASSERT_TRUE(list.load_blob(blob, 0));
    EXPECT_EQ(list.weapon_count, 2);
    // The two items of production 500 are the weapons. Production 501 is one accessory, so exactly
    // one of the other three items counts as the second.
    EXPECT_EQ(list.accessory_count, 2);
    ASSERT_TRUE(list.load_blob(blob, 0)); // a second load counts afresh
    EXPECT_EQ(list.weapon_count, 2);

    struct production
    {
      std::uint32_t type;
    };
    // can_add_item trusts the stored counts and does not recount the elements, so setting them by
    // hand is enough. Whatever changes the items has to keep the counts up to date.
    list.weapon_count = 150;
    EXPECT_FALSE(list.can_add_item(production_type_weapon, 150, 1000));
    EXPECT_TRUE(list.can_add_item(production_type_weapon, 151, 1000));
    EXPECT_FALSE(list.can_add_item(std::make_shared<production>(production{production_type_weapon}), 150, 1000));
    // Both limits are 0, yet the item is allowed: they bind weapons and accessories alone, and
    // other types need only a free place.
    EXPECT_TRUE(list.can_add_item(1, 0, 0));
    list.accessory_count = 3;
    EXPECT_FALSE(list.can_add_item(production_type_accessory, 0, 3));
  }

  TEST_F(ItemListTest, WeaponAndAccessoryCountsFollowJsonMergesAndAssigns)
  {
    // Going through a temporary list gives the items the same JSON form that a stored list would
    // have.
    const auto as_json = [](std::initializer_list<nonstackable_item_t> items) {
      nonstackable_item_list_t source;
      for (const auto& item : items)
      {
        source.push_back(item);
      }
      json out;
      source.to_json(out);
      return out;
    };

    nonstackable_item_list_t list;
    auto two_weapons = as_json({weapon(500, 0), weapon(500, 1)});
    ASSERT_TRUE(list.assign_json(two_weapons));
    EXPECT_EQ(list.weapon_count, 2);

    // Merged in beside them: four weapons, so a limit of four admits no fifth.
    auto two_more = as_json({weapon(500, 2), weapon(500, 3)});
    ASSERT_TRUE(list.merge_json(two_more));
    EXPECT_EQ(list.weapon_count, 4);
    EXPECT_FALSE(list.can_add_item(production_type_weapon, 4, 1000));

    // A merge that puts an accessory in a weapon's place.
    auto swapped = as_json({weapon(501, 0)});
    // The replaced weapon has to be taken off its count as the accessory is added: four weapons
    // become three, and the accessories go from none to one.
    ASSERT_TRUE(list.merge_json(swapped));
    EXPECT_EQ(list.weapon_count, 3);
    EXPECT_EQ(list.accessory_count, 1);

    // An assign starts the counts afresh.
    auto one_accessory = as_json({weapon(501, 0)});
    ASSERT_TRUE(list.assign_json(one_accessory));
    EXPECT_EQ(list.weapon_count, 0);
    EXPECT_EQ(list.accessory_count, 1);
  }

  TEST_F(ItemListTest, LifeUpdatesChangeOnlyTheLifeAtTheirPosition)
  {
    nonstackable_item_list_t list;
    list.push_back(weapon(500, 0));
    list.push_back(weapon(500, 1));
    list[1].life_max = 225;
    // The three updates cover a match whose life_max must be ignored, a position that no weapon
    // holds, and a life too large for its field.
    auto updates = json::parse(R"([{"inventory_index":1,"life":50,"life_max":1},{"inventory_index":9,"life":7},
                                   {"inventory_index":0,"life":70000}])");
    // Skipped entries do not make the call fail; it returns false below, where the value is not an
    // array.
    ASSERT_TRUE(update_nonstackable_life_from_json(list, updates));
    EXPECT_EQ(+list[1].life, 50);
    EXPECT_EQ(+list[1].life_max, 225);
    EXPECT_EQ(+list[0].life, 0); // out of range: skipped
    auto not_array = json::object();
    EXPECT_FALSE(update_nonstackable_life_from_json(list, not_array));
  }
}
