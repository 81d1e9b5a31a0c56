// The library's device object: the DFU protocol and the device's vendor requests on top of the
// device handle. It reads the device's identity and its DFU interface and functional descriptor,
// issues the DFU status, clear-status and download requests and the vendor detach, moves the
// device into DFU mode and back into its normal firmware, and reads or writes the serial number
// through DFU mode. Its other half (DfuDeviceDownload.cpp) is the firmware download on its
// worker thread.
#pragma once

#include <cstdint>
#include <vector>

#include "DownloadStatusInfo.h"
#include "ResultCodes.h"
#include "TThread.h"
#include "ZeluDevice.h"
#include "windows.h"

namespace quel_fwdl {

// DFU states as the status answer carries them.
enum DfuState : uint8_t {
    DFU_STATE_APP_IDLE = 0,
    DFU_STATE_APP_DETACH = 1,
    DFU_STATE_DFU_IDLE = 2,
    DFU_STATE_DNLOAD_SYNC = 3,
    DFU_STATE_DNBUSY = 4,
    DFU_STATE_DNLOAD_IDLE = 5,
    DFU_STATE_MANIFEST_SYNC = 6,
    DFU_STATE_MANIFEST = 7,
    DFU_STATE_MANIFEST_WAIT_RESET = 8,
    DFU_STATE_UPLOAD_IDLE = 9,
    DFU_STATE_ERROR = 10,
};

// Bits of the DFU functional descriptor's bmAttributes.
inline constexpr uint8_t DFU_DESC_bitCanDownload = 0x01;
inline constexpr uint8_t DFU_DESC_bitManifestationTolerant = 0x04;
inline constexpr uint8_t DFU_DESC_bitWillDetach = 0x08;

// The name the log writes for a state.
const char* DfuStateName(uint8_t state);

class DfuDevice : public TThread, public ZeluDevice {
public:
    static constexpr uint32_t kStatusAnswerLength = 6;
    static constexpr uint32_t kSerialNumberUnits = 256;
    // Rounds of the switch into DFU mode (a status request each): a device that keeps answering
    // appDETACH after every cycle and re-open, or dfuERROR after every clear-status, ends the
    // switch instead of holding the caller for ever.
    static constexpr uint32_t kMaxSwitchRounds = 8;
    static constexpr uint32_t kMaxClearStatusAttempts = 3;
    // Status requests that bring a device a failed download left in DFU mode back to dfuIDLE:
    // a busy device refuses the abort (and goes to dfuERROR), which a clear-status ends.
    static constexpr uint32_t kMaxRestoreRounds = 4;
    // The serial number travels in one request: its wLength is 16 bits wide.
    static constexpr size_t kMaxSerialNumberLength = 0xFFFF;
    // A status answer with a poll time-out of 0 still costs this much of the polling budget (and
    // is waited), so a device that stays busy with it cannot keep the polling going for ever.
    static constexpr uint32_t kMinPollCostMs = 1;
    // The download's blocks are at most this long, and at most the device's wTransferSize.
    static constexpr uint32_t kMaxBlockSize = 4096;

    DfuDevice();
    ~DfuDevice() override;

    uint32_t OpenDevice(HDEVINFO list, const GUID* interfaceClass, uint32_t index);
    uint32_t Close() override;
    uint32_t CloseAndReopen(bool wait, uint32_t timeoutMs) override;

    uint32_t ReadDeviceInfo();
    uint32_t GetDfuDescriptorData();

    uint32_t DfuGetStatus();
    uint32_t DfuClrStatus();
    uint32_t DfuDnload(const void* buffer, uint16_t length);
    // DFU_ABORT: back to dfuIDLE from dfuDNLOAD_IDLE (and the other idle states). 0 or 19.
    uint32_t DfuAbort();
    uint32_t DfuDetach();
    uint32_t DetachDevice();
    uint32_t VendorSetSerialNumber(const char* text);
    uint32_t VendorGetSerialNumber(char** buffer, uint16_t size);

    // The polling budget of a download step. SpendPollTimeout is its test: true when the budget
    // left is greater than the poll time-out of the last status answer (at least kMinPollCostMs),
    // after sleeping that time-out and taking it from the budget; false when the budget is used
    // up, or when a stop cut the sleep short (see stopped_).
    void SetPollingBudget(uint32_t ms) { pollingBudget_ = ms; }
    uint32_t PollingBudget() const { return pollingBudget_; }
    bool SpendPollTimeout();
    // The download's block size: the smaller of wTransferSize and kMaxBlockSize; a device that
    // takes no bytes per request (wTransferSize 0) gives 47.
    uint32_t DownloadBlockSize(uint32_t* size);

