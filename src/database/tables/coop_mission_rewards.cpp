/*
 * Reads the co-op reward settings from a JSON resource and rolls rewards from them. The parser
 * walks from the document down through levels, pools and rank rewards, filling one struct per
 * object, and a value that does not fit ends the whole read with an exception. The result is
 * parsed once and shared by later draws. Each draw first finds the level entry for the enemy level
 * and returns nothing without one. Personal draws then go by score, while rank draws join the
 * mission's own reward lines with the level's rank rewards. Drawn items are only returned; nothing
 * is stored here.
 */
#include <stdexcept>
#include <string>

#include "database/tables/coop_missions.hpp"
#include "game/battle_packs.hpp"
#include "game/parameters/records.hpp"
#include "utils/json_read.hpp"
#include "utils/random.hpp"
#include "utils/resources.hpp"

namespace database::coop_missions
{
  namespace
  {
    using nlohmann::json;
    using settings_t = reward_settings_t;

    constexpr int reward_settings_resource = 217;

    // The reward generators exist for rarities 0 to 5.
    constexpr std::uint8_t highest_rarity = 5;
    // Lines of these icon types show no reward of their own.
    constexpr std::uint32_t skipped_icons[] = {game::battle_packs::icon_none, game::battle_packs::icon_rarity0_energy};

    [[noreturn]] void settings_error()
    {
      throw std::runtime_error("[coop missions] failed to parse reward settings");
    }

    // A value that does not read stops the whole parse, so a bad number never passes silently as
    // the field's default.
    template <typename T>
    void read_number(const json& value, T& out)
    {
      if (!utils::json_read::read_whole_number(value, out))
      {
        settings_error();
      }
    }

    // Calls on_key(key, value) for every member of an object; keys it does not know it leaves alone.
    template <typename OnKey>
    void read_object(const json& value, OnKey&& on_key)
    {
      if (!value.is_object())
      {
        settings_error();
      }
      // get_ref throws the library's own type error for a non-object, so the kind is checked
      // first. Only members present in the document are visited: a missing key leaves its field as
      // it was.
      for (const auto& [key, member] : value.get_ref<const json::object_t&>())
      {
        on_key(std::string_view(key), member);
      }
    }

    template <typename T, typename ReadElement>
    void read_list(const json& value, std::vector<T>& out, ReadElement&& read_element)
    {
      if (!value.is_array())
      {
        settings_error();
      }
      out.clear();
      out.reserve(value.size());
      for (const auto& element : value)
      {
        // The element is created in place with its defaults and then filled, so keys missing from
        // its object keep those defaults.
        read_element(element, out.emplace_back());
      }
    }

    // "max" is the upper bound of the amount rolled in draw_personal_rewards, not a fixed amount.
    void read_reward(const json& value, settings_t::reward_t& reward)
    {
      read_object(value, [&](const std::string_view key, const json& member) {
        if (key == "category")
        {
          read_number(member, reward.category);
        }
        else if (key == "code")
        {
          read_number(member, reward.code);
        }
        else if (key == "max")
        {
          read_number(member, reward.max);
        }
      });
    }

    void read_pool(const json& value, settings_t::reward_pool_t& pool)
    {
      // The range is checked after the whole object is read, because members arrive in key order,
      // "max_rewards" before "min_rewards". A pool with both counts 0 and no entries passes and
      // can still pay its energy; 2 to 1 is refused.
      read_object(value, [&](const std::string_view key, const json& member) {
        if (key == "energy")
        {
          read_number(member, pool.energy);
        }
        else if (key == "score")
        {
          read_number(member, pool.score);
        }
        else if (key == "min_rewards")
        {
          read_number(member, pool.min_rewards);
        }
        else if (key == "max_rewards")
        {
          read_number(member, pool.max_rewards);
        }
        else if (key == "rewards")
        {
          read_list(member, pool.rewards, read_reward);
        }
      });
      // A reversed range has no count to draw, and a pick needs an entry to pick from.
      if (pool.min_rewards > pool.max_rewards || (pool.max_rewards != 0 && pool.rewards.empty()))
      {
        settings_error();
      }
    }

    void read_rank_reward(const json& value, settings_t::rank_reward_t& reward)
    {
      read_object(value, [&](const std::string_view key, const json& member) {
        if (key == "energy")
        {
          read_number(member, reward.energy);
        }
        else if (key == "event_points")
        {
          read_number(member, reward.event_points);
        }
      });
    }

    void read_level(const json& value, settings_t::level_t& level)
    {
      read_object(value, [&](const std::string_view key, const json& member) {
        if (key == "enemy_level")
        {
          read_number(member, level.enemy_level);
        }
        else if (key == "rank_rewards")
        {
          // An entry's position in this array is its rank index; the entry itself names no rank.
          read_list(member, level.rank_rewards, read_rank_reward);
        }
        else if (key == "personal_reward_pools")
        {
          read_list(member, level.personal_reward_pools, read_pool);
        }
      });
    }

    game::item_t energy_item(const std::uint32_t amount)
    {
      game::item_t item{};
      item.category = game::item_category_energy;
      item.num = amount;
      return item;
    }

    bool is_skipped_icon(const std::uint32_t icon_type)
    {
      for (const auto skipped : skipped_icons)
      {
        if (icon_type == skipped)
        {
          return true;
        }
      }
      return false;
    }
  }

  reward_settings_t parse_reward_settings(const nlohmann::json& document)
  {
    reward_settings_t settings;
    read_object(document, [&](const std::string_view key, const json& member) {
      if (key == "min_personal_score")
      {
        read_number(member, settings.min_personal_score);
      }
      else if (key == "levels")
      {
        // Levels stay in file order and are not sorted here, which find_level depends on.
        read_list(member, settings.levels, read_level);
      }
    });
    return settings;
  }

