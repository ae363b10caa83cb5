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

  // The same SQL serves both backends.
  void set_variable(const std::string_view name, const nlohmann::json& value)
  {
    const auto text = value.dump();
    access([&](database_container& db) {
      const bool exists = db.query("SELECT variable_name FROM variables WHERE variable_name = ?", name).next();
      if (exists)
      {
        db.exec("UPDATE variables SET variable_value = ? WHERE variable_name = ?", text, name);
      }
      else
      {
        db.exec("INSERT INTO variables (variable_name, variable_value) VALUES (?, ?)", name, text);
      }
    });
  }
}
