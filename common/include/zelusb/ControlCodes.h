// Control codes of the control device and of the per-device handle.
// Included by the kernel driver and by every user-mode client, so it depends on the C++
// standard library only.
#pragma once

#include <cstdint>

namespace zelusb {

// Every code is a buffered control code of our own device type with any access:
// value = (device type << 16) | (access << 14) | (function << 2) | method.
inline constexpr uint32_t kControlCodeDeviceType = 0x8089;
// Method 0 is Windows' buffered transfer: the I/O manager copies input and output through one
// system buffer, so input has to be read before output is written over it. Only the record itself
// is copied; an address stored inside a record still points into the caller's process.
inline constexpr uint32_t kMethodBuffered = 0;
// With the access bits 0, the I/O manager passes a request on whatever read or write rights the
// handle was opened with, for the get codes and the set codes alike.
inline constexpr uint32_t kAnyAccess = 0;
// Lowest function number in use, that of IOCTL_ZEL_USB_GET_DESCRIPTOR. The range up to
// kLastFunction has gaps, for example 0x807 to 0x8FF, so a number inside it is not necessarily a
// defined code.
inline constexpr uint32_t kFirstFunction = 0x801;
// Highest function number in use, inclusive; it has to move up when a code is added above
// IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK.
inline constexpr uint32_t kLastFunction = 0xAF3;

// Packs a function number into a full control code at compile time, so the results can serve as
// case labels. For 0x801 the shift by 2 gives 0x2004, and with the device type the code is
// 0x80892004. The number must fit in 12 bits: 0x1000 shifted by 2 is 0x4000, which would land in
// the access field.
constexpr uint32_t ControlCode(uint32_t function)
{
    // The operands are unsigned 32-bit values, so moving 0x8089 up by 16 into the top bit gives
    // 0x80890000 without signed overflow.
    return (kControlCodeDeviceType << 16) | (kAnyAccess << 14) | (function << 2) | kMethodBuffered;
}

}  // namespace zelusb

// Device handle (any started USB audio device, also in firmware-download mode).
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DESCRIPTOR = zelusb::ControlCode(0x801);
// The numbers are a contract between a driver and clients that may be built separately, so a new
// code takes a free number and existing ones stay put. Neighbouring functions differ by 4 in the
// final code: 0x802 gives 0x80892008.
inline constexpr uint32_t IOCTL_ZEL_USB_SET_MESSAGE_SLOTS = zelusb::ControlCode(0x802);
inline constexpr uint32_t IOCTL_ZEL_USB_READ_MESSAGE = zelusb::ControlCode(0x803);
inline constexpr uint32_t IOCTL_ZEL_USB_CANCEL_MESSAGE_READS = zelusb::ControlCode(0x804);
inline constexpr uint32_t IOCTL_ZEL_USB_CONTROL_REQUEST = zelusb::ControlCode(0x805);
inline constexpr uint32_t IOCTL_ZEL_USB_CYCLE_PORT = zelusb::ControlCode(0x806);

// Control device: ASIO client, channels and buffer switch.
inline constexpr uint32_t IOCTL_ZEL_USB_REGISTER_ASIO_CLIENT = zelusb::ControlCode(0x900);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_DRIVER_INFO = zelusb::ControlCode(0x901);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_CHANNEL_LIST = zelusb::ControlCode(0x902);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_CHANNEL_INFO = zelusb::ControlCode(0x903);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_LATENCIES = zelusb::ControlCode(0x904);
inline constexpr uint32_t IOCTL_ZEL_USB_OPEN_ASIO_CHANNEL = zelusb::ControlCode(0x910);
inline constexpr uint32_t IOCTL_ZEL_USB_CLOSE_ASIO_CHANNEL = zelusb::ControlCode(0x911);
inline constexpr uint32_t IOCTL_ZEL_USB_REGISTER_BUFFER_SWITCH = zelusb::ControlCode(0x920);
inline constexpr uint32_t IOCTL_ZEL_USB_UNREGISTER_BUFFER_SWITCH = zelusb::ControlCode(0x921);
inline constexpr uint32_t IOCTL_ZEL_USB_MAP_ASIO_CHANNEL_BUFFER = zelusb::ControlCode(0x928);
inline constexpr uint32_t IOCTL_ZEL_USB_UNMAP_ASIO_CHANNEL_BUFFER = zelusb::ControlCode(0x929);
inline constexpr uint32_t IOCTL_ZEL_USB_START_ASIO_STREAMING = zelusb::ControlCode(0x930);
inline constexpr uint32_t IOCTL_ZEL_USB_STOP_ASIO_STREAMING = zelusb::ControlCode(0x931);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_ASIO_SAMPLE_RATE = zelusb::ControlCode(0x932);

