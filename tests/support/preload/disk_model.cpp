// A disk that keeps only what was synced, for the end-to-end tests of power cuts: preloaded into the server
// (LD_PRELOAD), it lets every write of the database's files through at once, so that the server sees them, and
// copies what a write changed into the file's image only when a sync of that file succeeds. The images are what
// a power cut leaves on the disk.
//
//   QBX_DISK_PREFIX       the files modelled: those whose names start with it ("e2e.db": the database, its log
//                         and its index)
//   QBX_DISK_IMAGE        the directory of the images, one per file of the same name
//   QBX_DISK_ARM          a path: once it exists, the log's syncs are counted
//   QBX_DISK_FAIL_SYNC    N: the N-th sync counted fails with EIO and loses what it would have written, as Linux
//                         does after a failed writeback: the pages count as clean, later syncs succeed and never
//                         write them.
//   QBX_DISK_FAIL_FILE    which syncs are counted: "log" (the default: every sync of the log), "log-in-place"
//                         (those of the log through a descriptor open for writing: SQLite's own, not the server's
//                         read-only one for the syncs it holds back) or "database" (the database file's)
//   QBX_DISK_FAIL_DELAY   milliseconds that the failing call waits before it returns, as a thread preempted
//                         there would: meanwhile the other threads write and sync on
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
  template <typename F>
  F next(const char* name)
  {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
  }

  struct modelled_file
  {
    std::string image;
    bool log = false;
    bool database = false;
    // Byte ranges [first, second) written since the last sync.
    std::vector<std::pair<off_t, off_t>> dirty;
  };

  // A descriptor of a modelled file: the file, and whether it was opened for writing.
  struct open_file
  {
    std::pair<dev_t, ino_t> key;
    bool writable = false;
  };

  struct model
  {
    std::mutex mutex;
    std::string prefix;
    std::string image_dir;
    std::string arm;
    long fail_at = 0;
    std::string fail_file;
    long fail_delay_ms = 0;
    long counted_syncs = 0;
    std::map<int, open_file> descriptors;
    std::map<std::pair<dev_t, ino_t>, modelled_file> files;

    model()
    {
      const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value == nullptr ? "" : value);
      };
      prefix = env("QBX_DISK_PREFIX");
      image_dir = env("QBX_DISK_IMAGE");
      arm = env("QBX_DISK_ARM");
      fail_at = std::atol(env("QBX_DISK_FAIL_SYNC").c_str());
      fail_file = env("QBX_DISK_FAIL_FILE");
      if (fail_file.empty())
      {
        fail_file = "log";
      }
      fail_delay_ms = std::atol(env("QBX_DISK_FAIL_DELAY").c_str());
    }
  };

  model& the_model()
  {
    static model m;
    return m;
  }

  std::string base_name(const std::string& path)
  {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // Called with what an open returned: starts modelling the file when it is one of the database's.
  int opened(const char* path, const int flags, const int fd)
  {
    auto& m = the_model();
    if (fd < 0 || m.prefix.empty() || path == nullptr)
    {
      return fd;
    }
    const auto name = base_name(path);
    if (name.compare(0, m.prefix.size(), m.prefix) != 0)
    {
      return fd;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0)
    {
      return fd;
    }
    const std::pair key{st.st_dev, st.st_ino};
    std::lock_guard lock(m.mutex);
    m.descriptors[fd] = {key, (flags & O_ACCMODE) != O_RDONLY};
    auto [it, added] = m.files.try_emplace(key);
    const auto image = m.image_dir + "/" + name;
    if (!added && it->second.image != image)
    {
      // A file removed since, whose inode the new one got.
      it->second = modelled_file{};
      added = true;
    }
    if (added)
    {
      it->second.image = image;
      it->second.log = name.size() > 4 && name.compare(name.size() - 4, 4, "-wal") == 0;
      it->second.database = name == m.prefix;
      // What the file held before it was first opened counts as on the disk.
      if (st.st_size > 0)
      {
        it->second.dirty.emplace_back(0, st.st_size);
      }
    }
    return fd;
  }

  void written(const int fd, const off_t offset, const ssize_t count)
  {
    if (count <= 0)
    {
      return;
    }
    auto& m = the_model();
    std::lock_guard lock(m.mutex);
    const auto d = m.descriptors.find(fd);
    if (d != m.descriptors.end())
    {
      m.files[d->second.key].dirty.emplace_back(offset, offset + count);
    }
  }

  // Whether a sync of the file (through a descriptor open for writing or not) is one that QBX_DISK_FAIL_FILE
  // counts.
  bool counted(const model& m, const modelled_file& file, const bool writable)
  {
    if (m.fail_file == "database")
    {
      return file.database;
    }
    if (m.fail_file == "log-in-place")
    {
      return file.log && writable;
    }
    return file.log;
  }

  // A sync of fd: returns -1 (EIO) for the failing one; else runs it and copies what it made durable.
  int synced(const int fd, int (*real)(int))
  {
    auto& m = the_model();
    std::vector<std::pair<off_t, off_t>> ranges;
    std::string image;
    bool failing = false;
    {
      std::lock_guard lock(m.mutex);
      const auto d = m.descriptors.find(fd);
      if (d == m.descriptors.end())
      {
        return real(fd);
      }
      auto& file = m.files[d->second.key];
      ranges = std::move(file.dirty);
      file.dirty.clear();
      image = file.image;
      failing = counted(m, file, d->second.writable) && m.fail_at > 0 && !m.arm.empty() &&
                ::access(m.arm.c_str(), F_OK) == 0 && ++m.counted_syncs == m.fail_at;
    }
    if (failing)
    {
      // Lost: never written, and never reported again.
      std::this_thread::sleep_for(std::chrono::milliseconds(m.fail_delay_ms));
      errno = EIO;
      return -1;
    }
    const int rc = real(fd);
    if (rc != 0)
    {
      return rc;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0)
    {
      return rc;
    }
    static auto* const real_open = next<int (*)(const char*, int, ...)>("open");
    static auto* const real_pwrite = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const int out = real_open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0)
    {
      return rc;
    }
    if (::ftruncate(out, st.st_size) != 0)
    {
      ::close(out);
      return rc;
    }
    std::vector<char> buffer;
    for (const auto& [first, last] : ranges)
    {
      const off_t end = std::min<off_t>(last, st.st_size);
      if (end <= first)
      {
        continue;
      }
      buffer.resize(static_cast<std::size_t>(end - first));
      const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), first);
      if (got > 0)
      {
        real_pwrite(out, buffer.data(), static_cast<std::size_t>(got), first);
      }
    }
    ::close(out);
    return rc;
  }

  int open_mode(const int flags, va_list args)
  {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
  }
}

