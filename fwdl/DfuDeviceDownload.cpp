// The download half of the device object: the start of a firmware download and its worker
// thread (switch into DFU mode, the image in blocks with status polling inside time budgets, the
// zero-length block and manifestation, the switch back), which stores the final status.
#include <algorithm>
#include <new>

#include "DfuDevice.h"
#include "Logger.h"

namespace quel_fwdl {

// The buffer grows but never shrinks, and the zero-fill covers its whole length, not just `size`
// bytes: after reserving 65536 and then 1000, 65536 zeroed bytes remain and FirmwareCapacity()
// still reports 65536. Growing can move the storage, so a pointer taken from Firmware() earlier
// must be fetched again. The worker reads its blocks straight from this buffer, so it must not be
// reserved or rewritten while a download runs.
uint32_t DfuDevice::ReserveFirmware(uint32_t size)
{
    try {
        if (firmware_.size() < size)
            firmware_.resize(size);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::fill(firmware_.begin(), firmware_.end(), 0);
    return 0;
}

// The caller fills Firmware() first, then passes the image length, which may be shorter than the
// buffer. A return of 0 means just that the worker was started; the outcome of the download
// appears later in DownloadStatus().
uint32_t DfuDevice::StartFirmwareDownload(uint32_t firmwareSize)
{
    gLogger.Log(LOG_INFO, "DfuDevice::StartFirmwareDownload( FirmwareSize = %u )...\n", firmwareSize);
    if (!IsOpen()) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: device not open\n");
        return ZELUFWDL_NO_OPEN_DEVICE;
    }
    if (firmware_.empty()) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: mFirmware is NULL\n");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (firmwareSize == 0 || firmwareSize > FirmwareCapacity()) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: invalid firmware size = %u (buffer size = %u)\n", firmwareSize,
                    FirmwareCapacity());
        return ZELUFWDL_INVALID_PARAMETER;
    }
    // The attributes start as 0, so an object whose DFU functional descriptor has not been read is
    // refused here as well.
    if (!(DfuAttributes() & DFU_DESC_bitCanDownload)) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: DFU_DESC_bitCanDownload not set!\n");
        return ZELUFWDL_DOWNLOAD_NOT_SUPPORTED;
    }
    if (IsRunning()) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: another download is currently running.\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    // The record and the worker's fields are set up before the thread exists. Set after
    // StartThread, "in progress" could overwrite the final status of a worker that failed quickly,
    // and firmwareSize_ could be read too early.
    downloadStatus_.Reset();
    downloadStatus_.SetStatus(ZELUFWDL_STATUS_IN_PROGRESS);
    downloadStatus_.SetTotalBytes(firmwareSize);
    firmwareSize_ = firmwareSize;
    finalStatus_ = 0;
    stopped_ = false;
    // A start that fails leaves the record as before the start: no download runs.
    if (const uint32_t result = StartPnPTracking(); result != 0) {
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: StartPnPTracking failed with 0x%08X.\n", result);
        downloadStatus_.Reset();
        return ZELUFWDL_OPERATION_FAILED;
    }
    if (const uint32_t result = StartThread(); result != 0) {
        // OnThreadEnd normally ends the tracking, but without a thread it does not run, so the
        // tracking begun just above is undone here.
        StopPnPTracking();
        gLogger.Log(LOG_ERROR, "StartFirmwareDownload: StartThread failed with 0x%08X.\n", result);
        downloadStatus_.Reset();
        return ZELUFWDL_OPERATION_FAILED;
    }
    return 0;
}

void DfuDevice::ThreadRoutine()
{
    resetPhase_ = false;
    // A result of 0 does not prove success: a stopped download also returns 0, and stopped_ tells
    // the two apart. The result stays private until EndThread, so the status still reads "in
    // progress" while the device is being restored below.
    finalStatus_ = Download();
    // A stop that cut a wait short ends the download as a stop does: the status stays.
    if (StopRequested())
        stopped_ = true;
    // Left in the middle of a download (dfuDNLOAD_IDLE, dfuERROR), the device would refuse the
    // next switch into DFU mode until it is power-cycled.
    else if (finalStatus_ != 0 && !resetPhase_ && IsOpen())
        LeaveDeviceRestartable();
}

