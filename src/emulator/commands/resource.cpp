/*
 * Serves the current player's base supplies: loading, raising and spending the counters, turning
 * stackable items into supplies, and applying a client's combined base update. The pattern is to
 * load the whole record, change the copy and store it once its checks have passed, so a refusal
 * leaves the stored counters as they were. Consuming and drawing water share spend_supplies() and
 * take_all(); providing runs its lists through provide_base_resource(). Providing and updating can
 * write more than the supplies, so they run in a transaction with the player's columns batched.
 * The user and its current player must be set.
 */
#include "emulator/commands/resource.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/crew.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;
    using request::field;

    constexpr std::uint32_t counter_max = std::numeric_limits<std::uint32_t>::max();

    // The amounts of "base_resource" in the income and consume requests.
    struct base_resource_amounts_t
    {
      // Amounts left out stay 0, which neither raises nor takes anything.
      std::uint32_t bad_status_1_risk = 0;
      std::uint32_t bad_status_2_risk = 0;
      std::uint32_t bad_status_3_risk = 0;
      std::uint32_t bad_status_4_risk = 0;
      std::uint32_t clean_water = 0;
      std::uint32_t dirty_water = 0;
      std::uint32_t food = 0;
      std::uint32_t medical_supplies = 0;
      std::uint32_t party_item_id = 0;
      std::uint32_t party_item_updates = 0;
      std::uint32_t total_number_of_updates = 0;

      static constexpr auto fields()
      {
        using r = base_resource_amounts_t;
        return std::tuple{field("bad_status_1_risk", &r::bad_status_1_risk),
                          field("bad_status_2_risk", &r::bad_status_2_risk),
                          field("bad_status_3_risk", &r::bad_status_3_risk),
                          field("bad_status_4_risk", &r::bad_status_4_risk),
                          field("clean_water", &r::clean_water),
                          field("dirty_water", &r::dirty_water),
                          field("food", &r::food),
                          field("medical_supplies", &r::medical_supplies),
                          field("party_item_id", &r::party_item_id),
                          field("party_item_updates", &r::party_item_updates),
                          field("total_number_of_updates", &r::total_number_of_updates)};
      }
    };

    // The object is required, so a request without it is an error and not a change of zero.
    struct amounts_request_t
    {
      base_resource_amounts_t base_resource;

      static constexpr auto fields()
      {
        return std::tuple{field("base_resource", &amounts_request_t::base_resource, {.required = true})};
      }
    };

    // The water amounts sit directly in the data, not inside "base_resource" as they do for
    // consuming.
    struct water_amounts_t
    {
      std::uint32_t clean_water = 0;
      std::uint32_t dirty_water = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("clean_water", &water_amounts_t::clean_water),
                          field("dirty_water", &water_amounts_t::dirty_water)};
      }
    };

    // Index and type together name a stack. A field left out is 0, so an entry without num takes
    // nothing, but its stack must still exist.
    struct provide_entry_t
    {
      std::uint16_t inventory_index = 0;
      std::uint8_t inventory_type = 0;
      std::uint16_t num = 0;

      static constexpr auto fields()
      {
        return std::tuple{field("inventory_index", &provide_entry_t::inventory_index),
                          field("inventory_type", &provide_entry_t::inventory_type),
                          field("num", &provide_entry_t::num)};
      }
    };

    void add_saturating(std::uint32_t& counter, const std::uint64_t amount)
    {
      // Compares the amount with the room left, since adding first could wrap. At 4294967290 the
      // room is 5: an amount of 3 gives 4294967293, an amount of 10 stops at 4294967295. The
      // amount is 64 bits wide so that a large product arrives uncut.
      counter = amount >= counter_max - counter ? counter_max : static_cast<std::uint32_t>(counter + amount);
    }

    // Subtracts each amount from its counter when every counter holds enough; false, with nothing changed,
    // otherwise.
    template <std::size_t N>
    bool take_all(std::uint32_t* const (&counters)[N], const std::uint32_t (&amounts)[N])
    {
      // All counters are checked before the first is lowered. With 5 clean and 2 dirty water, a
      // demand of 3 and 4 passes the first test and fails the second, leaving 5 and 2. A counter
      // must appear once in the list: each test looks at its full value, so two entries for it
      // could together take more than it holds and wrap. Both arrays share N, so a missing amount
      // does not compile.
      for (std::size_t i = 0; i < N; ++i)
      {
        if (*counters[i] < amounts[i])
        {
          return false;
        }
      }
      for (std::size_t i = 0; i < N; ++i)
      {
        *counters[i] -= amounts[i];
      }
      return true;
    }

    // Reads the request, takes the amounts from the stored counters and stores them; "ERR_RESOURCE_SHORTAGE",
    // with nothing stored, when take refuses.
    template <typename Request, typename Take>
    nlohmann::json spend_supplies(const nlohmann::json& data, const std::optional<database::users::user>& user,
                                  Take&& take)
    {
      // Request decides where the amounts are looked for, and take pairs them with counters; the
      // rest is the same for both spending commands.
      Request request;
      if (!request::read(data, request))
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      const auto& player = *user->current_player;
      players::base_resources_t record{};
      players::get_base_resources(player, record);
      if (!take(record, request))
      {
        return reply::error(error_code::ERR_RESOURCE_SHORTAGE);
      }
      players::set_base_resources(player, record);
      return reply::ok();
    }

    using supply_amount = std::uint32_t game::production_t::*;

    // Turns the stackable items of one provide list into a supply counter: each entry takes `num` items from the
    // first stack at its position and inventory, and raises the counter by num times the production's amount
    // (saturating). The changes are made on the loaded records; the caller stores them only when every list
    // succeeded. A missing key, or one that is not an array, changes nothing.
    std::optional<error_code> provide_base_resource(players::stackable_item_list_t& items, const nlohmann::json* list,
                                                    std::uint32_t& counter, const supply_amount amount)
    {
      if (!list || !list->is_array())
      {
        return std::nullopt;
      }
      const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();
      for (const auto& element : *list)
      {
        provide_entry_t entry;
        if (!request::read(element, entry))
        {
          // An error here can end the call with earlier entries already applied to items and
          // counter, so the caller must drop both.
          return error_code::ERR_INVALIDARG;
        }

        auto stack = std::find_if(items.begin(), items.end(), [&](const players::stackable_item_t& item) {
          return item.inventory_index() == entry.inventory_index && item.inventory_type() == entry.inventory_type;
        });
        if (stack == items.end())
        {
          return error_code::ERR_NOT_FOUND;
        }
        if (stack->count() < entry.num)
        {
          return error_code::ERR_RESOURCE_SHORTAGE;
        }
        // Lowered at once, so later entries see what is left: a stack of 5 asked for 3 twice has 2
        // at the second entry and fails as a shortage. A stack brought to 0 stays in the list
        // here.
        stack->set_count(stack->count() - entry.num);

        const auto index = stack->index();
        const auto& by_index = catalogue.productions_by_index;
        // The item's index leads to a production, whose id leads to its entry in the catalogue. An
        // index past the table, an empty slot and an unknown id all give end(), so the one test
        // below covers them.
        const auto production = index < by_index.size() && by_index[index]
                                  ? catalogue.productions.find(by_index[index]->id)
                                  : catalogue.productions.end();
        if (production == catalogue.productions.end() || !production->second)
        {
          // Reached for an item that has no production, even when num is 0.
          return error_code::ERR_DATABASE;
        }
        // Widened before multiplying: 65535 items worth 100000 each make 6553500000, beyond 32
        // bits, and the counter then stops at its maximum.
        add_saturating(counter, static_cast<std::uint64_t>(entry.num) * ((*production->second).*amount));
      }
      return std::nullopt;
    }
  }

  nlohmann::json cmd_base_resource_load::execute(nlohmann::json& data,
                                                 const std::optional<database::users::user>& user)
  {
    players::base_resources_t record{};
    players::get_base_resources(*user->current_player, record);
    nlohmann::json reply = nlohmann::json::object();
    players::base_resources_to_json(record, reply);
    return reply;
  }

  nlohmann::json cmd_base_resource_income::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    amounts_request_t request;
    if (!request::read(data, request))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    const auto& a = request.base_resource;
    players::base_resources_t record{};
    players::get_base_resources(player, record);
    // The party fields are not the client's to raise.
    add_saturating(record.bad_status_1_risk, a.bad_status_1_risk);
    // A counter that is already full stays at its maximum and does not keep the others from
    // rising.
    add_saturating(record.bad_status_2_risk, a.bad_status_2_risk);
    add_saturating(record.bad_status_3_risk, a.bad_status_3_risk);
    add_saturating(record.bad_status_4_risk, a.bad_status_4_risk);
    add_saturating(record.clean_water, a.clean_water);
    add_saturating(record.dirty_water, a.dirty_water);
    add_saturating(record.food, a.food);
    add_saturating(record.medical_supplies, a.medical_supplies);
    players::set_base_resources(player, record);
    return reply::ok();
  }

  nlohmann::json cmd_base_resource_consume::execute(nlohmann::json& data,
                                                    const std::optional<database::users::user>& user)
  {
    return spend_supplies<amounts_request_t>(data, user, [](players::base_resources_t& r, const auto& request) {
      const auto& a = request.base_resource;
      // Amounts pair with counters by position, so both lists must keep one order. The risks and
      // the party fields of the request take no part in consuming.
      return take_all({&r.clean_water, &r.dirty_water, &r.food, &r.medical_supplies},
                      {a.clean_water, a.dirty_water, a.food, a.medical_supplies});
    });
  }

  nlohmann::json cmd_base_resource_draw_water::execute(nlohmann::json& data,
                                                       const std::optional<database::users::user>& user)
  {
    return spend_supplies<water_amounts_t>(data, user, [](players::base_resources_t& r, const auto& request) {
      return take_all({&r.clean_water, &r.dirty_water}, {request.clean_water, request.dirty_water});
    });
  }

  nlohmann::json cmd_base_resource_provide::execute(nlohmann::json& data,
                                                    const std::optional<database::users::user>& user)
  {
    const auto& player = *user->current_player;
    return in_transaction([&]() -> nlohmann::json {
      return players::with_column_batch(player.player_id, [&]() -> nlohmann::json {
        players::base_resources_t record{};
        players::get_base_resources(player, record);
        players::stackable_item_list_t items;
        // One loaded item list serves all four provide lists, so a stack drained by "dirty_water"
        // is short for "food" later on.
        players::get_stackable_item_list(player, items, 0);

        const struct
        {
          std::string_view key;
          // Refers into record, so each list raises its counter in place.
          std::uint32_t& counter;
          supply_amount amount;
        } lists[] = {
          {"dirty_water", record.dirty_water, &game::production_t::base_c_water},
          {"clean_water", record.clean_water, &game::production_t::base_c_water},
          {"food", record.food, &game::production_t::base_food},
          {"medical_supplies", record.medical_supplies, &game::production_t::base_medicine},
        };
        for (const auto& list : lists)
        {
          if (const auto failure = provide_base_resource(items, member_value(data, list.key), list.counter,
                                                         list.amount))
          {
            // Nothing has been written at this point, so leaving drops the changes made for this
            // and earlier lists.
            return reply::error(*failure);
          }
        }

        players::set_stackable_item_list(player, items);
        players::set_base_resources(player, record);
        return reply::ok();
      });
    });
  }

  nlohmann::json cmd_base_resource_update::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    // For the first three parts a null pointer means there is nothing to apply, and their checks
    // and parsing are skipped.
    auto* count = first_element(data, "base_resource_count");
    auto* resource = first_element(data, "base_resource");
    auto* animals = first_element(data, "animal_list");
    auto* farms = member_value(data, "farming_update_list");
    const auto* crew_updates = member_value(data, "crew_update_list");
    const auto* crew_deaths = member_value(data, "crew_died_list");
    // Every part is read before anything is stored.
    if ((count && !count->is_object()) || (resource && !resource->is_object()) ||
        (animals && !animals->is_array()) || !holds_only_objects(farms))
    {
      // These are checks of shape; the values are checked when they are parsed into the record
      // below.
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    // The player's columns go out together where no crew statement comes between them.
    return in_transaction([&]() -> nlohmann::json {
      return players::with_column_batch(player.player_id, [&]() -> nlohmann::json {
        players::base_resources_t record{};
        players::get_base_resources(player, record);
        if ((count && !players::base_resource_count_from_json(record, *count)) ||
            (resource && !players::base_resource_from_json(record, *resource)) ||
            (animals && !players::animal_list_from_json(record, *animals)))
        {
          // A parser may have changed part of the record by now; that stays in memory, because the
          // record is stored only after the parts present have all succeeded.
          return reply::error(error_code::ERR_INVALIDARG);
        }
        // Runs even when the three parts are absent, writing back the values just loaded.
        players::set_base_resources(player, record);

        // Status updates go before the removals, so they find the crew as it was before the
        // deaths.
        update_crew_status(player.player_id, crew_updates);
        remove_dead_crew(player.player_id, crew_deaths);

        if (farms && farms->is_array())
        {
          // Loaded, changed and stored whole, so the parts of the grid that the farming list does
          // not touch keep their values. The grid is held on the heap, not the stack, and released
          // at the end of the block.
          auto grid = std::make_unique<players::building_info_t>();
          players::get_building_info_afghan(player, *grid);
          players::farming_info_from_json(*grid, *farms);
          players::set_building_info_afghan(player, *grid);
        }
        return reply::ok();
      });
    });
  }
}
