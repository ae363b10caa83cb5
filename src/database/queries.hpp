#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/database.hpp"

// The named queries of the two schema files: fixed SQL (table creation, triggers, constraints) that the code names
// and the file of the configured backend supplies. One process-wide store: lookup_query may run on any thread (the
// first one loads the files under a mutex, then the maps are only read); load_queries(type, ...) and the reset
// write it unlocked, so they run before other threads look up (start-up, tests).
namespace database
{
  using query_map = std::unordered_map<std::string, std::string>;

  // One map per database type (index 1 MySQL, 2 SQLite; index 0 stays empty).
  struct query_store
  {
    std::array<query_map, 3> maps;
  };

  // Parses a schema file: a line that begins "-- query:" starts the query named by the rest of the line (trimmed
  // of blanks, tabs, CR, LF, FF and VT); each following line, with "\n" after it, is its text. Lines before the
  // first marker are dropped; the first query of a name wins.
  void load_queries(query_map& map, std::string_view text);
  void load_queries(database_type type, std::string_view text);

  // The text of a named query of a backend; loads both schema files (resources 300 and 301) on first use.
  // Throws "query not found {}".
  std::string lookup_query(database_type type, std::string_view name);

  // Tests only: forgets the loaded schema files, so the next lookup reads them again.
  void reset_queries_for_tests();
}
