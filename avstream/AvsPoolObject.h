// The root of the AVStream driver's classes: non-paged pool with the object tag, the block zeroed
// before the constructor runs, destroyed through the virtual destructor. An object that Kernel
// Streaming keeps in an object bag is freed by FreeObject.
#pragma once

#include <cstddef>

#include "wdm.h"

namespace quel_avs {

class AvsPoolObject {
public:
    AvsPoolObject() = default;
    virtual ~AvsPoolObject() = default;
    AvsPoolObject(const AvsPoolObject&) = delete;
    AvsPoolObject& operator=(const AvsPoolObject&) = delete;

    // Null when the pool has no room (the object is then not constructed).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // The free routine of an object bag item: the virtual destructor with deletion.
    static VOID FreeObject(PVOID object);
};

}  // namespace quel_avs
