#include "emulator/commands/flag.hpp"

#include <algorithm>
#include <array>

#include "database/database.hpp"
#include "database/tables/player_items.hpp"
#include "database/tables/player_records/avatar_loadout.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/players.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "utils/cryptography.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace players = database::players;

    // The account type of the game's accounts.
    constexpr std::uint64_t account_type = 3;

    struct account_ref
    {
      std::uint64_t id = 0;
      std::uint64_t type = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("id", &account_ref::id), field("type", &account_ref::type)};
      }
    };

    struct friend_loadout_request
    {
      struct target_ref
      {
        std::uint64_t id = 0;
        std::uint8_t type = 0; // read, not used

        static constexpr auto fields()
        {
          using request::field;
          return std::tuple{field("id", &target_ref::id), field("type", &target_ref::type)};
        }
      } target;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("target", &friend_loadout_request::target)};
      }
    };

    // "flag": a non-negative integer, of which the low 32 bits count.
    std::optional<std::uint32_t> flag_bits(const nlohmann::json& data)
    {
      const auto it = data.find("flag");
      if (it == data.end() || !it->is_number_unsigned())
      {
        return std::nullopt;
      }
      return request::number<std::uint32_t>(data, "flag");
    }

    nlohmann::json flag_stored(const bool stored)
    {
      return stored ? nlohmann::json::object() : reply::error(error_code::ERR_DATABASE);
    }

    // The inventory indexes that a loadout equips.
    std::array<std::uint16_t, 10> equipped_indexes(const players::loadout_t& loadout)
    {
      std::array<std::uint16_t, 10> indexes{loadout.arm_inventory_index, loadout.body_inventory_index,
                                            loadout.leg_inventory_index, loadout.head_inventory_index};
      for (std::size_t i = 0; i < 3; ++i)
      {
        indexes[4 + i] = loadout.main_weapon_list[i].inventory_index;
        indexes[7 + i] = loadout.sub_weapon_list[i].inventory_index;
      }
      return indexes;
    }
  }

  nlohmann::json cmd_dlc_get_flag::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    return {{"consumable_count", std::array<std::uint64_t, 8>{}}, {"flag", std::uint64_t{user->dlc_flag}}};
  }

  nlohmann::json cmd_dlc_set_flag::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto bits = flag_bits(data);
    if (!bits)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return flag_stored(user->add_dlc_flag_bits(*bits));
  }

  nlohmann::json cmd_user_flag_set::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto bits = flag_bits(data);
    if (!bits)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    return flag_stored(user->add_user_flag_bits(*bits));
  }

  nlohmann::json cmd_gdpr_check::execute(nlohmann::json&, const std::optional<database::users::user>&)
  {
    return this->document_;
  }

  nlohmann::json cmd_get_friend_headers::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    nlohmann::json reply{{"header_list", nlohmann::json::array()}};
    const auto it = data.find("account_list");
    if (it == data.end() || !it->is_array())
    {
      return reply;
    }
    if (it->size() > max_friend_accounts)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    auto& headers = reply["header_list"];
    // One borrowed connection for all the lookups.
    database::access([&](database::database_container&) {
      for (const auto& element : *it)
      {
        account_ref ref;
        if (!request::read(element, ref) || static_cast<std::uint32_t>(ref.type) != account_type)
        {
          continue;
        }
        const auto found = database::users::get_user_by_account_id(ref.id);
        if (!found)
        {
          continue;
        }
        const auto& header = found->user_loadout_header;
        headers.push_back({{"account_id", {{"id", ref.id}, {"type", account_type}}},
                           {"current_class", std::uint64_t{header.current_class}},
                           {"energy_invested_base", std::uint64_t{header.energy_invested_base}},
                           {"energy_invested_class", std::uint64_t{header.energy_invested_class}},
                           {"name_plate", std::uint64_t{header.name_plate}}});
      }
    });
    return reply;
  }

  nlohmann::json cmd_get_friend_loadout::execute(nlohmann::json& data, const std::optional<database::users::user>&)
  {
    friend_loadout_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto target = database::users::get_user_by_account_id(r.target.id);
    if (!target || !target->current_player)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    const auto& player = *target->current_player;
    players::loadout_list_t loadouts{};
    players::nonstackable_item_list_t items;
    players::player_inventory_t inventory{};
    players::get_loadout_list(player, loadouts);
    players::get_nonstackable_item_list(player, items, 0);
    players::get_player_inventory(player, inventory);

    const auto& loadout = loadouts.loadouts[0];
    const auto equipped = equipped_indexes(loadout);
    nlohmann::json info = nlohmann::json::object();
    players::loadout_to_json(loadout, info["loadout"], 0);
    auto& gear = info["nonstackable_list"] = nlohmann::json::array();
    for (const auto& item : items)
    {
      const std::uint16_t index = item.inventory_index; // a copy: the packed field is not aligned
      if (std::find(equipped.begin(), equipped.end(), index) != equipped.end())
      {
        players::nonstackable_item_to_json(item, gear.emplace_back());
      }
    }
    auto& energy = info["energy_invested"] = nlohmann::json::array();
    for (const auto value : inventory.energy_invested)
    {
      energy.push_back(std::uint64_t{value});
    }
    info["skill_status"] = utils::cryptography::base64::encode(inventory.skill_status, sizeof(inventory.skill_status));
    return {{"equipment_info", std::move(info)}, {"player_type", std::int64_t{2}}};
  }
}
