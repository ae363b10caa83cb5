#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

// The allow and deny lists of account ids, read from "allow_list.json" and "deny_list.json" in the working
// directory: JSON arrays of 64-bit integers. A missing file means no list. Any thread may read or reload them at
// once: each list is swapped whole under its own mutex, and a list handed out stays as it was.
namespace auth
{
  using id_list = std::unordered_set<std::int64_t>;

  // The current list, or null when there is none. The first call reads the file ("Parsing %s..."); a file that
  // exists but is not an int64 array is reported and throws, which stops start-up.
  std::shared_ptr<const id_list> get_allow_list();
  std::shared_ptr<const id_list> get_deny_list();

  // Reads both files again. A file that is gone removes its list; one that does not parse is reported and its
  // previous list stays.
  void reload_lists();
}
