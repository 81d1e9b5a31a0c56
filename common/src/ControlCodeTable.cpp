/*
 * Keeps one compile-time table that pairs each listed control code with its name and two rules,
 * one for requests sent to the control device and one for requests on a device handle. Small
 * helper functions build the rules, so a row reads as the input and output length of its request.
 * A compile-time check of the order guards the binary search in FindControlCode, while
 * ControlCodes hands out the whole table for walking. Nothing here changes at run time, so callers
 * share the table without locking.
 */
#include "zelusb/ControlCodeTable.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "zelusb/ControlCodes.h"
#include "zelusb/Records.h"

namespace zelusb {
namespace {

// Short alias that keeps the rows readable. It fills a length slot for which the table gives no
// fixed size, whether the request carries no record there, as in stopping the streams, or data of
// varying length, as in the reply to a descriptor request. It is not the same as 0, which the
// device handle rows use as a minimum input length.
constexpr uint32_t kAny = kLengthNotChecked;
// Codes that carry one bare uint32 (a rate, a depth in ms, a sample count, a slot count).
constexpr uint32_t kWord = sizeof(uint32_t);

// Takes the length from the record type itself, so a row follows its record when a field is added
// or the packing changes. Such a change also alters the length that callers must pass, so driver
// and clients have to be built from the same record definitions.
template <typename Record>
constexpr uint32_t Size()
{
    // sizeof yields size_t, which is 64 bits wide in a 64-bit build, while the rules hold 32-bit
    // lengths. The cast makes that narrowing explicit.
    return static_cast<uint32_t>(sizeof(Record));
}

// Rule for a code the control device answers. Input comes first, then output, and both are plain
// uint32_t, so swapped arguments still compile. A getter keyed by an id names both lengths, a
// plain getter has kAny first, and a plain setter has kAny second.
constexpr ControlDeviceRule Control(uint32_t input, uint32_t output)
{
    // The closing false is the only difference from ControlAlwaysSucceeds: a row built here does
    // not ask for the service's result to be replaced by success.
    return ControlDeviceRule{true, input, output, false};
}
// Getters that complete with success and the full record whatever their service reports.
constexpr ControlDeviceRule ControlAlwaysSucceeds(uint32_t input, uint32_t output)
{
    // The closing true marks the row as one that completes with success. The request that clears
    // the statistics uses it too, with kAny for both lengths, so the flag does not depend on there
    // being a record to return.
    return ControlDeviceRule{true, input, output, true};
}
// A value-initialised rule, without the leading true that Control and ControlAlwaysSucceeds set.
// Rows for codes that belong to the device handle alone put it in the control device slot.
constexpr ControlDeviceRule kNotOnControlDevice{};

// Rule for a code answered on a device handle. The input length is a lower bound here, so requests
// without input pass 0 and not kAny, and a longer input still meets the rule. For example,
// Handle(kWord, kAny) asks for at least 4 input bytes.
constexpr DeviceHandleRule Handle(uint32_t minimumInput, uint32_t output)
{
    // There is no fourth value as in the control device rule, so a row cannot ask for forced
    // success on this path.
    return DeviceHandleRule{true, minimumInput, output};
}
// Counterpart of kNotOnControlDevice for the device handle slot. A row that holds both, like the
// trace mask codes, is still found by FindControlCode, so finding an entry does not mean that the
// code is answered; the rules have to be consulted as well.
constexpr DeviceHandleRule kNotOnDeviceHandle{};

// The name text comes from the constant itself so that the two cannot drift apart.
#define ZEL_USB_CODE(code) code, #code

// Each row gives the code and its name through ZEL_USB_CODE, then the control device rule, then
// the device handle rule. Rows are ordered by numeric code, not by topic, so a new one goes where
// its value falls, and the build stops if it is misplaced. The array size is deduced from the
// rows, so no count needs updating. Setting the synch mode takes its own length constant and not
// the size of the record its getter returns.
constexpr std::array kControlCodes{
    // Device handle: descriptors, class and vendor requests, message queue, port cycle.
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DESCRIPTOR), kNotOnControlDevice,
                    Handle(Size<ZEL_USB_DESCRIPTOR_REQUEST>(), kAny)},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_MESSAGE_SLOTS), kNotOnControlDevice, Handle(kWord, kAny)},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_READ_MESSAGE), kNotOnControlDevice, Handle(0, kAny)},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_CANCEL_MESSAGE_READS), kNotOnControlDevice, Handle(0, kAny)},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_CONTROL_REQUEST), kNotOnControlDevice,
                    Handle(Size<ZEL_USB_CONTROL_REQUEST>(), kAny)},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_CYCLE_PORT), kNotOnControlDevice, Handle(0, kAny)},

    // Control device: ASIO clients.
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO),
                    Control(kAny, Size<ZEL_USB_ASIO_DRIVER_INFO>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST),
                    Control(kAny, Size<ZEL_USB_CHANNEL_LISTS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO),
                    Control(Size<ZEL_USB_CHANNEL_ID>(), Size<ZEL_USB_ASIO_CHANNEL_INFO>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_LATENCIES), Control(kAny, Size<ZEL_USB_LATENCIES>()),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL), Control(Size<ZEL_USB_CHANNEL_ID>(), kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL), Control(Size<ZEL_USB_CHANNEL_ID>(), kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH),
                    Control(Size<ZEL_USB_BUFFER_SWITCH>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER),
                    Control(Size<ZEL_USB_CHANNEL_BUFFER>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER),
                    Control(Size<ZEL_USB_CHANNEL_ID>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_START_ASIO_STREAMING), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_STOP_ASIO_STREAMING), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE), Control(kWord, kAny), kNotOnDeviceHandle},

    // Control device: driver information, settings, notification (GET_DRIVER_INFO on both).
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DRIVER_INFO),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_DRIVER_INFO>()),
                    Handle(0, Size<ZEL_USB_DRIVER_INFO>())},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CLIENT_COUNTS), Control(kAny, Size<ZEL_USB_CLIENT_COUNTS>()),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME),
                    Control(kAny, Size<ZEL_USB_PREPEND_DEVICE_NAME>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME),
                    Control(Size<ZEL_USB_PREPEND_DEVICE_NAME>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT),
                    Control(Size<ZEL_USB_NOTIFICATION_EVENT>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT), Control(kAny, kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_NOTIFICATION), Control(kAny, Size<ZEL_USB_EVENT>()),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DEVICE_LIST),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_DEVICE_LIST>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CHANNEL_LIST),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_CHANNEL_LISTS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CONFIGURATION),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_CONFIGURATION>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CLOCK_MASTER), Control(kAny, Size<ZEL_USB_CLOCK_MASTER>()),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_CLOCK_MASTER), Control(Size<ZEL_USB_CLOCK_MASTER>(), kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE),
                    Control(kAny, Size<ZEL_USB_SAMPLE_RATE_MODE>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE),
                    Control(Size<ZEL_USB_SAMPLE_RATE_MODE>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_SAMPLE_RATES), Control(kAny, Size<ZEL_USB_SAMPLE_RATES>()),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_SAMPLE_RATE), Control(Size<ZEL_USB_SAMPLE_RATE>(), kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE),
                    Control(Size<ZEL_USB_DEVICE_ID>(), Size<ZEL_USB_DEVICE_SYNCH_MODE_INFO>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE),
                    Control(ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES),
                    Control(Size<ZEL_USB_DEVICE_ID>(), Size<ZEL_USB_DEVICE_PROPERTIES>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES),
                    Control(Size<ZEL_USB_DEVICE_PROPERTIES>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS),
                    Control(Size<ZEL_USB_DEVICE_ID>(), Size<ZEL_USB_DEVICE_STREAM_STATUS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES),
                    Control(Size<ZEL_USB_CHANNEL_ID>(), Size<ZEL_USB_CHANNEL_PROPERTIES>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES),
                    Control(Size<ZEL_USB_CHANNEL_PROPERTIES>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE),
                    Control(Size<ZEL_USB_BUNDLE_ID>(), Size<ZEL_USB_CHANNEL_BUNDLE>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS),
                    Control(Size<ZEL_USB_BUNDLE_ID>(), Size<ZEL_USB_SPDIF_CHANNEL_STATUS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS),
                    Control(Size<ZEL_USB_SPDIF_CHANNEL_STATUS>(), kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_RESTART_ALL_DEVICES), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_STOP_ALL_DEVICES), Control(kAny, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH), Control(kAny, kWord), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH), Control(kWord, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES), Control(kAny, kWord), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES), Control(kWord, kAny), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH), Control(kAny, kWord),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH), Control(kWord, kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES), Control(kAny, kWord),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_CONFIGURED_ASIO_BUFFER_SAMPLES), Control(kWord, kAny),
                    kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ISO_STATISTICS),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_ISO_STATISTICS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_ASIO_STATISTICS),
                    ControlAlwaysSucceeds(kAny, Size<ZEL_USB_ASIO_STATISTICS>()), kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS), ControlAlwaysSucceeds(kAny, kAny),
                    kNotOnDeviceHandle},

    // Device handle: this device's own record.
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES), kNotOnControlDevice,
                    Handle(0, Size<ZEL_USB_DEVICE_PROPERTIES>())},

    // Trace mask: a debug build's codes; this driver answers neither.
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_GET_TRACE_MASK), kNotOnControlDevice, kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_TRACE_MASK), kNotOnControlDevice, kNotOnDeviceHandle},
    ControlCodeInfo{ZEL_USB_CODE(IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK), kNotOnControlDevice, kNotOnDeviceHandle},
};

