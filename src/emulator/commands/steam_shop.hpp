#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/handlers.hpp"
#include "utils/json_read.hpp"

// The Steam shop: packs of premium currency offered from resources/data/steam_shop_item_list.json. No payment
// provider stands behind it, so opening an offer credits coins only where the operator allows free coins
// (`steam_shop_free_coins`); every credit is a purchase row of a grant (event type 2).
namespace emulator::kwt
{
  struct steam_shop_item_t;

  // Credits an offer to the account; false when nothing was credited.
  using steam_shop_grant = bool (*)(const steam_shop_item_t& item, const database::users::user& user);

  struct steam_shop_item_t
  {
    std::string text; // key of the localised name, a format text with one field for num
    std::string type; // the kind of offer: "coin"
    std::uint32_t num = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;
    std::uint32_t param3 = 0;
    std::uint32_t param4 = 0;
    std::uint32_t param5 = 0;
    std::uint32_t param6 = 0;
    steam_shop_grant grant = nullptr; // by type; not read from the file

    static constexpr auto fields()
    {
      using utils::json_read::field;
      using self = steam_shop_item_t;
      return std::tuple{field("text", &self::text),     field("type", &self::type),     field("num", &self::num),
                        field("param1", &self::param1), field("param2", &self::param2), field("param3", &self::param3),
                        field("param4", &self::param4), field("param5", &self::param5), field("param6", &self::param6)};
    }
  };

  using steam_shop_items = std::shared_ptr<const std::vector<steam_shop_item_t>>;

  // Reads the offers in file order: objects of "text", "type" (texts) and "num", "param1" to "param6" (u32),
  // other keys skipped. An element that does not read is reported ("[cmd_steam_shop_get_item_list] invalid item
  // at index N") and skipped, so is one of an unknown type ("[cmd_steam_shop_get_item_list] invalid item type
  // \"T\""). A top level that is a non-empty object or text throws; null, a number or a bool is no offer.
  std::vector<steam_shop_item_t> load_steam_shop_items();

  // {"lang" text, "region", "version" u32} -> {"list": [{"product_name", "steam_item_id"}]}: each offer's
  // localised name in the language (unknown codes: "ANY") with its amount, and its index.
  class cmd_steam_shop_get_item_list final : public command_handler
  {
  public:
    explicit cmd_steam_shop_get_item_list(steam_shop_items items) : items_(std::move(items)) {}
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    steam_shop_items items_;
  };

  // {"lang" text, "steam_item_id" u32} -> {"orderid": 0, "transid": 0}: credits the offer. "ERR_NOT_FOUND" for
  // an index past the offers, "ERR_PERMISSION_DENIED" unless free coins are allowed, "ERR_OVER_CAPACITY" when the
  // balance cannot take the amount.
  class cmd_steam_shop_open final : public command_handler
  {
  public:
    cmd_steam_shop_open(steam_shop_items items, bool free_coins) : items_(std::move(items)), free_coins_(free_coins)
    {
    }
    nlohmann::json execute(nlohmann::json& data, const std::optional<database::users::user>& user) override;

  private:
    steam_shop_items items_;
    bool free_coins_;
  };

  // Accepted without effect: the credit happens at the opening.
  QBX_COMMAND(cmd_steam_shop_approve)
}
