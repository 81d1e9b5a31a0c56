#include "AvsPinFormatList.h"

#include "AvsList.h"

namespace quel_avs {

AvsPinFormatRecord::AvsPinFormatRecord(PKSPIN pin) : key(pin)
{
    InitializeListHead(&link);
    format.SampleFormat = ZEL_USB_SAMPLE_FORMAT_BYTES;
    format.DeviceChannels = 0;
    format.ClientChannels = 0;
    for (int8_t& entry : format.ChannelMap)
        entry = ZEL_USB_CHANNEL_NOT_MAPPED;
}

AvsPinFormatList::AvsPinFormatList()
{
    InitializeListHead(&mRecords);
    KeInitializeSpinLock(&mLock);
}

AvsPinFormatList::~AvsPinFormatList()
{
    KIRQL irql;
    KeAcquireSpinLock(&mLock, &irql);
    while (!IsListEmpty(&mRecords))
        delete AVS_CONTAINING_RECORD(RemoveHeadList(&mRecords), AvsPinFormatRecord, link);
    KeReleaseSpinLock(&mLock, irql);
}

}  // namespace quel_avs
