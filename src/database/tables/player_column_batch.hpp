#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "database/database.hpp"

// A player's column writes held back and written by one UPDATE of the players row. On SQLite an UPDATE rewrites
// the whole row, every blob with it (about 125 KB in mid-game), so a checkpoint save that sets a dozen columns one
// at a time rewrote the row a dozen times; on MySQL each was a round trip and a row version of its own.
namespace database::players
{
  // Owned by the operation that opens it, on the container that thread holds; used by that thread only. The
  // players table's column writes of its player go into it, the column reads see them, and any other statement
  // on the container writes them first.
  class column_batch final : public deferred_writes
  {
  public:
    // Registers on the container, which holds no other held-back writes; the destructor unregisters and drops
    // what was not written (the transaction that the throw which got there undoes).
    column_batch(database_container& db, std::uint64_t player_id);
    ~column_batch();
    column_batch(const column_batch&) = delete;
    column_batch& operator=(const column_batch&) = delete;

    // The batch of that player on the container, or null.
    static column_batch* of(const database_container& db, std::uint64_t player_id);

    // Holds back a write of the column (a name of static storage), in place of an earlier one.
    void set(std::string_view column, std::string_view bytes, bool blob);
    void set(std::string_view column, std::int64_t value);
    // The held-back value of the column as a read of the stored column gives it (an integer as its decimal
    // text), or null.
    const std::string* find(std::string_view column) const;

    // The columns (names of static storage) that the batch's operation reads: a read of one of them fetches them
    // all by one SELECT, and later reads of them are answered from it until any other statement runs on the
    // container (it may change the row; the next read fetches them again) or a savepoint is rolled back to.
    void read_together(std::vector<std::string_view> columns);
    // The stored bytes of a column of that set, fetched with the set when they are not at hand; null for a
    // column outside the set and when the row is not there.
    const std::string* read(std::string_view column);

    void flush(database_container& db) override;
    void mark() override;
    void release_mark() override;
    void rollback_to_mark() override;
    void discard() override;

  private:
    enum class kind
    {
      text,
      blob,
      integer,
    };
    struct held_value
    {
      std::string_view column;
      std::string bytes; // the text or blob; an integer's decimal text
      std::int64_t integer = 0;
      kind type = kind::text;
    };

    held_value& slot(std::string_view column);

    void refetch();

    database_container& db_;
    std::uint64_t player_id_;
    std::vector<held_value> values_;
    // The columns read together, and what the SELECT returned for each (in that order) once it ran.
    enum class read_state
    {
      none, // no set, or no row
      unread,
      fetched,
    };
    std::vector<std::string_view> together_;
    std::vector<std::string> read_values_;
    read_state read_state_ = read_state::none;
    // The values held at each savepoint set since, innermost last.
    std::vector<std::vector<held_value>> marks_;
  };

  namespace detail
  {
    // A batch opened outside a transaction, where each of its writes would commit on its own (on MySQL the
    // columns of one operation apart): a caller's mistake. A build with assertions (the tests') throws
    // std::logic_error before the operation runs; a release build logs it once per `reported` flag and goes on.
    void batch_outside_transaction(std::atomic<bool>& reported);
  }

  // Runs f with the players table's column writes of that player held back, and writes them in one UPDATE when
  // it returns, before any other statement it runs, or at a savepoint. Inside another batch f runs as it is.
  // Inside a transaction only: elsewhere see detail::batch_outside_transaction (in a release build f then runs
  // as it is, each write committed on its own).
  // `reads`: the columns that f reads, fetched together at the first read of one (column_batch::read_together).
  template <typename F>
  auto with_column_batch(const std::uint64_t player_id, F&& f, std::vector<std::string_view> reads = {})
    -> decltype(f())
  {
    return access([&](database_container& db) -> decltype(f()) {
      if (db.transaction_depth == 0)
      {
        // One flag per caller: each place that forgets its transaction is logged once.
        static std::atomic<bool> reported{false};
        detail::batch_outside_transaction(reported);
        return f();
      }
      if (db.deferred)
      {
        return f();
      }
      column_batch batch(db, player_id);
      if (!reads.empty())
      {
        batch.read_together(std::move(reads));
      }
      if constexpr (std::is_void_v<decltype(f())>)
      {
        f();
        db.flush_deferred();
      }
      else
      {
        auto result = f();
        db.flush_deferred();
        return result;
      }
    });
  }
}
