// One channel of a cluster member, listed both in its member and in its streaming interface.
#pragma once

#include "audio/AudioNames.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"

namespace quel_usb {

class ClusterChannel : public PoolObject {
public:
    ClusterChannel(UCHAR number, UCHAR extra1, UCHAR extra2);
    // Leaves whichever of its two lists still hold it.
    ~ClusterChannel() override;

    const CHAR* Name() const { return mName; }
    CHAR* MutableName() { return mName; }
    UCHAR Number() const { return mNumber; }  // within the member, from 1
    // The two further bytes of the channel's descriptor entry, kept as the device sent them.
    UCHAR Extra1() const { return mExtra1; }
    UCHAR Extra2() const { return mExtra2; }

    static size_t MemberLinkOffset();
    static size_t InterfaceLinkOffset();

private:
    ListLink mMemberLink;
    ListLink mInterfaceLink;
    CHAR mName[kAudioNameChars];
    UCHAR mNumber;
    UCHAR mExtra1;
    UCHAR mExtra2;
};

}  // namespace quel_usb
