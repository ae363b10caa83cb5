#include "database/sqlite_log_sync.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace database::sqlite
{
  // A descriptor of the log's file of our own, for the sync run after the writer was given back: SQLite's file
  // object belongs to the writer's thread. It names the same file for as long as SQLite holds it open (SQLite
  // removes the log only when its last connection closes), and a sync still running keeps it open.
  struct log_descriptor
  {
    int fd = -1;
    // The errno of the first sync of this log that failed, held or in place; 0 while none has.
    mutable std::atomic<int> failed{0};
    ~log_descriptor()
    {
      if (fd >= 0)
      {
        ::close(fd);
      }
    }
  };

  struct log_sync_access
  {
    static void hold(held_log_sync& held, std::shared_ptr<const log_descriptor> descriptor)
    {
      held.descriptor_ = std::move(descriptor);
    }
  };

  namespace
  {
    std::atomic<std::uint64_t> syncs_in_place{0};
    std::atomic<std::uint64_t> syncs_held{0};
    std::atomic<std::uint64_t> syncs_run_after{0};
    std::atomic<std::uint64_t> syncs_in_place_after_held{0};

    // The commit of this thread whose log sync is to be held back, until it is; whether it was, until stop().
    thread_local held_log_sync* holding = nullptr;
    thread_local bool held_in_commit = false;
    thread_local int failing_next_sync = 0;

    struct log_state
    {
      std::shared_ptr<const log_descriptor> descriptor;
      // The log's header was written since its last sync: the log starts again from its beginning, and its
      // header must be on disk before the frames behind it (a restarted log whose header is lost would replay
      // frames of the log before it).
      bool header_unsynced = false;
    };

    // A log file: SQLite's own file object follows it in the same allocation (the layer's szOsFile).
    struct log_file
    {
      sqlite3_file base;
      sqlite3_file* real;
      log_state* state;
    };

    log_file* as_log(sqlite3_file* file)
    {
      return reinterpret_cast<log_file*>(file);
    }

    sqlite3_file* real(sqlite3_file* file)
    {
      return as_log(file)->real;
    }

    int log_close(sqlite3_file* file)
    {
      auto* log = as_log(file);
      const int rc = log->real->pMethods->xClose(log->real);
      delete log->state;
      log->state = nullptr;
      return rc;
    }

    int log_read(sqlite3_file* file, void* buffer, const int amount, const sqlite3_int64 offset)
    {
      return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    }

    int log_write(sqlite3_file* file, const void* buffer, const int amount, const sqlite3_int64 offset)
    {
      if (offset == 0)
      {
        as_log(file)->state->header_unsynced = true;
      }
      return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
    }

    int log_truncate(sqlite3_file* file, const sqlite3_int64 size)
    {
      return real(file)->pMethods->xTruncate(real(file), size);
    }

    int log_sync(sqlite3_file* file, const int flags)
    {
      auto* log = as_log(file);
      const auto& descriptor = log->state->descriptor;
      if (descriptor && descriptor->failed.load() != 0)
      {
        // Nothing written after a failed sync can be made durable behind the frames it lost.
        return SQLITE_IOERR_FSYNC;
      }
      if (holding != nullptr && !log->state->header_unsynced && log->state->descriptor)
      {
        // The commit's own sync: held back once, so any sync after it in the same commit runs.
        log_sync_access::hold(*holding, log->state->descriptor);
        holding = nullptr;
        held_in_commit = true;
        syncs_held.fetch_add(1, std::memory_order_relaxed);
        return SQLITE_OK;
      }
      const int rc = log->real->pMethods->xSync(log->real, flags);
      if (rc == SQLITE_OK)
      {
        log->state->header_unsynced = false;
      }
      else if (descriptor)
      {
        int none = 0;
        descriptor->failed.compare_exchange_strong(none, EIO);
      }
      syncs_in_place.fetch_add(1, std::memory_order_relaxed);
      if (held_in_commit)
      {
        syncs_in_place_after_held.fetch_add(1, std::memory_order_relaxed);
      }
      return rc;
    }

    int log_file_size(sqlite3_file* file, sqlite3_int64* size)
    {
      return real(file)->pMethods->xFileSize(real(file), size);
    }

    int log_lock(sqlite3_file* file, const int lock)
    {
      return real(file)->pMethods->xLock(real(file), lock);
    }

    int log_unlock(sqlite3_file* file, const int lock)
    {
      return real(file)->pMethods->xUnlock(real(file), lock);
    }

    int log_check_reserved_lock(sqlite3_file* file, int* out)
    {
      return real(file)->pMethods->xCheckReservedLock(real(file), out);
    }

    int log_file_control(sqlite3_file* file, const int op, void* argument)
    {
      return real(file)->pMethods->xFileControl(real(file), op, argument);
    }

    int log_sector_size(sqlite3_file* file)
    {
      return real(file)->pMethods->xSectorSize(real(file));
    }

    int log_device_characteristics(sqlite3_file* file)
    {
      return real(file)->pMethods->xDeviceCharacteristics(real(file));
    }

    // A log is read and written through these alone: it has no shared memory and is never mapped.
    const sqlite3_io_methods log_methods = {
      1,
      log_close,
      log_read,
      log_write,
      log_truncate,
      log_sync,
      log_file_size,
      log_lock,
      log_unlock,
      log_check_reserved_lock,
      log_file_control,
      log_sector_size,
      log_device_characteristics,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
    };

    sqlite3_vfs* lower(sqlite3_vfs* vfs)
    {
      return static_cast<sqlite3_vfs*>(vfs->pAppData);
    }

    int layer_open(sqlite3_vfs* vfs, const sqlite3_filename name, sqlite3_file* file, const int flags, int* out_flags)
    {
      auto* base = lower(vfs);
      if ((flags & SQLITE_OPEN_WAL) == 0 || name == nullptr)
      {
        // Every other file is SQLite's own object, in the same allocation.
        return base->xOpen(base, name, file, flags, out_flags);
      }
      auto* log = as_log(file);
      log->base.pMethods = nullptr;
      log->real = reinterpret_cast<sqlite3_file*>(log + 1);
      log->real->pMethods = nullptr;
      log->state = nullptr;
      int rc = base->xOpen(base, name, log->real, flags, out_flags);
      if (rc == SQLITE_OK)
      {
        log->state = new (std::nothrow) log_state;
        if (log->state == nullptr)
        {
          rc = SQLITE_NOMEM;
        }
      }
      if (rc != SQLITE_OK)
      {
        if (log->real->pMethods != nullptr)
        {
          log->real->pMethods->xClose(log->real);
        }
        delete log->state;
        return rc;
      }
      // Without a descriptor of our own every sync runs where SQLite runs it.
      const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
      if (fd >= 0)
      {
        auto descriptor = std::make_shared<log_descriptor>();
        descriptor->fd = fd;
        log->state->descriptor = std::move(descriptor);
      }
      log->base.pMethods = &log_methods;
      return SQLITE_OK;
    }

    int layer_delete(sqlite3_vfs* vfs, const char* name, const int sync_directory)
    {
      return lower(vfs)->xDelete(lower(vfs), name, sync_directory);
    }

    int layer_access(sqlite3_vfs* vfs, const char* name, const int flags, int* out)
    {
      return lower(vfs)->xAccess(lower(vfs), name, flags, out);
    }

    int layer_full_pathname(sqlite3_vfs* vfs, const char* name, const int size, char* out)
    {
      return lower(vfs)->xFullPathname(lower(vfs), name, size, out);
    }

    void* layer_dl_open(sqlite3_vfs* vfs, const char* name)
    {
      return lower(vfs)->xDlOpen(lower(vfs), name);
    }

    void layer_dl_error(sqlite3_vfs* vfs, const int size, char* message)
    {
      lower(vfs)->xDlError(lower(vfs), size, message);
    }

    void (*layer_dl_sym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
    {
      return lower(vfs)->xDlSym(lower(vfs), library, symbol);
    }

    void layer_dl_close(sqlite3_vfs* vfs, void* library)
    {
      lower(vfs)->xDlClose(lower(vfs), library);
    }

    int layer_randomness(sqlite3_vfs* vfs, const int size, char* out)
    {
      return lower(vfs)->xRandomness(lower(vfs), size, out);
    }

    int layer_sleep(sqlite3_vfs* vfs, const int microseconds)
    {
      return lower(vfs)->xSleep(lower(vfs), microseconds);
    }

    int layer_current_time(sqlite3_vfs* vfs, double* out)
    {
      return lower(vfs)->xCurrentTime(lower(vfs), out);
    }

    int layer_get_last_error(sqlite3_vfs* vfs, const int size, char* out)
    {
      return lower(vfs)->xGetLastError(lower(vfs), size, out);
    }

    int layer_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out)
    {
      return lower(vfs)->xCurrentTimeInt64(lower(vfs), out);
    }

    sqlite3_vfs* register_layer()
    {
      auto* base = sqlite3_vfs_find(nullptr);
      if (base == nullptr || base->iVersion < 2)
      {
        throw std::runtime_error("Sqlite3 error: no file layer to open databases with");
      }
      static sqlite3_vfs layer{};
      layer.iVersion = 2;
      layer.szOsFile = static_cast<int>(sizeof(log_file)) + base->szOsFile;
      layer.mxPathname = base->mxPathname;
      layer.zName = "qbx-log-sync";
      layer.pAppData = base;
      layer.xOpen = layer_open;
      layer.xDelete = layer_delete;
      layer.xAccess = layer_access;
      layer.xFullPathname = layer_full_pathname;
      layer.xDlOpen = layer_dl_open;
      layer.xDlError = layer_dl_error;
      layer.xDlSym = layer_dl_sym;
      layer.xDlClose = layer_dl_close;
      layer.xRandomness = layer_randomness;
      layer.xSleep = layer_sleep;
      layer.xCurrentTime = layer_current_time;
      layer.xGetLastError = layer_get_last_error;
      layer.xCurrentTimeInt64 = layer_current_time_int64;
      if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK)
      {
        throw std::runtime_error("Sqlite3 error: the file layer could not be registered");
      }
      return &layer;
    }
  }

  const char* log_sync_vfs()
  {
    static const sqlite3_vfs* const layer = register_layer();
    return layer->zName;
  }

  void held_log_sync::hold() noexcept
  {
    holding = this;
    held_in_commit = false;
  }

  held_log_sync::~held_log_sync()
  {
    stop();
  }

  void held_log_sync::stop() noexcept
  {
    if (holding == this)
    {
      holding = nullptr;
    }
    held_in_commit = false;
  }

  void held_log_sync::sync()
  {
    // Moved from, it holds nothing back any more.
    const auto descriptor = std::move(descriptor_);
    if (!descriptor)
    {
      return;
    }
    int error = descriptor->failed.load();
    if (error == 0 && failing_next_sync != 0)
    {
      error = std::exchange(failing_next_sync, 0);
    }
    else if (error == 0)
    {
      int rc = 0;
      do
      {
        rc = ::fdatasync(descriptor->fd);
      } while (rc != 0 && errno == EINTR);
      error = rc != 0 ? errno : 0;
    }
    if (error != 0)
    {
      int none = 0;
      descriptor->failed.compare_exchange_strong(none, error);
      throw std::runtime_error(std::string("Sqlite3 error: the log could not be synced to disk: ") +
                               std::strerror(descriptor->failed.load()));
    }
    syncs_run_after.fetch_add(1, std::memory_order_relaxed);
  }

  void fail_next_log_sync_for_tests(const int error) noexcept
  {
    failing_next_sync = error;
  }

  log_sync_counts log_syncs()
  {
    return {syncs_in_place.load(std::memory_order_relaxed), syncs_held.load(std::memory_order_relaxed),
            syncs_run_after.load(std::memory_order_relaxed), syncs_in_place_after_held.load(std::memory_order_relaxed)};
  }
}
