// The event settings: the file's records and their checks, the events' information entries and message
// variables, the rotation that picks the event of the present slot, and an event's part of the information reply.
#include "database/tables/events.hpp"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "database/statement.hpp"
#include "utils/config.hpp"
#include "utils/json_read.hpp"
#include "utils/resources.hpp"

namespace database::events
{
  namespace
  {
    constexpr int settings_resource = 216;
    // Counted up in file order, so the third event gets 702. Inserting an event in the middle of
    // the file shifts the ids of those after it.
    constexpr std::uint32_t first_info_id = 700;
    // Sent in the reply both as description_id and as event_name_id.
    constexpr std::uint64_t description_id = 326972843; // 0x137d35ab

    using json = nlohmann::json;
    using utils::json_read::field;

    // The file's records: item objects are kept as JSON and read by the item reader afterwards.
    struct border_record
    {
      // 0 means that no id was given; number_rewards fills it in later.
      std::uint64_t reward_id = 0;
      std::uint32_t border_point = 0;
      // Points into the parsed document and does not own it, so a record must not outlive the
      // document in load_event_settings.
      const json* item_info = nullptr;

      // Pairs each key of the file with the member that receives it. A new member needs an entry
      // here to be read.
      static constexpr auto fields()
      {
        return std::tuple{field("reward_id", &border_record::reward_id),
                          field("border_point", &border_record::border_point),
                          field("item_info", &border_record::item_info)};
      }
    };

    struct catalog_record
    {
      std::uint64_t reward_id = 0;
      std::uint32_t price_point = 0;
      // 0, the default, is the value that claim_reward treats as unlimited.
      std::uint32_t purchase_limit = 0;
      const json* item_info = nullptr;

      static constexpr auto fields()
      {
        return std::tuple{field("reward_id", &catalog_record::reward_id),
                          field("price_point", &catalog_record::price_point),
                          field("purchase_limit", &catalog_record::purchase_limit),
                          field("item_info", &catalog_record::item_info)};
      }
    };

    struct ranking_record
    {
      std::uint64_t reward_id = 0;
      // Both ends belong to the range: grant_ranking_rewards pays ranks from start_rank up to and
      // including end_rank.
      std::uint32_t start_rank = 0;
      std::uint32_t end_rank = 0;
      std::vector<const json*> item_info;

      static constexpr auto fields()
      {
        return std::tuple{field("reward_id", &ranking_record::reward_id),
                          field("start_rank", &ranking_record::start_rank),
                          field("end_rank", &ranking_record::end_rank),
                          field("item_info", &ranking_record::item_info)};
      }
    };

    struct event_record
    {
      std::string name;
      std::uint8_t enable_border = 0;
      std::uint8_t enable_catalog = 0;
      std::uint8_t enable_ranking = 0;
      std::string event_name;
      std::uint32_t info_id = 0;
      std::string info_title;
      std::string info_text;
      std::vector<std::uint32_t> bp_mission_list;
      std::vector<border_record> reward_border_list;
      std::vector<catalog_record> reward_catalog_list;
      std::vector<ranking_record> reward_ranking_list;

      static constexpr auto fields()
      {
        return std::tuple{field("name", &event_record::name),
                          field("enable_border", &event_record::enable_border),
                          field("enable_catalog", &event_record::enable_catalog),
                          field("enable_ranking", &event_record::enable_ranking),
                          field("event_name", &event_record::event_name),
                          field("info_id", &event_record::info_id),
                          field("info_title", &event_record::info_title),
                          field("info_text", &event_record::info_text),
                          field("bp_mission_list", &event_record::bp_mission_list),
                          field("reward_border_list", &event_record::reward_border_list),
                          field("reward_catalog_list", &event_record::reward_catalog_list),
                          field("reward_ranking_list", &event_record::reward_ranking_list)};
      }
    };

    // The built structures ("event_type_map", "event_rotation_linked") are not read from the file.
    struct settings_record
    {
      std::uint32_t event_duration = 0;
      std::vector<event_record> event_list;
      std::vector<std::string> event_rotation;

