#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"

// Named server values stored as JSON text, one row per name ("motd_title", "motd_text").
namespace database::variables
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // Stores the compact JSON text of value under name, replacing an earlier value of that name.
  void set_variable(std::string_view name, const nlohmann::json& value);
}
