#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "database/database.hpp"

namespace database
{
  // Base of every table class; a table object holds no data of its own.
  class table_interface
  {
  public:
    virtual ~table_interface() = default;

    // Creates the table's objects from its named queries.
    virtual void create(database_container& db)
    {
    }

    // Runs once after the server started.
    virtual void on_start(database_container& db)
    {
    }

    // Runs on every pass of the database thread.
    virtual void run_tasks(database_container& db)
    {
    }
  };

  struct table_entry
  {
    std::int32_t order;
    std::unique_ptr<table_interface> table;
  };

  // The registered tables in creation order (smaller order first; equal orders keep registration order).
  std::vector<table_entry>& get_tables();

  // Appends a table and re-sorts the registry (stably, by order).
  void register_table(std::int32_t order, std::unique_ptr<table_interface> table);

  // Runs a table's pair of trigger queries, the drop and the create. On MySQL, where each definition is a synced
  // commit of its own, a trigger that create_tables found stored with the create query's timing, event, table and
  // body is kept as it is.
  void replace_trigger(database_container& db, std::string_view remove_query, std::string_view add_query);

  // Creates every table in registry order on one borrowed container; the first failure ends the pass and leaves.
  void create_tables();
  // Runs every table's on_start on one borrowed container; a failing table is logged and the pass goes on.
  void start_tables();
  // Runs every table's run_tasks on one borrowed container; a failing table is logged and the pass goes on.
  void run_tasks();

  // One static object per table source file registers its table: `database::table_registration<table> r(-1);`.
  template <typename Table>
  struct table_registration
  {
    explicit table_registration(const std::int32_t order)
    {
      register_table(order, std::make_unique<Table>());
    }
  };
}
