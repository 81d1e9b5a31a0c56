// The download's status record: bytes confirmed by the device, the image size and the status
// (0, 36 while the download runs, then its final code), each read or written under the status lock.
#pragma once

#include <cstdint>

#include "CriticalSectionGuard.h"
#include "windows.h"

namespace quel_fwdl {

class DownloadStatusInfo {
public:
    DownloadStatusInfo() { InitializeCriticalSection(&lock_); }
    virtual ~DownloadStatusInfo() { DeleteCriticalSection(&lock_); }
    DownloadStatusInfo(const DownloadStatusInfo&) = delete;
    DownloadStatusInfo& operator=(const DownloadStatusInfo&) = delete;

    void Reset()
    {
        CriticalSectionGuard guard(&lock_);
        bytesDownloaded_ = 0;
        totalBytes_ = 0;
        status_ = 0;
    }
    // The counts only: a download that loses its device keeps its status until its final code.
    void ClearCounts()
    {
        CriticalSectionGuard guard(&lock_);
        bytesDownloaded_ = 0;
        totalBytes_ = 0;
    }
    void SetStatus(uint32_t status)
    {
        CriticalSectionGuard guard(&lock_);
        status_ = status;
    }
    void AddBytesDownloaded(uint32_t bytes)
    {
        CriticalSectionGuard guard(&lock_);
        bytesDownloaded_ += bytes;
    }
    void SetTotalBytes(uint32_t bytes)
    {
        CriticalSectionGuard guard(&lock_);
        totalBytes_ = bytes;
    }
    uint32_t BytesDownloaded()
    {
        CriticalSectionGuard guard(&lock_);
        return bytesDownloaded_;
    }
    uint32_t TotalBytes()
    {
        CriticalSectionGuard guard(&lock_);
        return totalBytes_;
    }
    uint32_t Status()
    {
        CriticalSectionGuard guard(&lock_);
        return status_;
    }
    // The status lock itself, for a step that must go with a status change.
    CRITICAL_SECTION* Lock() { return &lock_; }

private:
    CRITICAL_SECTION lock_{};
    uint32_t bytesDownloaded_ = 0;
    uint32_t totalBytes_ = 0;
    uint32_t status_ = 0;
};

}  // namespace quel_fwdl