// The results of the abort and the clear-status are ignored because the next round's status
// request shows what they achieved. For example, a device in dfuDNBUSY refuses the abort in round
// one, is cleared from dfuERROR in round two, and is found in dfuIDLE in round three. A failing
// status request ends the attempt at once, and the download's own error code is kept in each case.
void DfuDevice::LeaveDeviceRestartable()
{
    for (uint32_t round = 0; round < kMaxRestoreRounds; ++round) {
        if (DfuGetStatus() != 0)
            return;
        const uint8_t state = LastState();
        if (state == DFU_STATE_APP_IDLE || state == DFU_STATE_APP_DETACH || state == DFU_STATE_DFU_IDLE)
            return;
        gLogger.Log(LOG_INFO, "Download: leaving state %s for dfuIDLE after the failed download.\n",
                    DfuStateName(state));
        // A refused abort puts the device into dfuERROR, which the next round clears.
        if (state == DFU_STATE_ERROR)
            DfuClrStatus();
        else
            DfuAbort();
    }
    gLogger.Log(LOG_WARNING, "Download: the device did not return to dfuIDLE after the failed download.\n");
}

void DfuDevice::OnThreadEnd()
{
    // A re-open that failed has closed the object and ended the tracking with it.
    if (IsTracking())
        StopPnPTracking();
    TThread::OnThreadEnd();
}

void DfuDevice::EndThread()
{
    // The final status and the end of the running flag are one step under the status lock: who
    // sees the final code sees the worker ended, and "in progress" lasts until then.
    CriticalSectionGuard guard(downloadStatus_.Lock());
    if (!stopped_)
        downloadStatus_.SetStatus(finalStatus_);
    ClearRunning();
}

uint32_t DfuDevice::Download()
{
    gLogger.Log(LOG_INFO, "Download: initialization phase ...\n");
    blockNumber_ = 0;
    uint8_t state = 0;
    if (const uint32_t result = SwitchDeviceToDfu(&state); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::ThreadRoutine: SwitchDeviceToDfu failed with 0x%08X\n", result);
        return result;
    }

    gLogger.Log(LOG_INFO, "Download: download phase ...\n");
    uint32_t blockSize = 0;
    // The block size must not be 0, or the loop below would never reduce `remaining`; a transfer
    // size of 0 ends the download here with an error instead.
    if (const uint32_t result = DownloadBlockSize(&blockSize); result != 0)
        return result;
    uint32_t remaining = firmwareSize_;
    const uint8_t* position = firmware_.data();
    // With 10000 bytes and a block size of 4096 the blocks are 4096, 4096 and 1808 bytes long. The
    // last one is not padded.
    while (remaining > 0) {
        const uint32_t n = std::min(remaining, blockSize);
        // DownloadBlock returns 0 when it is stopped, so stopped_ is tested too; otherwise an
        // unconfirmed block would be counted as downloaded.
        if (const uint32_t result = DownloadBlock(position, n); result != 0 || stopped_)
            return result;
        downloadStatus_.AddBytesDownloaded(n);
        position += n;
        gLogger.Log(LOG_INFO, "Download: %u of %u bytes downloaded.\n", downloadStatus_.BytesDownloaded(),
                    downloadStatus_.TotalBytes());
        remaining -= n;
    }

    // This is the last check before the zero-length request, which tells the device that the image
    // is complete and starts manifestation.
    if (StopRequested()) {
        stopped_ = true;
        return 0;
    }
    gLogger.Log(LOG_INFO, "Download: manifestation phase ...\n");
    // One budget covers the whole manifestation, whereas the download phase gets a fresh one for
    // each block.
    pollingBudget_ = Timeout(ZELUFWDL_TIMEOUT_MANIFESTATION);
    // Failures up to here leave the device in DFU mode: no reset phase.
    if (const uint32_t result = DfuDnload(nullptr, 0); result != 0) {
        gLogger.Log(LOG_ERROR, "Download: DfuDnload failed with 0x%08X.\n", result);
        return result;
    }
    // Manifest begins by testing LastState(), so it needs this answer, taken after the zero-length
    // request.
    if (const uint32_t result = DfuGetStatus(); result != 0) {
        gLogger.Log(LOG_ERROR, "Download: DfuGetStatus failed with 0x%08X.\n", result);
        return result;
    }
    const uint32_t result = Manifest();
    if (stopped_)
        return result;
    gLogger.Log(LOG_INFO, "Download: download finished with status 0x%08X.\n", result);

    gLogger.Log(LOG_INFO, "Download: Reset device ...\n");
    // The switch back is tried even when manifestation failed, and its result is reported only if
    // manifestation succeeded. The flag is set beforehand so that ThreadRoutine does not send
    // aborts to a device that is already being reset.
    resetPhase_ = true;
    const uint32_t switched = SwitchDeviceBackFromDfu(&state);
    if (result != 0)
        return result;
    if (switched != 0)
        gLogger.Log(LOG_ERROR, "DfuDevice::ThreadRoutine: SwitchDeviceBackFromDfu failed with 0x%08X\n", switched);
    return switched;
}

