#include "LogFileWriter.h"

#include <cstring>

#include "PathNames.h"
#include "wincrt.h"

namespace quel_fwdl {

namespace {
// The log is a text file of the C runtime, appended to.
constexpr char kAppendMode[] = "a+";
constexpr char kBackupExtension[] = "bak";
}  // namespace

// Holds the writer's lock when it has one (before load there is nothing to serialise).
class LogFileWriter::Guard {
public:
    explicit Guard(LogFileWriter& writer) : writer_(writer)
    {
        if (writer_.lockMade_)
            EnterCriticalSection(&writer_.lock_);
    }
    ~Guard()
    {
        if (writer_.lockMade_)
            LeaveCriticalSection(&writer_.lock_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    LogFileWriter& writer_;
};

void LogFileWriter::InitialiseLock()
{
    InitializeCriticalSection(&lock_);
    lockMade_ = true;
}

void LogFileWriter::DeleteLock()
{
    if (lockMade_)
        DeleteCriticalSection(&lock_);
    lockMade_ = false;
}

bool LogFileWriter::Open(const char* path, uint32_t maxSize, bool checkSizeAfterEachEntry)
{
    Guard guard(*this);
    CloseLocked();
    if (!path || !*path || std::strlen(path) > kMaxPathChars)
        return false;
    path_ = path;
    maxSize_ = maxSize;
    checkSizeAfterEachEntry_ = checkSizeAfterEachEntry;
    BackupLocked();  // a file that cannot be moved aside is appended to as it is
    return fopen_s(&stream_, path_.c_str(), kAppendMode) == 0 && stream_;
}

bool LogFileWriter::Close()
{
    Guard guard(*this);
    return CloseLocked();
}

bool LogFileWriter::CloseLocked()
{
    bool closed = true;
    if (stream_)
        closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    path_.clear();
    maxSize_ = 0;
    checkSizeAfterEachEntry_ = false;
    return closed;
}

bool LogFileWriter::WriteEntry(const char* text)
{
    Guard guard(*this);
    if (!stream_)
        return false;
    if (std::fputs(text, stream_) < 0 || std::fflush(stream_) != 0)
        return false;
    return !checkSizeAfterEachEntry_ || BackupLocked();
}

bool LogFileWriter::BackupIfRequired()
{
    Guard guard(*this);
    return BackupLocked();
}

// A file larger than MaxSize is renamed to the backup name (an older backup is deleted first) and
// an open stream starts a new file. A backup that cannot be made leaves the file as it is and
// keeps appending to it, so no later entry is lost to a closed stream.
bool LogFileWriter::BackupLocked()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path_.c_str(), GetFileExInfoStandard, &data))
        return stream_ == nullptr;  // with a stream open, the file vanished under it
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size == 0 || size <= maxSize_)
        return true;
    const bool wasOpen = stream_ != nullptr;
    if (wasOpen) {
        std::fclose(stream_);  // a close error changes nothing here
        stream_ = nullptr;
    }
    std::string backup;
    bool moved = ReplaceExtension(path_, kBackupExtension, &backup);
    if (moved && GetFileAttributesA(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
        moved = DeleteFileA(backup.c_str()) != FALSE;
    if (moved)
        moved = MoveFileA(path_.c_str(), backup.c_str()) != FALSE;
    if (wasOpen && (fopen_s(&stream_, path_.c_str(), kAppendMode) != 0 || !stream_)) {
        stream_ = nullptr;
        return false;
    }
    return moved;
}

}  // namespace quel_fwdl
