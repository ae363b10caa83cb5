#include "database/sqlite_connection.hpp"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "database/database.hpp"
#include "database/sqlite_log_sync.hpp"
#include "utils/log.hpp"

namespace database::sqlite
{
  namespace
  {
    // A refused write names its file: SQLite's own message does not.
    std::string refused_write_of(::sqlite3* db)
    {
      const auto refused = take_refused_write();
      const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
      if (refused.empty() || (code != SQLITE_FULL && code != SQLITE_IOERR_WRITE))
      {
        return {};
      }
      return " (could not write " + refused + ")";
    }

    [[noreturn]] void fail(::sqlite3* db)
    {
      const auto refused = refused_write_of(db);
      throw std::runtime_error(
        fmt::format("Sqlite3 error: {}{}", db ? sqlite3_errmsg(db) : "out of memory", refused));
    }

    // Copies the log into the database file once it holds `pages` pages, as SQLite's own hook does, and says so
    // when the copy fails: SQLite's hook drops the error. A refused sync is told by the file layer; the commit
    // that ran the copy stands either way.
    int copy_log_when_full(void* pages, ::sqlite3* db, const char* name, const int frames)
    {
      if (frames < static_cast<int>(reinterpret_cast<std::intptr_t>(pages)))
      {
        return SQLITE_OK;
      }
      const int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED && !storage_failed())
      {
        const auto refused = refused_write_of(db);
        console::print(1, "[database] Sqlite3 error: the log could not be copied into the database file: %s%s\n",
                       sqlite3_errmsg(db), refused.c_str());
      }
      return SQLITE_OK;
    }

    bool only_blanks(std::string_view rest)
    {
      return std::all_of(rest.begin(), rest.end(), [](const char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == ';';
      });
    }

    class statement final : public database::statement
    {
    public:
      statement(::sqlite3* db, ::sqlite3_stmt* st) : db_(db), st_(st) {}
      ~statement() override
      {
        sqlite3_finalize(st_);
      }

      int parameter_count() const override
      {
        return sqlite3_bind_parameter_count(st_);
      }

      void bind_null(const int index) override
      {
        check(sqlite3_bind_null(st_, index + 1));
      }

      void bind_int(const int index, const std::int64_t value) override
      {
        check(sqlite3_bind_int64(st_, index + 1, value));
      }

      // SQLite integers are signed 64-bit; values above INT64_MAX keep their bits and read back unchanged.
      void bind_uint(const int index, const std::uint64_t value) override
      {
        check(sqlite3_bind_int64(st_, index + 1, static_cast<std::int64_t>(value)));
      }

      void bind_text(const int index, const std::string_view value) override
      {
        check(sqlite3_bind_text64(st_, index + 1, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
      }

      void bind_blob(const int index, const std::string_view bytes) override
      {
        // A zero-length blob must not be bound from a null pointer: SQLite would store NULL.
        static const char empty = 0;
        check(sqlite3_bind_blob64(st_, index + 1, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                                  SQLITE_STATIC));
      }

      void bind_datetime(const int index, const datetime value) override
      {
        const auto text = format_sqlite_datetime(value);
        check(sqlite3_bind_text64(st_, index + 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
      }

      void execute() override
      {
        ++database::detail::statements;
        const auto rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
        {
          pending_row_ = true;
          done_ = false;
        }
        else if (rc == SQLITE_DONE)
        {
          pending_row_ = false;
          done_ = true;
        }
        else
        {
          fail(db_);
        }
        changes_ = static_cast<std::uint64_t>(sqlite3_changes64(db_));
        insert_id_ = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(db_));
      }

      bool fetch() override
      {
        if (pending_row_)
        {
          pending_row_ = false;
          return true;
        }
        if (done_)
        {
          return false;
        }
        const auto rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
        {
          return true;
        }
        done_ = true;
        if (rc != SQLITE_DONE)
        {
          fail(db_);
        }
        return false;
      }

      int column_count() const override
      {
        return sqlite3_column_count(st_);
      }

      bool is_null(const int column) override
      {
        return sqlite3_column_type(st_, column) == SQLITE_NULL;
      }

      std::int64_t get_int(const int column) override
      {
        return sqlite3_column_int64(st_, column);
      }

      std::uint64_t get_uint(const int column) override
      {
        return static_cast<std::uint64_t>(sqlite3_column_int64(st_, column));
      }

      std::string_view get_bytes(const int column) override
      {
        const auto* data = sqlite3_column_blob(st_, column);
        const auto size = sqlite3_column_bytes(st_, column);
        if (!data)
        {
          return {};
        }
        return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
      }

      datetime get_datetime(const int column) override
      {
        if (is_null(column))
        {
          return {};
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
        const auto value = parse_sqlite_datetime(text ? std::string_view(text) : std::string_view());
        if (!value)
        {
          detail::throw_bad_datetime(column);
        }
        return *value;
      }

      std::uint64_t affected_rows() override
      {
        return changes_;
      }

      std::uint64_t last_insert_id() override
      {
        return insert_id_;
      }

      void reset() override
      {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        pending_row_ = false;
        done_ = false;
      }

    private:
      void check(const int rc) const
      {
        if (rc != SQLITE_OK)
        {
          fail(db_);
        }
      }

      ::sqlite3* db_;
      ::sqlite3_stmt* st_;
      bool pending_row_ = false;
      bool done_ = false;
      std::uint64_t changes_ = 0;
      std::uint64_t insert_id_ = 0;
    };

    ::sqlite3_stmt* prepare_one(::sqlite3* db, const std::string_view sql, const unsigned flags)
    {
      ::sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &st, &tail) != SQLITE_OK)
      {
        fail(db);
      }
      if (!st)
      {
        throw std::runtime_error("Sqlite3 error: empty statement");
      }
      const std::string_view rest(tail, sql.data() + sql.size() - tail);
      if (!only_blanks(rest))
      {
        // Only comments may follow: a second statement is refused.
        ::sqlite3_stmt* second = nullptr;
        const auto rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
        sqlite3_finalize(second);
        if (rc != SQLITE_OK || second)
        {
          sqlite3_finalize(st);
          throw std::runtime_error("Sqlite3 error: more than one statement in one text");
        }
      }
      return st;
    }
  }

