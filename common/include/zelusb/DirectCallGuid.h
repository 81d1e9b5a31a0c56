// The interface type that the AVStream driver asks the KS child device for (IRP_MN_QUERY_INTERFACE),
// for the kernel drivers on both sides of the direct-call interface.
#pragma once

#include "ntdef.h"

// {99EA69A9-8CEB-405D-9993-78E9ACF28AFF}
inline constexpr GUID GUID_ZEL_USB_AVS_INTERFACE = {
    0x99ea69a9, 0x8ceb, 0x405d, {0x99, 0x93, 0x78, 0xe9, 0xac, 0xf2, 0x8a, 0xff}};
