/*
 * Turns the shop's JSON resources into product lists and maps, and writes, reads and deletes the
 * purchase rows. The load and build functions parse the files anew, while the get functions beside
 * them each keep one static copy, and find_product looks ids up in the cached product map. A
 * purchase is one transaction: lock the account, check, spend, read the balance, insert the row,
 * run the effect, commit. insert_purchase is shared with add_purchase, which neither checks nor
 * spends. The two history functions hide expired rows, but the counts by product still include
 * them.
 */
#include "database/tables/shop_purchases.hpp"

#include <cmath>

#include "database/tables/item_columns.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "game/parameters/reader.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"

namespace game::reader
{
  // The item goes through game::read_item_json instead of a plain member mapping, and that
  // reader's result becomes the result of the "item" field.
  QBX_TABLE(database::shop_purchases::product_t,
            QBX_FIELD(database::shop_purchases::product_t, "product_id", product_id),
            QBX_FIELD(database::shop_purchases::product_t, "price", price),
            QBX_FIELD(database::shop_purchases::product_t, "limit_count", limit_count),
            QBX_FIELD(database::shop_purchases::product_t, "lang_id", lang_id),
            (field<database::shop_purchases::product_t>{
              "item", [](database::shop_purchases::product_t& product, const json& value) {
                return game::read_item_json(product.item, value);
              }}))
}

namespace database::shop_purchases
{
  namespace
  {
    const table_registration<table> registration(2);

    constexpr int product_list_resource = 209;
    constexpr int item_list_resource = 210;

    // 4320 hours, a fixed span rather than calendar months. It is stored in each row through
    // insert_purchase, so a changed value affects new rows only.
    constexpr auto expiry = std::chrono::hours(24 * 180);

    using nlohmann::json;

    product_map by_id(const std::vector<product_t>& products)
    {
      product_map map;
      map.reserve(products.size());
      for (const auto& product : products)
      {
        // emplace leaves an existing entry alone, which is what keeps the first of equal ids. Ids
        // 5, 7, 5 give two entries and one warning.
        if (!map.emplace(product.product_id, product).second)
        {
          utils::log::print(3, "[shop purchases] duplicate shop product id %u\n", product.product_id);
        }
      }
      return map;
    }

    // A shop item list element: an integer's low 32 bits, a real cut toward zero first (a real outside the
    // 64-bit range is no id).
    std::optional<std::uint32_t> item_id(const json& element)
    {
      // The parser stores integers without a sign as unsigned and negative ones as signed, so both
      // cases are needed. Strings, booleans and null end in the default case.
      switch (element.type())
      {
      case json::value_t::number_unsigned:
        // The cast keeps the value modulo 2^32: 4294967301 becomes 5.
        return static_cast<std::uint32_t>(element.get<std::uint64_t>());
      case json::value_t::number_integer:
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(element.get<std::int64_t>()));
      case json::value_t::number_float: {
        const auto v = std::trunc(element.get<double>());
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // too. The upper bound is exclusive because 2^63 itself does not fit the signed type, and
        // casting such a real would be undefined.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        {
          return std::nullopt;
        }
        // Goes through the signed type first, since casting a negative real straight to unsigned
        // is undefined. -1.5 is cut to -1 and ends as 4294967295.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      }
      default:
        return std::nullopt;
      }
    }

    std::uint64_t insert_purchase(database_container& db, const std::uint64_t user_id, const new_purchase_t& values,
                                  const std::uint32_t remaining_coin)
    {
      // One clock reading serves both dates, so the two differ by exactly the expiry span.
      const auto now = utils::clock::now();
      const auto& item = values.item;
      // The 17 values are bound by position and must stay in the order of the column list.
      // purchase takes a returned id of 0 as a failed insert.
      return db
        .exec("INSERT INTO shop_purchases (f_user_id, lang_id, event_type, product_type, coin_quantity, "
              "purchase_quantity, remaining_coin, item_category, item_code, item_param1, item_param2, item_param3, "
              "item_param4, item_param5, item_num, purchase_date, expire_date) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              user_id, values.lang_id, values.event_type, values.product_type, values.coin_quantity,
              values.purchase_quantity, remaining_coin, std::uint32_t{item.category}, item.code, item.param1,
              item.param2, item.param3, item.param4, item.param5, item.num, now, now + expiry)
        .last_insert_id;
    }

