/*
 * Builds a cluster member as an empty PCM group without feature units, to be filled in afterwards,
 * and deletes its channels along with it.
 */
#include "audio/ClusterMember.h"

namespace quel_usb {

size_t ClusterMember::ListLinkOffset() { return QUEL_LINK_OFFSET(ClusterMember, mLink); }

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
