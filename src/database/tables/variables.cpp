#include "database/tables/variables.hpp"

namespace database::variables
{
  namespace
  {
    const table_registration<table> registration(-1);
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.variables.create");
  }

  void set_variable(const std::string_view name, const nlohmann::json& value)
  {
    const auto text = value.dump();
    // One statement: two first writes of a name cannot both insert.
    constexpr std::string_view upsert_mysql =
      "INSERT INTO variables (variable_name, variable_value) VALUES (?, ?) "
      "ON DUPLICATE KEY UPDATE variable_value = VALUES(variable_value)";
    constexpr std::string_view upsert_sqlite3 =
      "INSERT INTO variables (variable_name, variable_value) VALUES (?, ?) "
      "ON CONFLICT (variable_name) DO UPDATE SET variable_value = excluded.variable_value";
    access([&](database_container& db) {
      db.exec(database_info.type == database_type::mysql ? upsert_mysql : upsert_sqlite3, name, text);
    });
  }
}
