// The ASIO driver object's life and the IASIO operations that answer from the connection: names,
// version, channels, latencies, buffer sizes, rates, clock sources, positions, the control panel.
#include "AsioUsb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CriticalSectionGuard.h"
#include "Customisation.h"
#include "mmsystem.h"

namespace quel_asio {

namespace {

// Copies `text` into a host buffer of `room` bytes, cut to room - 1 characters and terminated.
void CopyText(char* target, size_t room, const char* text)
{
    // room must be at least 1, or room - 1 would wrap. With room 32, a 40-character text keeps 31
    // characters and the zero goes to index 31.
    const size_t length = std::min(std::strlen(text), room - 1);
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// A host rate as the driver lists rates: truncated to whole Hz; false for a rate no list holds.
bool WholeRate(ASIOSampleRate rate, uint32_t* hz)
{
    // Tested before the cast, because converting a double outside the uint32_t range is undefined.
    // 44100.7 passes as 44100; NaN, -1 and 4294967296.0 are refused.
    if (!std::isfinite(rate) || rate < 0 || rate >= 4294967296.0)
        return false;
    *hz = static_cast<uint32_t>(rate);
    return true;
}

bool ListsRate(const ZEL_USB_ASIO_DRIVER_INFO& info, uint32_t hz)
{
    // The reported count is capped at the array's size, so the search stays inside SampleRates
    // whatever the driver returned.
    const uint32_t* end = info.SampleRates + std::min(info.NumberOfSampleRates, ZEL_USB_MAX_SAMPLE_RATES);
    return std::find(info.SampleRates, end, hz) != end;
}

// The smallest power of two not below `size`; below 2 it is 1, above the largest it is that one.
uint32_t PowerOfTwoNotBelow(uint32_t size)
{
    constexpr uint32_t kLargest = 0x80000000;
    // Above this value the doubling would wrap to 0 and the loop would never end. Below it, 441
    // gives 512, 512 stays 512 and 0 gives 1.
    if (size > kLargest)
        return kLargest;
    uint32_t power = 1;
    while (power < size)
        power <<= 1;
    return power;
}

int32_t ClampToSigned(uint64_t value) { return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX)); }

}  // namespace

AsioUsb::AsioUsb(IUnknown* outer) : CUnknown(outer)
{
    InitializeCriticalSection(&ioLock_);
    InitializeCriticalSection(&timeLock_);
}

AsioUsb::~AsioUsb()
{
    // The order matters: the worker is stopped first, disposal still sends close and unregister
    // requests through the open handle, and the locks go last because those requests take the I/O
    // lock.
    stop();
    disposeBuffers();
    CloseConnection();
    inputs_.Release();
    outputs_.Release();
    DeleteCriticalSection(&ioLock_);
    DeleteCriticalSection(&timeLock_);
}

HRESULT AsioUsb::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == Customisation().clsid) {
        *ppv = static_cast<IASIO*>(this);
        // Counted through IASIO's AddRef, which forwards to the owner, so an aggregating outer
        // object holds this reference.
        static_cast<IASIO*>(this)->AddRef();
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ASIOBool AsioUsb::init(void*)
{
    // A repeated init succeeds without opening a second connection. After a failure the flag stays
    // false, so the host can call init again.
    if (initialised_)
        return ASIOTrue;
    if (!OpenConnection()) {
        CopyText(errorText_, sizeof(errorText_), kNoDeviceText);
        return ASIOFalse;
    }
    initialised_ = true;
    return ASIOTrue;
}

void AsioUsb::getDriverName(char* name)
{
    if (name)
        CopyText(name, kAsioDriverNameBytes, Customisation().description.c_str());
}

int32_t AsioUsb::getDriverVersion() { return kDriverVersion; }

void AsioUsb::getErrorMessage(char* string)
{
    if (string)
        CopyText(string, kAsioErrorMessageBytes, errorText_);
}

ASIOError AsioUsb::start()
{
    if (started_)
        return ASE_OK;
    if (!buffersCreated_ || !callbacks_)
        return ASE_NotPresent;
    // The 1 ms timer period is held while streaming and must be ended once for each begin: here if
    // the worker fails, otherwise in stop.
    timeBeginPeriod(1);
    // Set before the worker exists, so a host callback made from it already sees the driver as
    // started.
    started_ = true;
    if (StartWorker())
        return ASE_OK;
    started_ = false;
    timeEndPeriod(1);
    return ASE_NotPresent;
}

ASIOError AsioUsb::stop()
{
    StopWorker();
    // Only the call that finds the flag set ends the timer period, so the further stops from
    // disposeBuffers and the destructor leave it balanced.
    if (started_.exchange(false))
        timeEndPeriod(1);
    return ASE_OK;
}

ASIOError AsioUsb::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels)
{
    if (!numInputChannels || !numOutputChannels)
        return ASE_InvalidParameter;
    *numInputChannels = static_cast<int32_t>(inputs_.Count());
    *numOutputChannels = static_cast<int32_t>(outputs_.Count());
    // Both counts are written even when they are zero and the answer is ASE_NotPresent.
    return HasChannels() ? ASE_OK : ASE_NotPresent;
}

