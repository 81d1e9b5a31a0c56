// What the pin side of the class driver shares between pin creation, format changes and the data
// intersection: the pin descriptor of an id and the matching of formats with data ranges.
#pragma once

#include "KsObjects.h"

namespace platform::ks {

// The pin descriptor `pinId` of a filter, or null when the filter has none of that id.
const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(PKSFILTER filter, ULONG pinId);
// Whether a format (or a caller's range) matches a descriptor's data range: major type, subtype and
// specifier each equal, or a wildcard in the range (`callerWildcards`: or in the caller's too).
bool Matches(const KSDATARANGE& range, const KSDATAFORMAT& format, bool callerWildcards);
// Whether `bytes` hold a data format: its header and its whole FormatSize.
bool HoldsFormat(const KSDATAFORMAT* format, ULONG bytes);
// The driver image that serves a filter, for the attribution of what its routines allocate.
void* ModuleOf(PKSFILTER filter);

}  // namespace platform::ks
