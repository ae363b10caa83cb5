#pragma once

#include <nlohmann/json.hpp>

#include "emulator/errors.hpp"
#include "emulator/handlers.hpp"

namespace database::users
{
  struct user;
}

// The inventory save: what the player carries and owns, applied from one save object. The checkpoint save and
// the co-op results apply the same object through save_inventory.
namespace emulator::kwt
{
  // Applies the inventory save parts of `data` (a JSON object: "inventory_user_info_save", "load_out_list",
  // "inventory_player_info_save", "nonstackable_add_list", "stackable_list", "resource_list",
  // "battle_pack_list", "nonstackable_life_update_list", "cell_info", "farming_update_list") to the user and
  // its current player, which the user must have. A part that is absent or of another JSON kind is skipped, an
  // element that does not read is skipped, and the loadout header is always stored.
  //
  // Answers NOERR when the parts are stored, all in one transaction (joining the caller's). Answers
  // ERR_INVALIDARG, having written nothing, when a part holds an index past its record ("index" of one of the
  // loadouts it reads that is not 0 to 8; a "row" or "column" of a building cell or farm that is not 0 to 31)
  // or an element of a kind that cannot be read (a loadout, a weapon or gear item, a cell group entry or a farm
  // that is neither an object nor null; a first "cell_info" element that is neither). A database failure
  // throws, and the transaction is rolled back.
  error_code save_inventory(nlohmann::json& data, const database::users::user& user);

  // The save object above -> {}, or ERR_INVALIDARG as save_inventory answers it.
  QBX_COMMAND(cmd_inventory_save)
}
