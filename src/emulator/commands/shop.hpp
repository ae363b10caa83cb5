#pragma once

#include "emulator/handlers.hpp"

// The premium-currency shop: the balance, the product list and purchase history, the item shop, and the fixed
// purchases (storage, load-outs, player slots, deployment teams, gestures, markers, radio presets, reductions).
//
// Every purchase is one transaction of database::shop_purchases::purchase: its limits and ownership are checked
// on the stored state with the account's row locked, then the price is taken, the purchase row written and the
// goods delivered; any failure rolls all of it back, so the balance is unchanged and no row is left. The checks
// made first on the values loaded with the request only pick the answer of a request that cannot succeed.
namespace emulator::kwt
{
  // -> {"balance": the account's zq_coin as loaded with the request}.
  QBX_COMMAND(cmd_zqcoin_get_balance)

  // -> {"product_list": [{"item", "price", "product_id"}]} in file order; no key without products.
  QBX_COMMAND(cmd_purchase_get_product_list)
  // {"num", "start"} (u32) -> {"list": [history entries], "history_num"}: the unexpired purchase rows, newest
  // first, from start on, at most num; no "list" key without rows.
  QBX_COMMAND(cmd_purchase_get_history)

  // {"additional_storage_type": 0 or 1} -> "additional_storage_type": one more weapon (0, product 20020) or
  // accessory (1, product 20030) storage, at most 3. "ERR_PURCHASE_LIMIT" for another type,
  // "ERR_OVER_CAPACITY" at 3.
  QBX_COMMAND(cmd_purchase_additional_storage)
  // -> "index": the new load-out (product 20050), at most 9 in all; "ERR_PURCHASE_LIMIT" at 9.
  QBX_COMMAND(cmd_purchase_load_out)
  // One more player slot (product 20010 + the account's player count); "ERR_PURCHASE_LIMIT" with 4 players.
  QBX_COMMAND(cmd_purchase_player_slot)
  // -> "index": one more deployment team for every player of the account (product 20070), at most 5;
  // "ERR_PURCHASE_LIMIT" at 5.
  QBX_COMMAND(cmd_purchase_deploy_team)

  // {"id"} (plain u8): the gesture (product 50000 + id, ids 0 to 127), command marker (110000 + id, 0 to 127) or
  // radio preset (100000 + id, 0 to 128) into both of its kind's bit sets. "ERR_INVALIDARG" for an id outside
  // them, "ERR_NOT_FOUND" without such a product, "ERR_PURCHASE_LIMIT" when the account has it already.
  QBX_COMMAND(cmd_purchase_gesture)
  QBX_COMMAND(cmd_purchase_marker)
  QBX_COMMAND(cmd_purchase_radio)

  // -> {"item_list": [{"id", "lang_id", "limit_count", "price", "flag": 0, "current_count", "item"}],
  // "next_date"}: the item shop's offer (taken once, at the first call), then the next player slot while there
  // is one.
  QBX_COMMAND(cmd_purchase_shop_get_item_list)
  // {"id"} (plain u32) -> "present_id": an offered product into the present box (180 days), or the next player
  // slot at once ("present_id" 0). "ERR_NOT_FOUND" for a product that is not offered, "ERR_PURCHASE_LIMIT" for a
  // one-time item the account has (collected or waiting in the box) or a product bought limit_count times,
  // "ERR_OVER_CAPACITY" for a full present box.
  QBX_COMMAND(cmd_purchase_shop_buy_item)

  // {"team_index"} (plain u32) -> {"price_result": {"price"}}: the price of finishing the team's deployment now.
  QBX_COMMAND(cmd_purchase_calc_deploy_reduction_price)
  // {"team_index"} -> "deploy_result": the deployment resolved at once, as if its time had run out (product
  // 90010 at that price).
  QBX_COMMAND(cmd_purchase_deploy_reduction)
  // -> {"price_result": {"price"}}: the price of making the current defense mission's next wave due now.
  QBX_COMMAND(cmd_purchase_calc_defense_mission_reduction_price)
  // {"client_time": any number}: the current defense mission's next wave due now (product 90020 at that price).
  QBX_COMMAND(cmd_purchase_defense_mission_reduction)

  // -> {"in_transaction": 0}: the server keeps no consume transaction (its start and commit are accepted
  // without effect).
  QBX_COMMAND(cmd_check_consume_transaction)
}