      static constexpr auto fields()
      {
        return std::tuple{field("event_duration", &settings_record::event_duration),
                          field("event_list", &settings_record::event_list),
                          field("event_rotation", &settings_record::event_rotation)};
      }
    };

    // Gives the record checks and the item reader one common message.
    [[noreturn]] void parse_failure()
    {
      throw std::runtime_error("[events] failed to parse settings");
    }

    // A null pointer yields a default item and is no error; an object that the item reader rejects
    // ends the whole load.
    game::item_t read_item(const json* value)
    {
      game::item_t item{};
      if (value && game::read_item_json(item, *value) != game::read_error::none)
      {
        parse_failure();
      }
      return item;
    }

    // Numbers the entries without an id by their 1-based position; ids are unique within the list.
    template <typename Reward>
    void number_rewards(std::vector<Reward>& list)
    {
      // Ids {5, 0, 0} become {5, 2, 3}. Ids {0, 0, 1} fail, because the first entry is numbered 1
      // and meets the explicit 1 at the end.
      for (std::size_t i = 0; i < list.size(); ++i)
      {
        if (list[i].reward_id == 0)
        {
          list[i].reward_id = i + 1;
        }
        // Scans the whole list, not just the earlier entries, so a number given here is also
        // compared with explicit ids further on. Later entries still at 0 cannot match, since this
        // id is no longer 0.
        for (std::size_t j = 0; j < list.size(); ++j)
        {
          if (j != i && list[j].reward_id == list[i].reward_id)
          {
            throw std::runtime_error(fmt::format("[events] duplicate reward id {}", list[i].reward_id));
          }
        }
      }
    }

    // Copies a record into the form that outlives the document. Reward ids may still be 0 and
    // info_id is unset afterwards; load_event_settings completes both.
    std::shared_ptr<event_params_t> to_params(const event_record& r)
    {
      auto p = std::make_shared<event_params_t>();
      p->name = r.name;
      p->enable_border = r.enable_border;
      p->enable_catalog = r.enable_catalog;
      p->enable_ranking = r.enable_ranking;
      p->event_name = r.event_name;
      p->info_title = r.info_title;
      p->info_text = r.info_text;
      p->bp_mission_list = r.bp_mission_list;
      for (const auto& b : r.reward_border_list)
      {
        // The initialisers are positional here and in the two loops below, so they depend on the
        // member order of the reward structs in events.hpp.
        p->reward_border_list.push_back({b.reward_id, b.border_point, read_item(b.item_info)});
      }
      for (const auto& c : r.reward_catalog_list)
      {
        p->reward_catalog_list.push_back({c.reward_id, c.price_point, c.purchase_limit, read_item(c.item_info)});
      }
      for (const auto& k : r.reward_ranking_list)
      {
        ranking_reward_t reward{k.reward_id, k.start_rank, k.end_rank, {}};
        for (const auto* item : k.item_info)
        {
          reward.item_info.push_back(read_item(item));
        }
        p->reward_ranking_list.push_back(std::move(reward));
      }
      return p;
    }

    // The text of a cached date for the message variables; empty while the database holds no open event.
    std::string cached_date_text(std::int64_t running_event_t::*date)
    {
      // The database decides whether there is a text at all, while the date comes from the cache.
      // An open event with a still empty cache therefore formats 0, which reads "1970/01/01
      // 00:00".
      if (!get_running_event())
      {
        return {};
      }
      const auto cached = get_current_event();
      return format_event_date(cached ? (*cached).*date : 0);
    }
  }

  bool event_params_t::has_bp_mission(const std::uint32_t mission_id) const
  {
    return std::find(bp_mission_list.begin(), bp_mission_list.end(), mission_id) != bp_mission_list.end();
  }

  // The pointer refers into this object's list, so it is valid only as long as the params live and
  // the list is not changed. Null means that the event has no such reward.
  const catalog_reward_t* event_params_t::find_catalog_reward(const std::uint64_t reward_id) const
  {
    for (const auto& r : reward_catalog_list)
    {
      if (r.reward_id == reward_id)
      {
        return &r;
      }
    }
    return nullptr;
  }

