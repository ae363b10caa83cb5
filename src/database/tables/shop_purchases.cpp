#include "database/tables/shop_purchases.hpp"

#include "database/tables/users.hpp"

namespace database::shop_purchases
{
  namespace
  {
    const table_registration<table> registration(2);

    constexpr auto expiry = std::chrono::hours(24 * 180);
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.shop_purchases.create");
  }

  // The same SQL serves both backends.
  std::uint64_t add_purchase(const std::uint64_t user_id, const new_purchase_t& values)
  {
    const auto now = utils::clock::now();
    const auto remaining_coin = users::get_zq_coin(user_id);
    const auto& item = values.item;
    return access([&](database_container& db) {
      return db
        .exec("INSERT INTO shop_purchases (f_user_id, lang_id, event_type, product_type, coin_quantity, "
              "purchase_quantity, remaining_coin, item_category, item_code, item_param1, item_param2, item_param3, "
              "item_param4, item_param5, item_num, purchase_date, expire_date) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              user_id, values.lang_id, values.event_type, values.product_type, values.coin_quantity,
              values.purchase_quantity, remaining_coin, std::uint32_t{item.category}, item.code, item.param1,
              item.param2, item.param3, item.param4, item.param5, item.num, now, now + expiry)
        .last_insert_id;
    });
  }

  void delete_purchase(const std::uint64_t purchase_id)
  {
    access([&](database_container& db) {
      db.exec("DELETE FROM shop_purchases WHERE purchase_id = ?", purchase_id);
    });
  }

  void delete_user_purchases(const std::uint64_t user_id)
  {
    access([&](database_container& db) {
      db.exec("DELETE FROM shop_purchases WHERE f_user_id = ?", user_id);
    });
  }
}
