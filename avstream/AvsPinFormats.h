// The format negotiation of the PCM streaming pins (capture, render, and the PCM pin of an S/PDIF
// filter) and of the S/PDIF non-PCM pin, as Kernel Streaming calls it: the intersect handlers,
// which propose a format for a caller's data range, and the format handlers (the pin dispatch's
// SetDataFormat), which accept the pin's connection format or refuse it and keep the stream format
// it becomes in the driver's pin format list, and the format checks, which run the same rules for a
// proposed format and change nothing. Every refusal is STATUS_NO_MATCH and leaves the
// pin's stream format, the device's stream-open rate and the pin's framing as they were.
// PASSIVE_LEVEL: both ask the USB audio driver for its current rate.
#pragma once

#include "ks.h"

namespace quel_avs {

struct AvsPinFormats {
    // Intersect handlers: the context is the KS filter.
    static NTSTATUS PcmCaptureIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller,
                                        PKSDATARANGE descriptor, ULONG bufferSize, PVOID data, PULONG dataSize);
    static NTSTATUS PcmRenderIntersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller,
                                       PKSDATARANGE descriptor, ULONG bufferSize, PVOID data, PULONG dataSize);
    static NTSTATUS Ac3Intersect(PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE caller, PKSDATARANGE descriptor,
                                 ULONG bufferSize, PVOID data, PULONG dataSize);

    // Format handlers: the new format is the pin's connection format; `range` the data range it
    // matched.
    static NTSTATUS PcmCaptureSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                        const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
    static NTSTATUS PcmRenderSetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                       const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);
    static NTSTATUS Ac3SetFormat(PKSPIN pin, PKSDATAFORMAT oldFormat, PKSMULTIPLE_ITEM oldAttributes,
                                 const KSDATARANGE* range, const KSATTRIBUTE_LIST* attributeRange);

    // Format checks for a proposed format: the format handlers' rules at the device's current
    // rate, with no pin made and nothing stored.
    static NTSTATUS PcmCaptureCheck(PKSFILTER filter, const KSPIN_DESCRIPTOR_EX* descriptor,
                                    const KSDATAFORMAT* format, const KSDATARANGE* range);
    static NTSTATUS PcmRenderCheck(PKSFILTER filter, const KSPIN_DESCRIPTOR_EX* descriptor,
                                   const KSDATAFORMAT* format, const KSDATARANGE* range);
    static NTSTATUS Ac3Check(PKSFILTER filter, const KSPIN_DESCRIPTOR_EX* descriptor, const KSDATAFORMAT* format,
                             const KSDATARANGE* range);
};

}  // namespace quel_avs
