#include "database/tables/rankings.hpp"

namespace database::rankings
{
  namespace
  {
    const table_registration<table> registration(3);
  }

  void table::create(database_container& db)
  {
    db.execute_query("zokwt.rankings.create");
  }

  // One statement for the five types; a row that exists (also one that a concurrent call has just inserted) is left
  // as it is.
  void create_user_entries(const std::uint64_t user_id)
  {
    constexpr std::string_view insert_mysql =
      "INSERT INTO rankings (f_user_id, ranking_type) VALUES (?, 0), (?, 1), (?, 2), (?, 3), (?, 4) "
      "ON DUPLICATE KEY UPDATE ranking_id = ranking_id";
    constexpr std::string_view insert_sqlite3 =
      "INSERT INTO rankings (f_user_id, ranking_type) VALUES (?, 0), (?, 1), (?, 2), (?, 3), (?, 4) "
      "ON CONFLICT (f_user_id, ranking_type) DO NOTHING";

    access([&](database_container& db) {
      db.exec(database_info.type == database_type::mysql ? insert_mysql : insert_sqlite3, user_id, user_id, user_id,
              user_id, user_id);
    });
  }

  void delete_user_entries(const std::uint64_t user_id)
  {
    access([&](database_container& db) { db.exec("DELETE FROM rankings WHERE f_user_id = ?", user_id); });
  }
}
