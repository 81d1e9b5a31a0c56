// The log file: entries appended and flushed one by one, and the rotation that moves a file grown
// beyond its size limit to the same name with the extension "bak". Writing an entry and the
// rotation check that may follow are one unit among threads, so a rotation never closes the
// stream under another thread's write. Its own steps write no log entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "windows.h"

namespace quel_fwdl {

class LogFileWriter {
public:
    LogFileWriter() = default;
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    // The lock is a critical section of the loading process: made at load, deleted at unload.
    void InitialiseLock();
    void DeleteLock();

    // Closes an open file first, keeps the three values, rotates a file already too large, then
    // opens the file for appending. False when the path is empty or too long, or the open fails.
    bool Open(const char* path, uint32_t maxSize, bool checkSizeAfterEachEntry);
    // Closes the file and clears the values; false only when closing failed.
    bool Close();
    // Writes `text` as it stands and flushes; with the per-entry check, rotates when needed.
    bool WriteEntry(const char* text);
    // Moves the file aside when it is larger than MaxSize (see the .cpp).
    bool BackupIfRequired();

    bool IsOpen() const { return stream_ != nullptr; }
    const std::string& Path() const { return path_; }
    uint32_t MaxSize() const { return maxSize_; }
    bool CheckSizeAfterEachEntry() const { return checkSizeAfterEachEntry_; }

private:
    class Guard;

    bool BackupLocked();
    bool CloseLocked();

    std::string path_;
    uint32_t maxSize_ = 0;
    bool checkSizeAfterEachEntry_ = false;
    FILE* stream_ = nullptr;
    CRITICAL_SECTION lock_{};
    bool lockMade_ = false;
};

}  // namespace quel_fwdl
