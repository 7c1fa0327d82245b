// Faults and stops at chosen system calls of a test process, for a writer that must fail, die
// or wait at one step. The test programs that link this define fsync, rename, renameat,
// renameat2, write, flock, unlink, unlinkat, gettimeofday and time themselves, so the library under
// test, which imports them, calls these; each passes its call on to the kernel unless a fault
// is armed. Arm faults only in a forked child: they stay for the life of the process. The
// stops at steps share one pair of pipes: at each, the byte 's' is written to reached, then
// one is read from go (a StepGate's descriptor serves as both); each stops once.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

namespace zelto::test::faults {

// A flush (fsync) of the folder folder answers err and does nothing.
void fail_folder_flush(const struct stat& folder, int err);
// The same for the folder that stands at path when it is flushed (one the call makes itself).
void fail_folder_flush_at(const char* path, int err);
// A flush of the folder folder kills the process (SIGKILL) before it is done.
void kill_at_folder_flush(const struct stat& folder);
// The first flush of any folder kills the process before it is done.
void kill_at_first_folder_flush();
// A rename that gives the name leaf (in any folder) kills the process once it is done.
void kill_after_rename_to(const char* leaf);
// A rename with flags (renameat2 with RENAME_NOREPLACE or RENAME_EXCHANGE) answers EINVAL and
// does nothing, as on a file system without those renames; a plain rename still works.
void refuse_exclusive_rename();
// The first rename that gives the name leaf (in any folder) and is not refused as above
// waits before it is done.
void hold_before_rename_to(const char* leaf, int reached, int go);
// Every rename that gives the name leaf (in any folder) waits before it is done: the byte 's'
// is written to reached, then one is read from go (a StepGate's descriptor serves as both).
void hold_before_renames_to(const char* leaf, int reached, int go);
// A flush of a regular file on the device dev answers err and does nothing.
void fail_file_flush(dev_t dev, int err);
// A flush of a regular file on the device dev kills the process before it is done.
void kill_at_file_flush(dev_t dev);
// The first rename whose new name is that of a message ("<32 characters>.cms") waits before it
// is done.
void hold_before_message_name(int reached, int go);
// Writes to the regular files that stand in the folder at path folder when they are made
// (whatever their names, temporaries included), counted from 1 once armed: the nth and
// every later one answers err and writes nothing.
void fail_write_in(const char* folder, int nth, int err);
// The same writes: the nth is done, then the process is killed (SIGKILL).
void kill_after_write_in(const char* folder, int nth);
// The same writes: before the nth is done, the byte 's' is written to reached, then one is
// read from go (a StepGate's descriptor serves as both: the child stops at a step there).
void hold_before_write_in(const char* folder, int nth, int reached, int go);
// The first removal (unlinkat) of a name that is that of a message, or rename of it to another
// name, waits before it is done.
void hold_before_message_removal(int reached, int go);
// The first removal (unlink, unlinkat) of the name leaf (in any folder), or rename of it to
// another name, waits before it is done: the byte 's' is written to reached, then one is read
// from go (a StepGate's descriptor serves as both).
void hold_before_name_goes(const char* leaf, int reached, int go);
// The first lock (flock) taken on the folder folder waits once it is taken.
void hold_at_folder_lock(const struct stat& folder, int reached, int go);
// The first lock (flock) asked for on the folder folder waits before it is tried.
void hold_before_folder_lock(const struct stat& folder, int reached, int go);
// A lock (flock) on the folder folder answers 0 and locks nothing, as where locks exclude only
// within one host and the other writer runs on another one.
void unshared_folder_lock(const struct stat& folder);
// gettimeofday answers now from here on.
void freeze_clock(const struct timeval& now);
// time answers the real time plus seconds from here on.
void clock_ahead(long seconds);

}  // namespace zelto::test::faults
