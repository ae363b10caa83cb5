#include "database/tables/player_records/give_resource.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

#include "database/account_locks.hpp"
#include "database/tables/players.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/log.hpp"

namespace database::players
{
  namespace
  {
    // An unsigned number in decimal, hexadecimal after "0x" or octal after a leading 0; 0 for no number, and
    // nullopt for a number past 64 bits.
    std::optional<std::uint64_t> parse_id(const std::string& word)
    {
      errno = 0;
      const auto value = std::strtoull(word.c_str(), nullptr, 0);
      if (errno == ERANGE)
      {
        return std::nullopt;
      }
      return value;
    }

    // A count in decimal after an optional sign (0 for text that is no number); nullopt past 32 bits.
    std::optional<std::int64_t> parse_count(const std::string& word)
    {
      errno = 0;
      const auto value = std::strtoll(word.c_str(), nullptr, 10);
      if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max())
      {
        return std::nullopt;
      }
      return value;
    }
  }

  void give_resource_command(const std::vector<std::string>& params)
  {
    const auto word = [&](const std::size_t i) { return i < params.size() ? params[i] : std::string(); };
    const auto player_id = params.size() >= 2 ? parse_id(word(1)) : std::optional<std::uint64_t>(0);
    const auto resource_id = params.size() >= 3 ? parse_id(word(2)) : std::optional<std::uint64_t>(0);
    const auto count = params.size() >= 4 ? parse_count(word(3)) : std::optional<std::int64_t>(0);

    const auto player = player_id ? get_player(*player_id) : std::nullopt;
    if (!player)
    {
      console::print(4, "player not found\n");
      return;
    }

    const auto& resources = game::parameters::get<game::parameters::kwt_sbm_parameters>().resources;
    const auto resource = resource_id && *resource_id <= std::numeric_limits<std::uint32_t>::max()
                            ? resources.find(static_cast<std::uint32_t>(*resource_id))
                            : resources.end();
    if (resource == resources.end() || !resource->second)
    {
      console::print(4, "resource not found\n");
      return;
    }

    // A negative count would wrap to a large one in the element's 17-bit field.
    if (!count || *count < 0)
    {
      console::print(1, "invalid count \"%s\"\n", word(3).c_str());
      return;
    }

    // The list is read, changed and written back under the account's lock, as a game command does, so that a
    // save of the same list running at the same time cannot overwrite the grant (or the grant the save).
    const std::lock_guard account(account_lock(player->f_user_id));
    inventory_resource_list_t list;
    get_inventory_resource_list(*player, list, 1);

    // The count goes in parts of at most one full stack, so no part is cut to the element's width.
    auto remaining = static_cast<std::uint32_t>(*count);
    while (remaining != 0)
    {
      const std::uint32_t part = std::min(remaining, game::stack_limit);
      inventory_resource_t item{};
      item.set_flag(1);
      item.set_index(resource->second->index);
      item.set_count(part);
      if (!list.add_item(item))
      {
        remaining -= part - item.count(); // what the stacks took before the list ran out of room
        break;
      }
      remaining -= part;
    }

    set_inventory_resource_list(*player, list);
    if (remaining != 0)
    {
      console::print(3, "resource list full: %u not added\n", remaining);
    }
  }
}
