// The process launcher's own logger: a process-wide orlo::Logger named "OSU" with its own file
// target, whose records are serialised across processes by a semaphore keyed on the home folder.
#pragma once

#include <time.h>

#include <cstdarg>

#include "logging/logger.h"
#include "utils/semaphore_set.h"

namespace orlo {
class LogTargetDefault;
}

// A cross-process mutex on a SysV semaphore set: semaphore 0 counts the attached processes,
// semaphore 1 is the mutex (1 free, 0 taken). Nothing removes the set: the mutex never detaches.
class LogFileMutex {
public:
    // Opens the set of ftok(path, projectId), creating it free when missing, and attaches;
    // true when attached (at once when already initialised), false on any failure.
    bool init(const char* path, int projectId);
    // init on the home folder (special folder 9) with project id 0x7fffff9b.
    bool initForHome();
    // Waits for the mutex, at most waitLimit(); false when it is not initialised, the wait
    // fails or runs out (and at once after a wait ran out once).
    bool lock();
    // Gives the mutex back; true when not held; false (still held) when the release fails.
    bool unlock();

    void setWaitLimit(const timespec& limit) { waitLimit_ = limit; }

    int semId() const { return set_.id(); }
    bool held() const { return held_; }

private:
    static SemaphoreSet::Shape shape();

    SemaphoreSet::AttachedSet set_{shape()};
    bool held_ = false;
    bool gaveUp_ = false;
    timespec waitLimit_ = SemaphoreSet::kDefaultWait;
};

class Logger : public orlo::Logger {
public:
    // The singleton, made on first use: that first call prepares the home folder's
    // Library/Logs folders and moves a linked "QRApp.log" there aside. Never destroyed.
    static Logger* getInstance();

    // Each writes one record only while its level's flag is set; the text is cut to 1022
    // characters. `module` (not null) goes into column 4.
    void traceModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void debugModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void infoModule(const char* module, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    // Level 50 with `module` in column 4. A name of its own: an `error(module, ...)` would have
    // the very shape of the base's error(tag, ...) and silently take over its slot.
    void errorInModule(const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Writes one finished record to the "OSU" targets under the mutex; false when the mutex
    // could not be taken or given back.
    bool writeLocked(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* tag1,
                     const char* tag2, const char* text);

    // The per-level flags (10, 20, 30, 50; 40 and 60 are kept but unused); all clear at first.
    // Nothing in the tool sets them.
    void setLevelEnabled(int level, bool enabled);
    bool isLevelEnabled(int level) const;

    orlo::LogTargetDefault* target() const { return target_; }
    LogFileMutex* mutex() const { return mutex_; }

private:
    Logger();
    void writeLevel(int level, const char* module, const char* format, va_list args);

    orlo::LogTargetDefault* target_;
    LogFileMutex* mutex_;
    bool enabled_[6] = {false, false, false, false, false, false};
};
