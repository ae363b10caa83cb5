#pragma once

#include "utils/json_writer.hpp"

// The straight writer of an item list's client form (to_json's text byte for byte), shared by the list kinds of
// player_items.hpp: the list's elements that are not empty, in list order, each by its write_item.
namespace database::players::lists
{
  template <typename List>
  void write_list(utils::json::writer& out, const List& list)
  {
    out.begin_array();
    for (const auto& element : list)
    {
      if (!list.is_empty(element))
      {
        write_item(out, element);
      }
    }
    out.end_array();
  }
}
