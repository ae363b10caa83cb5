#include "database/mysql_connection.hpp"

#include <charconv>

#include <mariadb/mysql.h>
#include <mariadb/mysqld_error.h>
#include <poll.h>

#include "database/database.hpp"

namespace database::mysql
{
  namespace
  {
    [[noreturn]] void fail(const char* message)
    {
      throw std::runtime_error(fmt::format("MySQL error: {}", message));
    }

    // Errors of the client library (CR_*: 2000-2999, Connector/C's own: 5000-5999) leave the session in a state
    // nobody knows: the reply may still be on its way, the server may be gone. Server errors (below 2000, and
    // 3000-4999) leave the session as it was. No number at all is treated as the former.
    bool is_client_error(const unsigned int error_number)
    {
      return error_number == 0 || (error_number >= 2000 && error_number < 3000) ||
             (error_number >= 5000 && error_number < 6000);
    }

    MYSQL_TIME to_mysql_time(const datetime value)
    {
      using namespace std::chrono;
      const auto us = floor<microseconds>(value);
      const auto day = floor<days>(us);
      const year_month_day ymd{day};
      const hh_mm_ss<microseconds> t{us - day};
      MYSQL_TIME out{};
      out.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
      out.month = static_cast<unsigned>(ymd.month());
      out.day = static_cast<unsigned>(ymd.day());
      out.hour = static_cast<unsigned>(t.hours().count());
      out.minute = static_cast<unsigned>(t.minutes().count());
      out.second = static_cast<unsigned>(t.seconds().count());
      out.second_part = static_cast<unsigned long>(t.subseconds().count());
      out.time_type = MYSQL_TIMESTAMP_DATETIME;
      return out;
    }

    datetime from_mysql_time(const MYSQL_TIME& t)
    {
      using namespace std::chrono;
      if (t.month == 0 || t.day == 0)
      {
        return {}; // the zero date
      }
      const year_month_day ymd{year{static_cast<int>(t.year)}, month{t.month}, day{t.day}};
      const auto value = sys_days{ymd} + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
                         microseconds{t.second_part};
      return time_point_cast<datetime::duration>(value);
    }

    class statement final : public database::statement
    {
    public:
      statement(connection& owner, MYSQL_STMT* st) : owner_(owner), st_(st)
      {
        const my_bool update_max_length = 0;
        mysql_stmt_attr_set(st_, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);

        params_.resize(mysql_stmt_param_count(st_));
        param_binds_.resize(params_.size());

        if (MYSQL_RES* meta = mysql_stmt_result_metadata(st_))
        {
          const auto count = mysql_num_fields(meta);
          const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
          columns_.resize(count);
          result_binds_.resize(count);
          for (unsigned i = 0; i < count; ++i)
          {
            setup_column(i, fields[i]);
          }
          mysql_free_result(meta);
        }
      }

      ~statement() override
      {
        mysql_stmt_close(st_);
      }

      int parameter_count() const override
      {
        return static_cast<int>(params_.size());
      }

      void bind_null(const int index) override
      {
        auto& b = param(index);
        b.buffer_type = MYSQL_TYPE_NULL;
      }

      void bind_int(const int index, const std::int64_t value) override
      {
        auto& b = param(index);
        params_[index].integer = value;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &params_[index].integer;
        b.is_unsigned = 0;
      }

      void bind_uint(const int index, const std::uint64_t value) override
      {
        auto& b = param(index);
        params_[index].integer = static_cast<std::int64_t>(value);
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &params_[index].integer;
        b.is_unsigned = 1;
      }

      void bind_text(const int index, const std::string_view value) override
      {
        bind_string(index, MYSQL_TYPE_STRING, value);
      }

      void bind_blob(const int index, const std::string_view bytes) override
      {
        bind_string(index, MYSQL_TYPE_BLOB, bytes);
      }

      void bind_datetime(const int index, const datetime value) override
      {
        auto& b = param(index);
        params_[index].time = to_mysql_time(value);
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &params_[index].time;
      }

      void execute() override
      {
        if (!param_binds_.empty() && mysql_stmt_bind_param(st_, param_binds_.data()))
        {
          fail_statement();
        }
        ++database::detail::statements;
        if (mysql_stmt_execute(st_))
        {
          fail_statement();
        }
        affected_ = mysql_stmt_affected_rows(st_);
        insert_id_ = mysql_stmt_insert_id(st_);
        if (!columns_.empty())
        {
          if (mysql_stmt_bind_result(st_, result_binds_.data()) || mysql_stmt_store_result(st_))
          {
            fail_statement();
          }
          has_result_ = true;
        }
      }

      bool fetch() override
      {
        if (!has_result_)
        {
          return false;
        }
        const auto rc = mysql_stmt_fetch(st_);
        if (rc == MYSQL_NO_DATA)
        {
          return false;
        }
        if (rc == 1)
        {
          fail_statement();
        }
        if (rc == MYSQL_DATA_TRUNCATED)
        {
          refetch_truncated();
        }
        return true;
      }

      int column_count() const override
      {
        return static_cast<int>(columns_.size());
      }

