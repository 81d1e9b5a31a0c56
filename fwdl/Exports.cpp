// The twelve exports. Every one but the version query holds the API lock from entry to return;
// its checks come first, in their order, and an early return of a check writes only its ERROR
// entry. The download thread never takes the lock: the exports that would disturb it refuse
// with 35 while it runs.
#include <cstring>

#include "CriticalSectionGuard.h"
#include "Library.h"
#include "Logger.h"
#include "ZeluFwdl.h"
#include "ZldFile.h"

using namespace quel_fwdl;

namespace {

// The log file that ZELUFWDL_EnableLogging opens: its size limit, checked only when opened.
constexpr uint32_t kApiLogMaxSize = 5000000;

// Logger formats with %s, and passing a null pointer there is undefined behaviour.
// ZELUFWDL_EnableLogging takes NULL as a valid argument and logs it before acting on it, so it
// needs this substitute text.
const char* OrNull(const char* text) { return text ? text : "NULL"; }

// Dereferences gLibrary without a test, so call it only after API_LOCK() has found the library
// attached.
DfuDevice& Device() { return gLibrary->device; }

// The DFU suffix names the device the image is for; 0xFFFF stands for any.
bool SuffixFits(const ZldFile& file, DfuDevice& device)
{
    // A file without the suffix carries no ids to compare, so it is accepted for whichever device
    // is open.
    if (!file.HasDfuSuffix())
        return true;
    // Each id is matched on its own and both must fit. A suffix of FFFF:1234 accepts every vendor
    // but only product 1234, and FFFF:FFFF accepts every device.
    const bool vendorFits = file.SuffixVendorId() == 0xFFFF || file.SuffixVendorId() == device.VendorId();
    const bool productFits = file.SuffixProductId() == 0xFFFF || file.SuffixProductId() == device.ProductId();
    return vendorFits && productFits;
}

}  // namespace

// A macro and not a function, because its return has to leave the export itself and the guard has
// to live until the export's closing brace. The null test comes before the lock because the lock
// is a member of the library object, which exists only between attach and detach. It expands to
// two statements, so it belongs on a line of its own at the top of a function returning uint32_t,
// not under an unbraced if.
#define API_LOCK()                                \
    if (!gLibrary)                                \
        return ZELUFWDL_INTERNAL_ERROR;           \
    CriticalSectionGuard apiGuard(&gLibrary->apiLock)

// Uses neither gLibrary nor the lock, so it answers even before attach and does not wait behind a
// longer call on another thread.
extern "C" uint32_t WINAPI ZELUFWDL_GetApiVersion() { return ZELUFWDL_API_VERSION; }

