#include "database/tables.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>
#include <string>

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

  namespace
  {
    std::string lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }

    std::string trimmed(const std::string& text)
    {
      const auto first = text.find_first_not_of(" \t\r\n;");
      if (first == std::string::npos)
      {
        return {};
      }
      const auto last = text.find_last_not_of(" \t\r\n;");
      return text.substr(first, last - first + 1);
    }

    struct stored_trigger
    {
      std::string timing;
      std::string event;
      std::string table;
      std::string body;
    };

    // The triggers of the database as a MySQL schema pass found them, read in one query (information_schema is
    // slow to ask); unset outside create_tables, where every trigger is created anew. The table's schema names
    // the database to read: MariaDB looks up triggers by it, where the trigger's own schema alone would have it
    // open the tables of every database on the server (and wait for another database's definitions being
    // changed).
    thread_local std::optional<std::map<std::string, stored_trigger>> stored_triggers;

    std::map<std::string, stored_trigger> read_stored_triggers(database_container& db)
    {
      std::map<std::string, stored_trigger> triggers;
      auto rows = db.query("SELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, EVENT_OBJECT_TABLE, "
                           "ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND "
                           "TRIGGER_SCHEMA = DATABASE()");
      while (rows.next())
      {
        triggers[rows.get<std::string>(0)] = {lower(rows.get<std::string>(1)), lower(rows.get<std::string>(2)),
                                              rows.get<std::string>(3), trimmed(rows.get<std::string>(4))};
      }
      return triggers;
    }

    // True when the trigger that the create text defines (after its comment lines) is stored with that definition.
    bool mysql_trigger_is_current(const std::string& create_text)
    {
      static const std::regex definition(
        R"((?:\s*--[^\n]*\n)*\s*create\s+trigger\s+`?(\w+)`?\s+(before|after)\s+(insert|update|delete)\s+on\s+`?(\w+)`?\s+for\s+each\s+row\s+)",
        std::regex::icase);
      std::smatch parts;
      if (!std::regex_search(create_text, parts, definition, std::regex_constants::match_continuous))
      {
        return false;
      }
      if (!stored_triggers)
      {
        return false;
      }
      const auto it = stored_triggers->find(parts[1].str());
      return it != stored_triggers->end() && it->second.timing == lower(parts[2].str()) &&
             it->second.event == lower(parts[3].str()) && it->second.table == parts[4].str() &&
             it->second.body == trimmed(parts.suffix().str());
    }
  }

  void replace_trigger(database_container& db, const std::string_view remove_query, const std::string_view add_query)
  {
    if (database_info.type == database_type::mysql && mysql_trigger_is_current(get_query(add_query)))
    {
      return;
    }
    db.execute_query(remove_query);
    db.execute_query(add_query);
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
      else
      {
        stored_triggers = read_stored_triggers(db);
      }
      struct forget_triggers
      {
        ~forget_triggers() { stored_triggers.reset(); }
      } forget;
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