#undef ZEL_USB_CODE

// Evaluated by the compiler for the static_assert below, so a wrong order breaks the build and
// costs nothing at run time.
constexpr bool CodesAscending()
{
    // Starts at 1 because each step looks back at i - 1. The test uses >= so that equal neighbours
    // fail too: codes 10, 20, 20 pass at i = 1 and are rejected at i = 2. Comparing neighbours is
    // enough, since an ascending order with no equal neighbours has no duplicates anywhere.
    for (size_t i = 1; i < kControlCodes.size(); ++i) {
        if (kControlCodes[i - 1].code >= kControlCodes[i].code) {
            return false;
        }
    }
    // Reached only when every neighbouring pair rose strictly.
    return true;
}
// The lookup searches by halves.
static_assert(CodesAscending(), "control codes must be listed once each, in ascending order");

}  // namespace

// Gives a read-only view of all rows in ascending order of code, including those that neither path
// answers.
std::span<const ControlCodeInfo> ControlCodes()
{
    // The span copies nothing. It points into an array with static storage, so it stays valid
    // after the call.
    return kControlCodes;
}

// Returns the row of a code, or null when the value is not in the table, so callers must test the
// result before using it. The pointer refers to the static table and must not be freed.
const ControlCodeInfo* FindControlCode(uint32_t code)
{
    // Finds the first row whose code is not below the one sought. The comparison takes a row on
    // the left and a bare number on the right, so no dummy row has to be built for the search.
    const auto found = std::lower_bound(kControlCodes.begin(), kControlCodes.end(), code,
                                        [](const ControlCodeInfo& entry, uint32_t value) { return entry.code < value; });
    // The search stops at a position even when the code is absent. With rows 10, 20 and 30,
    // looking for 25 stops at 30 and the codes differ, while looking for 35 stops at the end. The
    // end test must come first, because the end position may not be dereferenced.
    if (found == kControlCodes.end() || found->code != code) {
        return nullptr;
    }
    // Turns the iterator into a plain pointer, since an array iterator may be a class type in some
    // standard libraries.
    return &*found;
}

}  // namespace zelusb