  // Same lifetime and null rule as find_catalog_reward.
  const ranking_reward_t* event_params_t::find_ranking_reward(const std::uint64_t reward_id) const
  {
    for (const auto& r : reward_ranking_list)
    {
      if (r.reward_id == reward_id)
      {
        return &r;
      }
    }
    return nullptr;
  }

  std::shared_ptr<event_params_t> event_settings_t::find(const std::string_view name) const
  {
    // The map's hash and comparison accept a string_view, so no temporary string is built for the
    // lookup.
    const auto it = event_type_map.find(name);
    return it == event_type_map.end() ? nullptr : it->second;
  }

  event_settings_t load_event_settings()
  {
    // Kept in a local for the whole load, because the records hold pointers to its item objects
    // until to_params has read them.
    const auto document = utils::resources::load_json_resource(settings_resource);
    settings_record record;
    // A zero duration would make every slot infinitely long (and divide by zero).
    if (!utils::json_read::read_record(document, record) || record.event_duration == 0)
    {
      parse_failure();
    }

    event_settings_t settings;
    settings.event_duration = record.event_duration;
    settings.event_rotation = record.event_rotation;
    std::uint32_t info_id = first_info_id;
    for (const auto& r : record.event_list)
    {
      auto params = to_params(r);
      // The information entry below carries the same number, and is_current_event_info matches
      // entry and event by it.
      params->info_id = info_id;

      game::information::information_t entry;
      entry.title = params->info_title;
      entry.text = params->info_text;
      entry.type = 2;
      entry.info_id = info_id;
      // Functions are registered instead of values, so visibility and dates follow the
      // current-event cache each time they are asked for, without touching the entry again.
      entry.visible = &is_current_event_info;
      entry.get_release_date = &get_current_event_info_date;
      entry.get_update_date = &get_current_event_info_date;
      game::information::add_information(std::move(entry));

      // The map, event_list and event_rotation_linked share one params object, so the reward
      // numbering after this line is seen through each of them.
      if (!settings.event_type_map.emplace(params->name, params).second)
      {
        throw std::runtime_error(fmt::format("[events] duplicate event type name \"{}\"", params->name));
      }
      // Each list is numbered on its own: border reward 1 and catalog reward 1 may both exist, and
      // the reward_type in event_rewards keeps them apart.
      number_rewards(params->reward_border_list);
      number_rewards(params->reward_catalog_list);
      number_rewards(params->reward_ranking_list);
      // params is moved from here, so anything that needs it has to come before.
      settings.event_list.push_back(std::move(params));
      ++info_id;
    }

    // Runs after all events are in the map, so file order does not matter. A name may occur
    // several times, and the linked list keeps the positions of event_rotation.
    for (const auto& name : settings.event_rotation)
    {
      auto params = settings.find(name);
      if (!params)
      {
        throw std::runtime_error(fmt::format("[events] unknown event \"{}\" in rotation", name));
      }
      settings.event_rotation_linked.push_back(std::move(params));
    }

    // The variable's argument is ignored, and the text is built anew on each call.
    game::information::register_message_var("event_start", [](unsigned char) {
      return cached_date_text(&running_event_t::start_date);
    });
    game::information::register_message_var("event_end", [](unsigned char) {
      return cached_date_text(&running_event_t::end_date);
    });
    return settings;
  }

  const event_settings_t& get_event_settings()
  {
    static const event_settings_t settings = load_event_settings();
    return settings;
  }

