/*
 * Keeps one stream format per KS pin in a linked list, keyed by the pin's address. A format
 * handler gets the record with FindOrCreate and fills it with Store once the format is accepted;
 * Read hands out a copy, and Remove must run before the address can be reused by another pin.
 */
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
    Lock();
    while (!IsListEmpty(&mRecords))
        delete AVS_CONTAINING_RECORD(RemoveHeadList(&mRecords), AvsPinFormatRecord, link);
    Unlock();
}

VOID AvsPinFormatList::Lock()
{
    KIRQL irql;
    KeAcquireSpinLock(&mLock, &irql);
    // Saved only once the lock is held; written earlier, it could overwrite the IRQL of the
    // current holder.
    mIrql = irql;
}

VOID AvsPinFormatList::Unlock() { KeReleaseSpinLock(&mLock, mIrql); }

AvsPinFormatRecord* AvsPinFormatList::FindLocked(PKSPIN pin)
{
    for (PLIST_ENTRY e = mRecords.Flink; e != &mRecords; e = e->Flink) {
        auto* record = AVS_CONTAINING_RECORD(e, AvsPinFormatRecord, link);
        if (record->key == pin)
            return record;
    }
    return nullptr;
}

AvsPinFormatRecord* AvsPinFormatList::FindOrCreate(PKSPIN pin)
{
    Lock();
    AvsPinFormatRecord* record = FindLocked(pin);
    if (!record) {
        record = new AvsPinFormatRecord(pin);
        if (record)
            InsertTailList(&mRecords, &record->link);
    }
    Unlock();
    return record;
}

VOID AvsPinFormatList::Remove(PKSPIN pin)
{
    Lock();
    AvsPinFormatRecord* record = FindLocked(pin);
    if (record)
        RemoveEntryList(&record->link);
    Unlock();
    // Once unlinked, the record can't be found by others, so it is freed outside the lock. Without
    // a record this deletes null, which does nothing.
    delete record;
}

// The record isn't looked up again, so it must still be in the list.
VOID AvsPinFormatList::Store(AvsPinFormatRecord* record, const ZEL_USB_STREAM_FORMAT& format)
{
    Lock();
    record->format = format;
    Unlock();
}

bool AvsPinFormatList::Read(PKSPIN pin, ZEL_USB_STREAM_FORMAT* format)
{
    Lock();
    AvsPinFormatRecord* record = FindLocked(pin);
    if (record)
        *format = record->format;
    Unlock();
    return record != nullptr;
}

}  // namespace quel_avs
