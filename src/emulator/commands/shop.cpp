/*
 * Answers the shop's requests: it lists products and history, quotes prices and sells. A selling
 * handler reads its argument, refuses early on the values loaded with the request, finds the
 * product by its id and hands it to the purchase transaction with a delivery callback, mostly also
 * a check callback. The check runs first, on the stored counters, and may leave values in locals
 * that the delivery then uses, so the two depend on that order. A delivery that returns false
 * undoes the payment. The two time reductions first replace the product's price with one worked
 * out from the time left.
 */
#include "emulator/commands/shop.hpp"

#include <algorithm>
#include <limits>

#include "database/tables/defense_missions.hpp"
#include "database/tables/deployment_teams.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/deploy_result.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "game/item.hpp"
#include "utils/clock.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace shop = database::shop_purchases;
    namespace box = database::present_box;
    namespace users = database::users;
    using nlohmann::json;

    // The highest counts an account can reach; storage_limit holds for weapon and accessory
    // storage separately. The storage, load-out and team limits go to the early test, the locked
    // check and the raise call alike, so a change here moves all three together.
    constexpr std::uint32_t storage_limit = 3;
    constexpr std::uint32_t loadout_limit = 9;
    constexpr std::uint32_t team_limit = 5;
    constexpr std::uint64_t player_limit = 4;

    // Fixed ids into the product table. A purchase here finds its goods by id alone, so the table
    // has to hold these rows under the same numbers.
    constexpr std::uint32_t weapon_storage_product = 20020;
    constexpr std::uint32_t accessory_storage_product = 20030;
    constexpr std::uint32_t player_slot_product = 20010; // + the slot's number
    constexpr std::uint32_t loadout_product = 20050;
    constexpr std::uint32_t deploy_team_product = 20070;
    constexpr std::uint32_t deploy_reduction_product = 90010;
    constexpr std::uint32_t defense_reduction_product = 90020;

    constexpr std::int64_t purchase_days_s = 15552000;  // 180 days in the present box
    constexpr std::int64_t item_list_refresh_s = 1209600; // 14 days

    // Categories that a grant knows; a product of another one could never leave the present box.
    constexpr std::uint8_t grantable_categories = 14;

    // What a check callback returns to stop a purchase: the error's name. An empty view means that
    // nothing stands in the way.
    std::string_view refusal(const error_code code)
    {
      return error_name(code);
    }

    // Whole seconds since the epoch, from the same clock that judges the expiry of presents. Team
    // completion, wave times and present expiry are all reckoned in this unit.
    std::int64_t now_seconds()
    {
      return std::chrono::duration_cast<std::chrono::seconds>(utils::clock::now().time_since_epoch()).count();
    }

    // The price of cutting the time left; a time past 32 bits costs what 4294967295 s cost, never less.
    std::uint32_t reduction_price(const std::int64_t seconds_left)
    {
      // The lower bound matters as much as the upper: a time already past is negative and would
      // wrap to a huge unsigned number. So -5 is priced as 0 s, and 5000000000 as 4294967295 s.
      const auto clamped =
        std::clamp<std::int64_t>(seconds_left, 0, std::numeric_limits<std::uint32_t>::max());
      return game::calc_reduction_price(static_cast<std::uint32_t>(clamped));
    }

    json price_result(const std::uint32_t price)
    {
      return {{"price_result", {{"price", std::uint64_t{price}}}}};
    }

    // The deployment team count as the shop counts it: 0 counts as 1, more than 5 as 5.
    std::uint32_t team_number(const std::uint32_t team_count)
    {
      return std::clamp<std::uint32_t>(team_count, 1, team_limit);
    }

    // Whether a one-time item waits, unexpired, in the present box: bought or granted, it is the account's once
    // collected. A player slot counts by the capacity alone.
    bool waits_in_box(const game::item_t& item, const std::vector<box::entry_t>& presents)
    {
      if (item.category == game::item_category_player_slot)
      {
        return false;
      }
      // One instant for the whole search, so all entries are judged against the same time.
      const auto now = utils::clock::now();
      return std::any_of(presents.begin(), presents.end(), [&](const box::entry_t& present) {
        // Category and code identify the item; its parameters are not compared.
        return present.item.category == item.category && present.item.code == item.code &&
               !box::is_expired(present, now);
      });
    }

    // The item shop's next player slot for the account: product 20010 + capacity granting slot capacity + 1.
    bool is_next_player_slot(const shop::product_t& product, const std::uint64_t capacity)
    {
      // All three must agree. With a capacity of 2 the next slot is product 20012, of the player
      // slot category, with param1 equal to 3; 20013 is refused until the capacity has reached 3.
      return product.product_id == player_slot_product + capacity &&
             product.item.category == game::item_category_player_slot && product.item.param1 == capacity + 1;
    }

    // The gesture, marker and radio purchases: a product per id whose bit goes into two sets of the user
    // inventory; max_id lies within the sets.
    template <std::size_t N>
    struct flag_purchase
    {
      // Product id of the kind's id 0; the others follow in step, so gesture 5 is 50005.
      std::uint32_t base;
      std::uint8_t category;
      // Inclusive: the largest id that may be bought.
      std::uint32_t max_id;
      // Pointers to members let one template serve every kind. N is part of their type, so both
      // sets of a kind have the same size.
      std::uint8_t (users::user_inventory_t::*obtained)[N];
      std::uint8_t (users::user_inventory_t::*fresh)[N];
    };

    // 16 bytes hold 128 bits, so 127 is the last id that fits.
    constexpr flag_purchase<16> gesture_purchase{50000, game::item_category_gesture, 127,
                                                 &users::user_inventory_t::gesture_obtained,
                                                 &users::user_inventory_t::gesture_new};
    constexpr flag_purchase<16> marker_purchase{110000, game::item_category_command_marker, 127,
                                                &users::user_inventory_t::command_marker_obtained,
                                                &users::user_inventory_t::command_marker_new};
    // Id 128 needs a 129th bit, which 16 bytes do not have; hence the 32-byte sets.
    constexpr flag_purchase<32> radio_purchase{100000, game::item_category_preset_radio, 128,
                                               &users::user_inventory_t::preset_radio_obtained,
                                               &users::user_inventory_t::preset_radio_new};

    // Sells one id of a kind. The check fills the local inventory from the stored one and the
    // delivery sets the bits in that same copy and stores it whole. Without the check first, the
    // delivery would write back an empty inventory with just the new bits.
    template <std::size_t N>
    json buy_flag(const json& data, const users::user& user, const flag_purchase<N>& kind)
    {
      const auto id = request::number<std::uint8_t>(data, "id");
      // Must come before any use of the bit sets: an id past max_id could index beyond the arrays.
      if (!id || *id > kind.max_id)
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      // The category is compared as well, so a product of another kind that happens to lie at this
      // number is not sold as a flag.
      const auto product = shop::find_product(kind.base + *id);
      if (!product || product->item.category != kind.category)
      {
        return reply::error(error_code::ERR_NOT_FOUND);
      }

      // Shared by both callbacks; it stays zeroed until the check has loaded it.
      users::user_inventory_t inventory{};
      return shop::purchase(
        user, *product,
        [&](json&) {
          // Ownership is tested on the obtained set alone; the fresh set is marked along with it.
          users::set_bit(inventory.*kind.obtained, *id);
          users::set_bit(inventory.*kind.fresh, *id);
          return user.set_inventory(inventory);
        },
        [&](const users::counters_t&) {
          // Read inside the transaction and not earlier: set_inventory stores the whole struct, so
          // an older copy would wipe out whatever was added to the inventory in between.
          users::get_inventory_for_update(user.user_id, inventory);
          return users::test_bit(inventory.*kind.obtained, *id) ? refusal(error_code::ERR_PURCHASE_LIMIT)
                                                                : std::string_view{};
        });
    }

    // The current defense mission while its next wave can still be brought forward: a wave that is due (also
    // one a reduction made due now) has nothing left to reduce.
    std::optional<database::defense_missions::mission_t> reducible_mission(const users::user& user,
                                                                           const std::int64_t now, error_code& error)
    {
      // Preset for the two exits without a mission. It is left standing on success too, so callers
      // must test the returned mission and not the error.
      error = error_code::ERR_DEFENSE_MISSION_NOT_IN_MISSION;
      if (!user.current_player)
      {
        return std::nullopt;
      }
      auto mission = database::defense_missions::get_current_mission(user.current_player->player_id);
      if (!mission)
      {
        return std::nullopt;
      }
      // A wave due at this very second counts as due. A mission that is returned therefore has at
      // least 1 s left, provided the caller subtracts the same now.
      if (mission->next_wave_date <= now)
      {
        error = error_code::ERR_DEFENSE_MISSION_ALREADY_STARTED;
        return std::nullopt;
      }
      return mission;
    }

    // A team out on a mission that has not come to its end yet.
    bool is_deployed(const database::deployments::team_t& team)
    {
      // Status 2 or 3 alone is not enough: a team whose time has run out may still carry it until
      // its result is settled.
      return (team.info_status == 2 || team.info_status == 3) && !database::deployments::is_team_complete(team);
    }

    // The request of the purchase history. fields() ties each JSON key to its member for
    // request::read, so a new member needs an entry there as well.
    struct history_request
    {
      std::uint32_t num = 0;
      std::uint32_t start = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("num", &history_request::num), field("start", &history_request::start)};
      }
    };

    // Appends one product to the item shop's list. current_count is 1 for a one-time item the
    // account has or has waiting, otherwise the number of purchases so far.
    void write_offer_entry(json& list, const shop::product_t& product, const std::uint64_t current_count)
    {
      json entry;
      entry["id"] = std::uint64_t{product.product_id};
      entry["lang_id"] = product.lang_id;
      entry["limit_count"] = std::uint64_t{product.limit_count};
      entry["price"] = std::uint64_t{product.price};
      entry["flag"] = std::int64_t{0};
      entry["current_count"] = current_count;
      game::item_to_json(product.item, entry["item"]);
      list.push_back(std::move(entry));
    }
  }

  // Needs a loaded user: the optional is dereferenced without a test, as in the other handlers
  // here that use it.
  nlohmann::json cmd_zqcoin_get_balance::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    return {{"balance", std::uint64_t{user->zq_coin}}};
  }

  nlohmann::json cmd_purchase_get_product_list::execute(nlohmann::json&,
                                                        const std::optional<database::users::user>&)
  {
    json reply = json::object();
    const auto& products = shop::get_product_list();
    if (products.empty())
    {
      return reply;
    }
    auto& list = reply["product_list"] = json::array();
    for (const auto& product : products)
    {
      json entry;
      game::item_to_json(product.item, entry["item"]);
      entry["price"] = std::uint64_t{product.price};
      entry["product_id"] = std::uint64_t{product.product_id};
      list.push_back(std::move(entry));
    }
    return reply;
  }

  nlohmann::json cmd_purchase_get_history::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    history_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    json reply = json::object();
    // The start comes before the count here, the reverse of their order in the request struct.
    const auto rows = shop::get_history(user->user_id, r.start, r.num);
    if (!rows.empty())
    {
      auto& list = reply["list"] = json::array();
      for (const auto& row : rows)
      {
        json entry;
        row.to_json(entry);
        list.push_back(std::move(entry));
      }
    }
    // Asked for separately because the rows are just one page: with 25 purchases and num 10 the
    // client still learns of all 25. It is sent even when the page is empty.
    reply["history_num"] = shop::get_history_count(user->user_id);
    return reply;
  }

  nlohmann::json cmd_purchase_additional_storage::execute(nlohmann::json& data,
                                                          const std::optional<database::users::user>& user)
  {
    const auto type = request::number<std::uint8_t>(data, "additional_storage_type");
    // A missing or unreadable type gets the same answer as a type above 1.
    if (!type || *type > 1)
    {
      return reply::error(error_code::ERR_PURCHASE_LIMIT);
    }
    const bool weapons = *type == 0;
    // Generic so that it reads the same field from the loaded user and from the stored counters;
    // the early test and the locked check cannot drift apart.
    const auto storage = [weapons](const auto& counters) {
      return weapons ? counters.additional_storage_01 : counters.additional_storage_02;
    };
    if (storage(*user) >= storage_limit)
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    return shop::purchase_product(
      *user, weapons ? weapon_storage_product : accessory_storage_product,
      [&](json& reply) {
        reply["additional_storage_type"] = std::uint64_t{*type};
        // The limit is passed again and the result decides: if the count cannot rise, the payment
        // is undone.
        return weapons ? user->raise_additional_storage_01(storage_limit)
                       : user->raise_additional_storage_02(storage_limit);
      },
      [&](const users::counters_t& stored) {
        return storage(stored) >= storage_limit ? refusal(error_code::ERR_OVER_CAPACITY) : std::string_view{};
      });
  }

  nlohmann::json cmd_purchase_load_out::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    if (user->loadout_count >= loadout_limit)
    {
      return reply::error(error_code::ERR_PURCHASE_LIMIT);
    }
    const auto product = shop::find_product(loadout_product);
    if (!product)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // Set by the check from the locked row and read by the delivery. The count loaded with the
    // request may be out of date by then and would give a wrong index.
    std::uint32_t index = 0;
    return shop::purchase(
      *user, *product,
      [&](json& reply) {
        if (!user->raise_loadout_count(loadout_limit))
        {
          return false;
        }
        // The count before the purchase is the new load-out's zero-based index: with 4 stored, the
        // fifth gets index 4.
        reply["index"] = std::uint64_t{index};
        return true;
      },
      [&](const users::counters_t& stored) {
        index = stored.loadout_count;
        return index >= loadout_limit ? refusal(error_code::ERR_PURCHASE_LIMIT) : std::string_view{};
      });
  }

  nlohmann::json cmd_purchase_player_slot::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    // The product follows the number of players, not the capacity: an account with 2 players buys
    // 20012.
    const auto players = database::players::get_player_count(user->user_id);
    if (players >= player_limit)
    {
      return reply::error(error_code::ERR_PURCHASE_LIMIT);
    }
    // The capacity rises only while it is below 4: with it there already, the purchase is rolled back.
    return shop::purchase_product(*user, player_slot_product + static_cast<std::uint32_t>(players),
                                  [&](json&) { return user->increase_player_capacity(); });
  }

  nlohmann::json cmd_purchase_deploy_team::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    const auto players = database::players::get_players_by_user(user->user_id);
    if (team_number(user->team_count) >= team_limit)
    {
      return reply::error(error_code::ERR_PURCHASE_LIMIT);
    }
    const auto product = shop::find_product(deploy_team_product);
    if (!product)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // Teams before the purchase, filled in by the check from the stored count ahead of the
    // delivery.
    std::uint32_t n = 0;
    return shop::purchase(
      *user, *product,
      [&](json& reply) {
        // Every player gets teams up to the new count; the whole purchase is rolled back if the count cannot rise.
        for (const auto& player : players)
        {
          // Fills up to n + 1 instead of adding one, so a player who lags behind catches up: with
          // n = 2, a player with 1 team gets two and a player with 3 gets none. A stored count of
          // 0 gives n = 1, so everyone is brought to 2 teams.
          for (auto c = database::deployments::count_teams(player.player_id); c < n + 1; ++c)
          {
            database::deployments::insert_team(player.player_id);
          }
        }
        reply["index"] = std::uint64_t{n};
        return user->raise_team_count(team_limit);
      },
      [&](const users::counters_t& stored) {
        n = team_number(stored.team_count);
        return n >= team_limit ? refusal(error_code::ERR_PURCHASE_LIMIT) : std::string_view{};
      });
  }

  nlohmann::json cmd_purchase_gesture::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    return buy_flag(data, *user, gesture_purchase);
  }

  nlohmann::json cmd_purchase_marker::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    return buy_flag(data, *user, marker_purchase);
  }

  nlohmann::json cmd_purchase_radio::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    return buy_flag(data, *user, radio_purchase);
  }

  nlohmann::json cmd_purchase_shop_get_item_list::execute(nlohmann::json&,
                                                          const std::optional<database::users::user>& user)
  {
    // The offer as it was at the first call.
    static const auto offer = shop::load_item_list();

    // Counts, inventory and presents are loaded once and serve every product below, which spares a
    // query per entry.
    const auto counts = shop::get_purchase_counts(user->user_id);
    users::user_inventory_t inventory{};
    user->get_inventory(inventory);
    const auto presents = box::get_entries(user->user_id);

    json reply = json::object();
    auto& list = reply["item_list"] = json::array();
    const auto add = [&](const shop::product_t& product) {
      bool one_time = false;
      std::uint64_t current = 0;
      // owns_item also reports through one_time whether the item can be had just once. It has to
      // run first, since the box search and the branch below rely on that flag.
      if (user->owns_item(product.item, inventory, one_time) || (one_time && waits_in_box(product.item, presents)))
      {
        current = 1;
      }
      else if (!one_time)
      {
        // Repeatable products show how often they were bought; one that is absent from the map was
        // never bought. A one-time item not yet owned stays at 0.
        const auto it = counts.find(product.product_id);
        current = it == counts.end() ? 0 : it->second;
      }
      write_offer_entry(list, product, current);
    };
    for (const auto& product : offer)
    {
      add(product);
    }
    // The slot depends on the account, so it cannot be part of the shared offer. A capacity of 2
    // adds product 20012; at 4 nothing is added.
    if (user->player_capacity < player_limit)
    {
      if (const auto slot = shop::find_product(player_slot_product + static_cast<std::uint32_t>(user->player_capacity)))
      {
        add(*slot);
      }
    }
    // Counted from this call, so the date moves forward with every request.
    reply["next_date"] = static_cast<std::uint64_t>(now_seconds() + item_list_refresh_s);
    return reply;
  }

  nlohmann::json cmd_purchase_shop_buy_item::execute(nlohmann::json& data,
                                                     const std::optional<database::users::user>& user)
  {
    const auto id = request::number<std::uint32_t>(data, "id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto product = shop::find_product(*id);
    if (!product)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // Chooses between two paths: the next slot needs no place in the item map and is delivered at
    // once, anything else must be on offer and goes to the present box.
    const bool next_slot = is_next_player_slot(*product, user->player_capacity);
    if (!next_slot &&
        (!shop::get_item_map().contains(*id) || product->item.category >= grantable_categories))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    // Runs within the transaction, so two requests sent together cannot both pass on the same old
    // state.
    const auto check = [&](const users::counters_t& stored) {
      if (next_slot && stored.player_capacity != user->player_capacity)
      {
        // Another slot was bought meanwhile: this one is no longer the next.
        return refusal(error_code::ERR_NOT_FOUND);
      }
      users::user_inventory_t inventory{};
      user->get_inventory(inventory);
      bool one_time = false;
      if (user->owns_item(product->item, inventory, one_time) ||
          (one_time && waits_in_box(product->item, box::get_entries(user->user_id))))
      {
        return refusal(error_code::ERR_PURCHASE_LIMIT);
      }
      // A limit_count of 0 means no limit. With 3, the purchase made when 3 are already counted is
      // refused. One-time items skip this, as ownership has settled them above.
      if (!one_time && product->limit_count != 0 &&
          shop::get_purchase_count(user->user_id, product->product_id) >= product->limit_count)
      {
        return refusal(error_code::ERR_PURCHASE_LIMIT);
      }
      return std::string_view{};
    };

    // The box decides whether it takes the item whole; a refusal rolls the payment back.
    bool box_refused = false;
    auto answer = shop::purchase(
      *user, *product,
      [&](json& reply) {
        // Stays 0 for a player slot, which never enters the box.
        reply["present_id"] = std::int64_t{0};
        auto item = product->item;
        if (next_slot)
        {
          return user->give_item(item, users::item_targets_t{}, nullptr);
        }
        const auto present_id = box::add_item(user->user_id, box::is_expire | box::is_purchase,
                                              now_seconds() + purchase_days_s, item, 0);
        // An id of 0 is the box's refusal. The flag remembers it, because returning false alone
        // would look like any other failed delivery.
        if (present_id == 0)
        {
          box_refused = true;
          return false;
        }
        reply["present_id"] = present_id;
        return true;
      },
      check);
    // Replaces the transaction's own failure answer just for a refused present; every other
    // outcome passes through.
    return box_refused ? reply::error(error_code::ERR_OVER_CAPACITY) : answer;
  }

  nlohmann::json cmd_purchase_calc_deploy_reduction_price::execute(nlohmann::json& data,
                                                                   const std::optional<database::users::user>& user)
  {
    const auto index = request::number<std::uint32_t>(data, "team_index");
    if (!index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto team = database::deployments::get_team(user->current_player->player_id, *index);
    if (!team)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (!is_deployed(*team))
    {
      return reply::error(error_code::ERR_ALREADY_COMPLETED);
    }
    // A quote only. The purchase works the price out again from its own time, so the amount
    // charged can differ from the one shown.
    return price_result(reduction_price(team->complete_date - now_seconds()));
  }

  nlohmann::json cmd_purchase_deploy_reduction::execute(nlohmann::json& data,
                                                        const std::optional<database::users::user>& user)
  {
    const auto index = request::number<std::uint32_t>(data, "team_index");
    if (!index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    auto product = shop::find_product(deploy_reduction_product);
    // A missing product is a fault of the tables and is told apart from ERR_NOT_FOUND, which here
    // means the team.
    if (!product)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    const auto team = database::deployments::get_team(user->current_player->player_id, *index);
    if (!team)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (!is_deployed(*team))
    {
      return reply::error(error_code::ERR_NOT_DEPLOY);
    }
    // The table's price is overwritten before the payment, so this amount is the one charged.
    product->price = reduction_price(team->complete_date - now_seconds());
    // The result is settled only while the team row still holds the status read here, so it is settled once. A
    // result that the present box cannot take rolls the payment back.
    auto resolved = error_code::NOERR;
    auto answer = shop::purchase(*user, *product, [&](json& reply) {
      resolved = resolve_deploy_result(*user, *team, reply);
      return resolved == error_code::NOERR;
    });
    // The settling error is kept outside the callback, so a full present box can be named after
    // the rollback. Other failures keep the answer the purchase gave.
    return resolved == error_code::ERR_OVER_CAPACITY ? reply::error(resolved) : answer;
  }

  nlohmann::json cmd_purchase_calc_defense_mission_reduction_price::execute(
    nlohmann::json&, const std::optional<database::users::user>& user)
  {
    // One reading serves both the due test and the subtraction below, so the time left cannot come
    // out as zero or negative.
    const auto now = now_seconds();
    error_code error{};
    const auto mission = reducible_mission(*user, now, error);
    if (!mission)
    {
      return reply::error(error);
    }
    return price_result(reduction_price(mission->next_wave_date - now));
  }

  nlohmann::json cmd_purchase_defense_mission_reduction::execute(nlohmann::json& data,
                                                                 const std::optional<database::users::user>& user)
  {
    // The value must be a number but is not used: what is left of the wave is measured on the
    // server's clock.
    const auto it = data.find("client_time");
    if (it == data.end() || !it->is_number())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto now = now_seconds();
    error_code error{};
    const auto mission = reducible_mission(*user, now, error);
    if (!mission)
    {
      return reply::error(error);
    }
    auto product = shop::find_product(defense_reduction_product);
    if (!product)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    product->price = reduction_price(mission->next_wave_date - now);
    // Applied only while the mission is as it was read: a wave report in between rolls the purchase back.
    return shop::purchase(*user, *product, [&](json&) {
      // The mission's own result, wave, rank, score and end date go back as they were; only the
      // time changes, to now. The wave then counts as due, so a second reduction of it is turned
      // down by reducible_mission.
      return database::defense_missions::advance_mission(*mission, mission->result, mission->current_wave,
                                                         mission->clear_rank, mission->total_score,
                                                         mission->end_date, now);
    });
  }

  nlohmann::json cmd_check_consume_transaction::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return {{"in_transaction", std::int64_t{0}}};
  }
}
