// The endpoint's stored formats follow the device: a value that holds a WAVEFORMATEXTENSIBLE at a
// known offset gets the device's rate (and, when the endpoint is named, its channel count).
#pragma once

#include "wdm.h"

namespace quel_avs {

// A value qualifies at `offset` when it holds at least offset + 18 bytes and the 16-bit format
// tag there is WAVE_FORMAT_EXTENSIBLE. True when the value was changed.
//
// Channels and rate: only when either differs and the stored channel count is not 0; the block
// alignment keeps its bytes per channel. A patch whose fields would not hold the result is not
// made.
bool PatchChannelsAndRate(PUCHAR value, ULONG length, ULONG offset, ULONG channels, ULONG rate);
// Rate only, with the stored block alignment.
bool PatchRate(PUCHAR value, ULONG length, ULONG offset, ULONG rate);

// Every stored format of an endpoint's "Properties" key, read, patched and written back with its
// own type and length when it changed. A value that cannot be read or written is left alone.
VOID PatchStoredFormats(HANDLE properties, ULONG channels, ULONG rate);
VOID PatchStoredFormatRates(HANDLE properties, ULONG rate);

}  // namespace quel_avs
