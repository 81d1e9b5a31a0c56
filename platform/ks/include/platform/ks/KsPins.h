// The class driver's pin side as its requests reach it: a pin made on an open filter with a data
// format (the pin's creation), a new data format for a pin (a data-format property set), and the
// data intersection of a pin (the pin property that asks the minidriver to propose a format for
// the caller's data ranges). The request paths that carry these (pin creation files and property
// requests) call them; tests and tools may call them directly, at PASSIVE_LEVEL, on a machine
// thread.
#pragma once

#include "ks.h"

namespace platform::ks {

// A pin of `filter` from its pin descriptor `pinId`, connected with `format` (`formatBytes` bytes,
// holding at least its FormatSize). The format must match a data range of the descriptor (major
// type, subtype and specifier, each equal or a wildcard in the range): else STATUS_NO_MATCH. The
// pin dispatch's SetDataFormat (no old format) and then its Create are called; a failure of either
// frees the pin and is returned. STATUS_UNSUCCESSFUL when the filter already has the descriptor's
// InstancesPossible pins of that id open (a bridge pin, with none, is never made). STATUS_INVALID_PARAMETER for a pin id the filter has not;
// STATUS_INVALID_BUFFER_SIZE for a format shorter than its header or than its FormatSize.
NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const KSDATAFORMAT* format, ULONG formatBytes, PKSPIN* pin);
// Closes a pin: its dispatch Close, then its object bag.
VOID ClosePin(PKSPIN pin);

// A new format for a connected pin, checked as at creation, then the dispatch's SetDataFormat with
// the old format. Refused, the pin keeps its old format. A pin whose dispatch has no SetDataFormat
// keeps its format (STATUS_INVALID_DEVICE_REQUEST).
NTSTATUS SetPinDataFormat(PKSPIN pin, const KSDATAFORMAT* format, ULONG formatBytes);

// The data intersection of the pin that `request` names: `ranges` (`rangesBytes` bytes) is the
// caller's KSMULTIPLE_ITEM of data ranges, each FormatSize bytes and the next at an 8-byte
// boundary. For each caller range in order and each data range of the pin descriptor that matches
// it (major type, subtype and specifier, each equal or a wildcard on either side), the pin's
// intersect handler is called with the filter as context, the caller's range, the descriptor's
// range, `dataBytes` (0 asks only for the size), `data` and `dataSize`. The first result other than
// STATUS_NO_MATCH is returned; STATUS_NO_MATCH when every call (or none) gave it.
// STATUS_INVALID_BUFFER_SIZE for a list or a range that does not fit its bytes;
// STATUS_INVALID_PARAMETER for a pin id the filter has not.
NTSTATUS IntersectPinDataRanges(PKSFILTER filter, PIRP irp, const KSP_PIN* request, const KSMULTIPLE_ITEM* ranges,
                                ULONG rangesBytes, PVOID data, ULONG dataBytes, PULONG dataSize);

// A property request on a pin as a driver above it sends one (`mode` KernelMode; UserMode for the
// checks a user's request meets): `value` is the output buffer.
NTSTATUS SendPinProperty(PKSPIN pin, KPROCESSOR_MODE mode, const void* request, ULONG requestBytes, void* value,
                         ULONG valueBytes, ULONG_PTR* information = nullptr);
// Walks a pin to `state` one step at a time (as KSPROPERTY_CONNECTION_STATE does).
NTSTATUS SetPinDeviceState(PKSPIN pin, KSSTATE state);

}  // namespace platform::ks