  const reward_settings_t& get_reward_settings()
  {
    // Parsed at the first call, with initialisation guarded by the language when threads race. If
    // parsing throws, the static stays unset and the next call tries again; after a success, later
    // changes to the resource are not seen.
    static const reward_settings_t settings =
      parse_reward_settings(utils::resources::load_json_resource(reward_settings_resource));
    return settings;
  }

  // Returns the first entry at or below the given level, so the file has to list levels from
  // highest to lowest to give the nearest one. With 30, 20, 10, level 25 finds 20 and level 5
  // finds nothing; listed as 10, 20, 30, level 25 would find 10. The pointer refers into
  // `settings` and lives no longer than it.
  const reward_settings_t::level_t* find_level(const reward_settings_t& settings, const std::uint32_t enemy_level)
  {
    for (const auto& level : settings.levels)
    {
      if (level.enemy_level <= enemy_level)
      {
        return &level;
      }
    }
    return nullptr;
  }

  std::vector<drawn_reward_t> draw_personal_rewards(const reward_settings_t& settings, const std::uint32_t enemy_level,
                                                    const std::uint32_t personal_score)
  {
    std::vector<drawn_reward_t> drawn;
    const auto* level = find_level(settings, enemy_level);
    if (!level)
    {
      return drawn;
    }
    for (const auto& pool : level->personal_reward_pools)
    {
      // Every pool whose score is reached pays, not just the highest: with pools at 0, 1000 and
      // 5000, a score of 1000 draws from the first two.
      if (pool.score > personal_score)
      {
        continue;
      }
      if (pool.energy != 0)
      {
        // The leading 0 stands where draw_rank_rewards puts the rank index; personal rewards have
        // no rank.
        drawn.push_back({0, energy_item(pool.energy)});
      }
      // read_pool has made sure that the range is not reversed and that a non-zero maximum comes
      // with entries, so the pick below has something to index. Settings built by other means must
      // keep both rules.
      const auto picks = utils::random::get_int(pool.min_rewards, pool.max_rewards);
      for (std::int64_t p = 0; p < picks; ++p)
      {
        // Entries are picked with replacement, so one entry can come up several times, each time
        // as an item of its own.
        const auto& entry = pool.rewards[utils::random::index(pool.rewards)];
        game::item_t item{};
        item.category = entry.category;
        item.code = entry.code;
        // A maximum of 0 or 1 gives exactly one without a roll, which also keeps the reversed
        // range 1 to 0 away from get_int.
        item.num = entry.max > 1 ? static_cast<std::uint32_t>(utils::random::get_int(1, entry.max)) : 1;
        drawn.push_back({0, item});
      }
    }
    return drawn;
  }

  std::vector<drawn_reward_t> draw_personal_rewards(const std::uint32_t enemy_level, const std::uint32_t personal_score)
  {
    return draw_personal_rewards(get_reward_settings(), enemy_level, personal_score);
  }

  // Pays the rank at rank_index and every later one: index 1 of four ranks pays 1, 2 and 3.
  // `event_points` is written only when the level has a rank reward at rank_index, so the caller
  // must set it beforehand.
  std::vector<drawn_reward_t> draw_rank_rewards(const reward_settings_t& settings,
                                                const game::coop_mission_info_t& mission,
                                                const std::uint32_t rank_index, std::uint32_t& event_points)
  {
    std::vector<drawn_reward_t> drawn;
    const auto* level = find_level(settings, mission.enemyLevel);
    if (!level)
    {
      return drawn;
    }

    // A wide counter: a mission of 256 or more ranks still ends the walk.
    const auto& ranks = mission.uiRewardInfo.iris_info;
    for (std::size_t i = rank_index; i < ranks.size(); ++i)
    {
      for (const auto& line : ranks[i].line_info)
      {
        // The rarity test has to come before the lookup below, which uses the rarity as an index.
        if (is_skipped_icon(line.icon_type) || line.rarity > highest_rarity)
        {
          continue;
        }
        const auto& generators = game::battle_packs::reward_generators[line.rarity];
        const auto generator = generators.find(line.icon_type);
        if (generator == generators.end())
        {
          continue;
        }
        // A materials line makes a rolled number of separate generator calls, each adding its own
        // item; other lines make one.
        const auto count =
          line.icon_type == game::battle_packs::icon_materials ? utils::random::get_int(10, 20) : std::int64_t{1};
        for (std::int64_t n = 0; n < count; ++n)
        {
          drawn.push_back({static_cast<std::uint32_t>(i), generator->second()});
        }
      }
    }

    const auto& rewards = level->rank_rewards;
    // Walked apart from the mission's ranks because the two lists may differ in length. These
    // energy items therefore follow all line rewards in the result, which is not sorted by rank as
    // a whole.
    for (std::size_t i = rank_index; i < rewards.size(); ++i)
    {
      if (rewards[i].energy != 0)
      {
        drawn.push_back({static_cast<std::uint32_t>(i), energy_item(rewards[i].energy)});
      }
      // Energy adds up over the ranks but event points come from the reached rank alone. With
      // energies 5, 3, 2 and index 1, the items are 3 and 2, and the points are those of entry 1.
      if (i == rank_index)
      {
        event_points = rewards[i].event_points;
      }
    }
    return drawn;
  }

  std::vector<drawn_reward_t> draw_rank_rewards(const game::coop_mission_info_t& mission,
                                                const std::uint32_t rank_index, std::uint32_t& event_points)
  {
    return draw_rank_rewards(get_reward_settings(), mission, rank_index, event_points);
  }
}
