#pragma once

#include <cstdint>

#include "database/tables.hpp"

// One row per account and ranking type (0 to 4): the account's points and rank.
namespace database::rankings
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
  };

  // Makes sure the account has a row of every ranking type; rows that exist keep their values.
  void create_user_entries(std::uint64_t user_id);
  // Deletes the account's rows of every ranking type.
  void delete_user_entries(std::uint64_t user_id);
}
