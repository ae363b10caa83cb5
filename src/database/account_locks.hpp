#pragma once

#include <cstdint>
#include <mutex>

namespace database
{
  // Work on one account runs one at a time: the game dispatcher holds the account's mutex around a command, and
  // so does every console command that reads and writes back an account's rows. Striped: accounts share 256
  // mutexes.
  std::mutex& account_lock(std::uint64_t user_id);
}
