#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace database::sqlite
{
  // The connections open their files through a thin layer over SQLite's own Unix file layer ("qbx-log-sync"),
  // which can hold back the sync of the write-ahead log at one commit, so that the writer can be given back
  // before the disk has the commit and the sync run after, beside the next commit. Every other sync (the log's
  // header when it starts again from its beginning, the copy of the log into the database file, every commit
  // that holds none back) runs where SQLite runs it. Registered on the first call; returns its name.
  const char* log_sync_vfs();

  struct log_descriptor;

  // Holds back the log's sync at the next commit on this thread's connection, from hold() until stop():
  //
  //   held_log_sync held;
  //   held.hold();
  //   tx.commit();      // written to the log, seen by readers, not yet synced
  //   held.stop();
  //   ... give the writer back ...
  //   held.sync();      // only now may the commit be acknowledged
  //
  // Only the one sync that ends the commit's write of the log is held back: a copy of the log into the file that
  // runs in the same commit syncs the log first, as SQLite has it, since the copy may only hold what the disk has.
  class held_log_sync
  {
  public:
    held_log_sync() = default;
    ~held_log_sync();
    held_log_sync(const held_log_sync&) = delete;
    held_log_sync& operator=(const held_log_sync&) = delete;

    void hold() noexcept;
    // Holds nothing more back.
    void stop() noexcept;
    // A commit's sync was held back and has not run yet.
    bool held() const noexcept
    {
      return descriptor_ != nullptr;
    }
    // Runs the sync held back, if any: the log's file to disk, with what the commit wrote and anything written to
    // it before. Throws std::runtime_error when the disk refuses, or refused a sync before. A refusal is final
    // for the process: after a failed writeback the kernel drops the pages' dirty state and reports the error
    // once, so a later sync (on any descriptor of the file) could succeed without the lost frames.
    void sync();

  private:
    friend struct log_sync_access;
    std::shared_ptr<const log_descriptor> descriptor_;
  };

  // Every sync of a file opened through the layer (the database file, its log, a journal), held or in place, runs
  // under one lock, one at a time. The first that the disk refuses is final for the process: it is recorded before
  // that lock is given up, so no sync after it can succeed over the pages that it lost, and from then on every
  // sync fails, no file is opened through the layer again, and the listener is told once. A refused write is not
  // final (a full disk, say): the statement fails, and its message names the file.

  // The first refused sync's error, naming the file ("Sqlite3 error: the log /srv/zokwt-wal could not be synced
  // to disk: Input/output error"); empty while none was.
  std::string storage_failure();
  bool storage_failed() noexcept;

  // Called once, on the thread whose sync was refused, after the failed state was set and the syncs' lock given
  // up. Set once, before the first database is opened.
  void set_storage_failure_listener(void (*listener)(const std::string& error)) noexcept;

  // The file and error of the last write refused on this thread ("/srv/zokwt-wal: No space left on device"),
  // taken: an empty text when none was refused since the last call.
  std::string take_refused_write();

  // Tests only: the next held sync run on this thread fails with `error` as if the disk had refused it.
  void fail_next_log_sync_for_tests(int error) noexcept;

  // Tests only: forgets a refused sync, for the next test's new database.
  void reset_storage_failure_for_tests() noexcept;

  // Tests only: the log's syncs that ran where SQLite runs them, those held back, those run after, and those run
  // in place in a commit after it held one back.
  struct log_sync_counts
  {
    std::uint64_t in_place = 0;
    std::uint64_t held = 0;
    std::uint64_t run_after = 0;
    std::uint64_t in_place_after_held = 0;
  };
  log_sync_counts log_syncs();
}
