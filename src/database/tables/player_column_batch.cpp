#include "database/tables/player_column_batch.hpp"

#include <iterator>

#include <fmt/format.h>

namespace database::players
{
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
    auto& value = values_.emplace_back();
    value.column = column;
    return value;
  }

  void column_batch::set(const std::string_view column, const std::string_view bytes, const bool blob)
  {
    auto& value = slot(column);
    value.bytes.assign(bytes);
    value.type = blob ? kind::blob : kind::text;
  }

  void column_batch::set(const std::string_view column, const std::int64_t integer)
  {
    auto& value = slot(column);
    value.integer = integer;
    value.type = kind::integer;
  }

  const std::string* column_batch::find(const std::string_view column) const
  {
    for (const auto& value : values_)
    {
      if (value.column == column)
      {
        return value.type == kind::integer ? nullptr : &value.bytes;
      }
    }
    return nullptr;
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
    if (!marks_.empty())
    {
      values_ = std::move(marks_.back());
      marks_.pop_back();
    }
  }

  void column_batch::discard()
  {
    values_.clear();
    marks_.clear();
  }

  void column_batch::flush(database_container& db)
  {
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
    values_.clear();
  }
}
