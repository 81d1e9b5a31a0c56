/*
 * Owns one direction's channels and the matching activation slots as a pair; rebuilding starts
 * with a full release, so no double buffer outlives its channel entry.
 */
#include "AsioChannelList.h"

#include <new>

#include "windows.h"

namespace quel_asio {

bool AsioChannelList::Rebuild(uint32_t count)
{
    Release();
    if (count == 0)
        return true;
    channels_ = new (std::nothrow) AsioChannel[count];
    activated_ = new (std::nothrow) AsioChannel*[count]();
    if (!channels_ || !activated_) {
        Release();
        return false;
    }
    // Set only once both arrays exist, so the Release after a failed allocation never walks a null
    // array.
    count_ = count;
    return true;
}

void AsioChannelList::Release()
{
    for (uint32_t i = 0; i < count_; ++i) {
        if (channels_[i].doubleBuffer)
            VirtualFree(channels_[i].doubleBuffer, 0, MEM_RELEASE);
    }
    delete[] channels_;
    delete[] activated_;
    channels_ = nullptr;
    activated_ = nullptr;
    count_ = 0;
    activatedCount_ = 0;
}

}  // namespace quel_asio
