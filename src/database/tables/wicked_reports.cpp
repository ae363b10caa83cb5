#include "database/tables/wicked_reports.hpp"

#include <string_view>
#include <tuple>

#include "database/database.hpp"
#include "utils/clock.hpp"
#include "utils/json_read.hpp"
#include "utils/resources.hpp"

namespace database::wicked_reports
{
  namespace
  {
    const table_registration<table> registration(-1);

    constexpr int report_types_resource = 213;

    struct type_record
    {
      std::uint32_t id = 0;
      std::string text;

      static constexpr auto fields()
      {
        using utils::json_read::field;
        return std::tuple{field("id", &type_record::id), field("text", &type_record::text)};
      }
    };
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.wicked_reports.create");
    get_report_types();
  }

  std::vector<report_type_t> load_report_types(const nlohmann::json& document)
  {
    if (!utils::resources::holds_list(document, report_types_resource, "[wicked_reports]"))
    {
      return {};
    }
    std::vector<report_type_t> types;
    types.reserve(document.size());
    for (const auto& element : document)
    {
      type_record record;
      if (utils::json_read::read_record(element, record))
      {
        types.push_back({record.id, std::move(record.text)});
      }
    }
    return types;
  }

  const std::vector<report_type_t>& get_report_types()
  {
    static const auto types = load_report_types(utils::resources::load_json_resource(report_types_resource));
    return types;
  }

  // The same SQL serves both backends.
  bool insert_report(const report_t& report)
  {
    const auto& t = report.report_types;
    return access([&](database_container& db) {
      return db
               .exec("INSERT INTO wicked_reports (target_user_id, source_user_id, report_type_01, report_type_02, "
                     "report_type_03, report_type_04, report_type_05, report_date) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     report.target_user_id, report.source_user_id, t[0], t[1], t[2], t[3], t[4], utils::clock::now())
               .last_insert_id != 0;
    });
  }
}
