// The AVStream driver's lists are the kernel's doubly linked lists (LIST_ENTRY) with the link
// inside the listed object; this finds the object from its link.
#pragma once

#include <cstddef>

#include "wdm.h"

// The listed classes have virtual operations, so they are not standard-layout; without virtual
// bases the offset of their members is still fixed.
#define AVS_CONTAINING_RECORD(address, type, field)                   \
    ([](PLIST_ENTRY entry) -> type* {                                 \
        _Pragma("GCC diagnostic push")                                \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")    \
        return reinterpret_cast<type*>(reinterpret_cast<PCHAR>(entry) - offsetof(type, field)); \
        _Pragma("GCC diagnostic pop")                                 \
    }(address))
