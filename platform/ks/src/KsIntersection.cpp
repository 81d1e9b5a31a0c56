// The data intersection of a pin: the caller's data ranges against the pin descriptor's, each
// matching pair handed to the minidriver's intersect handler until one proposes a format (or
// reports the size it needs).
#include <cstring>
#include <vector>

#include "KsPinFormats.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelCalls.h"
#include "platform/ks/KsPins.h"

using namespace platform::ks;

namespace {

// Caller ranges begin at 8-byte boundaries of the list.
constexpr ULONG kRangeAlignment = 8;

}  // namespace

NTSTATUS platform::ks::IntersectPinDataRanges(PKSFILTER filter, PIRP irp, const KSP_PIN* request,
                                              const KSMULTIPLE_ITEM* ranges, ULONG rangesBytes, PVOID data,
                                              ULONG dataBytes, PULONG dataSize)
{
    if (!platform::RequirePassive("a KS data intersection"))
        return STATUS_INVALID_DEVICE_STATE;
    if (!request || !dataSize)
        return STATUS_INVALID_PARAMETER;
    *dataSize = 0;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptorOf(filter, request->PinId);
    if (!descriptor)
        return STATUS_INVALID_PARAMETER;
    if (dataBytes && !data)
        return STATUS_INVALID_PARAMETER;
    // The list's own size must lie within what the caller sent.
    if (!ranges || rangesBytes < sizeof(KSMULTIPLE_ITEM) || ranges->Size < sizeof(KSMULTIPLE_ITEM) ||
        ranges->Size > rangesBytes)
        return STATUS_INVALID_BUFFER_SIZE;
    void* module = ModuleOf(filter);
    if (!module)
        return STATUS_DEVICE_REMOVED;

    // The whole list is checked before any range is offered: a list that does not hold what it
    // claims is refused, whatever a range before its fault would have matched.
    const UCHAR* first = reinterpret_cast<const UCHAR*>(ranges + 1);
    const ULONG listBytes = ranges->Size - sizeof(KSMULTIPLE_ITEM);
    std::vector<ULONG> offsets;
    for (ULONG n = 0, at = 0; n < ranges->Count; ++n) {
        KSDATARANGE header;
        if (at > listBytes || listBytes - at < sizeof(header))
            return STATUS_INVALID_BUFFER_SIZE;
        std::memcpy(&header, first + at, sizeof(header));
        if (header.FormatSize < sizeof(KSDATARANGE) || header.FormatSize > listBytes - at)
            return STATUS_INVALID_BUFFER_SIZE;
        offsets.push_back(at);
        at += (header.FormatSize + kRangeAlignment - 1) & ~(kRangeAlignment - 1);
    }

    const KSPIN_DESCRIPTOR& pin = descriptor->PinDescriptor;
    for (ULONG at : offsets) {
        KSDATARANGE header;
        std::memcpy(&header, first + at, sizeof(header));
        // The handler gets the range aligned as its header is, and exactly its bytes.
        std::vector<ULONGLONG> copy((header.FormatSize + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
        std::memcpy(copy.data(), first + at, header.FormatSize);
        auto* caller = reinterpret_cast<PKSDATARANGE>(copy.data());
        for (ULONG i = 0; i < pin.DataRangesCount && descriptor->IntersectHandler; ++i) {
            if (!pin.DataRanges[i] || !Matches(*pin.DataRanges[i], *caller, true))
                continue;
            NTSTATUS status;
            {
                platform::ModuleScope scope(module);
                status = descriptor->IntersectHandler(filter, irp, const_cast<PKSP_PIN>(request), caller,
                                                      pin.DataRanges[i], dataBytes, data, dataSize);
            }
            if (status != STATUS_NO_MATCH)
                return status;
        }
    }
    return STATUS_NO_MATCH;
}
