// The abstract log target: name, separator, file, threshold (lowered by marker files in the
// user's Logs folder), the open file and a reference count. The registry hands it records.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logging/log_header.h"
#include "logging/log_stream.h"
#include "platform/safe_dir.h"
#include "utils/abstract_logger.h"

namespace orlo {

// The name printed in brackets for `level` ("TRACE" ... "NONE", else "ALL").
const char* logLevelName(int level);

class LogTargetBase {
public:
    LogTargetBase();
    virtual ~LogTargetBase();
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // Opens filePath on `out`; false when it cannot be opened safely.
    virtual bool openStream(LogStream& out) = 0;
    // Makes the target ready to write; false when it cannot (it is then not registered).
    virtual bool open() = 0;
    virtual bool close() = 0;
    // Writes one record. `args` null means `format` is the finished text. `timestampMs` 0
    // means now. With `lock` the writer holds the file's cross-process lock for the line.
    virtual int logMessage(int level, const char* c1, const char* c2, const char* c3, const char* c4, const char* c5,
                           const char* c6, const char* format, va_list* args, int64_t timestampMs, bool lock) = 0;
    virtual void writeHeader(int level, const char* c1, const char* c2, const char* c3, const char* c4,
                             const LogHeader* header, bool lock) = 0;

    // Copies a non-null name; false (nothing changed) for null.
    bool setName(const char* name);
    const std::string& getName() const { return name_; }
    int getLogLevel() const { return threshold_; }
    // Sets the threshold, then lets the marker files lower it.
    void setLogLevel(int level);
    // Fixes the file: a bare `fileName` (else the current one) in `folder` (else the console
    // user's Logs folder + "/Nimbara/NBX", made when missing) and creates it. False, with the
    // target invalid, when the name has a folder part or the file cannot be made. The folder
    // is opened here, once, walking from "/" without following links; every later file
    // operation of the target is done relative to it.
    bool initLogFile(const char* fileName, const char* folder);
    // The same with the folder already opened by the caller (`folderFd`, at `folder`).
    bool initLogFileIn(const char* fileName, platform::UniqueFd folderFd, const std::string& folder);
    void addRef();
    int refCount() const;

    const std::string& getFileName() const { return fileName_; }
    const std::string& getFilePath() const { return filePath_; }
    bool isValid() const { return isValid_; }

protected:
    std::string name_;
    std::string separator_;
    std::string fileName_;
    std::string filePath_;
    int threshold_ = kLogInfo;
    LogStream stream_;
    // The folder of filePath, as opened by the walk; invalid until a file is fixed.
    platform::UniqueFd folderFd_;
    bool isValid_ = true;
    bool opened_ = false;
    int refCount_ = 0;
    mutable pthread_mutex_t refMutex_;

    // The folder of filePath: folderFd_, walked to from filePath when it is not open yet.
    int logFolder();
    // The last component of filePath.
    std::string logLeaf() const;

private:
    void initDefaults();
};

}  // namespace orlo
