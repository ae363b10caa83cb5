#pragma once

#include <string_view>
#include <utility>

#include "utils/json_writer.hpp"

// A keyed array of objects written with the streaming JSON writer: one object per element, whose members the
// caller writes.
namespace utils::json
{
  // Writes `key: [{...}, ...]`, calling write_members(element) between each object's braces. The elements may be
  // any range, a filtered view among them.
  template <typename Range, typename WriteMembers>
  void write_object_list(writer& out, const std::string_view key, Range&& elements, WriteMembers&& write_members)
  {
    out.key(key);
    out.begin_array();
    for (const auto& element : std::forward<Range>(elements))
    {
      out.begin_object();
      write_members(element);
      out.end_object();
    }
    out.end_array();
  }
}