    uint32_t SwitchDeviceToDfu(uint8_t* state);
    uint32_t SwitchDeviceBackFromDfu(uint8_t* state);
    uint32_t SetSerialNumber(const char* text);
    uint32_t GetSerialNumber(char** buffer, uint16_t size);

    // Identity, each field read under the device-data lock.
    uint16_t VendorId();
    uint16_t ProductId();
    // Copies the serial number (at most `units` - 1 units and a NUL).
    void CopySerialNumber(char16_t* out, size_t units);

    uint8_t DfuInterfaceNumber() const { return dfuInterface_; }
    uint8_t DfuAttributes() const { return dfuAttributes_; }
    uint16_t DetachTimeout() const { return detachTimeout_; }
    uint16_t TransferSize() const { return transferSize_; }
    const uint8_t* StatusAnswer() const { return status_; }
    uint8_t LastState() const { return status_[4]; }
    uint32_t PollTimeout() const { return pollTimeout_; }
    uint32_t Timeout(int index) const { return timeouts_[index]; }
    void SetTimeout(int index, uint32_t ms) { timeouts_[index] = ms; }

    // The download (DfuDeviceDownload.cpp). The firmware buffer is made at least `size` bytes
    // long and zero-filled: 0, or ERROR_NOT_ENOUGH_MEMORY.
    uint32_t ReserveFirmware(uint32_t size);
    uint8_t* Firmware() { return firmware_.data(); }
    uint32_t FirmwareCapacity() const { return static_cast<uint32_t>(firmware_.size()); }
    // Checks the request, marks the download running and starts tracking and the thread: 0, or
    // 15, 2, 45, 35, 31.
    uint32_t StartFirmwareDownload(uint32_t firmwareSize);
    DownloadStatusInfo& DownloadStatus() { return downloadStatus_; }

protected:
    HANDLE AbortEvent() const override { return StopEventHandle(); }
    void ThreadRoutine() override;
    void OnThreadEnd() override;
    void EndThread() override;

private:
    uint32_t Download();
    uint32_t DownloadBlock(const uint8_t* block, uint32_t length);
    uint32_t Manifest();
    // After a download that failed before its reset phase: a device in DFU mode is taken back to
    // dfuIDLE (abort, or clear-status from dfuERROR), where the next download can start.
    void LeaveDeviceRestartable();

    uint32_t Request(uint8_t direction, uint32_t type, uint32_t recipient, uint8_t request, uint16_t value,
                     uint16_t index, const void* out, uint16_t length, void* in, uint32_t* bytes);
    uint32_t SerialNumberOperation(const char* name, bool write, const char* text, char** buffer, uint16_t size);
    void ClearDeviceData();

    uint8_t deviceDescriptor_[kDeviceDescriptorLength] = {};
    uint8_t dfuInterface_ = 0;
    uint8_t dfuAttributes_ = 0;
    uint16_t detachTimeout_ = 0;
    uint16_t transferSize_ = 0;
    CRITICAL_SECTION dataLock_{};
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
    char16_t serialNumber_[kSerialNumberUnits] = {};
    uint8_t status_[kStatusAnswerLength] = {};
    uint32_t pollTimeout_ = 0;
    uint16_t blockNumber_ = 0;
    uint32_t pollingBudget_ = 0;
    uint32_t timeouts_[ZELUFWDL_TIMEOUT_COUNT] = {ZELUFWDL_DEFAULT_TIMEOUTS_MS[0], ZELUFWDL_DEFAULT_TIMEOUTS_MS[1],
                                                  ZELUFWDL_DEFAULT_TIMEOUTS_MS[2]};
    DownloadStatusInfo downloadStatus_;
    std::vector<uint8_t> firmware_;
    uint32_t firmwareSize_ = 0;
    // The worker's result, published only as its last action; a stopped worker leaves the status.
    uint32_t finalStatus_ = 0;
    bool stopped_ = false;
    bool resetPhase_ = false;  // the download went through its reset phase
};

}  // namespace quel_fwdl