ASIOError AsioUsb::getLatencies(int32_t* inputLatency, int32_t* outputLatency)
{
    if (!inputLatency || !outputLatency)
        return ASE_InvalidParameter;
    ZEL_USB_LATENCIES latencies = {};
    // A failed request counts as zero latency and the host still gets ASE_OK. With 256 samples in
    // use, reported latencies of 100 and 0 become 356 and 256, while 0 and 0 stay 0.
    if (SendRequest(IOCTL_ZEL_USB_GET_ASIO_LATENCIES, nullptr, 0, &latencies, sizeof(latencies)) != 0)
        latencies = {};
    // The host's buffer adds one period each way once the driver reports any latency of its own.
    const uint64_t added = latencies.InputLatency || latencies.OutputLatency ? bufferSizeInUse_ : 0;
    *inputLatency = ClampToSigned(latencies.InputLatency + added);
    *outputLatency = ClampToSigned(latencies.OutputLatency + added);
    return ASE_OK;
}

ASIOError AsioUsb::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity)
{
    if (!minSize || !maxSize || !preferredSize || !granularity)
        return ASE_InvalidParameter;
    RefreshDriverInfo();
    // The host is offered a single size: all three limits are equal and the granularity is 0. With
    // compatible sizes on, a driver size of 480 is offered as 512.
    uint32_t size = DriverBufferSize();
    if (Customisation().compatibleBufferSizes)
        size = PowerOfTwoNotBelow(size);
    *minSize = *maxSize = *preferredSize = ClampToSigned(size);
    *granularity = 0;
    return ASE_OK;
}

