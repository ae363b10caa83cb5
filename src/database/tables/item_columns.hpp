#pragma once

#include "database/statement.hpp"
#include "game/item.hpp"

// A game item stored in a table row: eight integer columns in the item's own order (item_category, item_code,
// item_param1 to item_param5, item_num), read back from the column `first` on.
namespace database
{
  inline game::item_t read_item_columns(const result& row, const int first)
  {
    game::item_t item{};
    item.category = row.get<std::uint8_t>(first);
    item.code = row.get<std::uint32_t>(first + 1);
    item.param1 = row.get<std::uint32_t>(first + 2);
    item.param2 = row.get<std::uint32_t>(first + 3);
    item.param3 = row.get<std::uint32_t>(first + 4);
    item.param4 = row.get<std::uint32_t>(first + 5);
    item.param5 = row.get<std::uint32_t>(first + 6);
    item.num = row.get<std::uint32_t>(first + 7);
    return item;
  }
}
