/*
 * Collects column values for one player in `values_` and writes them in one UPDATE when `flush`
 * runs. `set` finds or adds an entry through `slot`, and `find` answers from those entries, while
 * `read` answers from a second store filled by one SELECT over the `together_` columns. The
 * container's `deferred` pointer ties a batch to its operation: the constructor sets it, `of`
 * looks it up and the destructor clears it. Savepoints work on whole copies of `values_` kept as a
 * stack in `marks_`.
 */
#include "database/tables/player_column_batch.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/log.hpp"

namespace database::players
{
  void detail::batch_outside_transaction([[maybe_unused]] std::atomic<bool>& reported)
  {
#ifndef NDEBUG
    throw std::logic_error("[players] a column batch outside a transaction");
#else
    // `exchange` returns the earlier value, so when several threads arrive together just one of
    // them sees false and prints.
    if (!reported.exchange(true))
    {
      console::print(1, "[players] a column batch outside a transaction: its writes commit one at a time\n");
    }
#endif
  }

  column_batch::column_batch(database_container& db, const std::uint64_t player_id) : db_(db), player_id_(player_id)
  {
    db_.deferred = this;
  }

  column_batch::~column_batch()
  {
    db_.deferred = nullptr;
  }

  column_batch* column_batch::of(const database_container& db, const std::uint64_t player_id)
  {
    // A null pointer, or deferred writes of another type, casts to null, and a batch of another
    // player is turned away on the next line.
    auto* batch = dynamic_cast<column_batch*>(db.deferred);
    return batch && batch->player_id_ == player_id ? batch : nullptr;
  }

  column_batch::held_value& column_batch::slot(const std::string_view column)
  {
    for (auto& value : values_)
    {
      if (value.column == column)
      {
        return value;
      }
    }
    // Growing the vector can move its entries, so a pointer from `find` or a reference from an
    // earlier `slot` call must not be kept across a `set` of a new column.
    auto& value = values_.emplace_back();
    value.column = column;
    return value;
  }

  void column_batch::set(const std::string_view column, const std::string_view bytes, const bool blob)
  {
    auto& value = slot(column);
    // The bytes are copied, as the caller's buffer may be gone before the flush; the column name
    // is kept as a view.
    value.bytes.assign(bytes);
    value.type = blob ? kind::blob : kind::text;
  }

  void column_batch::set(const std::string_view column, const std::int64_t integer)
  {
    auto& value = slot(column);
    value.integer = integer;
    // Its decimal text, as a read of the stored column gives it on both backends.
    value.bytes = fmt::format_int(integer).str();
    value.type = kind::integer;
  }

  const std::string* column_batch::find(const std::string_view column) const
  {
    for (const auto& value : values_)
    {
      if (value.column == column)
      {
        return &value.bytes;
      }
    }
    return nullptr;
  }

  void column_batch::read_together(std::vector<std::string_view> columns)
  {
    together_ = std::move(columns);
    read_values_.clear();
    read_state_ = together_.empty() ? read_state::none : read_state::unread;
  }

  const std::string* column_batch::read(const std::string_view column)
  {
    if (read_state_ == read_state::none)
    {
      return nullptr;
    }
    const auto it = std::find(together_.begin(), together_.end(), column);
    if (it == together_.end())
    {
      return nullptr;
    }
    if (read_state_ == read_state::unread)
    {
      std::string sql = "SELECT ";
      for (std::size_t i = 0; i < together_.size(); ++i)
      {
        fmt::format_to(std::back_inserter(sql), "{}players.{}", i == 0 ? "" : ", ", together_[i]);
      }
      sql += " FROM players WHERE (players.player_id = ?)";
      // Beside the held writes: the reads of held columns are answered from them.
      auto rows = db_.conn().query(sql, player_id_);
      // This state lasts until `read_together` is called again, since `refetch` resets nothing but
      // a fetched set.
      if (!rows.next())
      {
        // No row: each read finds none by itself.
        read_state_ = read_state::none;
        return nullptr;
      }
      read_values_.resize(together_.size());
      for (std::size_t i = 0; i < together_.size(); ++i)
      {
        read_values_[i].assign(rows.get<std::string_view>(static_cast<int>(i)));
      }
      // Set last, so that a throw while fetching or copying leaves the set unread and the next
      // read starts over.
      read_state_ = read_state::fetched;
    }
    return &read_values_[static_cast<std::size_t>(it - together_.begin())];
  }

  void column_batch::refetch()
  {
    if (read_state_ == read_state::fetched)
    {
      read_state_ = read_state::unread;
      read_values_.clear();
    }
  }

  void column_batch::mark()
  {
    marks_.push_back(values_);
  }

  void column_batch::release_mark()
  {
    if (!marks_.empty())
    {
      marks_.pop_back();
    }
  }

  void column_batch::rollback_to_mark()
  {
    refetch();
    // Without a mark the held values stay as they are.
    if (!marks_.empty())
    {
      values_ = std::move(marks_.back());
      marks_.pop_back();
    }
  }

  void column_batch::discard()
  {
    refetch();
    values_.clear();
    marks_.clear();
  }

  void column_batch::flush(database_container& db)
  {
    // Another statement is about to run: it may change the row, so the set is fetched again at its next read.
    refetch();
    if (values_.empty())
    {
      return;
    }
    std::string sql = "UPDATE players SET ";
    for (std::size_t i = 0; i < values_.size(); ++i)
    {
      fmt::format_to(std::back_inserter(sql), "{}{} = ?", i == 0 ? "" : ", ", values_[i].column);
    }
    sql += " WHERE (players.player_id = ?)";
    // The values are bound in the order the SET clause named them, with the player id last. Held
    // `nameplate` and `avatar` give "SET nameplate = ?, avatar = ?" and three bound values.
    db.exec_with(sql, [&](parameter_binder& bind) {
      for (const auto& value : values_)
      {
        switch (value.type)
        {
        case kind::blob:
          bind.add(blob_view(std::string_view(value.bytes)));
          break;
        case kind::text:
          bind.add(std::string_view(value.bytes));
          break;
        case kind::integer:
          bind.add(value.integer);
          break;
        }
      }
      bind.add(player_id_);
    });
    // Reached when the UPDATE did not throw; after a throw the values are still held.
    values_.clear();
  }
}
