#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "game/parameters/reader.hpp"

namespace game
{
  // Values of item_t::category.
  enum item_category : std::uint8_t
  {
    item_category_resource = 0,
    item_category_production = 1,
    item_category_recipe = 2,
    item_category_preset_radio = 3,
    item_category_gesture = 4,
    item_category_command_marker = 5,
    item_category_name_plate = 6,
    item_category_item_use_hook = 7,
    item_category_premium_currency = 8,
    item_category_energy = 9,
    item_category_battle_pack = 10,
    item_category_face_paint = 11,
    item_category_cassette = 12,
    item_category_player_slot = 13,
  };

  // Largest count of one stack in a player's item lists; a resource entry of the present box holds as many.
  constexpr std::uint32_t stack_limit = 99999;

  // One granted item, held as its 32 stored bytes: category at byte 0, bytes 1 to 3 zero, then code, param1 to
  // param5 and num as little-endian 32-bit values at bytes 4 to 28. Every item starts zero-filled.
  struct item_t
  {
    std::uint8_t category{};
    std::uint8_t reserved[3]{};
    std::uint32_t code{};
    std::uint32_t param1{};
    std::uint32_t param2{};
    std::uint32_t param3{};
    std::uint32_t param4{};
    std::uint32_t param5{};
    std::uint32_t num{};

    bool operator==(const item_t&) const = default;
  };
  static_assert(sizeof(item_t) == 32);
  static_assert(offsetof(item_t, code) == 4 && offsetof(item_t, num) == 28);
  static_assert(std::endian::native == std::endian::little, "item_t is stored as the host's bytes");

  // Sets "category", "code", "param1" to "param5" and "num" (unsigned numbers) on `out`; a null value becomes an
  // object, other keys of it stay.
  void item_to_json(const item_t& item, nlohmann::json& out);

  // Reads an item object: "category" (0 to 255), "code", "param1" to "param5" and "num" (32-bit unsigned each),
  // in any order; other keys are skipped, a missing key keeps the item's value, a repeated key takes its last
  // value. Not an object, a wrong kind, a sign, a fraction or a value out of range fails; fields read before the
  // failure keep their new values.
  read_error read_item_json(item_t& item, const nlohmann::json& value);

  // The energy price of cutting `seconds` of waiting: seconds * 0.00133 + 5 in single precision, rounded half
  // away from zero.
  std::uint32_t calc_reduction_price(std::uint32_t seconds);
}
