#pragma once

#include "emulator/handlers.hpp"

// The craft commands of the main endpoint: crafting from recipes, finishing junk items, opening battle packs,
// improving equipment, delivering supplies to the base, investing energy and sending the craft parameters. Each
// works on copies of the current player's lists and stores them, in one transaction, only when it succeeds.
// The commands are defined by group in craft.cpp (crafting and the parameters), craft_battle_packs.cpp,
// craft_improve.cpp (equipment) and craft_supplies.cpp (the base's supplies and energy); the working copies
// are in craft_copies.hpp.
namespace emulator::kwt
{
  // {"craft_item_param": {"recipe_id", "craft_num", "group_level", "inventory_index_junk", "ammo_count",
  // "ammo_id", "group_skills"}} -> {"crafted_nonstackable_item", "crafted_stackable_items", "inventory_index_junk",
  // "left_resources"}.
  QBX_COMMAND(cmd_craft_item)
  // {"inventory_index"}: finishes a junk item -> {"crafted_nonstackable_items", ["crafted_stackable_items"],
  // "left_resources"}.
  QBX_COMMAND(cmd_craft_check_crafted)
  // -> {"left_resources": [], "nonstackable_list": []}.
  QBX_COMMAND(cmd_craft_check_crafted_all)
  // {"battle_pack_list": [{"inventory_index", "inventory_type", "num"}]} -> {"battle_pack_lottery_list"}.
  QBX_COMMAND(cmd_craft_bp_lottery)
  // {"inventory_index_target", "inventory_index_junk", "reforge_type"} -> {"life_max", "spec"}.
  QBX_COMMAND(cmd_craft_reforge)
  // {"grade_up_item", "recipe_id"}.
  QBX_COMMAND(cmd_craft_grade_up)
  // {"obtain_option_item_param": {"inventory_index", "inventory_type", "option_id", "option_slot"}}.
  QBX_COMMAND(cmd_craft_obtain_option)
  // {"perk_id", "recipe_id", "target_item"} -> {"perk_id"}.
  QBX_COMMAND(cmd_craft_open_perk)
  // {"list_type", "num", "inventory_index", "inventory_type", "inventory_index2", "inventory_type2", seven base
  // amounts} -> {"gain_resources": [], "gain_stackables": []}.
  QBX_COMMAND(cmd_craft_deliver)
  // {"cls", "energy", "survival_slot_new"} -> {"energy"}.
  QBX_COMMAND(cmd_craft_invest_to_player)
  // -> the five craft parameter tables as JSON texts.
  QBX_COMMAND(cmd_get_craft_param)
}
