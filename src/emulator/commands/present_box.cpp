/*
 * Lists and collects the presents in an account's box, and manages their new marks. Collecting
 * loads the receiving lists into one inventory_targets object, lets each granted item change those
 * copies in memory, and writes them back once at the end. The box entry is deleted before its item
 * is granted, in the same transaction as the final store, so that claim and grant stand or fall
 * together. The commands need the user to be set, and the two that collect also need a current
 * player.
 */
#include "emulator/commands/present_box.hpp"

#include "database/tables/item_granting.hpp"
#include "database/tables/player_records/player_inventory.hpp"
#include "database/tables/player_column_batch.hpp"
#include "database/tables/players.hpp"
#include "database/tables/present_box.hpp"
#include "database/tables/users.hpp"
#include "emulator/commands/reply.hpp"
#include "emulator/commands/request.hpp"
#include "emulator/commands/writes.hpp"
#include "utils/clock.hpp"

namespace emulator::kwt
{
  namespace
  {
    namespace box = database::present_box;
    namespace players = database::players;

    // Read and checked, though the list does not depend on it.
    struct list_request
    {
      std::uint8_t is_expire = 0;
      std::uint8_t sort = 0;
      std::uint32_t num = 0;
      std::uint32_t start = 0;

      static constexpr auto fields()
      {
        using request::field;
        return std::tuple{field("is_expire", &list_request::is_expire), field("sort", &list_request::sort),
                          field("num", &list_request::num), field("start", &list_request::start)};
      }
    };

    // More ids than any box holds are refused rather than run as that many updates.
    constexpr std::size_t max_flag_ids = 1024;

    // The current player's lists and records that a collected present may go into, loaded whole and stored whole.
    struct inventory_targets
    {
      players::stackable_item_list_t stackables;
      players::nonstackable_item_list_t nonstackables;
      players::inventory_resource_list_t resources;
      players::player_inventory_t player_inventory{};
      players::battle_pack_list_t battle_packs;
      database::users::user_inventory_t user_inventory{};

      // Needs user.current_player to be set, since it is dereferenced at once. The copies are as
      // old as this load, and store() overwrites whole lists, so nothing else should write these
      // lists between the two.
      explicit inventory_targets(const database::users::user& user)
      {
        const auto& player = *user.current_player;
        players::get_stackable_item_list(player, this->stackables, 0);
        players::get_nonstackable_item_list(player, this->nonstackables, 0);
        players::get_inventory_resource_list(player, this->resources, 0);
        players::get_player_inventory(player, this->player_inventory);
        players::get_battle_pack_list(player, this->battle_packs, 0);
        user.get_inventory(this->user_inventory);
      }

      // Hands one present's item to the account.
      bool give(const database::users::user& user, const box::entry_t& present)
      {
        // The pointers lead into this object, so whatever give_item adds is seen by the next
        // present and reaches the database through store().
        database::users::item_targets_t targets;
        targets.stackable_items = &this->stackables;
        targets.nonstackable_items = &this->nonstackables;
        targets.resources = &this->resources;
        targets.player_inventory = &this->player_inventory;
        targets.battle_packs = &this->battle_packs;
        targets.user_inventory = &this->user_inventory;
        targets.text_id = present.text_id;
        // A copy goes to give_item, so the present keeps its item as loaded, for the reply or for
        // being put back.
        auto item = present.item;
        return user.give_item(item, targets, nullptr);
      }

      void store(const database::users::user& user) const
      {
        const auto& player = *user.current_player;
        // The five player lists go out in one column batch; the user inventory belongs to the
        // account and is written separately after it.
        players::with_column_batch(player.player_id, [&] {
          players::set_stackable_item_list(player, this->stackables);
          players::set_nonstackable_item_list(player, this->nonstackables);
          players::set_inventory_resource_list(player, this->resources);
          players::set_player_inventory(player, this->player_inventory);
          players::set_battle_pack_list(player, this->battle_packs);
        });
        user.set_inventory(this->user_inventory);
      }
    };

    std::uint64_t bit(const std::uint32_t flags, const std::uint32_t flag)
    {
      // Reduces a mask test to 0 or 1: flags 6 with flag 4 gives 1, not 4.
      return (flags & flag) != 0 ? 1 : 0;
    }
  }

