/*
 * Turns numeric driver status codes into their symbol name and a readable sentence. One constexpr
 * table holds a row per code; callers either walk the whole table as a span or look up a single
 * number, which is found by binary search. That search relies on the rows being in rising order,
 * and a compile-time check over the table enforces it, so a misplaced row stops the build. Nothing
 * here changes at run time, and both routes hand out views of the same static rows.
 */
#include "zelusb/StatusText.h"

#include <algorithm>
#include <array>

#include "zelusb/Status.h"

namespace zelusb {
namespace {

// The name text comes from the constant itself so that the two cannot drift apart.
#define ZEL_USB_STATUS_ENTRY(code, text) StatusInfo{code, #code, text}

// The array length is deduced from the rows, so a new code needs only its own line, put where its
// numeric value belongs and not where its topic would suggest. The macro spells out StatusInfo in
// each row because the deduction needs typed elements. Success has no row.
constexpr std::array kStatusCodes{
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_FAILURE, "General failure."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NO_MEMORY, "Not enough memory."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_TIMEOUT, "The operation timed out."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NO_MORE_ITEMS, "No more items."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NOT_IMPLEMENTED, "Not implemented for this kind of stream."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NOT_SUPPORTED, "Not supported."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NOT_TRACKING, "Device-change tracking is not active."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NOT_OPEN, "Device not open."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_VERSION_MISMATCH, "Driver interface version is not 3."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_INVALID_REQUEST, "Invalid request type, recipient or kind."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_INVALID_STATE, "Wrong mode or state."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_ALREADY_SET, "Already registered, attached, mapped or running."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_FCP_REQUEST_REJECTED, "Negative response for an FCP request."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_WRONG_DIRECTION, "Wrong direction."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_INVALID_PARAMETER, "Invalid parameter."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_BAD_BUFFER_SIZE, "Buffer size is not a multiple of 4."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_BAD_SAMPLE_SIZE, "Sample size is not 4 bytes."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_UNSUPPORTED_SAMPLE_RATE, "Sample rate not supported."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_UNKNOWN_IOCTL, "Unknown control code."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_BUFFER_TOO_SMALL, "Buffer too small."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_WRONG_BUFFER_SIZE, "Wrong buffer size."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NOT_FOUND, "Not found."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_BUSY, "Channel in use by another client."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_STREAMING_IN_PROGRESS, "Audio streaming is in progress."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_NO_DEVICE, "No device present or started."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_REGISTRY_ERROR, "Setting could not be saved."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_CHANNEL_ALLOCATION_FAILED, "Channel allocation failed."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_BANDWIDTH_ALLOCATION_FAILED, "Bandwidth allocation failed."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_ISO_RESOURCE_ALLOCATION_FAILED, "ISO resource allocation failed."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_START_STREAMING_FAILED, "Start streaming failed."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_CHANNEL_NUMBER_CHANGED, "Channel number has changed because of bus reset."),
    ZEL_USB_STATUS_ENTRY(ZEL_USB_STATUS_PLUG_RATE_NOT_SUPPORTED, "Selected sampling rate not supported."),
};

#undef ZEL_USB_STATUS_ENTRY

constexpr bool StatusesAscending()
{
    // Starts at 1 because each row is compared with the one before it; rising neighbours are
    // enough to prove the whole order.
    for (size_t i = 1; i < kStatusCodes.size(); ++i) {
        // Equality fails too: for the values 5, 5 the test 5 >= 5 holds, so a code listed twice is
        // caught.
        if (kStatusCodes[i - 1].status >= kStatusCodes[i].status) {
            return false;
        }
    }
    return true;
}
// The lookup searches by halves.
static_assert(StatusesAscending(), "status codes must be listed once each, in ascending order");

}  // namespace

// The span refers to static storage, so it and the pointers from FindStatus stay valid for the
// life of the program.
std::span<const StatusInfo> StatusCodes()
{
    return kStatusCodes;
}

const StatusInfo* FindStatus(uint32_t status)
{
    // Finds the first row whose code is not less than the status, in at most six comparisons for
    // the 32 rows.
    const auto found = std::lower_bound(kStatusCodes.begin(), kStatusCodes.end(), status,
                                        [](const StatusInfo& entry, uint32_t value) { return entry.status < value; });
    // A number between two listed codes lands on the higher one, and a number above them all lands
    // on end(), which must be tested first because it cannot be dereferenced.
    if (found == kStatusCodes.end() || found->status != status) {
        return nullptr;
    }
    return &*found;
}

}  // namespace zelusb
