#pragma once

#include <functional>
#include <string>

#include "database/database.hpp"

namespace database
{
  // Group commit on the one SQLite writer: the writes of requests that arrive while another group is being
  // committed wait and are committed together, each in a savepoint of one shared transaction, so that one sync
  // to disk serves the whole group instead of one each.
  //
  // One thread at a time leads a group (the first to find none running): it borrows the writer, runs every
  // operation queued until then (at most max_commit_group, oldest first) in its savepoint, commits, and wakes
  // their callers; the others wait for it and lead the next group when their operation is still queued.
  // An operation runs on the leader's thread, while its caller waits: it must not rely on the caller's
  // thread-local state, nor take a lock that its caller holds. Any number of threads may call in at once; the
  // queue and the leader's flag are guarded by one mutex, which the leader holds only to take a group and to wake
  // its callers, not while the group runs. Each caller waits on a condition of its own, so that a leader wakes
  // only its group's callers and the one caller that is to lead next.
  //
  // On SQLite the commit's sync of the log is held back until the leader has given the writer back: the next
  // group commits while this one's log goes to disk, and this group's callers are woken once it is there (and
  // every group before it). A refused sync of the database's files (held here, or run in place by any
  // connection) is final: no group waiting for the disk, nor any read that may have seen one, is acknowledged;
  // every later operation gets the same error without running, and the failure handler is told once (the
  // server stops: a restart replays the log from what the disk holds).
  inline constexpr std::size_t max_commit_group = 32;

  // Runs the operation in the next group. Its result tells whether a reply is to be sent; its writes are kept
  // when it returned true and left the transaction undoomed, else undone. Returns after the group's commit is on
  // disk; throws what the operation threw (its writes undone), or the commit's error or its sync's.
  bool run_in_commit_group(const std::function<bool(database_container&)>& operation);

  // For a reply of a read that ran beside the writer: returns once every group whose commit had begun by now is
  // on disk, since the read may have seen its writes (readers see a commit before its sync ran); throws the
  // sync's error when one of them can no longer get there.
  void wait_until_durable();

  // Called once, on the thread that saw it, with the error of the first refused sync of the database's files; at
  // once when one was refused before.
  void set_log_failure_handler(std::function<void(const std::string&)> handler);

  // Tests only: forgets a failed sync, for the next test's new database.
  void reset_log_failure_for_tests();

  // Tests only: runs on a group's leader before it syncs the log held back at its commit.
  void set_before_log_sync_for_tests(std::function<void()> hook);

  // Tests only: operations queued and not yet taken into a group.
  std::size_t queued_for_commit_group();
}
