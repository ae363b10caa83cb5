#include "emulator/commands/steam_shop.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "database/tables/item_granting.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/item.hpp"
#include "game/lang_strings.hpp"
#include "utils/log.hpp"
#include "utils/resources.hpp"

namespace emulator::kwt
{
  namespace
  {
    constexpr int steam_shop_resource = 207;

    // The coins of the offer, recorded as a grant row (event type 2) with the balance before it.
    bool grant_coins(const steam_shop_item_t& item, const database::users::user& user)
    {
      game::item_t coins{};
      coins.category = game::item_category_premium_currency;
      coins.num = item.num;
      return in_transaction([&] { return user.give_item(coins, database::users::item_targets_t{}, nullptr); });
    }

    struct item_type_t
    {
      std::string_view name;
      steam_shop_grant grant;
    };
    constexpr item_type_t item_types[] = {{"coin", grant_coins}};

    struct list_request
    {
      std::string_view lang;
      std::uint32_t region = 0;
      std::uint32_t version = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("lang", &list_request::lang), field("region", &list_request::region),
                          field("version", &list_request::version)};
      }
    };

    struct open_request
    {
      std::string_view lang;
      std::uint32_t steam_item_id = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("lang", &open_request::lang), field("steam_item_id", &open_request::steam_item_id)};
      }
    };
  }

  std::vector<steam_shop_item_t> load_steam_shop_items()
  {
    const auto elements = utils::resources::load_json_list(steam_shop_resource, "[cmd_steam_shop_get_item_list]");
    std::vector<steam_shop_item_t> items;
    items.reserve(elements.size());
    long long index = 0;
    for (const auto& element : elements)
    {
      steam_shop_item_t item;
      if (!request::read(element, item))
      {
        utils::log::print(3, "[cmd_steam_shop_get_item_list] invalid item at index %lli\n", index++);
        continue;
      }
      ++index;
      const auto type = std::find_if(std::begin(item_types), std::end(item_types),
                                     [&](const item_type_t& t) { return t.name == item.type; });
      if (type == std::end(item_types))
      {
        utils::log::print(3, "[cmd_steam_shop_get_item_list] invalid item type \"%s\"\n", item.type.c_str());
        continue;
      }
      item.grant = type->grant;
      items.push_back(std::move(item));
    }
    return items;
  }

  nlohmann::json cmd_steam_shop_get_item_list::execute(nlohmann::json& data,
                                                       const std::optional<database::users::user>&)
  {
    list_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto language = game::language_ids.find(r.lang);
    const auto lang = language == game::language_ids.end() ? game::language_any : language->second;

    nlohmann::json reply = nlohmann::json::object();
    if (this->items_->empty())
    {
      return reply;
    }
    auto& list = reply["list"] = nlohmann::json::array();
    std::uint64_t index = 0;
    for (const auto& item : *this->items_)
    {
      nlohmann::json entry;
      entry["product_name"] = fmt::format(fmt::runtime(game::get_lang_string(item.text, lang)), item.num);
      entry["steam_item_id"] = index++;
      list.push_back(std::move(entry));
    }
    return reply;
  }

  nlohmann::json cmd_steam_shop_open::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    open_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    if (r.steam_item_id >= this->items_->size())
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (!this->free_coins_)
    {
      return reply::error(error_code::ERR_PERMISSION_DENIED);
    }
    const auto& item = (*this->items_)[r.steam_item_id];
    if (!item.grant(item, *user))
    {
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    return {{"orderid", std::int64_t{0}}, {"transid", std::int64_t{0}}};
  }

  nlohmann::json cmd_steam_shop_approve::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return reply::ok();
  }
}
