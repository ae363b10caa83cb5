#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/tables.hpp"

// Reports of one player about another, one row each; kept for the operator, never read back by the server. The
// rows carry no foreign keys, so a report outlives the deletion of either account.
namespace database::wicked_reports
{
  class table final : public table_interface
  {
  public:
    // Creates the table and loads the report types, so that a bad types file stops start-up.
    void create(database_container& db) override;
  };

  // One reason a player can give: its number and the text key that names it.
  struct report_type_t
  {
    std::uint32_t id = 0;
    std::string text;
  };

  // The reasons of a types document (an array of {"id", "text"}) in its order; repeated ids stay. An element that
  // does not read (not an object, "id" not an unsigned 32-bit integer, "text" not a string) is skipped; a missing
  // key keeps 0 or the empty text. Null, a number, a bool and an empty object or text are no reasons; any other
  // document that is not an array throws std::runtime_error.
  std::vector<report_type_t> load_report_types(const nlohmann::json& document);
  // The reasons of resources/data/wicked_report_types.json, loaded on first use and unchanged afterwards.
  const std::vector<report_type_t>& get_report_types();

  // A report: the reported and the reporting user, and up to five reasons (0 for none).
  struct report_t
  {
    std::uint64_t target_user_id = 0;
    std::uint64_t source_user_id = 0;
    std::uint32_t report_types[5] = {};
  };
  // Stores the report with the current time; true when the database gave it a row id.
  bool insert_report(const report_t& report);
}
