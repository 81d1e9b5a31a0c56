// The driver singleton: the settings, the sample-rate geometry, the unique ids, the global locks
// and the driver-wide work items. Reached through one global pointer from entry to unload.
#pragma once

#include "bundles/BoundleRegistry.h"
#include "control/StaticDevice.h"
#include "engine/PeriodNotifier.h"
#include "engine/StreamEngine.h"
#include "framework/DriverBase.h"
#include "framework/Guards.h"
#include "util/WorkItem.h"
#include "zelusb/Records.h"

namespace quel_usb {

class RegistryKey;
class UsbAudioDevice;

// The driver settings and their defaults (DWORD values of the same names in ConfigDB\Settings).
struct DriverSettings {
    ULONG sampleRateHz = 48000;
    ULONG sampleRateSelectionMode = 0;  // 0 manual (requested rate), 1 follow the device's clock
    ULONG domainSynchMode = 1;
    ULONG isoStreamBufferDepthMs = 2;
    ULONG asioBufferSamples = 1024;
    ULONG ksBufferDepthUs = 10000;
    ULONG prependDeviceNameToDisplayName = 0;
    ULONG requestTimeoutMs = 1000;
    ULONG midiOutBufferSize = 60;
    ULONG midiTransmitRate = 31000;
    bool enableLatencyControl = false;
};

// The buffer geometry of the current rate; all 0 until a rate has been set.
struct BufferGeometry {
    ULONG microframesPerTransfer;
    ULONG currentSampleRate;
    ULONG samplesPerTransfer;
    ULONG minimumKsBufferSamples;
    ULONG samplesRoundedToTimestamps;
    ULONG effectiveAsioBufferSamples;
    ULONG ksBufferSamples;
    ULONG ksBufferDepthUs;
};

class UsbAudioDriver : public DriverBase {
public:
    // Limits of the settings in use (the registry values stay as found).
    static constexpr ULONG kMinIsoStreamBufferDepthMs = 1;
    static constexpr ULONG kMaxIsoStreamBufferDepthMs = 16;
    static constexpr ULONG kMinAsioBufferSamples = 1;
    static constexpr ULONG kMaxAsioBufferSamples = 32768;
    static constexpr ULONG kMaxKsBufferDepthUs = 500000;
    // The ASIO session-priority figure while no session runs.
    static constexpr LONG kNoSessionPriority = -1;

    UsbAudioDriver();
    ~UsbAudioDriver() override;

    NTSTATUS OnDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) override;
    void OnUnload(PDRIVER_OBJECT driverObject) override;

    // Settings (PASSIVE_LEVEL, callers hold the mutex).
    NTSTATUS ReadSettings();
    NTSTATUS SaveSettings();
    NTSTATUS ReadRankCounters();
    NTSTATUS SaveRankCounters();
    NTSTATUS OpenServiceKey(RegistryKey& key);
    ULONG ReadRegisterDefaultDeviceInterface();
    NTSTATUS ReadVendorInterfaceString(WCHAR* buffer, ULONG sizeInChars);
    NTSTATUS ReadVendorInterfaceGuid(GUID* guid);

    // The settings as used: a raw registry value that would break a later step is clamped here.
    ULONG IsoStreamBufferDepthInUse() const;
    ULONG AsioBufferSamplesInUse() const;
    ULONG RequestTimeoutInUse() const;
    ULONG MidiTransmitRateInUse() const;

    // Geometry and conversions.
    NTSTATUS SetSampleRateGeometry(ULONG rate);
    NTSTATUS ApplyAsioBufferSize();
    void SetKsBufferDepth();
    NTSTATUS KsBufferSamplesFor(ULONG* samples, ULONG microseconds) const;
    ULONG SamplesFromMicroseconds(ULONG microseconds, bool round) const;
    ULONG MicrosecondsFromSamples(ULONG samples) const;
    ULONG TransferPeriodMicroseconds() const;

    // Never 0 and never the id of a listed device, a bundle or one of its channels. Mutex held.
    ULONG NewUniqueId();
    // Where the next id search starts; the first id request seeds it from the tick count.
    ULONG UniqueIdCounter() const { return mUniqueIdCounter; }
    void SetUniqueIdCounter(ULONG value) { mUniqueIdCounter = value; }

