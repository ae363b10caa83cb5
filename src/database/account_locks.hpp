#pragma once

#include <cstdint>
#include <mutex>

namespace database
{
  // Work on one account runs one at a time: the game dispatcher holds the account's mutex around a command, and
  // so does every console command that reads and writes back an account's rows. Striped: accounts share 256
  // mutexes, which live as long as the process. Any thread may call it; a holder takes no second account's lock
  // (two accounts may share a stripe, and the mutex is not recursive).
  std::mutex& account_lock(std::uint64_t user_id);
}