  // Preparing is local work for SQLite: a large cache costs only memory.
  connection::connection(const std::string& path, const bool reader) : database::connection(512)
  {
    // The file holds account data: a new one is readable by its owner only (SQLite would create it 0644). Its
    // journal files take the same mode from it.
    if (!path.empty() && path != ":memory:")
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0)
      {
        ::close(fd);
      }
    }
    // SQLite keeps no allocation statistics (they take a process-wide mutex for every allocation); set before the
    // library initialises, so it only counts when this is the first use.
    static const int memory_status_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    static_cast<void>(memory_status_off);
    if (storage_failed())
    {
      // After a refused sync no connection is opened again: the server stops, and a restart replays the log
      // from what the disk holds.
      throw std::runtime_error(storage_failure());
    }
    ::sqlite3* db = nullptr;
    // One thread at a time uses a connection (the pool lends it under its container's mutex), so SQLite takes no
    // mutex of its own around every call.
    const auto rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      log_sync_vfs());
    if (rc != SQLITE_OK)
    {
      const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      throw std::runtime_error("Sqlite3 error: Can't open database: " + message);
    }
    // A server database: write-ahead logging, so readers (the operator's own tools among them) never block the
    // server's writes nor wait for them, and the locks are taken once a transaction; every commit synced to
    // disk (FULL: in WAL mode NORMAL would lose the last acknowledged writes at a power cut; a commit group syncs
    // its commit after giving the writer back, before it is acknowledged, see held_log_sync); the normal locking
    // mode, so other processes can read and back up the file while the server runs. The -wal and -shm files
    // beside the database belong to it. Another process's write lock is waited for, up to 5 s.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    // The journal mode is the file's own: the writer set it before any reader opens the file. A new file gets
    // pages of 16 KiB instead of 4 KiB: a player's row is about 125 KB in mid-game and every save writes it whole,
    // which took 31 overflow pages, each two writes into the log and a step of their chain; it takes 8 now. A
    // small write logs more bytes. A file made before keeps its pages: SQLite cannot change them in write-ahead
    // mode. A command's savepoint keeps the pages it changes in a statement journal, which SQLite writes to a
    // temporary file once it passes 64 KiB (a save's does): the writer keeps it in memory.
    if (sqlite3_exec(db,
                     reader ? "PRAGMA query_only = ON"
                            : "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                              "PRAGMA temp_store = MEMORY",
                     nullptr, nullptr, &error) != SQLITE_OK)
    {
      const std::string message = error ? error : sqlite3_errmsg(db);
      sqlite3_free(error);
      sqlite3_close_v2(db);
      throw std::runtime_error("Sqlite3 error: Can't open database: " + message);
    }
    db_ = db;
    if (!reader)
    {
      // The writer copies the log into the file once it holds 32 MiB instead of SQLite's 1000 pages: the copy
      // runs in the commit that passes the mark, which holds every write queued behind it, and writes each page
      // once however often it changed since the last. Saves rewrite the same players' rows, so at 1000 pages of
      // 4 KiB the copy came every few commits and wrote nearly every page it logged.
      auto page = query("PRAGMA page_size");
      const auto page_size = std::max<std::int64_t>(page.next() ? page.get<std::int64_t>(0) : 0, 512);
      set_copy_mark(static_cast<int>((std::int64_t{32} << 20) / page_size));
    }
    // SQLite checks the schema's references only when each connection asks for it.
    execute("PRAGMA foreign_keys = ON");
    // The page cache holds the records of several hundred active accounts (a player's row with its lists is
    // about 125 KB in mid-game) instead of SQLite's 2 MiB, which a few dozen accounts already overflow:
    // every read then went to the file again. It grows as pages are read, up to 64 MiB. A reader's holds what
    // its reads of the moment need, up to 8 MiB: the pages come back from the operating system's file cache.
    execute(reader ? "PRAGMA cache_size = -8192" : "PRAGMA cache_size = -65536");
  }

  connection::~connection()
  {
    clear_cache();
    sqlite3_close_v2(db_);
  }

  void connection::set_copy_mark(const int pages)
  {
    if (pages <= 0)
    {
      sqlite3_wal_hook(db_, nullptr, nullptr);
      return;
    }
    sqlite3_wal_hook(db_, copy_log_when_full, reinterpret_cast<void*>(static_cast<std::intptr_t>(pages)));
  }

  void connection::execute(const std::string_view sql)
  {
    statement st(db_, prepare_one(db_, sql, 0));
    st.execute();
    while (st.fetch())
    {
    }
  }

  std::unique_ptr<database::statement> connection::prepare(const std::string_view sql)
  {
    return std::make_unique<statement>(db_, prepare_one(db_, sql, SQLITE_PREPARE_PERSISTENT));
  }
}