    json purchase_result(const std::uint32_t balance, const std::uint32_t is_coin, const std::uint32_t payment)
    {
      return {{"balance", std::uint64_t{balance}}, {"is_coin", std::uint64_t{is_coin}},
              {"payment", std::uint64_t{payment}}};
    }
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.shop_purchases.create");
    // The history and the purchase limits select by user (MySQL indexes the foreign key by itself).
    db.execute_query("zokwt.shop_purchases.add_user_index");
    // The list and the map each read the file for themselves, so an invalid product is reported
    // twice here. The item map is not built here; warnings about the offer come with its first
    // use.
    get_product_list();
    get_product_map();
  }

  std::vector<product_t> load_product_list()
  {
    const auto elements = utils::resources::load_json_list(product_list_resource, "[shop purchases]");

    std::vector<product_t> products;
    products.reserve(elements.size());
    // Counts bad elements as well, so that the warning names the element's zero-based place in the
    // file.
    long long index = 0;
    for (const auto& element : elements)
    {
      // A fresh product for each element keeps half-read values of a bad one out of the next.
      product_t product{};
      if (game::reader::read_value(product, element) == game::read_error::none)
      {
        products.push_back(product);
      }
      else
      {
        utils::log::print(3, "[shop purchases] invalid shop product at index %lli\n", index);
      }
      ++index;
    }
    return products;
  }

  product_map build_product_map()
  {
    return by_id(load_product_list());
  }

  std::vector<product_t> load_item_list()
  {
    const auto products = build_product_map();
    const auto elements = utils::resources::load_json_list(item_list_resource, "[shop purchases]");

    std::vector<product_t> items;
    items.reserve(elements.size());
    long long index = 0;
    for (const auto& element : elements)
    {
      // With products 1 and 3, the offer [3, "x", 9, 3.7] yields product 3 twice: "x" is reported
      // as invalid at index 1, 9 as unknown, and 3.7 is cut to 3.
      const auto id = item_id(element);
      if (!id)
      {
        utils::log::print(3, "[shop purchases] invalid shop item at index %lli\n", index);
      }
      else if (const auto it = products.find(*id); it == products.end())
      {
        utils::log::print(3, "[shop purchases] unknown shop item type %u\n", *id);
      }
      else
      {
        items.push_back(it->second);
      }
      ++index;
    }
    return items;
  }

  product_map build_item_map()
  {
    return by_id(load_item_list());
  }

  const std::vector<product_t>& get_product_list()
  {
    // Initialization of a local static is thread-safe: concurrent first callers wait for one load.
    // The returned reference stays valid until the process ends.
    static const auto list = load_product_list();
    return list;
  }

  const product_map& get_product_map()
  {
    static const auto map = build_product_map();
    return map;
  }

  const product_map& get_item_map()
  {
    static const auto map = build_item_map();
    return map;
  }

  std::optional<product_t> find_product(const std::uint32_t product_id)
  {
    // The caller gets a copy, so changing it cannot alter the shared map.
    const auto& map = get_product_map();
    const auto it = map.find(product_id);
    if (it == map.end())
    {
      return std::nullopt;
    }
    return it->second;
  }

  void purchase_t::to_json(nlohmann::json& out) const
  {
    // Keys are set one by one, so other members already in the object stay. The purchase id and
    // the user id are not written.
    out["coin_quantity"] = std::uint64_t{this->coin_quantity};
    out["date"] = this->purchase_date;
    out["event_type"] = std::uint64_t{this->event_type};
    out["expire_date"] = this->expire_date;
    game::item_to_json(this->item, out["item"]);
    out["item_quantity"] = std::uint64_t{this->purchase_quantity};
    out["item_type"] = std::uint64_t{this->product_type};
    out["lang_id"] = this->lang_id;
    out["remaining_coin"] = std::uint64_t{this->remaining_coin};
  }

  nlohmann::json purchase(const users::user& user, const product_t& product, const purchase_effect& effect,
                          const purchase_check& check)
  {
    json reply = json::object();
    // Set before anything can fail, so that the early error returns below already carry the zeros.
    // A refused check answers with a new object that has only "result".
    reply["purchase_result"] = purchase_result(0, 0, 0);

    return access([&](database_container& db) {
      // Opened before the lock is taken, because a row lock lasts only as long as its transaction.
      transaction tx(db);
      // Concurrent purchases of one account queue here, so each checks what the one before it left.
      const auto stored = users::lock_counters(user.user_id);
      if (!stored)
      {
        reply["result"] = "ERR_DATABASE";
        return reply;
      }
      if (check)
      {
        // The check gets the counters read under the lock, not the values in the user object,
        // which may be older. It must stay ahead of the spend, because the refusal path commits.
        if (const auto refusal = check(*stored); !refusal.empty())
        {
          tx.commit();
          return json{{"result", refusal}};
        }
      }
      if (!user.spend_zq_coin(product.price))
      {
        // Nothing was written.
        tx.commit();
        reply["result"] = "ERR_QPCOIN_SHORTAGE";
        return reply;
      }

      // Read after the spend and while the row is still locked, so the row and the reply agree.
      // With 100 coins and a price of 30, both show 70 left and 30 paid.
      const auto balance = users::get_zq_coin(user.user_id);
      new_purchase_t row{};
      row.event_type = 1;
      row.purchase_quantity = 1;
      row.product_type = product.product_id;
      row.coin_quantity = product.price;
      row.lang_id = product.lang_id;
      row.item = product.item;
      // The effect runs only once the row exists, because || stops at a failed insert.
      if (insert_purchase(db, user.user_id, row, balance) == 0 || !effect(reply))
      {
        // Leaving without commit rolls the spend, the row and the effect's writes back; what the effect put into
        // the reply would describe changes that did not happen.
        reply = json::object();
        reply["purchase_result"] = purchase_result(0, 0, 0);
        reply["result"] = "ERR_DATABASE";
        return reply;
      }

      // Written after the effect, so it replaces whatever the effect put under this key; other
      // keys the effect added stay.
      reply["purchase_result"] = purchase_result(balance, 1, product.price);
      tx.commit();
      return reply;
    });
  }

  nlohmann::json purchase_product(const users::user& user, const std::uint32_t product_id,
                                  const purchase_effect& effect, const purchase_check& check)
  {
    // An unknown id returns before any transaction is opened or the effect is called.
    const auto product = find_product(product_id);
    if (!product)
    {
      return {{"result", "ERR_NOT_FOUND"}};
    }
    return purchase(user, *product, effect, check);
  }

  // The same SQL serves both backends.
  std::uint64_t add_purchase(const std::uint64_t user_id, const new_purchase_t& values)
  {
    return access([&](database_container& db) {
      // The balance is read before the insert, as its own statement; no transaction is opened
      // here.
      return insert_purchase(db, user_id, values, users::get_zq_coin(user_id));
    });
  }

  void delete_purchase(const std::uint64_t purchase_id)
  {
    access([&](database_container& db) {
      db.exec("DELETE FROM shop_purchases WHERE purchase_id = ?", purchase_id);
    });
  }

  std::uint64_t get_history_count(const std::uint64_t user_id)
  {
    const auto now = utils::clock::now();
    return access([&](database_container& db) {
      // The comparison is strict, so a row that expires at this very moment is left out.
      // get_history has the same condition, and both must change together or the total will not
      // match the pages.
      auto row = db.query("SELECT COUNT(1) FROM shop_purchases WHERE f_user_id = ? AND expire_date > ?", user_id,
                          now);
      return row.next() ? row.get<std::uint64_t>(0) : std::uint64_t{0};
    });
  }

  std::vector<purchase_t> get_history(const std::uint64_t user_id, const std::uint32_t offset,
                                      const std::uint32_t limit)
  {
    const auto now = utils::clock::now();
    return access([&](database_container& db) {
      std::vector<purchase_t> history;
      // The id as second sort key makes the order total, so pages do not overlap when dates are
      // equal. Limit 10 with offset 20 gives rows 21 to 30.
      auto rows = db.query(
        "SELECT purchase_id, f_user_id, lang_id, event_type, product_type, purchase_quantity, coin_quantity, "
        "remaining_coin, item_category, item_code, item_param1, item_param2, item_param3, item_param4, item_param5, "
        "item_num, purchase_date, expire_date FROM shop_purchases WHERE f_user_id = ? AND expire_date > ? "
        "ORDER BY purchase_date DESC, purchase_id DESC LIMIT ? OFFSET ?",
        user_id, now, limit, offset);
      while (rows.next())
      {
        purchase_t p;
        p.purchase_id = rows.get<std::uint64_t>(0);
        p.f_user_id = rows.get<std::uint64_t>(1);
        p.lang_id = rows.get<std::uint64_t>(2);
        p.event_type = rows.get<std::uint32_t>(3);
        p.product_type = rows.get<std::uint32_t>(4);
        p.purchase_quantity = rows.get<std::uint32_t>(5);
        p.coin_quantity = rows.get<std::uint32_t>(6);
        p.remaining_coin = rows.get<std::uint32_t>(7);
        // Columns are read by position: the item fills 8 to 15 and the dates follow at 16 and 17.
        // A column added before them shifts every later number.
        p.item = read_item_columns(rows, 8);
        p.purchase_date = to_unix_seconds(rows.get<datetime>(16));
        p.expire_date = to_unix_seconds(rows.get<datetime>(17));
        history.push_back(p);
      }
      return history;
    });
  }

  std::unordered_map<std::uint32_t, std::uint64_t> get_purchase_counts(const std::uint64_t user_id)
  {
    return access([&](database_container& db) {
      std::unordered_map<std::uint32_t, std::uint64_t> counts;
      auto rows = db.query("SELECT product_type, COUNT(1) FROM shop_purchases WHERE f_user_id = ? "
                           "GROUP BY product_type",
                           user_id);
      while (rows.next())
      {
        // Grouping yields one row per product, so no key repeats. A product never bought has no
        // entry, which the caller must read as 0.
        counts.emplace(rows.get<std::uint32_t>(0), rows.get<std::uint64_t>(1));
      }
      return counts;
    });
  }

  std::uint64_t get_purchase_count(const std::uint64_t user_id, const std::uint32_t product_type)
  {
    return access([&](database_container& db) {
      auto row = db.query("SELECT COUNT(1) FROM shop_purchases WHERE f_user_id = ? AND product_type = ?", user_id,
                          product_type);
      // COUNT without grouping gives a row even when nothing matches; the 0 covers a result
      // without rows.
      return row.next() ? row.get<std::uint64_t>(0) : std::uint64_t{0};
    });
  }

  void delete_user_purchases(const std::uint64_t user_id)
  {
    access([&](database_container& db) {
      // Expired rows go too, so the purchase counts of this user start again from 0.
      db.exec("DELETE FROM shop_purchases WHERE f_user_id = ?", user_id);
    });
  }
}