    GlobalSpinLock& SpinLock() { return mSpinLock; }
    DriverSettings& Settings() { return mSettings; }
    const BufferGeometry& Geometry() const { return mGeometry; }
    BufferGeometry& MutableGeometry() { return mGeometry; }
    const ZEL_USB_ASIO_STATISTICS& AsioStatistics() const { return mAsioStatistics; }
    PCUNICODE_STRING RegistryPath() const { return &mRegistryPath; }
    ULONG RankGenerationCount() const { return mRankGenerationCount; }
    ULONG RankNextValue() const { return mRankNextValue; }
    void SetRankCounters(ULONG generation, ULONG next)
    {
        mRankGenerationCount = generation;
        mRankNextValue = next;
    }
    ULONG DeviceInputLatencyUs() const { return mDeviceInputLatencyUs; }
    ULONG DeviceOutputLatencyUs() const { return mDeviceOutputLatencyUs; }
    // The last started device's latencies stand for the driver.
    void SetDeviceLatencies(ULONG inputUs, ULONG outputUs)
    {
        mDeviceInputLatencyUs = inputUs;
        mDeviceOutputLatencyUs = outputUs;
    }
    // ConfigDB\<name> of the service key, created when missing.
    NTSTATUS OpenConfigDbSubkey(const CHAR* name, RegistryKey& key) { return OpenConfigKey(name, key); }

    // ---- the devices together (mutex held, PASSIVE_LEVEL) ----
    // The restart flag of both sequences. A full start rebuilds everything from the descriptors;
    // a restart keeps what the last start discovered and created (audio-function models, rate,
    // bundles, KS children) and only configures the interfaces and streams again. A full stop
    // also removes the KS children and deletes the bundles; a stop in restart mode keeps them.
    static constexpr ULONG kFullStart = 0;
    static constexpr ULONG kRestart = 1;
    // Brings every listed device up: discovery and rate (full), interfaces, streams, bundles
    // (full), KS children, stream engine; then event 2 and the running flag. A failed step is
    // logged and returned and undoes nothing: the next stop releases what is set.
    NTSTATUS StartAllDevices(ULONG mode);
    // The reverse; marks every bundle stale. Fails only when no device is listed.
    NTSTATUS StopAllDevices(ULONG mode);
    // The steps of the two sequences.
    NTSTATUS DiscoverAllDevices();
    NTSTATUS ConfigureAllDevices();
    NTSTATUS UnconfigureAllDevices();
    NTSTATUS ConfigureAllStreams();
    void UnconfigureAllStreams();
    NTSTATUS CreateAllBoundles();
    void DeleteAllBoundles();
    NTSTATUS CreateAllKsChildDevices();
    void RemoveAllKsChildDevices();
    void MarkAllBoundlesStale();
    void StartStreamEngine();
    // Set before any device exists and by a successful start, cleared by a stop: the rate and
    // clock-source changes restart the devices only while it is set.
    bool IsRunning() const { return mRunning; }

    // ---- the sample rate (mutex held) ----
    // The rates some listed device supports (bit i: rate i of kMaskRates).
    ULONG SupportedRateMask();
    // Those rates in table order into `rates` (room for ZEL_USB_MAX_SAMPLE_RATES); their count.
    ULONG ListSupportedRates(uint32_t* rates);
    // The current rate for the listed devices, from the settings' rate and selection mode;
    // ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE (the current rate then 0) when none can be had.
    NTSTATUS ChooseSampleRate();
    // The smallest ASIO buffer worth running: a tenth above one isochronous transfer's samples at
    // the current rate, rounded up to a multiple of 16 (0 before the first rate).
    ULONG MinimumAsioBufferSamples() const;
    // Raises a saved ASIO buffer below that minimum to it and applies it;
    // ZEL_USB_STATUS_REGISTRY_ERROR when it cannot be saved (the raised value stays in use).
    NTSTATUS RaiseAsioBufferToMinimum();
    // Every listed device tells its bound KS child's client that the device changed.
    void ReportDeviceChangedToAll();

    ULONG ClockMasterDeviceId() const { return mClockMasterDeviceId; }
    // The control device: user-mode clients reach the driver as a whole through it.
    StaticDevice& ControlDevice() { return mStaticDevice; }
    // Control-device handles registered as ASIO clients.
    ULONG AsioClientHandles() const { return mAsioClientHandles; }
    void CountAsioClientHandle(bool registered);

