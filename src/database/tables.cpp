#include "database/tables.hpp"

#include <optional>

#include "database/transaction.hpp"
#include "utils/log.hpp"

namespace database
{
  namespace
  {
    template <void (table_interface::*Hook)(database_container&)>
    void run_each_logged()
    {
      access([](database_container& db) {
        for (auto& entry : get_tables())
        {
          try
          {
            (entry.table.get()->*Hook)(db);
          }
          catch (const std::exception& e)
          {
            console::print(1, "database::run_tasks: %s\n", e.what());
          }
        }
      });
    }
  }

  std::vector<table_entry>& get_tables()
  {
    static std::vector<table_entry> tables;
    return tables;
  }

  void register_table(const std::int32_t order, std::unique_ptr<table_interface> table)
  {
    auto& tables = get_tables();
    tables.push_back({order, std::move(table)});
    std::stable_sort(tables.begin(), tables.end(),
                     [](const table_entry& a, const table_entry& b) { return a.order < b.order; });
  }

  void create_tables()
  {
    access([](database_container& db) {
      // On SQLite the schema goes in as one transaction: a new file costs one sync instead of one per statement.
      // What was created before a failure is kept, as MySQL, which commits each definition by itself, keeps it.
      std::optional<transaction> tx;
      if (database_info.type == database_type::sqlite3)
      {
        tx.emplace(db);
      }
      try
      {
        for (auto& entry : get_tables())
        {
          entry.table->create(db);
        }
      }
      catch (...)
      {
        if (tx)
        {
          tx->commit();
        }
        throw;
      }
      if (tx)
      {
        tx->commit();
      }
    });
  }

  void start_tables()
  {
    run_each_logged<&table_interface::on_start>();
  }

  void run_tasks()
  {
    run_each_logged<&table_interface::run_tasks>();
  }
}
