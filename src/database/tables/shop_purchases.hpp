#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"
#include "game/item.hpp"

namespace database::users
{
  struct user;
  struct counters_t;
}

// The shop: the products sold for premium currency (zq_coin) and the item shop's offer, read from the data
// files once; one row per purchase and per grant of premium currency; the purchase transaction.
namespace database::shop_purchases
{
  class table final : public table_interface
  {
  public:
    // Creates the table, then reads the product list and its map, so that their warnings show at start-up.
    void create(database_container& db) override;
  };

  struct product_t
  {
    std::uint32_t product_id = 0;
    std::uint32_t price = 0;       // zq_coin; 0 is free
    std::uint32_t limit_count = 0; // purchases per user in the item shop; 0 is no limit
    std::uint64_t lang_id = 0;     // copied into the purchase row and shown to the client
    game::item_t item{};           // what the product grants
  };

  using product_map = std::unordered_map<std::uint32_t, product_t>;

  // Reads resources/data/shop_product_list.json anew: a JSON array of product objects ("product_id", "price",
  // "limit_count", "lang_id", "item"; other keys are skipped, a missing key is 0). A bad element is reported
  // ("[shop purchases] invalid shop product at index N") and skipped; duplicates stay. A top level other than an
  // array is an empty list when it is null, a number, a bool or empty, and fails the load otherwise.
  std::vector<product_t> load_product_list();
  // The products of a fresh load_product_list by id; of equal ids the first stays, each later one is reported
  // ("[shop purchases] duplicate shop product id N").
  product_map build_product_map();
  // The products that resources/data/shop_item_list.json (a JSON array of product ids, the item shop's offer)
  // names, in file order, repeats kept; both files are read anew. An element that is not a number is reported
  // ("[shop purchases] invalid shop item at index N"), so is an id without a product ("[shop purchases] unknown
  // shop item type N"); both are skipped. A fractional id is cut toward zero; an id's low 32 bits count.
  std::vector<product_t> load_item_list();
  // load_item_list by id, the first of equal ids staying (repeats reported as for the product map).
  product_map build_item_map();

  // The process-wide copies, built on first use and never rebuilt (a failed build is tried again next time).
  const std::vector<product_t>& get_product_list();
  const product_map& get_product_map();
  const product_map& get_item_map();
  std::optional<product_t> find_product(std::uint32_t product_id);

  // What a caller supplies for a new row; the user id, the remaining coin and both dates are added.
  struct new_purchase_t
  {
    std::uint32_t event_type = 0; // 1 a purchase, 2 a grant of premium currency
    std::uint32_t purchase_quantity = 0;
    std::uint32_t product_type = 0; // the product id, 0 for a grant
    std::uint32_t coin_quantity = 0;
    std::uint64_t lang_id = 0;
    game::item_t item{};
  };

  // One row as read back; dates in Unix seconds.
  struct purchase_t
  {
    std::uint64_t purchase_id = 0;
    std::uint64_t f_user_id = 0;
    std::uint64_t lang_id = 0;
    std::uint32_t event_type = 0;
    std::uint32_t product_type = 0;
    std::uint32_t purchase_quantity = 0;
    std::uint32_t coin_quantity = 0;
    std::uint32_t remaining_coin = 0;
    std::int64_t purchase_date = 0;
    std::int64_t expire_date = 0;
    game::item_t item{};

    // The history entry: "coin_quantity", "date", "event_type", "expire_date", "item", "item_quantity" (the
    // purchase quantity), "item_type" (the product), "lang_id", "remaining_coin".
    void to_json(nlohmann::json& out) const;
  };

  // Delivers what was bought: may write into the reply; false when it failed.
  using purchase_effect = std::function<bool(nlohmann::json& reply)>;
  // A purchase's own conditions (limits, ownership, room for the goods), checked on the stored state before
  // anything is paid: the error name that refuses the purchase, or empty to go on.
  using purchase_check = std::function<std::string_view(const users::counters_t& stored)>;

  // Buys a product in one transaction: the account's row is locked and its counters read, the check (when
  // given) runs on them, the price is taken by one conditional update, the purchase row is written with the
  // balance read after the spend, then the effect runs. The reply's "purchase_result" is {"balance", "is_coin",
  // "payment"}: on success the balance after the spend, 1 and the price. A refused check: "result" its error,
  // nothing written. Not enough coins: all 0 and "result" "ERR_QPCOIN_SHORTAGE", nothing written. No row or a
  // failed effect: everything is rolled back (no coins taken, no row, nothing the effect wrote to the database),
  // and the reply is "purchase_result" all 0 with "result" "ERR_DATABASE". An exception rolls back as well and
  // leaves.
  nlohmann::json purchase(const users::user& user, const product_t& product, const purchase_effect& effect,
                          const purchase_check& check = {});
  // purchase of the product of that id; {"result": "ERR_NOT_FOUND"} alone when there is none.
  nlohmann::json purchase_product(const users::user& user, std::uint32_t product_id, const purchase_effect& effect,
                                  const purchase_check& check = {});

  // Inserts a row dated now that expires 180 days later; its remaining coin is the account's stored balance at
  // that moment. The new row's id.
  std::uint64_t add_purchase(std::uint64_t user_id, const new_purchase_t& values);

  // Removes one row (a grant whose coins could not be credited).
  void delete_purchase(std::uint64_t purchase_id);

  // The purchase history: the user's rows that have not expired, newest first (equal dates by id, newest
  // first), from offset on, at most limit of them.
  std::uint64_t get_history_count(std::uint64_t user_id);
  std::vector<purchase_t> get_history(std::uint64_t user_id, std::uint32_t offset, std::uint32_t limit);

  // Rows of the user by product (grants are product 0), expired ones included.
  std::unordered_map<std::uint32_t, std::uint64_t> get_purchase_counts(std::uint64_t user_id);
  std::uint64_t get_purchase_count(std::uint64_t user_id, std::uint32_t product_type);

  void delete_user_purchases(std::uint64_t user_id);
}
