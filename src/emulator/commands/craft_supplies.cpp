// The base supply commands: delivering supplies from the player's lists to the base, and investing energy.
#include "emulator/commands/craft.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>

#include "database/json_fields.hpp"
#include "database/tables/player_records/base_building.hpp"
#include "database/tables/player_records/crew_defense.hpp"
#include "emulator/commands/craft_copies.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"

namespace emulator::kwt
{
  namespace
  {
    using namespace craft;

    // Play-record value that totals the invested energy.
    constexpr std::size_t invested_energy_record = 187;

    // The amounts for the base are signed, so a delivery can lower a counter as well as raise it.
    // The two index and type pairs name the stacks that together have to supply num units.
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
      // 0 takes the units from the resources and 1 from the stackables; the field's limit of 1
      // leaves no third case.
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
        // The limit is derived from the array that cls indexes, so the last accepted class stays
        // its last element if the array changes size.
        constexpr auto classes = std::extent_v<decltype(players::player_inventory_t::energy_invested)>;
        return std::tuple{field("cls", &invest_request::cls, {.max = classes - 1}),
                          field("energy", &invest_request::energy)};
      }
    };

    // Takes up to `owed` units from the stack at the index and type, when there is one.
    template <typename List>
    void take_units(List& list, const std::uint16_t index, const std::uint8_t type, std::uint32_t& owed)
    {
      // The index 65535 stands for no stack, and nothing is owed once the first stack has covered
      // the whole amount.
      if (index == no_index || owed == 0)
      {
        return;
      }
      for (auto& element : list)
      {
        if (element.inventory_index() == index && element.inventory_type() == type)
        {
          // Taking the smaller of the two keeps the unsigned count from wrapping below zero. With
          // 30 owed and 20 in the stack, the stack drops to 0 and 10 stay owed.
          const auto taken = std::min(owed, element.count());
          element.set_count(element.count() - taken);
          owed -= taken;
          // Only the first matching stack is used, even when it does not cover what is owed.
          return;
        }
      }
    }

    // Empties the first stack before touching the second: 50 units from stacks of 30 and 40 leave
    // 0 and 20. On false the list may already be reduced, so the caller must drop it without
    // storing. A num of 0 succeeds and takes nothing.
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
      // The sum is made in 64 bits because a 32-bit unsigned one would wrap. A counter of 5 with
      // an amount of -20 gives -15 and is held at 0.
      const std::int64_t sum = std::int64_t{counter} + amount;
      counter = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::uint32_t>::max()));
    }
  }

  // Takes the units from one of the player's lists first and changes the base's counters only once
  // the full number has been found.
  nlohmann::json cmd_craft_deliver::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    deliver_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    // Only the list the request names is loaded, and store writes only loaded copies, so the other
    // list is left untouched.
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

    // The base's resources are not one of the working copies, so they are written through the step
    // that runs before the others. Both writes share one transaction, so units cannot leave the
    // list without the base being updated.
    copies.store([&] { players::set_base_resources(copies.player, base); });
    return {{"gain_resources", json::array()}, {"gain_stackables", json::array()}};
  }

  // Moves energy from the player's inventory into the total of one class, and counts it in the
  // play record as well.
  nlohmann::json cmd_craft_invest_to_player::execute(nlohmann::json& data,
                                                     const std::optional<database::users::user>& user)
  {
    invest_request r;
    std::uint8_t slot_new[2]{};
    const auto slot = data.find("survival_slot_new");
    // The order matters: the slot is compared with the end before it is dereferenced for decoding.
    // The decoded value goes into the two bytes of slot_new.
    if (!request::read(data, r) || slot == data.end() ||
        !database::read_base64_field<sizeof(slot_new)>(*slot, slot_new, false, false))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    working_copies copies(*user);
    auto& inventory = copies.load_inventory();
    players::player_play_record_t record{};
    players::get_player_play_record(copies.player, record);
    // This test keeps the unsigned subtraction below from wrapping. Investing exactly what the
    // player has is allowed and leaves 0.
    if (r.energy > inventory.energy)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    // The room left is compared before adding, as the sum itself could wrap. At 4294967290 there
    // is room for 5, so adding 3 gives 4294967293 and adding 10 stops at 4294967295.
    const auto add = [](std::uint32_t& value, const std::uint32_t amount) {
      value = amount > std::numeric_limits<std::uint32_t>::max() - value ? std::numeric_limits<std::uint32_t>::max()
                                                                         : value + amount;
    };
    inventory.energy -= r.energy;
    add(inventory.energy_invested[r.cls], r.energy);
    // The play record keeps one total over the classes, next to the separate total per class
    // above.
    add(record.values[invested_energy_record], r.energy);
    std::copy(std::begin(slot_new), std::end(slot_new), std::begin(inventory.survival_slot_new));

    // The play record is not a working copy either; writing it in the same transaction keeps its
    // total in step with the inventory.
    copies.store([&] { players::set_player_play_record(copies.player, record); });
    // The reply gives the amount invested, not the energy that remains.
    return {{"energy", r.energy}};
  }
}
