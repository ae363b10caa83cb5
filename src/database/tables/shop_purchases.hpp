#pragma once

#include <cstdint>

#include "database/tables.hpp"
#include "game/item.hpp"

// One row per purchase made with the premium currency and per grant of it. Only what the item grants need is
// here so far: the table, the insert of a row and the removal of an account's rows.
namespace database::shop_purchases
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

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

  // Inserts a row dated now that expires 180 days later; its remaining coin is the account's stored balance at
  // that moment. The new row's id.
  std::uint64_t add_purchase(std::uint64_t user_id, const new_purchase_t& values);

  // Removes one row (a grant whose coins could not be credited).
  void delete_purchase(std::uint64_t purchase_id);

  void delete_user_purchases(std::uint64_t user_id);
}
