// The ASIO rings on one channel. Every change to the rings of any channel, and every map and
// unmap of a ring, moves the driver-wide ring generation on, so that what the packet codec works
// out from a client's rings once (which channels go as tiles, and their rings) knows it is stale
// from one compare.
//
// Changed and read under the driver's spin lock only.
#pragma once

#include "framework/IntrusiveList.h"
#include "wdm.h"

namespace quel_usb {

class AsioChannelBuffer;

// 64 bits: it never comes round to a value a kept plan was made at.
inline ULONGLONG gAsioRingGeneration = 0;

inline void AsioRingsChanged()
{
    ++gAsioRingGeneration;
}

class AsioRingList : public IntrusiveList<AsioChannelBuffer> {
public:
    explicit AsioRingList(size_t linkOffset) : IntrusiveList(linkOffset) {}

    void Append(AsioChannelBuffer* ring)
    {
        IntrusiveList::Append(ring);
        AsioRingsChanged();
    }
    void InsertBefore(AsioChannelBuffer* ring, AsioChannelBuffer* before)
    {
        IntrusiveList::InsertBefore(ring, before);
        AsioRingsChanged();
    }
    AsioChannelBuffer* RemoveFirst()
    {
        AsioChannelBuffer* ring = IntrusiveList::RemoveFirst();
        AsioRingsChanged();
        return ring;
    }
    void Remove(AsioChannelBuffer* ring)
    {
        IntrusiveList::Remove(ring);
        AsioRingsChanged();
    }
    // The rings belong to their owners, and their order is their attach order.
    void DeleteAll() = delete;
    template <class Key>
    void SortStable(Key key) = delete;
};

}  // namespace quel_usb