// A file name switches file logging on and NULL switches it off; either step failing gives
// ZELUFWDL_LOGGING_FAILED.
extern "C" uint32_t WINAPI ZELUFWDL_EnableLogging(const char* LogFileName)
{
    API_LOCK();
    if (Device().IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_EnableLogging failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    // Logged before the switch, so this entry goes by the old log setting while the returning
    // entry below goes by the new one.
    gLogger.Log(LOG_API_IN, "ZELUFWDL_EnableLogging('%s')\n", OrNull(LogFileName));
    uint32_t result = 0;
    if (LogFileName) {
        if (!gLogger.EnableFileLogging(LogFileName, kApiLogMaxSize, false))
            result = ZELUFWDL_LOGGING_FAILED;
        gLogger.Log(LOG_INFO, "ZELUFWDL_EnableLogging: Logfile '%s' enabled.\n", LogFileName);
    } else if (!gLogger.DisableFileLogging()) {
        result = ZELUFWDL_LOGGING_FAILED;
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_EnableLogging() returning 0x%08X\n", result);
    return result;
}

// Needs no open device and does not ask whether a download runs: it works on a file object of its
// own and leaves the shared device alone.
extern "C" uint32_t WINAPI ZELUFWDL_GetZldFileInfo(const char* ZldFileName, ZELUFWDL_ZLD_FILE_INFO* ZldInfo)
{
    API_LOCK();
    if (!ZldInfo) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetZldFileInfo: parameter 'ZldInfo' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    // Cleared before the name is checked, so a caller that passes no name, or a file that cannot
    // be opened, gets zeros and not stale data.
    std::memset(ZldInfo, 0, sizeof(*ZldInfo));
    if (!ZldFileName) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetZldFileInfo: parameter 'ZldFileName' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_GetZldFileInfo('%s',0x%p)\n", ZldFileName, static_cast<void*>(ZldInfo));
    ZldFile file;
    uint32_t result = file.Open(ZldFileName);
    if (result == 0) {
        result = file.GetFileInfo(ZldInfo);
        file.Close();
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_GetZldFileInfo returning 0x%08X\n", result);
    return result;
}

// Fills the device set that ZELUFWDL_GetDeviceInfo and ZELUFWDL_OpenDevice index into. An index
// has meaning only for the latest enumeration, so callers should not keep one across a second
// call.
extern "C" uint32_t WINAPI ZELUFWDL_EnumerateDevices(const char* InterfaceGuidStr, unsigned* NumberOfDevices)
{
    API_LOCK();
    if (!NumberOfDevices) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_EnumerateDevices: parameter 'NumberOfDevices' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    *NumberOfDevices = 0;
    if (!InterfaceGuidStr) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_EnumerateDevices: parameter 'InterfaceGuidStr' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_EnumerateDevices('%s',0x%p)\n", InterfaceGuidStr,
                static_cast<void*>(NumberOfDevices));
    uint32_t result = 0;
    // The detailed code goes to the log only. The caller sees the one general failure code, and
    // the count stays at the 0 stored above.
    if (const uint32_t enumerated = gLibrary->deviceSet.Enumerate(InterfaceGuidStr); enumerated != 0) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_EnumerateDevices: enumeration failed with 0x%08X.\n", enumerated);
        result = ZELUFWDL_ENUMERATION_FAILED;
    } else {
        *NumberOfDevices = gLibrary->deviceSet.DeviceCount();
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_EnumerateDevices(*NumberOfDevices = %u) returning 0x%08X\n", *NumberOfDevices,
                result);
    return result;
}

// Two sources for the same answer: the open device is read from the shared object, and another one
// is opened for a moment through a temporary object.
extern "C" uint32_t WINAPI ZELUFWDL_GetDeviceInfo(unsigned DeviceIndex, ZELUFWDL_DEVICE_INFO* DeviceInfo)
{
    API_LOCK();
    if (!DeviceInfo) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetDeviceInfo: parameter 'DeviceInfo' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    std::memset(DeviceInfo, 0, sizeof(*DeviceInfo));
    // Valid indexes run from 0 to the count less one: with three devices 0, 1 and 2 pass and 3 is
    // refused. With no devices every index is refused.
    if (DeviceIndex >= gLibrary->deviceSet.DeviceCount()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetDeviceInfo: Invalid device index.");
        return ZELUFWDL_INVALID_DEVICE_INDEX;
    }
    DfuDevice& device = Device();
    // Answered from the device object also while a download runs: each field is read under the
    // device-data lock, which the download takes as it re-reads the identity after a re-open.
    uint32_t openIndex = 0;
    // The result of OpenIndex has to be tested as well as the index. openIndex starts at 0, so
    // with nothing open a request for device 0 would otherwise match and be answered from an
    // object that holds no device.
    const bool openOne = device.OpenIndex(&openIndex) && openIndex == DeviceIndex;
    gLogger.Log(LOG_API_IN, "ZELUFWDL_GetDeviceInfo(%u,0x%p)\n", DeviceIndex, static_cast<void*>(DeviceInfo));
    uint32_t result = 0;
    if (openOne) {
        DeviceInfo->VendorId = device.VendorId();
        DeviceInfo->ProductId = device.ProductId();
        device.CopySerialNumber(DeviceInfo->SerialNumber, ZELUFWDL_SERIAL_NUMBER_UNITS);
    } else {
        // A separate object, so asking about another device neither replaces the open one nor
        // touches a running download.
        DfuDevice temporary;
        result = temporary.OpenDevice(gLibrary->deviceSet.List(), &gLibrary->deviceSet.InterfaceClass(), DeviceIndex);
        if (result != 0) {
            gLogger.Log(LOG_ERROR, "ZELUFWDL_GetDeviceInfo: Open failed with 0x%08X.\n", result);
        } else {
            DeviceInfo->VendorId = temporary.VendorId();
            DeviceInfo->ProductId = temporary.ProductId();
            temporary.CopySerialNumber(DeviceInfo->SerialNumber, ZELUFWDL_SERIAL_NUMBER_UNITS);
        }
        temporary.Close();
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_GetDeviceInfo returning 0x%08X\n", result);
    return result;
}

// Only one device can be open at a time. A second open is refused, even for the same index, until
// ZELUFWDL_CloseDevice has been called.
extern "C" uint32_t WINAPI ZELUFWDL_OpenDevice(unsigned DeviceIndex)
{
    API_LOCK();
    DfuDevice& device = Device();
    // Tested before IsOpen, so a call during a download is answered with "in progress" and not
    // with "already open".
    if (device.IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_OpenDevice failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    if (device.IsOpen()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_OpenDevice: Another device is already open.");
        return ZELUFWDL_DEVICE_ALREADY_OPEN;
    }
    if (DeviceIndex >= gLibrary->deviceSet.DeviceCount()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_OpenDevice: Invalid device index.");
        return ZELUFWDL_INVALID_DEVICE_INDEX;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_OpenDevice( %u )\n", DeviceIndex);
    // The index is resolved against the list and interface class of the last enumeration, the same
    // set whose count was checked above.
    const uint32_t result =
        device.OpenDevice(gLibrary->deviceSet.List(), &gLibrary->deviceSet.InterfaceClass(), DeviceIndex);
    if (result != 0)
        gLogger.Log(LOG_ERROR, "ZELUFWDL_OpenDevice: Open failed with 0x%08X.\n", result);
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_OpenDevice returning 0x%08X\n", result);
    return result;
}

// Works in stages, each reached only if the one before succeeded: open the file, match its suffix,
// reserve the device's buffer, read the image into it, start the download. A result of 0 means the
// download has started, not finished; its progress and final code come from
// ZELUFWDL_GetDownloadStatus.
extern "C" uint32_t WINAPI ZELUFWDL_StartDownload(const char* ZldFileName, unsigned Reserved)
{
    API_LOCK();
    DfuDevice& device = Device();
    if (!ZldFileName) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: parameter 'ZldFileName' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!device.IsOpen()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: no device is open.\n");
        return ZELUFWDL_NO_OPEN_DEVICE;
    }
    if (device.IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    // Reserved is written to the log and has no other effect.
    gLogger.Log(LOG_API_IN, "ZELUFWDL_StartDownload( '%s',0x%08X )\n", ZldFileName, Reserved);
    // The file is read and checked once; the bytes sent are the bytes checked.
    ZldFile file;
    uint32_t result = file.Open(ZldFileName);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: Open file failed with 0x%08X.\n", result);
    } else if (!SuffixFits(file, device)) {
        // Refused before the firmware buffer is reserved. The log names both id pairs, since the
        // caller gets only the general format error.
        gLogger.Log(LOG_ERROR,
                    "ZELUFWDL_StartDownload: the file is for device %04X:%04X, the open device is %04X:%04X.\n",
                    file.SuffixVendorId(), file.SuffixProductId(), device.VendorId(), device.ProductId());
        result = ZELUFWDL_INVALID_FILE_FORMAT;
    } else if (const uint32_t reserved = device.ReserveFirmware(file.Size()); reserved != 0) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: no firmware buffer of %u bytes (0x%08X).\n", file.Size(),
                    reserved);
        result = ZELUFWDL_INTERNAL_ERROR;
    } else {
        uint32_t count = 0;
        // Reads straight into the device's own buffer, so ReserveFirmware must have succeeded for
        // this size first. The running check above matters here too: without it the read could
        // overwrite an image still being sent.
        if (const uint32_t read = file.Read(device.Firmware(), file.Size(), &count); read != 0) {
            gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: Read file content failed with 0x%08X.\n", read);
            result = ZELUFWDL_FILE_READ_FAILED;
        } else if (count != file.Size()) {
            // A read can succeed and still be short. If 65536 bytes are required and 65000 arrive,
            // the download is not started, so a truncated image never reaches the device.
            gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: Read file size = %u, required = %u.\n", count,
                        file.Size());
            result = ZELUFWDL_FILE_READ_FAILED;
        } else if ((result = device.StartFirmwareDownload(file.Size())) != 0) {
            // The condition above stored the start's own code in result, so it reaches the caller
            // unchanged, unlike the read errors, which are folded into one code.
            gLogger.Log(LOG_ERROR, "ZELUFWDL_StartDownload: StartFirmwareDownload failed with 0x%08X.\n", result);
        }
        // The file can be closed although the download may already be running, because the image
        // is sent from the device's buffer.
        file.Close();
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_StartDownload returning 0x%08X\n", result);
    return result;
}

// Needs no open device: the value is stored in the shared device object. TimeoutMs is passed on
// without a range check.
extern "C" uint32_t WINAPI ZELUFWDL_SetTimeout(int TimeoutIndex, unsigned TimeoutMs)
{
    API_LOCK();
    if (Device().IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetTimeout failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_SetTimeout( %d, %u )\n", TimeoutIndex, TimeoutMs);
    uint32_t result = 0;
    // The index is signed, so negatives are turned away first; the cast then allows an unsigned
    // comparison with the count. Valid values are 0 to ZELUFWDL_TIMEOUT_COUNT - 1.
    if (TimeoutIndex >= 0 && static_cast<uint32_t>(TimeoutIndex) < ZELUFWDL_TIMEOUT_COUNT) {
        Device().SetTimeout(TimeoutIndex, TimeoutMs);
    } else {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetTimeout: unexpected timeout parameter %d\n", TimeoutIndex);
        result = ZELUFWDL_INVALID_TIMEOUT_INDEX;
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_SetTimeout returning 0x%08X\n", result);
    return result;
}

// Meant to be called while a download runs, so it has no running check. A successful call writes
// no log entries, so polling it does not fill the log.
extern "C" uint32_t WINAPI ZELUFWDL_GetDownloadStatus(unsigned* BytesDownloaded, unsigned* TotalBytes)
{
    API_LOCK();
    if (!BytesDownloaded) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetDownloadStatus: parameter 'BytesDownloaded' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!TotalBytes) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetDownloadStatus: parameter 'TotalBytes' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    // The download thread never takes the API lock, so these values are guarded by the status
    // lock, which each getter takes for itself.
    DownloadStatusInfo& status = Device().DownloadStatus();
    *BytesDownloaded = status.BytesDownloaded();
    *TotalBytes = status.TotalBytes();
    // This is the state of the download and not the outcome of this call: 36 is a normal answer
    // while it runs. Only the two pointer checks above return a code about the call itself.
    return status.Status();
}

extern "C" uint32_t WINAPI ZELUFWDL_SetSerialNumber(const char* SerialNumber)
{
    API_LOCK();
    DfuDevice& device = Device();
    if (!SerialNumber) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetSerialNumber: parameter 'SerialNumber' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!device.IsOpen()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetSerialNumber: no device is open.\n");
        return ZELUFWDL_NO_OPEN_DEVICE;
    }
    // Keeps this request from reaching the device in the middle of a transfer by the download
    // thread.
    if (device.IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetSerialNumber failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_SetSerialNumber( '%s' )\n", SerialNumber);
    const uint32_t result = device.SetSerialNumber(SerialNumber);
    if (result != 0)
        gLogger.Log(LOG_ERROR, "ZELUFWDL_SetSerialNumber: SetSerialNumber failed with 0x%08X.\n", result);
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_SetSerialNumber returning 0x%08X\n", result);
    return result;
}

extern "C" uint32_t WINAPI ZELUFWDL_GetSerialNumber(char** SerialNumber, uint16_t SerialNumberBufferSize)
{
    API_LOCK();
    DfuDevice& device = Device();
    // The caller passes the address of its buffer pointer. The outer pointer has to be tested
    // first, because the next check reads through it.
    if (!SerialNumber) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber: parameter 'SerialNumber' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!*SerialNumber) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber: parameter '*SerialNumber' is NULL");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    // A size of 0 leaves no room even for the terminator of an empty string.
    if (SerialNumberBufferSize == 0) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber: parameter 'SerialNumberBufferSize' is 0");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!device.IsOpen()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber: no device is open.\n");
        return ZELUFWDL_NO_OPEN_DEVICE;
    }
    if (device.IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_GetSerialNumber( %p,%u )\n", static_cast<void*>(SerialNumber),
                SerialNumberBufferSize);
    const uint32_t result = device.GetSerialNumber(SerialNumber, SerialNumberBufferSize);
    if (result != 0)
        gLogger.Log(LOG_ERROR, "ZELUFWDL_GetSerialNumber: GetSerialNumber failed with 0x%08X.\n", result);
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_GetSerialNumber returning 0x%08X\n", result);
    return result;
}

extern "C" uint32_t WINAPI ZELUFWDL_CloseDevice()
{
    API_LOCK();
    DfuDevice& device = Device();
    // Closing now would take the device away from the download thread, so the caller has to wait
    // until the download has ended.
    if (device.IsRunning()) {
        gLogger.Log(LOG_ERROR, "ZELUFWDL_CloseDevice failed, because download is in progress\n");
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    gLogger.Log(LOG_API_IN, "ZELUFWDL_CloseDevice()\n");
    uint32_t result = 0;
    // Finding nothing to close is logged as information and not as an error, yet the caller still
    // gets a nonzero code. It is not an early return, so the returning entry is written as well.
    if (!device.IsOpen()) {
        gLogger.Log(LOG_INFO, "ZELUFWDL_CloseDevice: No open device found.");
        result = ZELUFWDL_NO_OPEN_DEVICE;
    } else {
        device.Close();
    }
    gLogger.Log(LOG_API_OUT, "ZELUFWDL_CloseDevice returning 0x%08X\n", result);
    return result;
}
