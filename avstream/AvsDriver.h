// The AVStream driver as a whole: its entry, its unload (chained to the class driver's) and the
// state it keeps for all of its devices while it is loaded.
#pragma once

#include "wdm.h"

namespace quel_avs {

class AvsPinFormatList;

struct AvsDriverState {
    // The audio subtype of AC-3 over S/PDIF: the audio subtype base with the format tag 0x0092.
    GUID ac3Subtype;
    AvsPinFormatList* pinFormats;
    // The class driver's unload routine, which this driver's unload calls last.
    PDRIVER_UNLOAD classUnload;
};

extern AvsDriverState gAvsDriver;

// Whether the system is Windows 6.0 or later (audio endpoints, endpoint naming).
bool HasAudioEndpoints();

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

}  // namespace quel_avs
