#pragma once

#include <cstdint>
#include <string>

#include "database/tables.hpp"

// Login tokens of the web login, at most one per account. Only the token's SHA-256 digest is stored.
namespace database::auth_tokens
{
  class table final : public table_interface
  {
  public:
    void create(database_container& db) override;
    // Purges the expired tokens at the first pass and then at most once a minute (steady clock).
    void run_tasks(database_container& db) override;
  };

  // Issues a new token (32 lower-case hexadecimal digits) of the type for the account, replacing the account's
  // previous token whatever its type. Type 0 lasts 365 days, type 1 7 days, any other type 1 day. True when the row
  // was written; token holds the clear token either way.
  bool create_token(std::int32_t type, std::uint64_t account_id, std::string& token);
  // True when the account holds an unexpired token of that type whose digest matches.
  bool verify_token(std::int32_t type, std::uint64_t account_id, const std::string& token);
  // Deletes the account's token (when the account is deleted).
  void delete_token(std::uint64_t account_id);
  // Deletes every token whose expiry date has passed; the number deleted.
  std::uint64_t delete_expired_tokens();
}
