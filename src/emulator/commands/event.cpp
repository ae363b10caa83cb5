/*
 * Answers the event and daily reward commands: the running event's details, catalogue purchases,
 * border and ranking rewards, and a timed gift. The paths that pay something share one pattern
 * inside a transaction: a database row or stored time is claimed first, then the items go to the
 * present box, and a refusal rolls the claim back so that it can be tried again. Ownership checks
 * run against an inventory loaded once per request. The daily command checks its settings in the
 * constructor, and its drawing code relies on those checks.
 */
#include "emulator/commands/event.hpp"

#include <chrono>
#include <span>

#include "database/tables/events.hpp"
#include "database/tables/item_granting.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/rankings.hpp"
#include "database/tables/user_inventory.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "utils/clock.hpp"
#include "utils/json_read.hpp"
#include "utils/random.hpp"
#include "utils/resources.hpp"
#include "utils/time.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace events = database::events;
    namespace present_box = database::present_box;
    using database::users::granted_items_t;
    using database::users::user;

    constexpr std::uint64_t catalog_text_id = 0x397deb18;
    constexpr std::uint64_t border_text_id = 0x712adc97;
    constexpr std::uint64_t ranking_text_id = 0x4ddd6d06;
    constexpr std::uint64_t daily_reward_text_id = 0xa31d8452;

    // Puts reward items into the account's present box as expiring entries (reward_expiry_days from now) under
    // the text id, inside the caller's transaction, and lists them in granted. Every event and daily reward goes
    // this way.
    // False when the box cannot take them all: nothing is written, and the caller answers "ERR_OVER_CAPACITY"
    // without committing, so that its claim is not used up.
    bool deliver_rewards(const user& account, std::span<const game::item_t> items, const std::uint64_t text_id,
                         granted_items_t& granted)
    {
      // An empty list succeeds and leaves granted untouched, so a text id and date set by an
      // earlier delivery into the same object survive.
      if (items.empty())
      {
        return true;
      }
      // Computed once, so the stored entries and the reply carry the same date.
      const auto expire_date = utils::time::timestamp_after_days(present_box::reward_expiry_days);
      if (!present_box::add_items(account.user_id, present_box::is_expire, expire_date, items, text_id))
      {
        return false;
      }
      granted.text_id = text_id;
      granted.expire_date = expire_date;
      // Appends, so that two deliveries into the same object, border then ranking, are both
      // listed.
      granted.present_list.insert(granted.present_list.end(), items.begin(), items.end());
      return true;
    }

    // 1 from 21 to 31 October, 2 from 1 to 26 December, 12 from 30 December to 3 January, else 0 (UTC date).
    std::uint32_t season_flag()
    {
      // Flooring to days drops the time of day, so the last second of 31 October still counts as
      // the 31st. The server's local time zone plays no part.
      const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(utils::clock::now())};
      const auto month = unsigned(date.month());
      const auto day = unsigned(date.day());
      if (month == 10 && day >= 21)
      {
        return 1;
      }
      // 27 to 29 December match neither this test nor the next and fall through to 0.
      if (month == 12 && day <= 26)
      {
        return 2;
      }
      // The period crosses the new year, so it needs one half for each month.
      if ((month == 12 && day >= 30) || (month == 1 && day <= 3))
      {
        return 12;
      }
      return 0;
    }

    // Whether the account may take one more of the item: a one-time item it owns already is refused.
    bool owned(const user& account, const game::item_t& item, const database::users::user_inventory_t& inventory,
               bool& one_time)
    {
      // True means the item is owned, so callers skip or refuse on true. The call also fills
      // one_time, which must not be read before it.
      return account.owns_item(item, inventory, one_time);
    }

    // The shape a log request must have. data is a view that owns no text, so the record may be
    // used only while the request it was read from is alive.
    struct log_request
    {
      std::string_view data;
      std::uint32_t mission_id = 0;
      std::uint32_t result_type = 0;
      std::uint32_t size = 0;
      std::uint32_t version = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("data", &log_request::data), field("mission_id", &log_request::mission_id),
                          field("result_type", &log_request::result_type), field("size", &log_request::size),
                          field("version", &log_request::version)};
      }
    };
  }

  nlohmann::json cmd_event_get_info::execute(nlohmann::json&, const std::optional<user>& account)
  {
    nlohmann::json reply{{"event_list", nlohmann::json::array()}, {"season_flag", season_flag()}};
    const auto event = events::get_running_event();
    if (!event)
    {
      // Without a running event the answer is still a normal one: an empty list and the season
      // flag.
      return reply;
    }
    const auto& params = *event->params;
    nlohmann::json e;
    // Fills e from the event's parameters first; the account's own fields and the dates are then
    // set on top.
    events::event_to_json(params, e);
    // The reward period is reported as equal to the event period.
    e["reward_start_date"] = event->start_date;
    e["reward_end_date"] = event->end_date;
    e["start_date"] = event->start_date;
    e["end_date"] = event->end_date;
    e["event_id"] = event->event_id;
    e["current_event_point"] = account->event_point;
    e["total_event_point"] = account->event_point_total;
    if (params.enable_ranking != 0)
    {
      // An account without a ranking entry gets neither of the two rank fields here.
      if (const auto own = database::rankings::get_entry(account->user_id, 0))
      {
        e["disp_rank"] = own->player_rank;
        e["rank"] = own->player_rank_number;
      }
    }
    if (params.enable_catalog != 0)
    {
      database::users::user_inventory_t inventory{};
      account->get_inventory(inventory);
      // One lookup fetches the purchase counts for the whole catalogue, keyed by reward id; a
      // reward missing from it has been bought zero times.
      const auto counts = events::get_reward_counts(event->event_id, account->user_id, events::reward_type::catalog);
      auto& list = e["reward_catalog_list"];
      for (std::size_t i = 0; i < params.reward_catalog_list.size(); ++i)
      {
        const auto& entry = params.reward_catalog_list[i];
        // Stays 0 for a repeatable item without a purchase limit, however often it was bought.
        // With a limit of 5 and 3 bought it becomes 3.
        std::uint64_t purchased = 0;
        bool one_time = false;
        const auto it = counts.find(entry.reward_id);
        const std::uint64_t bought = it == counts.end() ? 0 : it->second;
        // An owned item counts as purchased wherever it came from. This test must come first,
        // because it sets the one_time flag that the next branch reads.
        if (owned(*account, entry.item_info, inventory, one_time))
        {
          purchased = 1;
        }
        else if (one_time)
        {
          // Bought already but still waiting in the present box: it cannot be bought again.
          purchased = std::min<std::uint64_t>(bought, 1);
        }
        else if (entry.purchase_limit != 0)
        {
          purchased = bought;
        }
        // Entries are matched by position: element i of the JSON list has to describe entry i of
        // the parameter list.
        list[i]["purchased_num"] = purchased;
      }
    }
    reply["event_list"].push_back(std::move(e));
    return reply;
  }

  nlohmann::json cmd_event_log_send::execute(nlohmann::json& data, const std::optional<user>&)
  {
    log_request r;
    // The request is only checked for its shape; its contents are not kept.
    return request::read(data, r) ? reply::ok() : reply::error(error_code::ERR_INVALIDARG);
  }

  nlohmann::json cmd_event_shop_exchange::execute(nlohmann::json& data, const std::optional<user>&)
  {
    if (!request::number<std::uint32_t>(data, "id"))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return {{"purchase_result", {{"is_coin", 0}, {"payment", 0}, {"balance", 0}}}, {"result", "ERR_NOTIMPLEMENTED"}};
  }

  nlohmann::json cmd_event_shop_get_list::execute(nlohmann::json&, const std::optional<user>&)
  {
    return {{"item_list", nlohmann::json::array()}, {"result", "ERR_NOTIMPLEMENTED"}};
  }

  nlohmann::json cmd_event_shop_get_point::execute(nlohmann::json&, const std::optional<user>&)
  {
    return {{"balance", 0}, {"result", "ERR_NOTIMPLEMENTED"}};
  }

  // Ownership is checked before the transaction starts, while the limit, the points and the room
  // in the box are settled inside it.
  nlohmann::json cmd_event_catalog_reward_purchase::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    const auto catalog_id = request::number<std::uint32_t>(data, "catalog_id");
    if (!catalog_id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto event = events::get_running_event();
    // No running event, a disabled catalogue and an unknown id all end in the same null entry, and
    // so in ERR_NOT_FOUND.
    const auto* entry = event && event->params->enable_catalog != 0
                          ? event->params->find_catalog_reward(*catalog_id)
                          : nullptr;
    if (!entry)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    database::users::user_inventory_t inventory{};
    account->get_inventory(inventory);
    bool one_time = false;
    if (owned(*account, entry->item_info, inventory, one_time))
    {
      // Refused before any claim or payment, so no points are touched.
      return reply::error(error_code::ERR_OVER_CAPACITY);
    }
    // A one-time item is bought once, also while the bought one has not been taken yet.
    const std::uint64_t limit = one_time ? 1 : entry->purchase_limit;

    return in_transaction([&](command_transaction& tx) {
      // The purchase row claims the purchase within the limit; the points and the item follow in the same
      // transaction, so a refused step undoes the claim.
      if (!events::claim_reward(event->event_id, account->user_id, events::reward_type::catalog, entry->reward_id,
                                limit))
      {
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      // The price is taken before the item is added. When the box refuses the item afterwards, the
      // rollback returns the points together with the claim.
      if (!account->spend_event_points(entry->price_point))
      {
        return tx.rollback(reply::error(error_code::ERR_SHORTAGE));
      }
      const auto expire_date = utils::time::timestamp_after_days(present_box::reward_expiry_days);
      // Adds the entry directly instead of through deliver_rewards, because the reply needs the id
      // of the new entry, which that helper does not return.
      const auto present_id = present_box::add_item(account->user_id, present_box::is_expire, expire_date,
                                                    entry->item_info, catalog_text_id);
      if (present_id == 0)
      {
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      return nlohmann::json{{"remaining_point", account->get_event_points()}, {"present_id", present_id}};
    });
  }

  // Type 0 collects border rewards and the rows of earlier events, type 1 only those rows. Another
  // number claims nothing and still gets a normal reply with the box count.
  nlohmann::json cmd_event_reward_receive::execute(nlohmann::json& data, const std::optional<user>& account)
  {
    const auto type = request::number<std::uint32_t>(data, "type");
    if (!type)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto event = events::get_running_event();
    if (!event)
    {
      // The rows of earlier events are not read either in this case, so they wait until an event
      // is running again.
      return reply::ok();
    }
    const auto& settings = events::get_event_settings();
    database::users::user_inventory_t inventory{};
    account->get_inventory(inventory);

    return in_transaction([&](command_transaction& tx) {
      granted_items_t granted;
      std::vector<game::item_t> border_items;
      std::vector<game::item_t> ranking_items;
      bool one_time = false;

      // Border rewards reached by the points collected in this event, each claimed once by its row.
      if (*type == 0 && event->params->enable_border != 0)
      {
        for (const auto& entry : event->params->reward_border_list)
        {
          // Borders compare against the total and not the current points, so spending in the
          // catalogue does not lose one: a total of 500 reaches borders 100 and 500 but not 1000.
          // An owned item is skipped before the claim, so its row is not used up.
          if (entry.border_point > account->event_point_total || owned(*account, entry.item_info, inventory, one_time))
          {
            continue;
          }
          // With a limit of 1 a repeated receive is refused here, and the entry is passed over
          // without an error.
          if (events::claim_reward(event->event_id, account->user_id, events::reward_type::border, entry.reward_id, 1))
          {
            border_items.push_back(entry.item_info);
          }
        }
      }

      // Rows of earlier events, each claimed once: a ranking reward pays its items; a row of another type, or
      // whose event or reward the settings no longer know, is marked acquired without paying, so that it is not
      // read again at every receive.
      if (*type == 0 || *type == 1)
      {
        for (const auto& row : events::get_unacquired_rewards(event->event_id, account->user_id))
        {
          // The claim comes before the lookup. When it fails, the row has already been taken and
          // must not pay a second time.
          if (!events::claim_unacquired_reward(row.event_reward_id))
          {
            continue;
          }
          // The parameters come from the row's own event type and not from the running event,
          // since the row belongs to an earlier one.
          const auto params = settings.find(row.event_type);
          const auto* reward = row.type == events::reward_type::ranking && params
                                 ? params->find_ranking_reward(row.reward_id)
                                 : nullptr;
          if (!reward)
          {
            continue;
          }
          for (const auto& item : reward->item_info)
          {
            // Unlike a border reward, the row is already claimed at this point, so an owned item
            // is dropped while the others in the same reward are paid.
            if (!owned(*account, item, inventory, one_time))
            {
              ranking_items.push_back(item);
            }
          }
        }
      }

      // Both lists or neither: a refusal rolls back every claim above.
      if (!deliver_rewards(*account, border_items, border_text_id, granted) ||
          !deliver_rewards(*account, ranking_items, ranking_text_id, granted))
      {
        // The border items may already be in the box when the ranking items are refused; the
        // rollback takes them out again.
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      // Counted after both deliveries, so the number includes the entries just added.
      granted.present_box_num = present_box::count_entries(account->user_id);
      nlohmann::json reply;
      reply::reward(reply, "reward_info", granted);
      return reply;
    });
  }

  // Picks an entry, then a code and a number from that entry's own lists. The two picks are
  // independent, so codes and nums are not paired by position and may differ in length. The
  // constructor has made sure that none of these lists is empty for a pool used by a slot.
  game::item_t cmd_get_daily_reward::pool_t::draw() const
  {
    const auto& entry = rewards[utils::random::index(rewards)];
    game::item_t item{};
    item.category = entry.category;
    item.code = entry.codes[utils::random::index(entry.codes)];
    item.num = entry.nums[utils::random::index(entry.nums)];
    return item;
  }

  namespace
  {
    using daily = cmd_get_daily_reward;

    // One entry of a pool as it stands in the settings JSON. The constructor moves its lists into
    // the command's own settings.
    struct reward_record
    {
      std::uint8_t category = 0;
      std::vector<std::uint32_t> codes;
      std::vector<std::uint32_t> nums;

      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("category", &reward_record::category), field("codes", &reward_record::codes),
                          field("nums", &reward_record::nums)};
      }
    };

    struct pool_record
    {
      std::string name;
      std::vector<reward_record> rewards;

      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("name", &pool_record::name), field("rewards", &pool_record::rewards)};
      }
    };

    // Here rewards holds pool names, one for each gift slot, while the rewards of a pool_record
    // hold the items themselves. A list of A, A, B makes three slots, two of them drawing from
    // pool A.
    struct daily_record
    {
      std::uint64_t reward_min = 0;
      std::uint64_t reward_max = 0;
      std::uint64_t reward_interval = 0;
      std::vector<pool_record> pools;
      std::vector<std::string> rewards;

      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("reward_min", &daily_record::reward_min),
                          field("reward_max", &daily_record::reward_max),
                          field("reward_interval", &daily_record::reward_interval),
                          field("pools", &daily_record::pools), field("rewards", &daily_record::rewards)};
      }
    };

    constexpr int daily_reward_resource = 214;
    // With the first draw this makes at most eight draws for a slot.
    constexpr int max_redraws = 7;
    // A day in seconds fits; a longer interval than a century is no daily gift.
    constexpr std::uint64_t max_interval = 100ull * 366 * 86400;
  }

  // Loads and checks the settings once, and throws instead of leaving a command that would fail
  // while drawing.
  cmd_get_daily_reward::cmd_get_daily_reward()
  {
    const auto document = utils::resources::load_json_resource(daily_reward_resource);
    daily_record r;
    // The upper bound on the interval also lets execute convert it to a signed 64-bit number
    // without loss.
    if (!utils::json_read::read_record(document, r) || r.reward_interval > max_interval)
    {
      throw std::runtime_error("[daily reward] failed to parse settings json");
    }
    // Both bounds are cut to the number of slots, so draw_gift never reads past slot_pools_: with
    // three names, a reward_max of 5 becomes 3.
    settings_.reward_min = std::min<std::uint64_t>(r.reward_min, r.rewards.size());
    settings_.reward_max = std::min<std::uint64_t>(r.reward_max, r.rewards.size());
    settings_.reward_interval = r.reward_interval;
    settings_.rewards = r.rewards;
    for (auto& p : r.pools)
    {
      pool_t pool{std::move(p.name), {}};
      for (auto& e : p.rewards)
      {
        pool.rewards.push_back({e.category, std::move(e.codes), std::move(e.nums)});
      }
      settings_.pools.push_back(std::move(pool));
    }
    // Compares the bounds after the cut. With three names, 4 and 2 become 3 and 2 and are refused,
    // while 5 and 4 both become 3 and pass.
    if (settings_.reward_min > settings_.reward_max)
    {
      throw std::runtime_error("[daily reward] invalid reward_min");
    }
    for (const auto& name : settings_.rewards)
    {
      // When two pools share a name, the first one is used. A pool that no slot names is not
      // looked at and may be empty.
      const auto it = std::find_if(settings_.pools.begin(), settings_.pools.end(),
                                   [&](const pool_t& p) { return p.name == name; });
      if (it == settings_.pools.end())
      {
        throw std::runtime_error(fmt::format("[daily reward] invalid reward type {}", name));
      }
      // A slot's pool must be able to draw: every gift would fail at that slot otherwise.
      const bool drawable = !it->rewards.empty() && std::all_of(it->rewards.begin(), it->rewards.end(), [](const auto& e) {
                              return !e.codes.empty() && !e.nums.empty();
                            });
      if (!drawable)
      {
        throw std::runtime_error("[daily reward] failed to parse settings json");
      }
      // Stores a pointer into settings_.pools, so all pools must be in place before this loop, and
      // the vector must not grow or be replaced afterwards.
      slot_pools_.push_back(&*it);
    }
  }

  std::vector<game::item_t> cmd_get_daily_reward::draw_gift() const
  {
    // The size of the gift. Slots are filled from the front, so with slots A, A, B a gift of two
    // draws from A twice, and B comes in only with a gift of three.
    const auto k = static_cast<std::size_t>(utils::random::get_int(static_cast<std::int64_t>(settings_.reward_min),
                                                                   static_cast<std::int64_t>(settings_.reward_max)));
    std::vector<game::item_t> gift;
    gift.reserve(k);
    for (std::size_t i = 0; i < k; ++i)
    {
      auto item = slot_pools_[i]->draw();
      // Redraws while the gift already holds the same code, whatever the category. Code 0 may
      // repeat. After the last redraw a duplicate is accepted, so a pool with a single code cannot
      // loop forever.
      for (int redraw = 0; redraw < max_redraws && item.code != 0 &&
                           std::any_of(gift.begin(), gift.end(), [&](const auto& g) { return g.code == item.code; });
           ++redraw)
      {
        item = slot_pools_[i]->draw();
      }
      gift.push_back(item);
    }
    return gift;
  }

  nlohmann::json cmd_get_daily_reward::execute(nlohmann::json&, const std::optional<user>& account)
  {
    // One reading of the clock serves both the due test and the claim, so they cannot disagree
    // about the time.
    const auto now = utils::clock::now();
    const auto now_s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    const auto last = account->last_daily_reward;
    const auto interval = static_cast<std::int64_t>(settings_.reward_interval);
    // The first test refuses a stored time in the future and, with an interval of 0, a second gift
    // within the same second. With an interval of 86400 and a last gift at 1000000, the gift is
    // due from 1086400 on.
    const bool due = last < now_s && now_s - last >= interval;

    nlohmann::json reply{{"next_date", interval + std::max(now_s, last)}, {"is_reward", 0}};
    granted_items_t granted;
    if (due)
    {
      // Drawn before the transaction; the gift is simply dropped if the claim below fails.
      const auto gift = draw_gift();
      // Both failures roll back but are answered differently: a gift claimed already gives the
      // normal reply with is_reward 0, a full box gives an error.
      enum class outcome
      {
        given,
        claimed_already,
        box_full,
      };
      const auto result = in_transaction([&](command_transaction& tx) {
        // The stored time claims the gift, so of two requests at once only one gives it.
        if (!account->claim_daily_reward(now, interval))
        {
          return tx.rollback(outcome::claimed_already);
        }
        if (!deliver_rewards(*account, gift, daily_reward_text_id, granted))
        {
          // Not committed: the day's gift stays due.
          return tx.rollback(outcome::box_full);
        }
        return outcome::given;
      });
      if (result == outcome::box_full)
      {
        return reply::error(error_code::ERR_OVER_CAPACITY);
      }
      if (result == outcome::given)
      {
        reply["is_reward"] = 1;
        // Set here again because deliver_rewards leaves both fields untouched for an empty gift,
        // which is possible when reward_min is 0.
        granted.text_id = daily_reward_text_id;
        granted.expire_date = utils::time::timestamp_after_days(present_box::reward_expiry_days);
      }
    }
    // Runs whether or not a gift was given, so the reply carries the current box count and a
    // reward_info in either case.
    granted.present_box_num = present_box::count_entries(account->user_id);
    reply::reward(reply, "reward_info", granted);
    return reply;
  }
}