uint32_t DfuDevice::DownloadBlock(const uint8_t* block, uint32_t length)
{
    // Renewing the budget per block keeps a long image from running out of time merely because it
    // has many blocks.
    pollingBudget_ = Timeout(ZELUFWDL_TIMEOUT_DOWNLOAD_POLL);
    if (const uint32_t result = DfuDnload(block, static_cast<uint16_t>(length)); result != 0) {
        gLogger.Log(LOG_ERROR, "Download: DfuDnload failed with failed with 0x%08X.\n", result);
        return result;
    }
    if (const uint32_t result = DfuGetStatus(); result != 0) {
        gLogger.Log(LOG_ERROR, "Download: DfuGetStatus failed with 0x%08X.\n", result);
        return result;
    }
    for (;;) {
        if (StopRequested()) {
            stopped_ = true;
            return 0;
        }
        bool timedOut = false;
        if (LastState() == DFU_STATE_DNBUSY) {
            gLogger.Log(LOG_INFO, "Download: dfuDNBUSY state detected, continue after poll timeout = %u ms.\n",
                        PollTimeout());
            // The budget left must be strictly greater than the poll time-out. With 100 ms left
            // and a time-out of 30 ms, three waits leave 70, 40 and 10 ms, and the fourth is
            // refused.
            timedOut = !SpendPollTimeout();
        } else if (LastState() != DFU_STATE_DNLOAD_SYNC) {
            break;
        }
        // SpendPollTimeout also returns false when a stop cuts the wait short, so stopped_ is
        // tested before timedOut; a stop would otherwise be reported as a poll time-out.
        if (stopped_)
            return 0;
        if (const uint32_t result = DfuGetStatus(); result != 0) {
            gLogger.Log(LOG_ERROR, "Download: DfuGetStatus during dfuDNLOAD_SYNC failed with 0x%08X.\n", result);
            return result;
        }
        // A device found in dfuDNLOAD_SYNC is asked again at once, and the wait comes only if it
        // still answers with that state.
        if (LastState() == DFU_STATE_DNLOAD_SYNC) {
            gLogger.Log(LOG_INFO, "Download: dfuDNLOAD_SYNC state detected, continue after poll timeout = %u ms.\n",
                        PollTimeout());
            timedOut = !SpendPollTimeout();
            if (stopped_)
                return 0;
        }
        if (timedOut) {
            gLogger.Log(LOG_ERROR, "Download: maximum polling time elapsed.\n");
            return ZELUFWDL_POLL_TIMEOUT;
        }
    }
    // Leaving the loop just means that the device is neither busy nor syncing. Only dfuDNLOAD_IDLE
    // shows that it took the block and expects the next one; dfuERROR, for instance, ends the
    // download here.
    if (LastState() != DFU_STATE_DNLOAD_IDLE) {
        gLogger.Log(LOG_ERROR, "Download: invalid DFU state %s.\n", DfuStateName(LastState()));
        return ZELUFWDL_UNEXPECTED_DFU_STATE;
    }
    gLogger.Log(LOG_INFO, "Download: dfuDNLOAD_IDLE state detected.\n");
    return 0;
}

