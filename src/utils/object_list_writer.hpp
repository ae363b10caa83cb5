#pragma once

#include <string_view>
#include <utility>

#include "utils/json_writer.hpp"

// A keyed array of objects written with the streaming JSON writer: one object per element, whose members the
// caller writes.
namespace utils::json
{
  // Writes `key: [{...}, ...]` for the elements that keep(element) takes, calling write_members(element) between
  // each object's braces. (A filter of its own: clang 14 does not take libstdc++ 12's filtered views.)
  template <typename Range, typename Keep, typename WriteMembers>
  void write_object_list_if(writer& out, const std::string_view key, const Range& elements, Keep&& keep,
                            WriteMembers&& write_members)
  {
    out.key(key);
    out.begin_array();
    for (const auto& element : elements)
    {
      if (keep(element))
      {
        out.begin_object();
        write_members(element);
        out.end_object();
      }
    }
    out.end_array();
  }

  // The same for every element.
  template <typename Range, typename WriteMembers>
  void write_object_list(writer& out, const std::string_view key, const Range& elements, WriteMembers&& write_members)
  {
    write_object_list_if(
      out, key, elements, [](const auto&) { return true; }, std::forward<WriteMembers>(write_members));
  }
}
