#include "audio/ClusterMember.h"

namespace quel_usb {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
size_t ClusterMember::ListLinkOffset() { return offsetof(ClusterMember, mLink); }
#pragma GCC diagnostic pop

ClusterMember::ClusterMember(PUCHAR entity, PUCHAR record)
    : mChannelCount(0),
      mKind(kKindPcm),
      mVolumeUnitId(kNoUnit),
      mMuteUnitId(kNoUnit),
      mChannels(ClusterChannel::MemberLinkOffset()),
      mEntity(entity),
      mRecord(record)
{
    mName[0] = 0;
}

ClusterMember::~ClusterMember() { mChannels.DeleteAll(); }

}  // namespace quel_usb