// Polls from the last status answer until the device is in dfuIDLE or waits for a reset, which
// both count as success, or until an error, a spent budget or a stop. On a stop the returned value
// carries no meaning, as stopped_ keeps it from being published.
uint32_t DfuDevice::Manifest()
{
    uint32_t result = 0;
    for (bool last = false; !last;) {
        if (StopRequested()) {
            stopped_ = true;
            return result;
        }
        const uint8_t state = LastState();
        if (state == DFU_STATE_DFU_IDLE) {
            gLogger.Log(LOG_INFO, "Download: dfuIDLE state detected.\n");
            break;
        }
        // The device stays in this state until it is reset, so further polling would gain nothing;
        // Download goes on to the switch back.
        if (state == DFU_STATE_MANIFEST_WAIT_RESET) {
            gLogger.Log(LOG_INFO, "Download: dfuMANIFEST_WAIT_RESET state detected.\n");
            break;
        }
        // Attributes of 0x09 lack the tolerance bit 0x04, so the loop ends after this single wait,
        // with 0 if the budget allowed it. With 0x0D the device is polled further.
        if (state == DFU_STATE_MANIFEST) {
            gLogger.Log(LOG_INFO, "Download: dfuMANIFEST state detected, continue after poll timeout = %u ms.\n",
                        PollTimeout());
            if (!SpendPollTimeout()) {
                if (stopped_)
                    return result;
                result = ZELUFWDL_MANIFESTATION_TIMEOUT;
                gLogger.Log(LOG_ERROR, "Download: timeout in state dfuMANIFEST.\n");
                // A tolerant device gets one more status request before the loop ends. The
                // time-out result stands unless that request itself fails, in which case its code
                // replaces it.
                last = true;
            }
            // Without manifestation tolerance the device finishes and resets on its own.
            if (!(DfuAttributes() & DFU_DESC_bitManifestationTolerant))
                break;
        } else if (state != DFU_STATE_MANIFEST_SYNC) {
            result = ZELUFWDL_UNEXPECTED_DFU_STATE;
            gLogger.Log(LOG_ERROR, "Download: invalid DFU state %s\n", DfuStateName(state));
            break;
        }
        if (const uint32_t status = DfuGetStatus(); status != 0) {
            result = status;
            gLogger.Log(LOG_ERROR, "Download: DfuGetStatus in state dfuMANIFEST_SYNC!\n");
            break;
        }
        if (LastState() == DFU_STATE_MANIFEST_SYNC) {
            gLogger.Log(LOG_WARNING, "Download: DfuGetStatus returns dfuMANIFEST_SYNC, continue after poll timeout = "
                                     "%u ms.\n",
                        PollTimeout());
            if (!SpendPollTimeout()) {
                if (stopped_)
                    return result;
                result = ZELUFWDL_MANIFESTATION_TIMEOUT;
                gLogger.Log(LOG_ERROR, "Download: Timeout in state dfuMANIFEST_SYNC.\n");
                break;
            }
        }
    }
    return result;
}

}  // namespace quel_fwdl
