// Small time, text, path and file routines of the log targets. They report nothing to the
// log (they run underneath it); every failure is a false result with the output untouched.
#pragma once

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/safe_dir.h"

namespace OrloUtils {

// gettimeofday without a time zone; returns its result (0 on success).
int getTimeOfDay(timeval& tv);

// The local date `dayOffset` calendar days from now as "%Y-%m-%d"; false when nothing formats.
bool getDateString(std::string& out, int dayOffset);
// The same, counted from `now` instead of the current time.
bool getDateStringAt(std::string& out, int dayOffset, time_t now);
// Now in local time as "%Y-%m-%d %H-%M-%S" (usable in a file name); false when nothing formats.
bool getDateTimeString(std::string& out);
bool getDateTimeStringAt(std::string& out, time_t now);

// vsnprintf into `buffer` with a limit of size - 1, so at most size - 2 characters remain;
// returns vsnprintf's result (the untruncated length). A null `args` or `format` writes
// nothing and returns 0. `args` is copied, so the caller's list stays usable.
int formatV(char* buffer, size_t size, const char* format, va_list* args);

// Decimal text of `value`.
std::string intToString(int value);
// The process id as decimal text.
std::string getProcessIdString();

// The OS version's three numbers; zeros when the system cannot tell. Always true.
bool getOSVersion(uint32_t& major, uint32_t& minor, uint32_t& patch);

// The console user's home folder (taken as that user when we run as someone else); false
// when the identity switch or the lookup fails.
bool getConsoleUserHome(std::string& out);
// "<home>/Library/Logs" under the console user's home, creating Library and Logs (0700)
// when missing; false when the home is unknown or a folder cannot be made. The home is
// walked without following links and the folders are made relative to it, so a linked
// Library or Logs is refused, never written through.
bool getConsoleUserLogsFolder(std::string& out);
// The same under the console user's home looked up by name.
bool getUserLogsFolder(std::string& out);
// The same two, also handing back the Logs folder as opened by that walk (invalid on failure),
// so that callers work in it without looking the path up again.
platform::UniqueFd openConsoleUserLogsFolder(std::string& out);
platform::UniqueFd openUserLogsFolder(std::string& out);

// Path arithmetic in the manner of the platform's path methods. The in-place forms change
// `path` only on success.
bool appendPathComponent(std::string& path, const std::string& component);
bool deleteLastPathComponent(std::string& path);
bool replacePathExtension(std::string& path, const std::string& extension);
bool appendPathExtension(std::string& path, const std::string& extension);
bool deletePathExtension(std::string& path);
// The text after the last "." anywhere in `path`; false when there is no ".".
bool getPathExtension(const std::string& path, std::string& out);
// `out` is emptied, then set to the last path component; false when there is none.
bool getBaseName(const std::string& path, std::string& out);
// True when `path` has no folder part.
bool isBareFileName(const std::string& path);

// Creates the folder with its intermediates, walking without following links (the system's
// links into "/private" aside): a folder on the way that is a link fails the call, as the log
// files' guard refuses a linked folder, whoever owns the link. True when it exists afterwards
// as a folder.
bool createDirectory(const std::string& path);
// Exists (following links) and is not a folder.
bool fileExists(const std::string& path);
// Exists (following links) and is a folder.
bool directoryExists(const std::string& path);
// The size of the file; false (size untouched) when it cannot be read.
bool getFileSize(const std::string& path, uint64_t& size);

// Copies `from` to `to` in 4096-byte chunks; a source that is no regular file refuses the
// copy. Unless bit 0 of `flags` is set, a symbolic link at `to` is removed first, a linked
// folder on the way or a second hard link refuses the copy, and the destination is opened in
// its folder as walked without links. With kCopyAppend (bit 1) an existing `to` is kept and
// `from` is added at its end. Guarded and not appending, the copy is written to a new file
// beside `to` and renamed over it once complete; a `to` that was there gives the new file its
// owner, group and mode. A `to` made new belongs, guarded, to the owner of its folder, mode
// 0666 (0644 while it is root's); unguarded it is the caller's, 0644. Returns false on any open, read, write or close
// error; a failed copy leaves `to` as it was before (missing when it was missing, cut back to its old size when
// appended to), except that with bit 0 set and no kCopyAppend an existing `to` is written in
// place, through its links, and so is left emptied or part-written.
constexpr uint32_t kCopyFollowLinks = 1u;
constexpr uint32_t kCopyAppend = 2u;
bool copyFile(const std::string& from, const std::string& to, uint32_t flags);

}  // namespace OrloUtils
