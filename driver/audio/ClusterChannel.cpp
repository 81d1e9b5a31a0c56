#include "audio/ClusterChannel.h"

namespace quel_usb {

namespace {

// Takes a link out of whatever list holds it (the lists need no head for that).
void Leave(ListLink& link)
{
    if (!link.IsLinked())
        return;
    link.prev->next = link.next;
    link.next->prev = link.prev;
    link.Reset();
}

}  // namespace

size_t ClusterChannel::MemberLinkOffset() { return QUEL_LINK_OFFSET(ClusterChannel, mMemberLink); }
size_t ClusterChannel::InterfaceLinkOffset() { return QUEL_LINK_OFFSET(ClusterChannel, mInterfaceLink); }

ClusterChannel::ClusterChannel(UCHAR number, UCHAR extra1, UCHAR extra2)
    : mNumber(number), mExtra1(extra1), mExtra2(extra2)
{
    mName[0] = 0;
}

ClusterChannel::~ClusterChannel()
{
    Leave(mMemberLink);
    Leave(mInterfaceLink);
}

}  // namespace quel_usb
