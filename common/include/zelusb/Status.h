// The driver's own status codes, 0xE00000NN.
// The kernel driver completes requests with them as NTSTATUS values; user mode receives them
// unchanged as the error of a failed device request, and the user-mode driver-access classes
// return them as 32-bit unsigned status values. They are unsigned here, like the user-mode
// status; kernel code assigns them to NTSTATUS directly and casts only to compare.
#pragma once

#include <cstdint>

inline constexpr uint32_t ZEL_USB_STATUS_FAILURE = 0xE0000001;
inline constexpr uint32_t ZEL_USB_STATUS_NO_MEMORY = 0xE0000002;
inline constexpr uint32_t ZEL_USB_STATUS_TIMEOUT = 0xE0000005;
inline constexpr uint32_t ZEL_USB_STATUS_NO_MORE_ITEMS = 0xE0000007;
inline constexpr uint32_t ZEL_USB_STATUS_NOT_IMPLEMENTED = 0xE0000010;
inline constexpr uint32_t ZEL_USB_STATUS_NOT_SUPPORTED = 0xE0000011;
inline constexpr uint32_t ZEL_USB_STATUS_NOT_TRACKING = 0xE0000012;
inline constexpr uint32_t ZEL_USB_STATUS_NOT_OPEN = 0xE0000013;
inline constexpr uint32_t ZEL_USB_STATUS_VERSION_MISMATCH = 0xE0000014;
inline constexpr uint32_t ZEL_USB_STATUS_INVALID_REQUEST = 0xE0000015;
inline constexpr uint32_t ZEL_USB_STATUS_INVALID_STATE = 0xE0000020;
inline constexpr uint32_t ZEL_USB_STATUS_ALREADY_SET = 0xE0000021;
inline constexpr uint32_t ZEL_USB_STATUS_FCP_REQUEST_REJECTED = 0xE0000022;
inline constexpr uint32_t ZEL_USB_STATUS_WRONG_DIRECTION = 0xE0000023;
inline constexpr uint32_t ZEL_USB_STATUS_INVALID_PARAMETER = 0xE0000030;
inline constexpr uint32_t ZEL_USB_STATUS_BAD_BUFFER_SIZE = 0xE0000031;
inline constexpr uint32_t ZEL_USB_STATUS_BAD_SAMPLE_SIZE = 0xE0000032;
inline constexpr uint32_t ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE = 0xE0000034;
inline constexpr uint32_t ZEL_USB_STATUS_UNKNOWN_IOCTL = 0xE0000035;
inline constexpr uint32_t ZEL_USB_STATUS_BUFFER_TOO_SMALL = 0xE0000036;
inline constexpr uint32_t ZEL_USB_STATUS_WRONG_BUFFER_SIZE = 0xE0000037;
inline constexpr uint32_t ZEL_USB_STATUS_NOT_FOUND = 0xE0000040;
inline constexpr uint32_t ZEL_USB_STATUS_BUSY = 0xE0000041;
inline constexpr uint32_t ZEL_USB_STATUS_STREAMING_IN_PROGRESS = 0xE0000047;
inline constexpr uint32_t ZEL_USB_STATUS_NO_DEVICE = 0xE0000050;
inline constexpr uint32_t ZEL_USB_STATUS_REGISTRY_ERROR = 0xE0000060;

// Plug error codes: reported in a plug status block and shown by the control panel; the
// USB driver itself never produces them.
inline constexpr uint32_t ZEL_USB_STATUS_CHANNEL_ALLOCATION_FAILED = 0xE0000072;
inline constexpr uint32_t ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED = 0xE0000073;
inline constexpr uint32_t ZEL_USB_STATUS_ISO_RESOURCE_ALLOCATION_FAILED = 0xE0000074;
inline constexpr uint32_t ZEL_USB_STATUS_START_STREAMING_FAILED = 0xE0000076;
inline constexpr uint32_t ZEL_USB_STATUS_CHANNEL_NUMBER_CHANGED = 0xE0000077;
inline constexpr uint32_t ZEL_USB_STATUS_PLUG_RATE_NOT_SUPPORTED = 0xE0000080;
