// The root of the driver's classes: allocated from non-paged pool with the object tag, the whole
// block zeroed before the constructor runs (fields no constructor sets start at 0, and several
// classes rely on that), destroyed only through the virtual destructor.
#pragma once

#include <cstddef>

#include "framework/ClassTags.h"
#include "wdm.h"

namespace quel_usb {

class PoolObject {
public:
    PoolObject() { mClassTag = kTagPoolObject; }
    virtual ~PoolObject() = default;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Placement into storage that the owner provides (embedded objects).
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    ULONG ClassTagValue() const { return mClassTag; }

protected:
    ULONG mClassTag;
};

}  // namespace quel_usb
