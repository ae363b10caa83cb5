/*
 * Answers the deployment commands by decoding the request into a small struct, loading the current
 * player's teams, checking the request against them and then writing. A team's info_status carries
 * the flow: 1 means free to be sent, the deploy command moves it to 2 or 3 by a chance roll, and
 * the complete command passes it to resolve_deploy_result once its time is over. Crew rules are
 * checked here first, and the update trigger has the last word through unless_crew_refused.
 * Supplying moves units from working copies of the inventory lists into packed slot columns, and
 * both sides are stored in one transaction.
 */
#include "emulator/commands/deploy.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "database/tables/deployment_teams.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/shop_purchases.hpp"
#include "database/tables/users.hpp"
#include "database/transaction.hpp"
#include "emulator/commands/client_lists.hpp"
#include "emulator/commands/deploy_result.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "game/parameters/kwt_sbm_parameters.hpp"
#include "utils/clock.hpp"
#include "utils/cryptography.hpp"
#include "utils/random.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace deployments = database::deployments;
    namespace players = database::players;
    using request::field;

    // The shop product whose price is the price of each team slot after the first.
    constexpr std::uint32_t team_slot_product = 20070;
    // Counts characters of the base64 text, not of the name: 64 characters encode at most 48
    // bytes.
    constexpr std::size_t max_team_name = 64;
    // Cap on the resource or stackable units in one supply slot. Gear is not measured against it,
    // because its slot carries life values in place of a count.
    constexpr std::uint32_t max_slot_units = 40;

    struct deploy_list_request_t
    {
      std::uint32_t level = 0;
      std::uint32_t location = 0; // not used

      // Ties each JSON key to its member for request::read. A member left out of this table would
      // keep its default, as nothing else fills the struct.
      static constexpr auto fields()
      {
        return std::tuple{field("level", &deploy_list_request_t::level),
                          field("location", &deploy_list_request_t::location)};
      }
    };

    // A team as the client sends it; "index" is the team_index.
    template <typename Index>
    struct team_info_t
    {
      std::uint32_t combat = 0;
      std::uint32_t survive = 0;
      std::uint32_t status = 0; // not used
      // The width follows the command: 64 bits when a team is sent out, 32 bits when teams are
      // saved.
      Index index = 0;
      std::string_view name; // base64; points into the request
      // The four crew slots in column order; 0 stands for an empty slot.
      std::array<std::uint64_t, 4> crew_id_list{};

      static constexpr auto fields()
      {
        return std::tuple{field("combat", &team_info_t::combat), field("survive", &team_info_t::survive),
                          field("status", &team_info_t::status), field("index", &team_info_t::index),
                          field("name", &team_info_t::name, {.max_length = max_team_name}),
                          field("crew_id_list", &team_info_t::crew_id_list)};
      }
    };
    using deploy_team_info_t = team_info_t<std::uint64_t>;
    using save_team_entry_t = team_info_t<std::uint32_t>;

    // The rates, requirements and time are stored with the team as they arrive. The mission table
    // is consulted for the existence of mission_id and for the number of its rewards.
    struct deploy_request_t
    {
      std::uint32_t injure_rate = 0;
      std::uint32_t success_rate = 0;
      std::uint32_t use_fast_travel = 0;
      std::uint32_t mission_id = 0;
      std::uint32_t mission_info = 0;
      std::uint32_t mission_type = 0;
      std::uint32_t required_combat = 0;
      std::uint32_t required_survive = 0;
      std::uint32_t required_time = 0; // seconds
      // One flag per entry of the mission's reward_list, in the same order; any nonzero value
      // counts as set.
      std::vector<std::uint8_t> reward_valid;
      deploy_team_info_t team_info{};

      static constexpr auto fields()
      {
        return std::tuple{field("injure_rate", &deploy_request_t::injure_rate),
                          field("success_rate", &deploy_request_t::success_rate),
                          field("use_fast_travel", &deploy_request_t::use_fast_travel),
                          field("mission_id", &deploy_request_t::mission_id),
                          field("mission_info", &deploy_request_t::mission_info),
                          field("mission_type", &deploy_request_t::mission_type),
                          field("required_combat", &deploy_request_t::required_combat),
                          field("required_survive", &deploy_request_t::required_survive),
                          field("required_time", &deploy_request_t::required_time),
                          field("reward_valid", &deploy_request_t::reward_valid),
                          field("team_info", &deploy_request_t::team_info)};
      }
    };

    // Where the goods of a supply slot come from. Its index is a position in the inventory, not to
    // be confused with the index of supply_entry_t, which is the slot being filled.
    struct supply_storage_t
    {
      std::uint16_t count = 0; // gear: 1
      std::uint16_t index = 0; // inventory_index in the player's list
      std::uint8_t type = 0;   // 0 resource, 1 stackable item, 2 gear

      static constexpr auto fields()
      {
        return std::tuple{field("count", &supply_storage_t::count), field("index", &supply_storage_t::index),
                          field("type", &supply_storage_t::type)};
      }
    };

    struct supply_entry_t
    {
      // The limit of 4 in fields() is what keeps this usable as a subscript of the five-element
      // arrays in the supply command.
      std::uint8_t index = 0; // supply slot, 0 to 4
      // Nonzero writes the slot back as a default supply_item_t; storage is then ignored and the
      // inventory lists stay untouched.
      std::uint8_t is_delete = 0;
      std::uint8_t is_new = 0; // not used
      supply_storage_t storage{};

      static constexpr auto fields()
      {
        return std::tuple{field("index", &supply_entry_t::index, {.max = 4}),
                          field("is_delete", &supply_entry_t::is_delete),
                          field("is_new", &supply_entry_t::is_new), field("storage", &supply_entry_t::storage)};
      }
    };

    // Runs a team write; false when the update trigger refused its crew (crew ids that are not the player's
    // deployment crew). Other errors go on.
    template <typename F>
    bool unless_crew_refused(F&& write)
    {
      // This only reports the refusal and undoes nothing: a caller with several writes has to roll
      // back on false, as the save command does with its savepoint.
      try
      {
        write();
        return true;
      }
      catch (const std::exception& e)
      {
        // The refusal is told apart from other failures by its message text alone, so this
        // constant and the text the trigger raises must stay the same.
        if (std::string_view(e.what()).find(deployments::crew_check_failure) == std::string_view::npos)
        {
          throw;
        }
        return false;
      }
    }

    using crew_t = std::array<std::uint64_t, 4>;

    // The array position is the crew slot, which share_a_slot compares by and set_team_crew takes
    // as its argument order.
    crew_t crew_of(const deployments::team_t& team)
    {
      return {team.crew_id_01, team.crew_id_02, team.crew_id_03, team.crew_id_04};
    }

    // True when a member stands in the same slot of both crews: each slot column takes a member once.
    bool share_a_slot(const crew_t& a, const crew_t& b)
    {
      for (std::size_t slot = 0; slot < a.size(); ++slot)
      {
        // Empty slots never clash. {7, 8, 0, 0} and {8, 7, 0, 0} share no slot although the
        // members are the same, while {7, 8, 0, 0} and {7, 9, 0, 0} share the first.
        if (a[slot] != 0 && a[slot] == b[slot])
        {
          return true;
        }
      }
      return false;
    }

    // Looks in any slot, unlike share_a_slot. A member of 0 is never held, so an empty slot in a
    // request does not match an empty slot in a stored crew.
    bool holds(const crew_t& crew, const std::uint64_t member)
    {
      return member != 0 && std::find(crew.begin(), crew.end(), member) != crew.end();
    }

    // The array position equals the supply slot number, 0 to 4, that the client sends.
    std::array<std::uint64_t, 5> stored_slots(const deployments::team_t& team)
    {
      return {team.item_01, team.item_02, team.item_03, team.item_04, team.item_05};
    }

    // The first non-empty stack of inventory 0 at that position.
    template <typename List>
    auto* find_stack(List& list, const std::uint16_t position)
    {
      // The result points into the caller's list, so changing the stack through it changes the
      // copy that is stored later.
      for (auto& element : list)
      {
        if (!list.is_empty(element) && element.inventory_type() == 0 && element.inventory_index() == position)
        {
          return &element;
        }
      }
      // The return type is deduced, so both returns must have the same pointer type; a bare
      // nullptr would not compile here.
      return static_cast<typename List::value_type*>(nullptr);
    }

    // Also returns a pointer into the caller's list, so that the caller can clear the piece in
    // place.
    players::nonstackable_item_t* find_gear(players::nonstackable_item_list_t& list, const std::uint16_t position)
    {
      for (auto& element : list)
      {
        if (!list.is_empty(element) && element.inventory_index == position)
        {
          return &element;
        }
      }
      return nullptr;
    }

    // Fills a slot with units of a stack; units of the same thing already in the slot count towards the cap.
    template <typename List>
    std::optional<error_code> take_units(List& list, const supply_storage_t& storage, const std::uint64_t stored,
                                         deployments::supply_item_t& slot)
    {
      auto* stack = find_stack(list, storage.index);
      if (stack == nullptr || stack->count() < storage.count)
      {
        return error_code::ERR_SHORTAGE;
      }
      // The working copy shrinks at once, so that a later slot naming the same stack sees only
      // what is left: from 50 units, 30 for one slot leave 20, and asking 30 more for another
      // gives ERR_SHORTAGE. A failure after this line costs nothing, since the caller returns
      // before it stores the list.
      stack->set_count(stack->count() - storage.count);
      std::uint32_t units = storage.count;
      const auto before = deployments::supply_item_t::from_column(stored);
      // With 25 units of the same thing in the slot, 10 more make 35 and fit, while 20 more make
      // 45 and are refused. When the slot held something else, its old content is replaced and
      // only the new units count.
      if (before.index == stack->index() && before.type == storage.type)
      {
        units += before.param1;
      }
      // The sum is kept in 32 bits and capped before the cast below, so narrowing it to 16 bits
      // cannot cut it.
      if (units > max_slot_units)
      {
        return error_code::ERR_OVER_CAPACITY;
      }
      slot = {static_cast<std::uint16_t>(stack->index()), static_cast<std::uint16_t>(units), 0, storage.type};
      return std::nullopt;
    }
  }

  nlohmann::json cmd_deploy_get_list::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    deploy_list_request_t r{};
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    // Missions that a team is out on. They are listed even when the level given would not reach
    // them, and teams with another status do not count, whatever mission_id they still carry.
    std::vector<std::uint32_t> busy;
    for (const auto& team : deployments::get_player_teams(user->current_player->player_id))
    {
      if (team.info_status == 2 || team.info_status == 3)
      {
        busy.push_back(team.mission_id);
      }
    }

    nlohmann::json reply;
    auto& list = reply["mission_list"] = nlohmann::json::array();
    for (const auto& mission : deployments::get_mission_list())
    {
      // Tested before the level, so that a mission in progress appears once, in its inactive form.
      if (std::find(busy.begin(), busy.end(), mission.id) != busy.end())
      {
        auto& entry = list.emplace_back();
        deployments::mission_to_json(mission, entry);
        // Set after mission_to_json, so that these two values stand whatever it wrote under the
        // same keys.
        entry["inactive"] = 1;
        entry["is_new"] = 0;
      }
      else if (static_cast<std::uint64_t>(r.level) >= static_cast<std::uint64_t>(mission.difficulty) + 1)
      {
        // Level 1 opens difficulty 0 and level 5 opens difficulty 4. The addition is done in 64
        // bits because a 32-bit sum could wrap to 0 and open the mission to every level.
        deployments::mission_to_json(mission, list.emplace_back());
      }
    }
    return reply;
  }

  nlohmann::json cmd_deploy_load_team::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto product = database::shop_purchases::find_product(team_slot_product);
    // A missing shop product is no error: the slots are then shown with price 0.
    const std::uint64_t price = product ? product->price : 0;

    nlohmann::json reply;
    reply["price_list"] = {0, price, price, price, price};
    const auto teams = deployments::get_player_teams(user->current_player->player_id);
    // For a player without teams the "team_list" key is left out, not sent as an empty array.
    if (!teams.empty())
    {
      auto& list = reply["team_list"] = nlohmann::json::array();
      for (const auto& team : teams)
      {
        deployments::team_to_json(team, list.emplace_back());
      }
    }
    return reply;
  }

  nlohmann::json cmd_deploy_save_team::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto* list = array_member(data, "team_list");
    if (!list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    // The elements before a failing one are saved; a team named twice takes the later element.
    const auto teams = deployments::get_player_teams(user->current_player->player_id);
    // Runs parallel to teams: entries[i] is the request for teams[i], or empty when the request
    // does not name that team. The names inside are views into the request, which outlives them
    // here.
    std::vector<std::optional<save_team_entry_t>> entries(teams.size());
    // Remembered, not returned at once, because the elements read before the failure still have to
    // be saved.
    std::optional<error_code> failed;
    for (const auto& element : *list)
    {
      save_team_entry_t entry{};
      if (!request::read(element, entry))
      {
        failed = error_code::ERR_INVALIDARG;
        break;
      }
      const auto team = std::find_if(teams.begin(), teams.end(),
                                     [&](const deployments::team_t& t) { return t.team_index == entry.index; });
      if (team == teams.end())
      {
        failed = error_code::ERR_DATABASE;
        break;
      }
      entries[static_cast<std::size_t>(team - teams.begin())] = entry;
    }

    // The crews are checked and stored together, so that members move between teams in one request whatever
    // the order of its elements: a crew refused stores nothing of the request.
    std::vector<crew_t> crews(teams.size());
    for (std::size_t i = 0; i < teams.size(); ++i)
    {
      // Teams that the request leaves alone take part with their stored crew, so a member cannot
      // be put into a slot that such a team still occupies.
      crews[i] = entries[i] ? entries[i]->crew_id_list : crew_of(teams[i]);
    }
    // True when the crew shares a slot with what another team is to hold.
    const auto collides = [&](const std::size_t i, const crew_t& crew) {
      // Compares against the crews as they will be after the request, not as they are stored now.
      for (std::size_t j = 0; j < crews.size(); ++j)
      {
        if (j != i && share_a_slot(crew, crews[j]))
        {
          return true;
        }
      }
      return false;
    };
    bool refused = false;
    for (std::size_t i = 0; i < crews.size() && !refused; ++i)
    {
      refused = collides(i, crews[i]);
    }
    // With nothing to write, as for an empty list or one whose first element fails, no transaction
    // is opened.
    const bool any = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.has_value(); });
    if (any && !refused)
    {
      in_transaction([&](command_transaction& tx) {
        // The savepoint lets a refusal undo the crews already emptied or set, while the
        // transaction around it still ends normally instead of by an exception.
        database::savepoint all(tx.db());
        refused = !unless_crew_refused([&] {
          // A team that holds a member in the slot that member takes in another team empties its crew first.
          for (std::size_t i = 0; i < teams.size(); ++i)
          {
            // Say team A holds 7 and team B holds 9 in the same slot, and the request swaps them.
            // Writing 9 to A first would be refused while B still has it. Both old crews collide
            // with a wanted one, so both are emptied and then filled. Teams without an entry need
            // no emptying: their old crew is their wanted one and has passed the check above.
            if (entries[i] && collides(i, crew_of(teams[i])))
            {
              deployments::set_team_crew(teams[i].team_id, 0, 0, 0, 0);
            }
          }
          for (std::size_t i = 0; i < teams.size(); ++i)
          {
            if (entries[i])
            {
              const auto& crew = crews[i];
              deployments::set_team_crew(teams[i].team_id, crew[0], crew[1], crew[2], crew[3]);
              deployments::save_team_info(teams[i].team_id, entries[i]->combat,
                                          utils::cryptography::base64::normalize(entries[i]->name),
                                          entries[i]->survive);
            }
          }
        });
        if (refused)
        {
          all.rollback();
        }
        else
        {
          all.release();
        }
      });
    }
    // A refused crew takes precedence over a bad element, and the answer is the same whether the
    // check above or the trigger refused it.
    if (refused)
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    // The error is answered although the elements before the bad one are now stored.
    if (failed)
    {
      return reply::error(*failed);
    }
    return reply::ok();
  }

  nlohmann::json cmd_deploy_supply_item::execute(nlohmann::json& data,
                                                 const std::optional<database::users::user>& user)
  {
    const auto* list = array_member(data, "supply_list");
    if (!list)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto team_index = request::number<std::uint64_t>(data, "team_index");
    if (!team_index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto& player = *user->current_player;
    const auto team = deployments::get_team(player.player_id, *team_index);
    if (!team)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    // Working copies: the loop below takes goods out of them, and an early return simply drops
    // them, leaving the stored inventory as it was.
    players::inventory_resource_list_t resources;
    players::stackable_item_list_t stackables;
    players::nonstackable_item_list_t gear;
    players::get_inventory_resource_list(player, resources, 0);
    players::get_stackable_item_list(player, stackables, 0);
    players::get_nonstackable_item_list(player, gear, 0);
    const auto& catalogue = game::parameters::get<game::parameters::kwt_sbm_parameters>();

    // Everything is checked before anything is written.
    const auto stored = stored_slots(*team);
    // slots and done are indexed by supply slot. A slot that is done gets written, either filled
    // or, after a delete, with the default value; one that is not done keeps its stored content.
    std::array<deployments::supply_item_t, 5> slots{};
    std::array<bool, 5> done{};
    std::array<bool, 3> used{}; // resources, stackables, gear
    for (const auto& element : *list)
    {
      supply_entry_t entry{};
      if (!request::read(element, entry))
      {
        return reply::error(error_code::ERR_INVALIDARG);
      }
      if (done[entry.index])
      {
        continue; // the first element for a slot wins
      }
      if (entry.is_delete != 0)
      {
        done[entry.index] = true;
        continue;
      }
      const auto& storage = entry.storage;
      // An element with nothing to move does not mark its slot as done, so a later element can
      // still fill it. Refusing types above 2 also keeps the subscript of used in range.
      if (storage.count == 0 || storage.type > 2)
      {
        continue;
      }

      auto& slot = slots[entry.index];
      std::optional<error_code> failure;
      if (storage.type == 0)
      {
        failure = take_units(resources, storage, stored[entry.index], slot);
      }
      else if (storage.type == 1)
      {
        failure = take_units(stackables, storage, stored[entry.index], slot);
      }
      else
      {
        auto* item = find_gear(gear, storage.index);
        // A gear entry is a single piece, so a count above 1 can never be met.
        if (item == nullptr || storage.count > 1)
        {
          return reply::error(error_code::ERR_SHORTAGE);
        }
        const std::uint32_t production_id = item->production_id; // a packed member: copied, not referenced
        const auto production = catalogue.productions.find(production_id);
        if (production == catalogue.productions.end() || !production->second)
        {
          return reply::error(error_code::ERR_DATABASE);
        }
        // Gear replaces whatever the slot held and carries its current and maximum life along. The
        // piece is then reset in the working list, since it now belongs to the slot.
        slot = {static_cast<std::uint16_t>(production->second->index), item->life, item->life_max, 2};
        *item = players::nonstackable_item_t{};
      }
      if (failure)
      {
        return reply::error(*failure);
      }
      // Marks the list as changed. Deletes do not come this far, so a request that only deletes
      // rewrites no inventory list.
      used[storage.type] = true;
      done[entry.index] = true;
    }

    nlohmann::json reply;
    auto& items = reply["item_list"] = nlohmann::json::array();
    // Slots and inventory have to change together: storing one without the other would either lose
    // the goods or leave them in both places.
    in_transaction([&] {
      for (std::size_t j = 0; j < 5; ++j)
      {
        if (done[j])
        {
          deployments::update_team_items(*team, static_cast<std::int32_t>(j), slots[j].to_column());
        }
        // The reply shows all five slots in order, the untouched ones decoded from their stored
        // columns, so that the client can replace its whole view of the team's supplies.
        deployments::supply_item_to_json(done[j] ? slots[j] : deployments::supply_item_t::from_column(stored[j]),
                                         items.emplace_back());
      }
      players::with_column_batch(player.player_id, [&] {
        if (used[0])
        {
          players::set_inventory_resource_list(player, resources);
        }
        if (used[1])
        {
          players::set_stackable_item_list(player, stackables);
        }
        if (used[2])
        {
          players::set_nonstackable_item_list(player, gear);
        }
      });
    });
    return reply;
  }

  nlohmann::json cmd_deploy_deploy::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    deploy_request_t r{};
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto& missions = deployments::get_mission_map();
    const auto mission = missions.find(r.mission_id);
    if (mission == missions.end())
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // The flags are matched to rewards by position, so a different length would leave some reward
    // without a flag or some flag without a reward.
    if (r.reward_valid.size() != mission->second.reward_list.size())
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    deployments::team_update_t u{};
    u.params.use_fast_travel = r.use_fast_travel;
    u.params.required_combat = r.required_combat;
    u.params.required_survive = r.required_survive;
    u.params.required_time = r.required_time;
    u.params.success_rate = r.success_rate;
    u.params.injure_rate = r.injure_rate;
    // Packs the flags into one 32-bit mask, the first reward in the lowest bit: {1, 0, 1} becomes
    // 5. The bound of 32 is needed because shifting a 32-bit value by 32 or more is undefined.
    for (std::size_t i = 0; i < r.reward_valid.size() && i < 32; ++i)
    {
      if (r.reward_valid[i] != 0)
      {
        u.params.reward_valid |= 1u << i;
      }
    }

    const auto teams = deployments::get_player_teams(user->current_player->player_id);
    const auto team = std::find_if(teams.begin(), teams.end(), [&](const deployments::team_t& t) {
      return t.team_index == r.team_info.index;
    });
    if (team == teams.end())
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    // Only a team with status 1 can leave; any other still has a deployment to be resolved by the
    // complete command.
    if (team->info_status != 1)
    {
      return reply::error(error_code::ERR_ALREADY_DEPLOY);
    }
    // A member goes on one deployment at a time: it is away with the crew its team was sent out with until that
    // result is resolved, whatever the team's crew slots hold meanwhile. A slot column takes a member once.
    const auto& crew = r.team_info.crew_id_list;
    // Both findings are collected over all other teams before either is answered, so that a member
    // who is away gives ERR_ALREADY_DEPLOY even when a slot clash is found as well.
    bool away = false;
    bool taken = false;
    for (const auto& other : teams)
    {
      if (other.team_id == team->team_id)
      {
        continue;
      }
      // Checked against sent_crew and across all slots. If a team left with 7 and its crew slots
      // have since been saved without 7, that member still cannot join another team's mission.
      away = away || (other.info_status != 1 && std::any_of(crew.begin(), crew.end(), [&](const std::uint64_t m) {
                        return holds(other.sent_crew, m);
                      }));
      taken = taken || share_a_slot(crew, crew_of(other));
    }
    if (away)
    {
      return reply::error(error_code::ERR_ALREADY_DEPLOY);
    }
    if (taken)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    // The outcome is drawn at departure and stored, 2 when the roll succeeds and 3 when it does
    // not. The client learns it at once as "team_status", and the complete command does not draw
    // it again.
    u.info_status = utils::random::chance(r.success_rate) ? 2 : 3;
    // Whole seconds: the stored complete time is then the one the reply shows, on both backends.
    const auto complete = std::chrono::floor<std::chrono::seconds>(utils::clock::now()) +
                          std::chrono::seconds(r.required_time);
    u.info_combat = r.team_info.combat;
    u.info_survive = r.team_info.survive;
    u.info_name = utils::cryptography::base64::normalize(r.team_info.name);
    u.mission_id = r.mission_id;
    u.mission_type = r.mission_type;
    u.mission_info = r.mission_info;
    u.complete_date = complete;
    u.crew_id_01 = crew[0];
    u.crew_id_02 = crew[1];
    u.crew_id_03 = crew[2];
    u.crew_id_04 = crew[3];
    // Kept apart from the four crew columns, which the save command can change while the team is
    // out; the check for members who are away relies on this copy.
    u.sent_crew = crew;

    bool changed = false;
    // A refused crew and an update_team that returns false give the same answer, and in both cases
    // no reply with a complete time goes out.
    if (!unless_crew_refused([&] { changed = deployments::update_team(*team, u); }) || !changed)
    {
      return reply::error(error_code::ERR_DATABASE);
    }

    nlohmann::json reply;
    reply["team_status"] = static_cast<std::uint64_t>(u.info_status);
    reply["team_index"] = team->team_index;
    // The time point has a precision of whole seconds, so count() gives seconds and not the finer
    // ticks of the clock.
    reply["complete_time"] = complete.time_since_epoch().count();
    return reply;
  }

  nlohmann::json cmd_deploy_complete::execute(nlohmann::json& data, const std::optional<database::users::user>& user)
  {
    const auto team_index = request::number<std::uint64_t>(data, "team_index");
    if (!team_index)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    const auto team = deployments::get_team(user->current_player->player_id, *team_index);
    if (!team)
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }
    if (team->info_status == 1)
    {
      return reply::error(error_code::ERR_NOT_DEPLOY);
    }
    // Only 2 and 3 wait for the complete time. A team with any other status besides 1 goes
    // straight on to resolve_deploy_result.
    if ((team->info_status == 2 || team->info_status == 3) && !deployments::is_team_complete(*team))
    {
      return reply::error(error_code::ERR_NOT_COMPLETE);
    }

    nlohmann::json reply;
    auto resolved = error_code::ERR_DATABASE;
    // A crew that the team may no longer hold leaves everything as it was.
    if (!unless_crew_refused([&] { resolved = resolve_deploy_result(*user, *team, reply); }))
    {
      return reply::error(error_code::ERR_DATABASE);
    }
    // The reply is discarded on an error, so anything that resolve_deploy_result had already put
    // into it does not reach the client.
    if (resolved != error_code::NOERR)
    {
      return reply::error(resolved);
    }
    return reply;
  }
}
