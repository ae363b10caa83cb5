/*
 * Turns date-times into SQLite's text and back, and decides which prepared statement a query runs
 * on. acquire marks a cached statement in_use and result::release clears the mark, so a cached
 * statement serves one result at a time. When the cache is full, evict_one passes over marked
 * statements, which keeps the pointer inside a live result valid. The cache and its use counter
 * have no lock.
 */
#include "database/statement.hpp"

#include <charconv>

namespace database
{
  std::string format_sqlite_datetime(const datetime value)
  {
    using namespace std::chrono;
    // Floors rather than truncates toward zero, so times before 1970 work too: half a millisecond
    // before the epoch becomes -1 ms, its day floors to -1, and the text is 1969-12-31
    // 23:59:59.999.
    const auto ms = floor<milliseconds>(value);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> t{ms - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), t.hours().count(),
                       t.minutes().count(), t.seconds().count(), t.subseconds().count());
  }

  std::optional<datetime> parse_sqlite_datetime(const std::string_view text)
  {
    using namespace std::chrono;
    std::size_t pos = 0;
    const auto number = [&](const std::size_t digits, int& out) {
      if (pos + digits > text.size())
      {
        return false;
      }
      const auto* first = text.data() + pos;
      const auto [ptr, ec] = std::from_chars(first, first + digits, out);
      // Demands the full width: in "2024-7-01" the month read stops at the '-' after one digit and
      // is refused.
      if (ec != std::errc{} || ptr != first + digits)
      {
        return false;
      }
      pos += digits;
      return true;
    };
    const auto expect = [&](const char c) {
      if (pos < text.size() && text[pos] == c)
      {
        ++pos;
        return true;
      }
      return false;
    };

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(4, y) || !expect('-') || !number(2, mo) || !expect('-') || !number(2, d))
    {
      return std::nullopt;
    }
    std::int64_t fraction_ns = 0;
    // A date alone is midnight.
    if (pos < text.size())
    {
      if (!(expect(' ') || expect('T')) || !number(2, h) || !expect(':') || !number(2, mi))
      {
        return std::nullopt;
      }
      if (expect(':'))
      {
        if (!number(2, s))
        {
          return std::nullopt;
        }
        if (expect('.'))
        {
          // The first fraction digit counts 100,000,000 ns, so ".5" gives 500,000,000. After nine
          // digits scale is 0 and further digits add nothing.
          std::int64_t scale = 100'000'000;
          const auto start = pos;
          while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
          {
            fraction_ns += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
          }
          if (pos == start)
          {
            return std::nullopt;
          }
        }
      }
      if (pos != text.size())
      {
        return std::nullopt;
      }
    }

    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() refuses days such as 2023-02-29. Second 60 passes and rolls over in the sum below:
    // 23:59:60 becomes midnight of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
    {
      return std::nullopt;
    }
    const auto value = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{fraction_ns};
    return time_point_cast<datetime::duration>(value);
  }

  namespace detail
  {
    void throw_out_of_range(const int column)
    {
      throw std::runtime_error(fmt::format("[database] value of column {} out of range", column));
    }

    void throw_bad_datetime(const int column)
    {
      throw std::runtime_error(fmt::format("[database] column {} holds no date-time", column));
    }

    void throw_too_many_values(const int parameter_count)
    {
      throw std::runtime_error(fmt::format("[database] statement takes {} values, more given", parameter_count));
    }
  }

  std::pair<statement*, std::unique_ptr<statement>> connection::acquire(const std::string_view sql)
  {
    if (const auto it = cache_.find(sql); it != cache_.end())
    {
      auto* st = it->second.get();
      if (!st->in_use)
      {
        st->in_use = true;
        st->last_use = ++use_tick_;
        return {st, nullptr};
      }
      // The caller's result owns this second statement and destroys it on release; it never enters
      // the cache.
      auto owned = prepare(sql);
      auto* private_st = owned.get();
      return {private_st, std::move(owned)};
    }

    auto fresh = prepare(sql);
    auto* st = fresh.get();
    // Preparing came first, so SQL that fails to prepare evicts nothing. If every cached statement
    // is in use, or the limit is 0, the new one stays private.
    if (cache_.size() >= max_cached_ && !evict_one())
    {
      return {st, std::move(fresh)};
    }
    st->in_use = true;
    st->last_use = ++use_tick_;
    cache_.emplace(std::string(sql), std::move(fresh));
    return {st, nullptr};
  }

  bool connection::evict_one()
  {
    auto victim = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
    {
      // With last_use 5, 3 and 9, and 3 still in use, the victim is 5.
      if (!it->second->in_use && (victim == cache_.end() || it->second->last_use < victim->second->last_use))
      {
        victim = it;
      }
    }
    if (victim == cache_.end())
    {
      return false;
    }
    cache_.erase(victim);
    return true;
  }

  void connection::check_parameter_count(const statement& st, const std::size_t count)
  {
    // Too few values are refused as well, before execute, so no placeholder keeps an earlier run's
    // value.
    if (static_cast<std::size_t>(st.parameter_count()) != count)
    {
      throw std::runtime_error(fmt::format("[database] statement takes {} values, {} given", st.parameter_count(),
                                           count));
    }
  }
}