  nlohmann::json cmd_present_box_get_list::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    list_request r;
    if (!request::read(data, r))
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }

    const auto now = utils::clock::now();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& present : box::get_entries(user->user_id))
    {
      if (box::is_expired(present, now))
      {
        continue;
      }
      nlohmann::json entry{{"expire_date", present.expire_date},
                           {"id", present.present_id},
                           {"is_expire", bit(present.flags, box::is_expire)},
                           {"is_new", bit(present.flags, box::is_new)},
                           {"is_purchase", bit(present.flags, box::is_purchase)},
                           {"text_id", present.text_id}};
      box::entry_item_to_json(present, entry["item"]);
      list.push_back(std::move(entry));
    }
    // Counted before the list is moved into the reply; afterwards its size could no longer be
    // relied on.
    const auto count = static_cast<std::uint64_t>(list.size());
    return {{"is_organized", 0}, {"present_list", std::move(list)}, {"present_num", count}};
  }

  nlohmann::json cmd_present_box_get_all::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    const auto now = utils::clock::now();
    // Read before the transaction starts, so an entry may be gone by the time the loop reaches it;
    // delete_entry then returns false and it is skipped.
    const auto presents = box::get_entries(user->user_id);
    inventory_targets targets(*user);
    nlohmann::json reply = nlohmann::json::object();

    in_transaction([&] {
      for (const auto& present : presents)
      {
        // Each present is claimed before it is granted, so it is granted once.
        if (!box::delete_entry(user->user_id, present.present_id) || box::is_expired(present, now))
        {
          // The delete is the left operand, so an expired present has already left the box when it
          // is skipped here without a grant.
          continue;
        }
        if (!targets.give(*user, present))
        {
          // It does not fit: it stays in the box as it was.
          box::restore_entry(present);
          continue;
        }
        nlohmann::json collected;
        box::received_present_to_json(present, collected);
        // The first push_back turns the absent key into an array, which is why a reply with
        // nothing collected has no key.
        reply["present_list"].push_back(std::move(collected));
      }
      // Runs once after the loop, because the grants so far exist in memory alone.
      targets.store(*user);
    });
    return reply;
  }

  nlohmann::json cmd_present_box_get_item::execute(nlohmann::json& data,
                                                   const std::optional<database::users::user>& user)
  {
    const auto id = request::number<std::uint64_t>(data, "id");
    if (!id)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    // The lookup goes by id alone, so ownership is compared here. An expired present is answered
    // as not found but, unlike in the collect-all command, is not deleted.
    const auto present = box::get_entry(*id);
    if (!present || present->f_user_id != user->user_id || box::is_expired(*present, utils::clock::now()))
    {
      return reply::error(error_code::ERR_NOT_FOUND);
    }

    inventory_targets targets(*user);
    return in_transaction([&](command_transaction& tx) {
      // Claim first: of two pick-ups of one present only the one that deletes it grants. An error answer rolls the
      // claim back.
      if (!box::delete_entry(user->user_id, *id))
      {
        return tx.rollback(reply::error(error_code::ERR_NOT_FOUND));
      }
      if (!targets.give(*user, *present))
      {
        // The rollback brings the entry back, so no restore_entry is needed; the changed targets
        // are dropped unsaved.
        return tx.rollback(reply::error(error_code::ERR_OVER_CAPACITY));
      }
      targets.store(*user);

      nlohmann::json reply;
      box::received_present_to_json(*present, reply["present"]);
      return reply;
    });
  }

  nlohmann::json cmd_present_box_is_new::execute(nlohmann::json&, const std::optional<database::users::user>& user)
  {
    return {{"is_new", std::uint64_t{box::has_new_entries(user->user_id) ? 1u : 0u}}};
  }

  nlohmann::json cmd_present_box_delete_new_flag::execute(nlohmann::json& data,
                                                          const std::optional<database::users::user>& user)
  {
    const auto it = data.find("id_list");
    if (it == data.end() || !it->is_array())
    {
      // A missing or malformed list counts as nothing to clear, not as an error.
      return reply::ok();
    }
    // A list of 1024 ids passes; one of 1025 is refused whole, before the transaction opens.
    if (it->size() > max_flag_ids)
    {
      return reply::error(error_code::ERR_INVALIDARG);
    }
    in_transaction([&] {
      for (const auto& element : *it)
      {
        if (const auto id = request::plain_number<std::uint64_t>(element))
        {
          box::clear_new_flag(user->user_id, *id);
        }
      }
    });
    return reply::ok();
  }
}