    // ---- driver-wide services of the control device (mutex held) ----
    // Each fills the record it is given (the dispatcher zeroed it) and returns 0 or the code's
    // error; a failure changes no setting, except a failed save, which keeps the new value in
    // memory and gives ZEL_USB_STATUS_REGISTRY_ERROR.
    void GetDriverInfo(ZEL_USB_DRIVER_INFO* record) const;
    void GetAsioDriverInfo(ZEL_USB_ASIO_DRIVER_INFO* record);
    void GetAsioChannelList(ZEL_USB_CHANNEL_LISTS* record);
    void GetChannelList(ZEL_USB_CHANNEL_LISTS* record);
    void GetConfiguration(ZEL_USB_CONFIGURATION* record);
    NTSTATUS GetAsioChannelInfo(ULONG channelId, ZEL_USB_ASIO_CHANNEL_INFO* record);
    void GetAsioLatencies(ZEL_USB_LATENCIES* record);
    void GetClientCounts(ZEL_USB_CLIENT_COUNTS* record);
    void GetPrependDeviceName(ZEL_USB_PREPEND_DEVICE_NAME* record);
    NTSTATUS SetPrependDeviceName(const ZEL_USB_PREPEND_DEVICE_NAME& record);
    void GetDeviceList(ZEL_USB_DEVICE_LIST* record);
    NTSTATUS GetClockMaster(ZEL_USB_CLOCK_MASTER* record);
    // Never changes anything: a device cannot be made the clock master.
    NTSTATUS SetClockMaster(const ZEL_USB_CLOCK_MASTER& record);
    void GetSampleRateMode(ZEL_USB_SAMPLE_RATE_MODE* record);
    NTSTATUS SetSampleRateMode(const ZEL_USB_SAMPLE_RATE_MODE& record);
    void GetSampleRates(ZEL_USB_SAMPLE_RATES* record);
    NTSTATUS GetDeviceSynchMode(ULONG deviceId, ZEL_USB_DEVICE_SYNCH_MODE_INFO* record);
    // Selects the clock source; restarts the devices when they run. A clock id the device lacks
    // and a selection the device refuses end the request before anything is stopped.
    NTSTATUS SetDeviceSynchMode(const ZEL_USB_DEVICE_SYNCH_MODE_INFO& record);
    NTSTATUS GetDeviceProperties(ULONG deviceId, ZEL_USB_DEVICE_PROPERTIES* record);
    // Takes rank and nickname; a new rank re-stores every listed device's rank in a new generation.
    NTSTATUS SetDeviceProperties(const ZEL_USB_DEVICE_PROPERTIES& record);
    NTSTATUS GetDeviceStreamStatus(ULONG deviceId, ZEL_USB_DEVICE_STREAM_STATUS* record);
    NTSTATUS GetChannelProperties(ULONG channelId, ZEL_USB_CHANNEL_PROPERTIES* record);
    NTSTATUS SetChannelProperties(const ZEL_USB_CHANNEL_PROPERTIES& record);
    NTSTATUS GetChannelBundle(ULONG boundleId, ZEL_USB_CHANNEL_BUNDLE* record);
    NTSTATUS GetSpdifChannelStatus(ULONG boundleId, ZEL_USB_SPDIF_CHANNEL_STATUS* record);
    NTSTATUS SetSpdifChannelStatus(const ZEL_USB_SPDIF_CHANNEL_STATUS& record);
    // The stream buffer depth in ms: the setting, or what the last start-all runs with.
    NTSTATUS GetIsoBufferDepth(bool configured, ULONG* depthMs);
    NTSTATUS SetIsoBufferDepth(ULONG depthMs);
    // The ASIO buffer size: the setting, or the effective size.
    NTSTATUS GetAsioBufferSamples(bool configured, ULONG* samples);
    // Clamped to [1, 32768] and saved as given; unless `configuredOnly`, applied (raised to
    // MinimumAsioBufferSamples where it is used) and announced to the ASIO clients (event 100).
    NTSTATUS SetAsioBufferSamples(ULONG samples, bool configuredOnly);
    NTSTATUS StopAllDevicesCode();
    void ClearIsoStatistics();
    // The three codes that complete their request themselves, with 0 bytes, under the mutex.
    // The sample rate of the control panel: saved, the devices restarted, then event 3 when the
    // rate changed and the restart (if any) succeeded.
    NTSTATUS SetSampleRate(PIRP irp, const ZEL_USB_SAMPLE_RATE& record);
    // The sample rate of the ASIO driver: the current rate at once, else as above without event.
    NTSTATUS SetAsioSampleRate(PIRP irp, ULONG rate);
    NTSTATUS RestartAllDevices(PIRP irp);
    // Snapshots under the spin lock.
    void GetIsoStatistics(ZEL_USB_ISO_STATISTICS* record);
    void GetAsioStatistics(ZEL_USB_ASIO_STATISTICS* record);
    // The listed device with the id, or null.
    UsbAudioDevice* FindDevice(ULONG deviceId);
    // Stable ascending sort of the device list by rank (unsigned: an unassigned rank goes last).
    void SortDevices();
    // Spin lock held: the four per-session words and, when asked, the two missed figures to 0.
    void ResetSessionFigures(bool missedToo);

    // The started USB audio devices in rank order; changed only under the mutex.
    IntrusiveList<UsbAudioDevice>& DeviceList() { return mDevices; }
    BoundleRegistry& Boundles() { return mBoundleRegistry; }
    PeriodNotifier& Notifier() { return mPeriodNotifier; }
    StreamEngine& Engine() { return mStreamEngine; }
    ZEL_USB_ASIO_STATISTICS& MutableAsioStatistics() { return mAsioStatistics; }
    WorkItem& StartWorkItem() { return mStartWorkItem; }
    WorkItem& RestartWorkItem() { return mRestartWorkItem; }