extern "C"
{
  int open(const char* path, int flags, ...)
  {
    static auto* const real = next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const int mode = open_mode(flags, args);
    va_end(args);
    return opened(path, flags, real(path, flags, mode));
  }

  int open64(const char* path, int flags, ...)
  {
    static auto* const real = next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const int mode = open_mode(flags, args);
    va_end(args);
    return opened(path, flags, real(path, flags, mode));
  }

  // A modelled file removed is gone from the disk too.
  int unlink(const char* path)
  {
    static auto* const real = next<int (*)(const char*)>("unlink");
    auto& m = the_model();
    struct stat st{};
    const bool known = !m.prefix.empty() && ::stat(path, &st) == 0 &&
                       base_name(path).compare(0, m.prefix.size(), m.prefix) == 0;
    const int rc = real(path);
    if (rc == 0 && known)
    {
      std::lock_guard lock(m.mutex);
      const auto file = m.files.find({st.st_dev, st.st_ino});
      if (file != m.files.end())
      {
        ::remove(file->second.image.c_str());
        m.files.erase(file);
      }
    }
    return rc;
  }

  int close(int fd)
  {
    static auto* const real = next<int (*)(int)>("close");
    {
      auto& m = the_model();
      std::lock_guard lock(m.mutex);
      m.descriptors.erase(fd);
    }
    return real(fd);
  }

  ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
  {
    static auto* const real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    const ssize_t done = real(fd, buffer, count, offset);
    written(fd, offset, done);
    return done;
  }

  ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
  {
    static auto* const real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    const ssize_t done = real(fd, buffer, count, offset);
    written(fd, offset, done);
    return done;
  }

  ssize_t write(int fd, const void* buffer, size_t count)
  {
    static auto* const real = next<ssize_t (*)(int, const void*, size_t)>("write");
    bool modelled = false;
    {
      auto& m = the_model();
      std::lock_guard lock(m.mutex);
      modelled = m.descriptors.count(fd) != 0;
    }
    if (!modelled)
    {
      return real(fd, buffer, count);
    }
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t done = real(fd, buffer, count);
    if (offset >= 0)
    {
      written(fd, offset, done);
    }
    return done;
  }

  int fsync(int fd)
  {
    static auto* const real = next<int (*)(int)>("fsync");
    return synced(fd, real);
  }

  int fdatasync(int fd)
  {
    static auto* const real = next<int (*)(int)>("fdatasync");
    return synced(fd, real);
  }
}