ASIOError AsioUsb::canSampleRate(ASIOSampleRate sampleRate)
{
    if (!HasChannels())
        return ASE_NotPresent;
    RefreshDriverInfo();
    uint32_t hz = 0;
    return WholeRate(sampleRate, &hz) && ListsRate(DriverInfo(), hz) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioUsb::getSampleRate(ASIOSampleRate* sampleRate)
{
    if (!HasChannels())
        return ASE_NotPresent;
    if (!sampleRate)
        return ASE_InvalidParameter;
    *sampleRate = CurrentRate();
    return ASE_OK;
}

ASIOError AsioUsb::setSampleRate(ASIOSampleRate sampleRate)
{
    if (!HasChannels())
        return ASE_NotPresent;
    RefreshDriverInfo();
    uint32_t hz = 0;
    if (!WholeRate(sampleRate, &hz) || !ListsRate(DriverInfo(), hz))
        return ASE_NoClock;
    // Compared in whole Hz. Asking for the rate already in use keeps the buffers and sends the
    // host no reset request.
    if (hz != static_cast<uint32_t>(CurrentRate())) {
        // Saved now because disposeBuffers clears callbacks_, and the reset request below still
        // needs it.
        ASIOCallbacks* callbacks = callbacks_;
        disposeBuffers();
        const bool set = SendRequest(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE, &hz, sizeof(hz), nullptr, 0) == 0;
        if (set) {
            // Reopening reads the driver information and both channel lists afresh under the new
            // rate.
            CloseConnection();
            OpenConnection();
        }
        // The host's buffers are gone either way: it must create them again, also when the
        // driver refused the rate (another client streams).
        if (callbacks && callbacks->asioMessage)
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        // The refusal is reported only after the reset request, since the host has lost its
        // buffers in this case too.
        if (!set)
            return ASE_HWMalfunction;
    }
    RefreshDriverInfo();
    return ASE_OK;
}

ASIOError AsioUsb::getClockSources(ASIOClockSource* clocks, int32_t* numSources)
{
    if (!HasChannels())
        return ASE_NotPresent;
    // On entry *numSources is the room in clocks, and on return the number filled in; one entry is
    // enough.
    if (!clocks || !numSources || *numSources < 1)
        return ASE_InvalidParameter;
    ASIOClockSource& source = clocks[0];
    source.index = 0;
    // -1 ties the clock to no channel and no group.
    source.associatedChannel = -1;
    source.associatedGroup = -1;
    source.isCurrentSource = ASIOTrue;
    const ZEL_USB_ASIO_DRIVER_INFO info = DriverInfo();
    CopyText(source.name, sizeof(source.name), info.ClockSourceName);
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioUsb::setClockSource(int32_t reference)
{
    if (!HasChannels())
        return ASE_NotPresent;
    // 0 is the index of the one source that getClockSources lists, so selecting it changes
    // nothing.
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError AsioUsb::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    if (!sPos || !tStamp)
        return ASE_InvalidParameter;
    // Position and time are copied under one lock, so an update made under it cannot fall between
    // the two.
    CriticalSectionGuard lock(&timeLock_);
    *sPos = time_.timeInfo.samplePosition;
    *tStamp = time_.timeInfo.systemTime;
    return ASE_OK;
}

ASIOError AsioUsb::getChannelInfo(ASIOChannelInfo* info)
{
    if (!info)
        return ASE_InvalidParameter;
    AsioChannelList& list = info->isInput ? inputs_ : outputs_;
    // Compared unsigned: a negative channel number is out of range, never an index.
    if (static_cast<uint32_t>(info->channel) >= list.Count())
        return ASE_InvalidParameter;
    const AsioChannel& channel = list[static_cast<uint32_t>(info->channel)];
    info->type = ASIOSTInt32LSB;
    info->channelGroup = 0;
    // Set when createBuffers installs the channel and cleared by disposeBuffers, so it follows the
    // buffers and not whether streaming runs.
    info->isActive = channel.active ? ASIOTrue : ASIOFalse;
    CopyText(info->name, sizeof(info->name), channel.name);
    return ASE_OK;
}

ASIOError AsioUsb::controlPanel()
{
    char libraryPath[MAX_PATH];
    const DWORD length = GetModuleFileNameA(gModuleInstance, libraryPath, sizeof(libraryPath));
    // A path too long for the buffer is cut and its length comes back as the buffer size, so that
    // case is refused along with failure.
    if (length == 0 || length >= sizeof(libraryPath))
        return ASE_NotPresent;
    std::string program(libraryPath, length);
    program.resize(program.find_last_of("\\/") == std::string::npos ? 0 : program.find_last_of("\\/") + 1);
    program += Customisation().controlPanelExe + ".exe";

    // The program is quoted because CreateProcessA gets no separate application name and would
    // otherwise split a path at its spaces. The array is writable, as that call may modify it.
    char commandLine[2 * MAX_PATH];
    if (std::snprintf(commandLine, sizeof(commandLine), "\"%s\" %s", program.c_str(), "-asio") >=
        static_cast<int>(sizeof(commandLine)))
        return ASE_OK;  // a path that does not fit starts nothing
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                       &startup, &process)) {
        // Closing the handles does not end the panel; nothing here waits for it. A failed launch
        // also returns ASE_OK.
        if (process.hThread)
            CloseHandle(process.hThread);
        if (process.hProcess)
            CloseHandle(process.hProcess);
    }
    return ASE_OK;
}

ASIOError AsioUsb::future(int32_t selector, void*)
{
    switch (selector) {
    // Served selectors answer ASE_SUCCESS, not ASE_OK, which is 0 and would not tell the host that
    // the selector was accepted.
    case kAsioEnableTimeCodeRead: timeCodeRead_ = true; return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead: timeCodeRead_ = false; return ASE_SUCCESS;
    case kAsioCanTimeInfo: return ASE_SUCCESS;
    default: return ASE_NotPresent;
    }
}

// Tells the host that this driver makes no use of the output-ready signal.
ASIOError AsioUsb::outputReady() { return ASE_NotPresent; }

}  // namespace quel_asio
