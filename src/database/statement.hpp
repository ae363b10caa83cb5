#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "utils/clock.hpp"

// A thin statement layer over the SQLite C API and MariaDB Connector/C. Both backends take the same SQL text with
// `?` placeholders, and every value travels as a bound parameter of a prepared statement. Table code is written once
// against `connection`, `result` and `exec_result`; it only branches where the SQL dialects differ.
namespace database
{
  // Bytes for a blob column (text goes as text, even when it holds arbitrary bytes).
  struct blob_view
  {
    std::string_view bytes;

    blob_view() = default;
    explicit blob_view(const std::string_view b) : bytes(b) {}
    blob_view(const void* data, const std::size_t size) : bytes(static_cast<const char*>(data), size) {}
    template <typename T, std::size_t N>
      requires(sizeof(T) == 1)
    blob_view(std::span<T, N> s) : bytes(reinterpret_cast<const char*>(s.data()), s.size())
    {
    }
    blob_view(const std::vector<std::uint8_t>& v) : bytes(reinterpret_cast<const char*>(v.data()), v.size()) {}
  };

  // A date-time, UTC. SQLite stores it as the text 'YYYY-MM-DD HH:MM:SS.SSS' (what STRFTIME('%Y-%m-%d %H:%M:%f')
  // writes, compared as text); MySQL stores it in DATETIME columns with at most 6 fraction digits.
  using datetime = utils::clock::system_time;

  // Whole Unix seconds of a date-time, rounded toward the past, and the date-time of whole seconds.
  inline std::int64_t to_unix_seconds(const datetime value)
  {
    return std::chrono::floor<std::chrono::seconds>(value.time_since_epoch()).count();
  }

  inline datetime from_unix_seconds(const std::int64_t seconds)
  {
    return datetime{std::chrono::seconds{seconds}};
  }

  // The text form of SQLite date-times (milliseconds, truncated towards the past).
  std::string format_sqlite_datetime(datetime value);
  // Reads "YYYY-MM-DD[ HH:MM[:SS[.fraction]]]"; nullopt when the text is not such a date.
  std::optional<datetime> parse_sqlite_datetime(std::string_view text);

  // One prepared statement of a backend. Values bound for one execution must stay alive until execute returns.
  class statement
  {
  public:
    virtual ~statement() = default;

    virtual int parameter_count() const = 0;
    virtual void bind_null(int index) = 0;
    virtual void bind_int(int index, std::int64_t value) = 0;
    virtual void bind_uint(int index, std::uint64_t value) = 0;
    virtual void bind_text(int index, std::string_view value) = 0;
    virtual void bind_blob(int index, std::string_view bytes) = 0;
    virtual void bind_datetime(int index, datetime value) = 0;

    // Runs the statement with the bound values. A result set is fully buffered, so other statements may run on
    // the same connection while its rows are read.
    virtual void execute() = 0;
    // Moves to the next row; false after the last one.
    virtual bool fetch() = 0;

    virtual int column_count() const = 0;
    virtual bool is_null(int column) = 0;
    virtual std::int64_t get_int(int column) = 0;
    virtual std::uint64_t get_uint(int column) = 0;
    // Text and blob columns; the view stays valid until the next fetch or reset.
    virtual std::string_view get_bytes(int column) = 0;
    virtual datetime get_datetime(int column) = 0;

    // Rows changed by the last execution (on MySQL: rows matched, as the connection counts found rows).
    virtual std::uint64_t affected_rows() = 0;
    virtual std::uint64_t last_insert_id() = 0;

    // Releases the result of the last execution so the statement can run again.
    virtual void reset() = 0;

    // Kept by the connection's cache.
    bool in_use = false;
    std::uint64_t last_use = 0;
  };

  namespace detail
  {
    template <typename T>
    struct is_optional : std::false_type
    {
    };
    template <typename T>
    struct is_optional<std::optional<T>> : std::true_type
    {
    };

    template <typename T>
    struct is_time_point : std::false_type
    {
    };
    template <typename D>
    struct is_time_point<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type
    {
    };

    [[noreturn]] void throw_out_of_range(int column);
    [[noreturn]] void throw_bad_datetime(int column);
    [[noreturn]] void throw_too_many_values(int parameter_count);

