// The bundle types (ZEL_USB_BUNDLE_TYPE_ values, stored and reported as 32-bit numbers) with
// their display names and registry kind words.
#pragma once

#include "wdm.h"
#include "zelusb/Records.h"

namespace quel_usb {

// The name shown for a stream whose first channel has no name of its own.
const CHAR* BoundleTypeName(ULONG type);
// The word that names the stream's registry key when its first channel has no hardware word.
const CHAR* BoundleKindWord(ULONG type);

inline bool IsPcmBoundleType(ULONG type)
{
    return type == ZEL_USB_BUNDLE_TYPE_PCM_MONO || type == ZEL_USB_BUNDLE_TYPE_PCM_STEREO ||
           type == ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL || type == ZEL_USB_BUNDLE_TYPE_SPDIF_PCM;
}

}  // namespace quel_usb
