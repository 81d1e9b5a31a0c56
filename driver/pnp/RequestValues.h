// Enum fields of a request's stack location, read as the 32-bit values they carry. The sender may
// put any value there; loading one that is not an enumerator as the enum type is undefined, so
// these fields are read as integers and compared as such.
#pragma once

#include <cstring>

#include "wdm.h"

namespace quel_usb {

template <class Enum>
ULONG RequestValue(const Enum& field)
{
    static_assert(sizeof(Enum) == sizeof(ULONG), "a 32-bit enum field");
    ULONG value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

}  // namespace quel_usb