      bool is_null(const int column) override
      {
        return col(column).null != 0;
      }

      std::int64_t get_int(const int column) override
      {
        auto& c = col(column);
        if (c.null)
        {
          return 0;
        }
        switch (c.kind)
        {
        case column_kind::integer:
          if (c.is_unsigned && c.integer < 0)
          {
            detail::throw_out_of_range(column);
          }
          return c.integer;
        case column_kind::bytes:
          return parse_number<std::int64_t>(c, column);
        case column_kind::time:
          break;
        }
        detail::throw_out_of_range(column);
      }

      std::uint64_t get_uint(const int column) override
      {
        auto& c = col(column);
        if (c.null)
        {
          return 0;
        }
        switch (c.kind)
        {
        case column_kind::integer:
          if (!c.is_unsigned && c.integer < 0)
          {
            detail::throw_out_of_range(column);
          }
          return static_cast<std::uint64_t>(c.integer);
        case column_kind::bytes:
          return parse_number<std::uint64_t>(c, column);
        case column_kind::time:
          break;
        }
        detail::throw_out_of_range(column);
      }

      std::string_view get_bytes(const int column) override
      {
        auto& c = col(column);
        if (c.null)
        {
          return {};
        }
        switch (c.kind)
        {
        case column_kind::bytes:
          return {c.buffer.data(), static_cast<std::size_t>(c.length)};
        case column_kind::integer:
          c.text = c.is_unsigned ? std::to_string(static_cast<std::uint64_t>(c.integer)) : std::to_string(c.integer);
          return c.text;
        case column_kind::time:
          c.text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.time.year, c.time.month, c.time.day,
                               c.time.hour, c.time.minute, c.time.second);
          return c.text;
        }
        return {};
      }

      datetime get_datetime(const int column) override
      {
        auto& c = col(column);
        if (c.null)
        {
          return {};
        }
        if (c.kind == column_kind::time)
        {
          return from_mysql_time(c.time);
        }
        if (c.kind == column_kind::bytes)
        {
          if (const auto v = parse_sqlite_datetime({c.buffer.data(), static_cast<std::size_t>(c.length)}))
          {
            return *v;
          }
        }
        detail::throw_bad_datetime(column);
      }

      std::uint64_t affected_rows() override
      {
        return affected_;
      }

      std::uint64_t last_insert_id() override
      {
        return insert_id_;
      }

      void reset() override
      {
        if (has_result_)
        {
          mysql_stmt_free_result(st_);
          has_result_ = false;
        }
        for (auto& b : param_binds_)
        {
          b.buffer_type = MYSQL_TYPE_NULL;
          b.buffer = nullptr;
        }
      }

    private:
      enum class column_kind
      {
        integer,
        time,
        bytes,
      };

      struct param_value
      {
        std::int64_t integer = 0;
        MYSQL_TIME time{};
        unsigned long length = 0;
      };

      struct column_value
      {
        column_kind kind = column_kind::bytes;
        bool is_unsigned = false;
        std::int64_t integer = 0;
        MYSQL_TIME time{};
        std::vector<char> buffer;
        unsigned long length = 0;
        my_bool null = 0;
        my_bool error = 0;
        std::string text;
      };

      MYSQL_BIND& param(const int index)
      {
        if (index < 0 || static_cast<std::size_t>(index) >= param_binds_.size())
        {
          throw std::runtime_error(fmt::format("[database] no parameter {}", index));
        }
        auto& b = param_binds_[index];
        b = MYSQL_BIND{};
        return b;
      }

      column_value& col(const int column)
      {
        if (column < 0 || static_cast<std::size_t>(column) >= columns_.size())
        {
          throw std::runtime_error(fmt::format("[database] no column {}", column));
        }
        return columns_[column];
      }

      void bind_string(const int index, const enum_field_types type, const std::string_view value)
      {
        auto& b = param(index);
        params_[index].length = static_cast<unsigned long>(value.size());
        b.buffer_type = type;
        b.buffer = const_cast<char*>(value.data());
        b.buffer_length = static_cast<unsigned long>(value.size());
        b.length = &params_[index].length;
      }

      void setup_column(const unsigned i, const MYSQL_FIELD& field)
      {
        auto& c = columns_[i];
        auto& b = result_binds_[i];
        b = MYSQL_BIND{};
        b.is_null = &c.null;
        b.error = &c.error;
        b.length = &c.length;
        switch (field.type)
        {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          c.kind = column_kind::integer;
          c.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.integer;
          b.is_unsigned = c.is_unsigned ? 1 : 0;
          break;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATE:
          c.kind = column_kind::time;
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &c.time;
          break;
        default:
          c.kind = column_kind::bytes;
          c.buffer.resize(64);
          b.buffer_type = MYSQL_TYPE_BLOB;
          b.buffer = c.buffer.data();
          b.buffer_length = static_cast<unsigned long>(c.buffer.size());
          break;
        }
      }