    template <typename T>
    void bind_value(statement& st, const int index, const T& value)
    {
      using V = std::remove_cvref_t<T>;
      if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>)
      {
        st.bind_null(index);
      }
      else if constexpr (is_optional<V>::value)
      {
        if (value)
        {
          bind_value(st, index, *value);
        }
        else
        {
          st.bind_null(index);
        }
      }
      else if constexpr (std::is_same_v<V, bool>)
      {
        st.bind_int(index, value ? 1 : 0);
      }
      else if constexpr (std::is_enum_v<V>)
      {
        bind_value(st, index, static_cast<std::underlying_type_t<V>>(value));
      }
      else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>)
      {
        st.bind_int(index, static_cast<std::int64_t>(value));
      }
      else if constexpr (std::is_integral_v<V>)
      {
        st.bind_uint(index, static_cast<std::uint64_t>(value));
      }
      else if constexpr (std::is_same_v<V, blob_view>)
      {
        st.bind_blob(index, value.bytes);
      }
      else if constexpr (is_time_point<V>::value)
      {
        st.bind_datetime(index, std::chrono::time_point_cast<datetime::duration>(value));
      }
      else if constexpr (std::is_convertible_v<const V&, std::string_view>)
      {
        st.bind_text(index, std::string_view(value));
      }
      else
      {
        static_assert(sizeof(V) == 0, "no database binding for this type");
      }
    }
  }

  // The rows of one execution. It holds the statement until it is destroyed, which makes the statement reusable.
  class result
  {
  public:
    result() = default;
    result(statement* st, std::unique_ptr<statement> owned) : st_(st), owned_(std::move(owned)) {}
    result(result&& other) noexcept
      : st_(std::exchange(other.st_, nullptr)), owned_(std::move(other.owned_))
    {
    }
    result& operator=(result&& other) noexcept
    {
      if (this != &other)
      {
        release();
        st_ = std::exchange(other.st_, nullptr);
        owned_ = std::move(other.owned_);
      }
      return *this;
    }
    result(const result&) = delete;
    result& operator=(const result&) = delete;
    ~result()
    {
      release();
    }

    bool next()
    {
      return st_ && st_->fetch();
    }

    int column_count() const
    {
      return st_->column_count();
    }

    bool is_null(const int column) const
    {
      return st_->is_null(column);
    }

    // Reads a column of the current row. Integers are range-checked; NULL reads as 0, empty or the epoch unless
    // T is a std::optional. std::string_view stays valid until the next row.
    template <typename T>
    T get(const int column) const
    {
      if constexpr (detail::is_optional<T>::value)
      {
        if (st_->is_null(column))
        {
          return std::nullopt;
        }
        return get<typename T::value_type>(column);
      }
      else if constexpr (std::is_same_v<T, bool>)
      {
        return st_->get_int(column) != 0;
      }
      else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
      {
        const auto v = st_->get_int(column);
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        {
          detail::throw_out_of_range(column);
        }
        return static_cast<T>(v);
      }
      else if constexpr (std::is_integral_v<T>)
      {
        const auto v = st_->get_uint(column);
        if (v > std::numeric_limits<T>::max())
        {
          detail::throw_out_of_range(column);
        }
        return static_cast<T>(v);
      }
      else if constexpr (std::is_same_v<T, std::string_view>)
      {
        return st_->get_bytes(column);
      }
      else if constexpr (std::is_same_v<T, std::string>)
      {
        return std::string(st_->get_bytes(column));
      }
      else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>)
      {
        const auto b = st_->get_bytes(column);
        return std::vector<std::uint8_t>(b.begin(), b.end());
      }
      else if constexpr (std::is_same_v<T, datetime>)
      {
        return st_->get_datetime(column);
      }
      else
      {
        static_assert(sizeof(T) == 0, "no database column reader for this type");
      }
    }

    std::uint64_t affected_rows() const
    {
      return st_->affected_rows();
    }

    std::uint64_t last_insert_id() const
    {
      return st_->last_insert_id();
    }

  private:
    void release() noexcept
    {
      if (st_)
      {
        st_->reset();
        st_->in_use = false;
        st_ = nullptr;
      }
      owned_.reset();
    }

    statement* st_ = nullptr;
    std::unique_ptr<statement> owned_;
  };

  // A stored value that cannot be what its column holds (a record of the wrong length). The operation stops
  // with it rather than go on with a zero value that a write-back would store over the real bytes.
  class stored_record_error : public std::runtime_error
  {
  public:
    using std::runtime_error::runtime_error;
  };

  // The server rolled the operation's transaction back whole to end a deadlock (MySQL error 1213): nothing of it
  // was kept, and running the transaction again is the remedy (database::retry_on_deadlock).
  class deadlock_error : public std::runtime_error
  {
  public:
    using std::runtime_error::runtime_error;
  };

  struct exec_result
  {
    std::uint64_t affected_rows = 0;
    std::uint64_t last_insert_id = 0;
  };

  // Binds values to a statement's placeholders in order, for statements whose number of values is only known at
  // run time (multi-row inserts, IN lists). Binding more values than the statement takes throws.
  class parameter_binder
  {
  public:
    explicit parameter_binder(statement& st) : st_(st) {}

    template <typename... Args>
    void add(const Args&... values)
    {
      (bind_one(values), ...);
    }

    int count() const
    {
      return next_;
    }

  private:
    template <typename T>
    void bind_one(const T& value)
    {
      if (next_ >= st_.parameter_count())
      {
        detail::throw_too_many_values(st_.parameter_count());
      }
      detail::bind_value(st_, next_++, value);
    }

    statement& st_;
    int next_ = 0;
  };

  // One open connection of a backend with its cache of prepared statements. Not thread-safe: one thread at a time
  // uses it, its statements and its results (in the server, the thread that borrowed the container owning it).
  class connection
  {
  public:
    virtual ~connection() = default;

    // Runs one SQL text without parameters and without a result (table creation, triggers). It is not cached.
    // A text with more than one statement is refused.
    virtual void execute(std::string_view sql) = 0;

    // Prepares (or takes from the cache), binds the arguments to the `?` placeholders in order and runs it.
    template <typename... Args>
    result query(const std::string_view sql, const Args&... args)
    {
      auto [st, owned] = acquire(sql);
      result r(st, std::move(owned));
      bind_all(*st, sizeof...(Args), args...);
      st->execute();
      return r;
    }

    // query for statements without rows (INSERT, UPDATE, DELETE).
    template <typename... Args>
    exec_result exec(const std::string_view sql, const Args&... args)
    {
      auto r = query(sql, args...);
      return {r.affected_rows(), r.last_insert_id()};
    }

    // query with values known only at run time: `bind(parameter_binder&)` binds every one of them in order.
    template <typename Binder>
    result query_with(const std::string_view sql, Binder&& bind)
    {
      auto [st, owned] = acquire(sql);
      result r(st, std::move(owned));
      parameter_binder binder(*st);
      std::forward<Binder>(bind)(binder);
      check_parameter_count(*st, static_cast<std::size_t>(binder.count()));
      st->execute();
      return r;
    }

    template <typename Binder>
    exec_result exec_with(const std::string_view sql, Binder&& bind)
    {
      auto r = query_with(sql, std::forward<Binder>(bind));
      return {r.affected_rows(), r.last_insert_id()};
    }

  protected:
    explicit connection(const std::size_t max_cached_statements) : max_cached_(max_cached_statements) {}

    virtual std::unique_ptr<statement> prepare(std::string_view sql) = 0;
    // Closes every cached statement; a backend calls it before it closes its handle.
    void clear_cache() noexcept
    {
      cache_.clear();
    }

  private:
    struct text_hash
    {
      using is_transparent = void;
      std::size_t operator()(const std::string_view s) const noexcept
      {
        return std::hash<std::string_view>{}(s);
      }
    };

    // The cached statement for this text, or a private one when the cached one is still being read (a nested
    // query of the same text). A full cache drops its least recently used statement.
    std::pair<statement*, std::unique_ptr<statement>> acquire(std::string_view sql);

    template <typename... Args>
    static void bind_all(statement& st, const std::size_t count, const Args&... args)
    {
      check_parameter_count(st, count);
      int index = 0;
      (detail::bind_value(st, index++, args), ...);
    }

    static void check_parameter_count(const statement& st, std::size_t count);

    // Evicts the least recently used statement that is not being read; false when all are.
    bool evict_one();

    std::size_t max_cached_;
    std::uint64_t use_tick_ = 0;
    std::unordered_map<std::string, std::unique_ptr<statement>, text_hash, std::equal_to<>> cache_;
  };
}
