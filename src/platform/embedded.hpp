#pragma once

#include <cstddef>
#include <string_view>

// Built-in copies of the files under resources/, linked into the executable at build time.
namespace platform::embedded
{
  struct entry
  {
    const char* path; // relative to the source tree, e.g. "resources/sql/sqlite3.sql"
    const char* begin;
    const char* end;
  };

  extern const entry entries[];
  extern const std::size_t entry_count;

  // The bytes built in for a relative path, or nullptr when none were.
  const entry* find(std::string_view path);
}