      // A value longer than its column buffer: grow the buffer and read the column again.
      void refetch_truncated()
      {
        bool rebind = false;
        for (unsigned i = 0; i < columns_.size(); ++i)
        {
          auto& c = columns_[i];
          if (c.kind != column_kind::bytes || c.null || c.length <= c.buffer.size())
          {
            continue;
          }
          c.buffer.resize(c.length);
          auto& b = result_binds_[i];
          b.buffer = c.buffer.data();
          b.buffer_length = static_cast<unsigned long>(c.buffer.size());
          if (mysql_stmt_fetch_column(st_, &b, i, 0))
          {
            fail_statement();
          }
          rebind = true;
        }
        if (rebind && mysql_stmt_bind_result(st_, result_binds_.data()))
        {
          fail_statement();
        }
      }

      template <typename T>
      T parse_number(const column_value& c, const int column)
      {
        T value{};
        const auto* first = c.buffer.data();
        const auto* last = first + c.length;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        // DECIMAL results (sums) may carry a zero fraction.
        const bool rest_ok =
          ptr == last || (*ptr == '.' && std::all_of(ptr + 1, last, [](const char ch) { return ch == '0'; }));
        if (ec != std::errc{} || !rest_ok)
        {
          detail::throw_out_of_range(column);
        }
        return value;
      }

      [[noreturn]] void fail_statement()
      {
        owner_.fail_with(mysql_stmt_errno(st_), mysql_stmt_error(st_));
      }

      connection& owner_;
      MYSQL_STMT* st_;
      std::vector<param_value> params_;
      std::vector<MYSQL_BIND> param_binds_;
      std::vector<column_value> columns_;
      std::vector<MYSQL_BIND> result_binds_;
      bool has_result_ = false;
      std::uint64_t affected_ = 0;
      std::uint64_t insert_id_ = 0;
    };
  }

  connection::connection(const std::string& host, const std::string& user, const std::string& password,
                         const std::string& database_name, const std::uint16_t port, const timeouts& limits)
    // Prepared statements live on the server, which limits them for all sessions together
    // (max_prepared_stmt_count, 16382 by default): 256 connections with 48 each stay below it.
    : database::connection(48)
  {
    static std::once_flag library_init;
    std::call_once(library_init, [] { mysql_library_init(0, nullptr, nullptr); });

    MYSQL* h = mysql_init(nullptr);
    if (!h)
    {
      throw std::runtime_error("MySQL: could not init mysql data structure");
    }
    const my_bool report_truncation = 1;
    mysql_options(h, MYSQL_SET_CHARSET_NAME, "utf8");
    mysql_options(h, MYSQL_REPORT_DATA_TRUNCATION, &report_truncation);
    mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &limits.connect);
    mysql_options(h, MYSQL_OPT_READ_TIMEOUT, &limits.read);
    mysql_options(h, MYSQL_OPT_WRITE_TIMEOUT, &limits.write);
    if (!mysql_real_connect(h, host.c_str(), user.c_str(), password.c_str(),
                            database_name.empty() ? nullptr : database_name.c_str(), port, nullptr,
                            CLIENT_FOUND_ROWS))
    {
      const std::string message = mysql_error(h);
      mysql_close(h);
      fail(message.c_str());
    }
    handle_ = h;
  }

  connection::~connection()
  {
    clear_cache();
    mysql_close(handle_);
  }

  void connection::fail_with(const unsigned int error_number, const char* message)
  {
    if (is_client_error(error_number))
    {
      broken_ = true;
    }
    if (error_number == ER_LOCK_DEADLOCK)
    {
      throw deadlock_error(fmt::format("MySQL error: {}", message));
    }
    fail(message);
  }

  void connection::execute(const std::string_view sql)
  {
    ++database::detail::statements;
    if (mysql_real_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())))
    {
      fail_with(mysql_errno(handle_), mysql_error(handle_));
    }
    if (mysql_field_count(handle_) > 0)
    {
      MYSQL_RES* result = mysql_store_result(handle_);
      if (!result)
      {
        fail_with(mysql_errno(handle_), mysql_error(handle_));
      }
      mysql_free_result(result);
    }
  }

  bool connection::ping()
  {
    if (mysql_ping(handle_) == 0)
    {
      return true;
    }
    broken_ = true;
    return false;
  }

  int connection::socket() const
  {
    return static_cast<int>(mysql_get_socket(handle_));
  }

  bool connection::has_unexpected_input() const
  {
    pollfd socket{};
    socket.fd = static_cast<int>(mysql_get_socket(handle_));
    if (socket.fd < 0)
    {
      return true;
    }
    socket.events = POLLIN | POLLRDHUP;
    return ::poll(&socket, 1, 0) != 0;
  }

  std::unique_ptr<database::statement> connection::prepare(const std::string_view sql)
  {
    MYSQL_STMT* st = mysql_stmt_init(handle_);
    if (!st)
    {
      fail_with(mysql_errno(handle_), mysql_error(handle_));
    }
    if (mysql_stmt_prepare(st, sql.data(), static_cast<unsigned long>(sql.size())))
    {
      const auto error_number = mysql_stmt_errno(st);
      const std::string message = mysql_stmt_error(st);
      mysql_stmt_close(st);
      fail_with(error_number, message.c_str());
    }
    return std::make_unique<statement>(*this, st);
  }
}
