/*
 * Turns the configuration into database settings and connection counts. load_database_config
 * records the backend in database_info, and set_connection_count branches on what that says.
 * SQLite gets one connection plus readers scaled to the cores, while MySQL gets the configured
 * number and no readers.
 */
#include "database/database.hpp"

#include <algorithm>

#include "platform/cpus.hpp"
#include "utils/config.hpp"

namespace database
{
  database_config load_database_config()
  {
    const auto& settings = config::get();
    const auto type = parse_database_type(settings.database_type);
    // Throws before database_info changes, so an unknown type leaves the previous values in place.
    if (type == database_type::none)
    {
      throw std::runtime_error(fmt::format("invalid database type specified: {}", settings.database_type));
    }
    database_info.type = type;
    database_info.multiple_connections = type == database_type::mysql;

    database_config c;
    c.user = settings.database_user;
    c.password = settings.database_password;
    c.host = settings.database_host;
    c.port = settings.database_port;
    c.database_name = settings.database_name;
    return c;
  }

  void set_connection_count()
  {
    (void)get_database_config();
    if (!database_info.multiple_connections)
    {
      database_info.connection_count = 1;
      set_reader_count(sqlite_reader_count(get_database_config().database_name, platform::usable_cores()));
      return;
    }
    set_reader_count(0);
    const auto wanted = config::get().max_database_connections;
    // A value equal to the maximum passes; a larger one throws and leaves connection_count as it
    // was.
    if (wanted > get_max_connections())
    {
      throw std::runtime_error(
        fmt::format("[config] max_database_connections must not be larger than {}", get_max_connections()));
    }
    database_info.connection_count = wanted;
  }

  std::uint64_t sqlite_reader_count(const std::string_view path, const unsigned cores)
  {
    // A database in memory (or SQLite's private temporary one) exists only on its one connection.
    if (path.empty() || path == ":memory:" || path.starts_with("file::memory:"))
    {
      return 0;
    }
    // Half the cores, from 1 to 8: 1 core gives 1, 6 give 3, 32 give 8.
    return std::clamp<std::uint64_t>(cores / 2, 1, 8);
  }
}