  // With 7-day slots and three events, the slot that starts at reference_time takes index 0, the
  // next index 1, and the fourth index 0 again. The result depends on its arguments alone.
  std::optional<rotation_event_t> get_rotation_event(const event_settings_t& settings,
                                                     const std::int64_t reference_time,
                                                     const utils::clock::system_time now)
  {
    const auto n = settings.event_rotation_linked.size();
    // Both values are divisors below, and this overload takes settings that need not have passed
    // the loader's check.
    if (n == 0 || settings.event_duration == 0)
    {
      return std::nullopt;
    }
    // Widened before multiplying: a 32-bit product would wrap above 49710 days.
    const std::int64_t duration = std::int64_t{settings.event_duration} * 86400;
    const std::int64_t elapsed = to_unix_seconds(now) - reference_time;
    // Floor division: the slot before reference_time is -1, not 0.
    std::int64_t slot = elapsed / duration;
    // One second before reference_time, elapsed is -1: the division truncates to 0 and the
    // remainder is -1, so the slot is corrected to -1.
    if (elapsed % duration < 0)
    {
      --slot;
    }
    // The % of a negative slot is negative or zero, hence the added n. With n = 3, slot -1 gives
    // (-1 + 3) % 3 = 2, the last event, and slot 4 gives 1. n is made signed first, since an
    // unsigned n would turn slot -1 into a huge number.
    const auto index = static_cast<std::size_t>(((slot % std::int64_t(n)) + std::int64_t(n)) % std::int64_t(n));
    rotation_event_t r;
    r.start_date = reference_time + slot * duration;
    // The end is the next slot's start, and a time exactly on it already belongs to that next
    // slot.
    r.end_date = r.start_date + duration;
    r.params = settings.event_rotation_linked[index];
    return r;
  }

  // Applies the calendar to the loaded settings, the configured reference time and the present
  // moment.
  std::optional<rotation_event_t> get_rotation_event()
  {
    return get_rotation_event(get_event_settings(), config::get().vars.reference_time, utils::clock::now());
  }

  // Writes what is the same for every user. Existing keys of these names in out are overwritten,
  // so the caller sets its own values after this call.
  void event_to_json(const event_params_t& params, nlohmann::json& out)
  {
    out["current_event_point"] = 0;
    out["total_event_point"] = 0;
    out["disp_rank"] = 0;
    out["rank"] = 0;
    out["reward_start_date"] = 0;
    out["reward_end_date"] = 0;
    out["start_date"] = 0;
    out["end_date"] = 0;
    out["event_id"] = 0;
    out["description_id"] = description_id;
    out["enable_border"] = params.enable_border;
    out["enable_catalog"] = params.enable_catalog;
    out["enable_ranking"] = params.enable_ranking;
    out["event_name"] = "";
    out["event_name_id"] = description_id;
    out["info_id"] = params.info_id;

    // Assigning an array first makes an event without such rewards send [] instead of null; the
    // same goes for the two lists below.
    auto& border = out["reward_border_list"] = json::array();
    for (const auto& r : params.reward_border_list)
    {
      json e;
      e["border_point"] = r.border_point;
      game::item_to_json(r.item_info, e["item_info"]);
      border.push_back(std::move(e));
    }
    auto& catalog = out["reward_catalog_list"] = json::array();
    for (const auto& r : params.reward_catalog_list)
    {
      json e;
      // The reward id goes out as catalog_id, the value that find_catalog_reward takes. Border and
      // ranking entries are sent without their ids.
      e["catalog_id"] = r.reward_id;
      e["price_point"] = r.price_point;
      e["purchase_limit"] = r.purchase_limit;
      e["purchased_num"] = 0;
      game::item_to_json(r.item_info, e["item_info"]);
      catalog.push_back(std::move(e));
    }
    auto& ranking = out["reward_ranking_list"] = json::array();
    for (const auto& r : params.reward_ranking_list)
    {
      json e;
      e["start_rank"] = r.start_rank;
      e["end_rank"] = r.end_rank;
      // A ranking reward holds several items, so item_info is an array here but a single object in
      // the other two lists.
      auto& items = e["item_info"] = json::array();
      for (const auto& item : r.item_info)
      {
        json i;
        game::item_to_json(item, i);
        items.push_back(std::move(i));
      }
      ranking.push_back(std::move(e));
    }
  }
}