// Control device: driver information, settings and notification. GET_DRIVER_INFO is also
// answered by the device handle.
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DRIVER_INFO = zelusb::ControlCode(0xA01);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CLIENT_COUNTS = zelusb::ControlCode(0xA02);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_PREPEND_DEVICE_NAME = zelusb::ControlCode(0xA04);
// Where a setting has a get and a set code, the set code is the get code's function number plus 1,
// here 0xA04 and 0xA05.
inline constexpr uint32_t IOCTL_ZEL_USB_SET_PREPEND_DEVICE_NAME = zelusb::ControlCode(0xA05);
inline constexpr uint32_t IOCTL_ZEL_USB_REGISTER_NOTIFICATION_EVENT = zelusb::ControlCode(0xA08);
inline constexpr uint32_t IOCTL_ZEL_USB_UNREGISTER_NOTIFICATION_EVENT = zelusb::ControlCode(0xA09);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_NOTIFICATION = zelusb::ControlCode(0xA0A);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DEVICE_LIST = zelusb::ControlCode(0xA18);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CHANNEL_LIST = zelusb::ControlCode(0xA19);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CONFIGURATION = zelusb::ControlCode(0xA1A);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CLOCK_MASTER = zelusb::ControlCode(0xA20);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_CLOCK_MASTER = zelusb::ControlCode(0xA21);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_SAMPLE_RATE_MODE = zelusb::ControlCode(0xA22);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_SAMPLE_RATE_MODE = zelusb::ControlCode(0xA23);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_SAMPLE_RATES = zelusb::ControlCode(0xA30);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_SAMPLE_RATE = zelusb::ControlCode(0xA31);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DEVICE_SYNCH_MODE = zelusb::ControlCode(0xA40);
// The input is only the first 12 bytes of _ZEL_USB_DEVICE_SYNCH_MODE_INFO
// (ZEL_USB_DEVICE_SYNCH_MODE_SET_LENGTH), not the whole 824-byte record.
inline constexpr uint32_t IOCTL_ZEL_USB_SET_DEVICE_SYNCH_MODE = zelusb::ControlCode(0xA41);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DEVICE_PROPERTIES = zelusb::ControlCode(0xA48);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_DEVICE_PROPERTIES = zelusb::ControlCode(0xA49);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_DEVICE_STREAM_STATUS = zelusb::ControlCode(0xA4A);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CHANNEL_PROPERTIES = zelusb::ControlCode(0xA60);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_CHANNEL_PROPERTIES = zelusb::ControlCode(0xA61);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CHANNEL_BUNDLE = zelusb::ControlCode(0xA70);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_SPDIF_CHANNEL_STATUS = zelusb::ControlCode(0xA78);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_SPDIF_CHANNEL_STATUS = zelusb::ControlCode(0xA79);
inline constexpr uint32_t IOCTL_ZEL_USB_RESTART_ALL_DEVICES = zelusb::ControlCode(0xA80);
inline constexpr uint32_t IOCTL_ZEL_USB_STOP_ALL_DEVICES = zelusb::ControlCode(0xA81);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ISO_BUFFER_DEPTH = zelusb::ControlCode(0xAA0);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_ISO_BUFFER_DEPTH = zelusb::ControlCode(0xAA1);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_BUFFER_SAMPLES = zelusb::ControlCode(0xAA2);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_ASIO_BUFFER_SAMPLES = zelusb::ControlCode(0xAA3);
// The four CONFIGURED codes repeat the order of the four codes from 0xAA0 with 8 added to the
// function number: 0xAA0 pairs with 0xAA8, and 0xAA3 with 0xAAB.
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CONFIGURED_ISO_BUFFER_DEPTH = zelusb::ControlCode(0xAA8);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_CONFIGURED_ISO_BUFFER_DEPTH = zelusb::ControlCode(0xAA9);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_CONFIGURED_ASIO_BUFFER_SAMPLES = zelusb::ControlCode(0xAAA);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_CONFIGURED_ASIO_BUFFER_SAMPLES = zelusb::ControlCode(0xAAB);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ISO_STATISTICS = zelusb::ControlCode(0xAB1);
inline constexpr uint32_t IOCTL_ZEL_USB_GET_ASIO_STATISTICS = zelusb::ControlCode(0xAB2);
// Names the iso statistics only; there is no matching clear code here for the ASIO statistics of
// 0xAB2.
inline constexpr uint32_t IOCTL_ZEL_USB_CLEAR_ISO_STATISTICS = zelusb::ControlCode(0xAB8);

// Device handle: this device's own record.
inline constexpr uint32_t IOCTL_ZEL_USB_GET_THIS_DEVICE_PROPERTIES = zelusb::ControlCode(0xAC0);

// Trace mask (uint32 in or out). Only a debug build of a driver answers these; a release
// driver completes them as unknown codes.
inline constexpr uint32_t IOCTL_ZEL_USB_GET_TRACE_MASK = zelusb::ControlCode(0xAF1);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_TRACE_MASK = zelusb::ControlCode(0xAF2);
inline constexpr uint32_t IOCTL_ZEL_USB_SET_DEFAULT_TRACE_MASK = zelusb::ControlCode(0xAF3);
