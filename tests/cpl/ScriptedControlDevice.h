// A scriptable control device (tests only): a stand-in for the USB audio driver's control device
// under its link, serving canned records to the panels. It logs every request, fails a chosen
// code or id, keeps a notification queue per handle, and gives what the real driver cannot: many
// ranked devices, any clock sources, unreadable properties, other interface versions, a debug
// build, any plug states and error codes, and counts above the records' capacity.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "MachineTest.h"
#include "zelusb/ZelUsb.h"

namespace cpltest {

struct LoggedRequest {
    uint32_t code;
    uint32_t inputLength;
    uint32_t outputLength;
    std::vector<uint8_t> input;
};

struct ScriptedDriverState {
    ZEL_USB_DRIVER_INFO info{ZEL_USB_INTERFACE_MAJOR_VERSION, ZEL_USB_INTERFACE_MINOR_VERSION,
                             ZEL_USB_DRIVER_MAJOR_VERSION, ZEL_USB_DRIVER_MINOR_VERSION, 1234, 0};
    std::vector<ZEL_USB_DEVICE_PROPERTIES> devices;  // listed in this order
    uint32_t listedDeviceCount = UINT32_MAX;          // what the list says; UINT32_MAX: the real count
    std::map<uint32_t, ZEL_USB_DEVICE_SYNCH_MODE_INFO> synchModes;
    std::map<uint32_t, ZEL_USB_DEVICE_STREAM_STATUS> streamStatus;
    std::vector<ZEL_USB_CHANNEL_PROPERTIES> inputs, outputs;
    uint32_t listedInputCount = UINT32_MAX, listedOutputCount = UINT32_MAX;
    uint32_t isoBufferDepth = 4, asioBufferSamples = 256, prependDeviceName = 0;
    ZEL_USB_SAMPLE_RATE_MODE rateMode{0, ZEL_USB_SAMPLE_RATE_SELECTION_MANUAL};
    ZEL_USB_SAMPLE_RATES rates{0, 48000, 3, {44100, 48000, 96000}};
    ZEL_USB_CLOCK_MASTER clockMaster{};
    ZEL_USB_ASIO_STATISTICS asioStatistics{};
    ZEL_USB_CLIENT_COUNTS clientCounts{};

    std::map<uint32_t, uint32_t> failCode;  // control code -> status
    std::map<uint32_t, uint32_t> failId;    // device or channel id -> status of its reads
    std::vector<LoggedRequest> log;
    int opens = 0;

    // What the statistics panel reads and sets.
    uint32_t traceMask = 0, defaultTraceMask = 0;
    ZEL_USB_ISO_STATISTICS isoStatistics{};
    ZEL_USB_CONFIGURATION configuration{};
    std::map<uint32_t, ZEL_USB_CHANNEL_BUNDLE> bundles;
    int statisticsClears = 0;
};

// The state the device serves and records; reset by each fixture.
ScriptedDriverState& Scripted();

// Loads the device's driver and creates the device under the control device's link; removes both.
class ScriptedControlDevice {
public:
    explicit ScriptedControlDevice(platform::Kernel& kernel);
    ~ScriptedControlDevice();
    // Queues an event to every handle that registered an event and signals it (the newest 32 kept).
    void QueueEvent(uint32_t code);
    // The codes requested so far, and forgetting them.
    std::vector<uint32_t> Codes() const;
    void ClearLog() { Scripted().log.clear(); }

private:
    platform::Kernel& kernel_;
    PDEVICE_OBJECT device_ = nullptr;
};

// Records as a device of the family would answer them.
ZEL_USB_DEVICE_PROPERTIES DeviceRecord(uint32_t id, uint32_t rank, const char* nickname);
ZEL_USB_CHANNEL_PROPERTIES ChannelRecord(uint32_t id, uint32_t deviceId, ZEL_USB_DIRECTION direction, const char* name);

}  // namespace cpltest
