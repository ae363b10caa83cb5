#include "database/sqlite_log_sync.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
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
    // SQLite's name of the log, for the message of a refused sync.
    std::string path;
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
    thread_local std::string refused_write;

    // Orders every sync of every file of the layer. The failed state is set under it, before it is given up: a
    // sync that waited for it sees the failure instead of running.
    std::mutex sync_order;
    // Written once under sync_order before `failed` is set; read only after `failed` was seen set.
    std::string failure;
    std::atomic<bool> failed{false};
    std::atomic<void (*)(const std::string&)> failure_listener{nullptr};

    // Under sync_order: the first refusal is kept. Returns whether this one was the first.
    bool record_failure(const char* kind, const std::string_view path, const int error)
    {
      if (failed.load())
      {
        return false;
      }
      failure = fmt::format("Sqlite3 error: {} {} could not be synced to disk: {}", kind, path, std::strerror(error));
      failed.store(true);
      return true;
    }

    // After sync_order was given up, on the thread whose sync was refused.
    void tell_listener() noexcept
    {
      if (auto* const listener = failure_listener.load())
      {
        try
        {
          listener(failure);
        }
        catch (...)
        {
        }
      }
    }

    struct log_state
    {
      std::shared_ptr<const log_descriptor> descriptor;
      // The log's header was written since its last sync: the log starts again from its beginning, and its
      // header must be on disk before the frames behind it (a restarted log whose header is lost would replay
      // frames of the log before it).
      bool header_unsynced = false;
    };

    // A file of the database (the file itself, its log, a journal): SQLite's own file object follows it in the
    // same allocation (the layer's szOsFile).
    struct layer_file
    {
      sqlite3_file base;
      sqlite3_file* real;
      // What the file is and its name, which SQLite keeps valid until the file is closed.
      const char* kind;
      const char* path;
      // The log's only.
      log_state* state;
    };

    layer_file* as_layer(sqlite3_file* file)
    {
      return reinterpret_cast<layer_file*>(file);
    }

    sqlite3_file* real(sqlite3_file* file)
    {
      return as_layer(file)->real;
    }

    int layer_close(sqlite3_file* file)
    {
      auto* f = as_layer(file);
      const int rc = f->real->pMethods->xClose(f->real);
      delete f->state;
      f->state = nullptr;
      return rc;
    }

    int layer_read(sqlite3_file* file, void* buffer, const int amount, const sqlite3_int64 offset)
    {
      return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    }

    int layer_write(sqlite3_file* file, const void* buffer, const int amount, const sqlite3_int64 offset)
    {
      auto* f = as_layer(file);
      if (f->state != nullptr && offset == 0)
      {
        f->state->header_unsynced = true;
      }
      errno = 0;
      const int rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
      if (rc != SQLITE_OK)
      {
        const int error = errno != 0 ? errno : (rc == SQLITE_FULL ? ENOSPC : EIO);
        refused_write = fmt::format("{}: {}", f->path, std::strerror(error));
      }
      return rc;
    }

    int layer_truncate(sqlite3_file* file, const sqlite3_int64 size)
    {
      return real(file)->pMethods->xTruncate(real(file), size);
    }

    // A sync where SQLite runs it, in the syncs' order.
    int sync_in_place(layer_file* f, const int flags)
    {
      std::unique_lock lock(sync_order);
      if (failed.load())
      {
        // Nothing written after a refused sync can be made durable behind the pages it lost.
        return SQLITE_IOERR_FSYNC;
      }
      errno = 0;
      const int rc = f->real->pMethods->xSync(f->real, flags);
      const int error = errno != 0 ? errno : EIO;
      if (f->state != nullptr)
      {
        syncs_in_place.fetch_add(1, std::memory_order_relaxed);
        if (held_in_commit)
        {
          syncs_in_place_after_held.fetch_add(1, std::memory_order_relaxed);
        }
        if (rc == SQLITE_OK)
        {
          f->state->header_unsynced = false;
        }
      }
      if (rc == SQLITE_OK)
      {
        return rc;
      }
      const bool first = record_failure(f->kind, f->path, error);
      lock.unlock();
      if (first)
      {
        tell_listener();
      }
      return rc;
    }

    int layer_sync(sqlite3_file* file, const int flags)
    {
      auto* f = as_layer(file);
      if (failed.load())
      {
        return SQLITE_IOERR_FSYNC;
      }
      if (holding != nullptr && f->state != nullptr && !f->state->header_unsynced && f->state->descriptor)
      {
        // The commit's own sync: held back once, so any sync after it in the same commit runs.
        log_sync_access::hold(*holding, f->state->descriptor);
        holding = nullptr;
        held_in_commit = true;
        syncs_held.fetch_add(1, std::memory_order_relaxed);
        return SQLITE_OK;
      }
      return sync_in_place(f, flags);
    }

    int layer_file_size(sqlite3_file* file, sqlite3_int64* size)
    {
      return real(file)->pMethods->xFileSize(real(file), size);
    }

    int layer_lock(sqlite3_file* file, const int lock)
    {
      return real(file)->pMethods->xLock(real(file), lock);
    }

    int layer_unlock(sqlite3_file* file, const int lock)
    {
      return real(file)->pMethods->xUnlock(real(file), lock);
    }

    int layer_check_reserved_lock(sqlite3_file* file, int* out)
    {
      return real(file)->pMethods->xCheckReservedLock(real(file), out);
    }

    int layer_file_control(sqlite3_file* file, const int op, void* argument)
    {
      return real(file)->pMethods->xFileControl(real(file), op, argument);
    }

    int layer_sector_size(sqlite3_file* file)
    {
      return real(file)->pMethods->xSectorSize(real(file));
    }

    int layer_device_characteristics(sqlite3_file* file)
    {
      return real(file)->pMethods->xDeviceCharacteristics(real(file));
    }

    int layer_shm_map(sqlite3_file* file, const int region, const int size, const int extend, void volatile** out)
    {
      return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
    }

    int layer_shm_lock(sqlite3_file* file, const int offset, const int count, const int flags)
    {
      return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
    }

    void layer_shm_barrier(sqlite3_file* file)
    {
      real(file)->pMethods->xShmBarrier(real(file));
    }

    int layer_shm_unmap(sqlite3_file* file, const int remove)
    {
      return real(file)->pMethods->xShmUnmap(real(file), remove);
    }

    int layer_fetch(sqlite3_file* file, const sqlite3_int64 offset, const int amount, void** out)
    {
      return real(file)->pMethods->xFetch(real(file), offset, amount, out);
    }

    int layer_unfetch(sqlite3_file* file, const sqlite3_int64 offset, void* page)
    {
      return real(file)->pMethods->xUnfetch(real(file), offset, page);
    }

    // A log or a journal is read and written through the plain methods alone: it has no shared memory and is
    // never mapped. The database file's reach the log's index, which lives in shared memory, through the file.
    constexpr sqlite3_io_methods layer_methods(const bool database)
    {
      return {
        database ? 3 : 1,
        layer_close,
        layer_read,
        layer_write,
        layer_truncate,
        layer_sync,
        layer_file_size,
        layer_lock,
        layer_unlock,
        layer_check_reserved_lock,
        layer_file_control,
        layer_sector_size,
        layer_device_characteristics,
        database ? layer_shm_map : nullptr,
        database ? layer_shm_lock : nullptr,
        database ? layer_shm_barrier : nullptr,
        database ? layer_shm_unmap : nullptr,
        database ? layer_fetch : nullptr,
        database ? layer_unfetch : nullptr,
      };
    }

    const sqlite3_io_methods plain_methods = layer_methods(false);
    const sqlite3_io_methods database_methods = layer_methods(true);

    sqlite3_vfs* lower(sqlite3_vfs* vfs)
    {
      return static_cast<sqlite3_vfs*>(vfs->pAppData);
    }

    int layer_open(sqlite3_vfs* vfs, const sqlite3_filename name, sqlite3_file* file, const int flags, int* out_flags)
    {
      auto* base = lower(vfs);
      const bool log = (flags & SQLITE_OPEN_WAL) != 0;
      const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
      if (name == nullptr || (!log && !database && (flags & SQLITE_OPEN_MAIN_JOURNAL) == 0))
      {
        // Temporary files are SQLite's own objects, in the same allocation: nothing durable is in them.
        return base->xOpen(base, name, file, flags, out_flags);
      }
      if (failed.load())
      {
        // After a refused sync no connection opens the files again: it would find the log as the disk does not
        // hold it.
        return SQLITE_IOERR;
      }
      auto* f = as_layer(file);
      f->base.pMethods = nullptr;
      f->real = reinterpret_cast<sqlite3_file*>(f + 1);
      f->real->pMethods = nullptr;
      f->kind = log ? "the log" : database ? "the database file" : "the journal";
      f->path = name;
      f->state = nullptr;
      int rc = base->xOpen(base, name, f->real, flags, out_flags);
      if (rc == SQLITE_OK && log)
      {
        f->state = new (std::nothrow) log_state;
        if (f->state == nullptr)
        {
          rc = SQLITE_NOMEM;
        }
      }
      if (rc == SQLITE_OK && database && f->real->pMethods->iVersion < 3)
      {
        rc = SQLITE_CANTOPEN;
      }
      if (rc != SQLITE_OK)
      {
        if (f->real->pMethods != nullptr)
        {
          f->real->pMethods->xClose(f->real);
        }
        delete f->state;
        return rc;
      }
      // Without a descriptor of our own every sync of the log runs where SQLite runs it.
      const int fd = log ? ::open(name, O_RDONLY | O_CLOEXEC) : -1;
      if (fd >= 0)
      {
        auto descriptor = std::make_shared<log_descriptor>();
        descriptor->fd = fd;
        descriptor->path = name;
        f->state->descriptor = std::move(descriptor);
      }
      f->base.pMethods = database ? &database_methods : &plain_methods;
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
      layer.szOsFile = static_cast<int>(sizeof(layer_file)) + base->szOsFile;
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
    std::unique_lock lock(sync_order);
    if (failed.load())
    {
      throw std::runtime_error(failure);
    }
    int error = std::exchange(failing_next_sync, 0);
    if (error == 0)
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
      const bool first = record_failure("the log", descriptor->path, error);
      lock.unlock();
      if (first)
      {
        tell_listener();
      }
      throw std::runtime_error(failure);
    }
    syncs_run_after.fetch_add(1, std::memory_order_relaxed);
  }

  std::string storage_failure()
  {
    return failed.load() ? failure : std::string();
  }

  bool storage_failed() noexcept
  {
    return failed.load();
  }

  void set_storage_failure_listener(void (*listener)(const std::string&)) noexcept
  {
    failure_listener.store(listener);
  }

  std::string take_refused_write()
  {
    return std::exchange(refused_write, std::string());
  }

  void reset_storage_failure_for_tests() noexcept
  {
    std::lock_guard lock(sync_order);
    failed.store(false);
    failure.clear();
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