    // Streams open through the direct-call interface on PCM and S/PDIF bundles (mutex held).
    void CountKsStreamOpened() { ++mKsStreamCount; }
    void CountKsStreamClosed()
    {
        if (mKsStreamCount > 0)
            --mKsStreamCount;
    }
    ULONG KsStreamCount() const { return mKsStreamCount; }
    // What a sample-rate or clock-source change answers first: ZEL_USB_STATUS_STREAMING_IN_PROGRESS
    // while a KS stream is open (its samples would change rate under it), else success.
    NTSTATUS CheckNoKsStreams() const;

    // ---- deferred starts and restarts ----
    // Repeated isochronous transfer errors ask for a stop and start of all devices in `mode`.
    // Up to DISPATCH_LEVEL under the spin lock; a request while one is pending is ignored. The
    // restart work item runs on the control device; without its device object nothing is queued
    // and the request stays pending until the next stop. A request that cannot be queued is
    // logged and forgotten, so a later error can ask again.
    void QueueRestart(ULONG mode);
    // The start after the device is back in D0, in the recorded restart mode. Up to
    // DISPATCH_LEVEL. False when nothing could be queued (logged).
    bool QueueStartAll();
    // The device powers down: takes the mutex and stops all devices in the recorded restart mode.
    // PASSIVE_LEVEL.
    void StopAllDevicesLocked();
    // Spin lock held.
    bool IsRestartPending() const { return mRestartPending != 0; }
    void ClearRestartPending() { mRestartPending = 0; }
    // The restart flag the last queued restart asked for (never reset): the power paths and both
    // work items run in it, so after the first error recovery they keep the bundles too.
    ULONG RestartMode() const { return mRestartMode; }

private:
    // The work routines (system worker thread, PASSIVE_LEVEL); each takes the mutex itself.
    static void StartAllWork(PDEVICE_OBJECT device, ULONG_PTR driver, ULONG_PTR unused);
    static void RestartWork(PDEVICE_OBJECT device, ULONG_PTR driver, ULONG_PTR unused);
    // RestartMode, read outside the spin lock.
    ULONG RecordedRestartMode();
    // Writes a failure text to the event log on the driver object.
    void LogError(const CHAR* text);

    NTSTATUS OpenConfigKey(const CHAR* name, RegistryKey& key);
    // SaveSettings as a control code reports it: 0 or ZEL_USB_STATUS_REGISTRY_ERROR.
    NTSTATUS SaveSettingsStatus();
    // A full stop and start of all devices when they run (the start's status), else `stopped`.
    NTSTATUS RestartIfRunning(NTSTATUS stopped);
    // ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE without a table row, ZEL_USB_STATUS_NOT_SUPPORTED
    // when no listed device runs it.
    NTSTATUS CheckRateSupported(ULONG rate);
    // The rate becomes the setting, is saved and, when saved, restarts the running devices.
    NTSTATUS TakeSampleRate(ULONG rate);
    // The same, but a rate that cannot be saved still restarts the running devices at it.
    NTSTATUS ChangeAsioSampleRate(ULONG rate);
    bool IsIdInUse(ULONG id) const;

    GlobalSpinLock mSpinLock;
    StaticDevice mStaticDevice;
    IntrusiveList<UsbAudioDevice> mDevices;
    ULONG mUniqueIdCounter;
    ULONG mClockMasterDeviceId;  // nothing writes it: reported as 0
    DriverSettings mSettings;
    ULONG mRankGenerationCount;
    ULONG mRankNextValue;
    ULONG mDeviceInputLatencyUs;
    ULONG mDeviceOutputLatencyUs;
    BufferGeometry mGeometry;
    ULONG mAsioClientHandles;
    ZEL_USB_ASIO_STATISTICS mAsioStatistics;  // the geometry keeps its first five words
    BoundleRegistry mBoundleRegistry;
    PeriodNotifier mPeriodNotifier;
    StreamEngine mStreamEngine;
    UNICODE_STRING mRegistryPath;  // a copy of the service key path
    bool mRunning;
    WorkItem mStartWorkItem;
    WorkItem mRestartWorkItem;
    UCHAR mRestartPending;
    ULONG mRestartMode;
    ULONG mKsStreamCount;
};

// The singleton: null until DriverEntry has created it and again after unload.
extern UsbAudioDriver* gUsbAudioDriver;
// The number of function devices that exist (constructed and not yet destroyed).
extern LONG gFunctionDeviceCount;

}  // namespace quel_usb
