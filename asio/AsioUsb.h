// The ASIO driver object: the IASIO interface that a host program calls, on one connection to the
// control device of the USB audio device driver (opened, registered as an ASIO client, every
// request serialised) and one time-critical worker that turns the driver's period events into the
// host's buffer switches.
#pragma once

#include <atomic>
#include <cstdint>

#include "Asio.h"
#include "AsioChannelList.h"
#include "AsioThreadBase.h"
#include "ComBase.h"
#include "windows.h"
#include "zelusb/ZelUsb.h"

namespace quel_asio {

class AsioUsb : public IASIO, public CUnknown, public AsioThreadBase {
public:
    // SendRequest's answer when no handle is open.
    static constexpr uint32_t kNoHandle = 0xFFFFFFFF;
    // The device path "\\.\<interface string>" is built in a buffer of this many characters.
    static constexpr size_t kDevicePathChars = 1023;
    static constexpr int32_t kDriverVersion = 1555;
    static constexpr char kNoDeviceText[] = "No audio device is connected to the PC.";

    // `outer`: the object that aggregates this one, or null.
    explicit AsioUsb(IUnknown* outer = nullptr);
    ~AsioUsb() override;
    AsioUsb(const AsioUsb&) = delete;
    AsioUsb& operator=(const AsioUsb&) = delete;

    // IUnknown of IASIO: forwarded to the owner (the outer object, else this object's own unknown).
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override { return GetOwner()->QueryInterface(riid, ppvObject); }
    ULONG AddRef() override { return GetOwner()->AddRef(); }
    ULONG Release() override { return GetOwner()->Release(); }

    // The driver's class id answers IASIO; anything else as every object.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IASIO.
    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // The connection. Opens the control device, registers as ASIO client and reads the driver
    // information and both channel lists; on failure no handle remains.
    bool OpenConnection();
    void CloseConnection();
    // One synchronous request under the I/O lock: 0, the Win32 error, or kNoHandle.
    uint32_t SendRequest(uint32_t code, const void* input, uint32_t inputSize, void* output, uint32_t outputSize);
    uint32_t RefreshDriverInfo();
    bool ReadChannelLists();

    bool IsOpen() const { return handle_ != nullptr; }
    // The cached driver information, read whole under the I/O lock: the worker refreshes it while
    // host threads read it.
    ZEL_USB_ASIO_DRIVER_INFO DriverInfo();
    uint32_t DriverBufferSize();
    double CurrentRate();
    AsioChannelList& Inputs() { return inputs_; }
    AsioChannelList& Outputs() { return outputs_; }
    uint32_t BufferSizeInUse() const { return bufferSizeInUse_; }
    void SetBufferSizeInUse(uint32_t samples) { bufferSizeInUse_ = samples; }
    uint64_t RunningSamples() const { return runningSamples_; }

protected:
    // One period event of the driver: the host's buffer switch, then the acknowledge. False when
    // the host stopped from inside its callback (nothing is acknowledged then).
    bool ServeBufferEvent();

private:
    // AsioThreadBase.
    void OnStopRequest() override {}
    void WorkerMain() override;

    void ReadChannels(AsioChannelList& list, const uint32_t* ids, bool input);
    bool HasChannels() const { return inputs_.Count() + outputs_.Count() > 0; }
    bool InstallChannel(AsioChannelList& list, AsioChannel& channel, ASIOBufferInfo& info);
    void ReleaseSwitchObjects();
    void AskHost();
    void BufferSwitch();
    void DrainNotifications();

    // Connection.
    HANDLE handle_ = nullptr;
    CRITICAL_SECTION ioLock_;
    // The driver-information cache, under the I/O lock.
    ZEL_USB_ASIO_DRIVER_INFO driverInfo_ = {};
    uint32_t driverBufferSize_ = 0;
    double currentRate_ = 0;
    AsioChannelList inputs_;
    AsioChannelList outputs_;

    // Host and streaming state.
    ASIOCallbacks* callbacks_ = nullptr;
    CRITICAL_SECTION timeLock_;
    ASIOTime time_ = {};
    uint32_t bufferSizeInUse_ = 0;
    bool initialised_ = false;
    std::atomic<bool> started_{false};
    bool buffersCreated_ = false;
    bool timeInfoMode_ = false;
    bool hostTakesResetRequests_ = false;
    bool hostTakesBufferSizeChanges_ = false;
    int32_t engineVersion_ = -1;
    bool hostTakesResyncRequests_ = false;
    bool hostTakesLatencyChanges_ = false;
    bool timeCodeRead_ = false;
    uint64_t lastSwitchTime_ = 0;  // ns
    uint64_t runningSamples_ = 0;
    ZEL_USB_BUFFER_SWITCH_COUNTERS* counters_ = nullptr;
    HANDLE bufferEvent_ = nullptr;
    HANDLE notifyEvent_ = nullptr;
    char errorText_[128] = {};
};

}  // namespace quel_asio
