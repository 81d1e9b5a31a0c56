// The driver-wide list of the stream formats that pins negotiated: one record per KS pin, from its
// first format until the pin goes. Created at driver entry, destroyed at unload. The records are
// read and written only under the list's spin lock.
#pragma once

#include "AvsPoolObject.h"
#include "ks.h"
#include "zelusb/DirectCall.h"

namespace quel_avs {

// One pin's stream format. A new record holds the MIDI byte-stream format with no channels mapped.
class AvsPinFormatRecord : public AvsPoolObject {
public:
    explicit AvsPinFormatRecord(PKSPIN pin);

    LIST_ENTRY link;
    PKSPIN key;
    ZEL_USB_STREAM_FORMAT format;
};

class AvsPinFormatList : public AvsPoolObject {
public:
    AvsPinFormatList();
    // Destroys every record.
    ~AvsPinFormatList() override;

    // The pin's record, made with the defaults and linked at the tail when it has none; null when
    // the pool has no room. The look-up and the insertion are one step under the lock, so a pin
    // never gets two records.
    AvsPinFormatRecord* FindOrCreate(PKSPIN pin);
    // The pin's record goes (the pin is going).
    VOID Remove(PKSPIN pin);
    // Writes a record's stream format.
    VOID Store(AvsPinFormatRecord* record, const ZEL_USB_STREAM_FORMAT& format);
    // The pin's stream format; false when it has no record.
    bool Read(PKSPIN pin, ZEL_USB_STREAM_FORMAT* format);

private:
    AvsPinFormatRecord* FindLocked(PKSPIN pin);
    VOID Lock();
    VOID Unlock();

    LIST_ENTRY mRecords;
    KSPIN_LOCK mLock;
    KIRQL mIrql;  // the IRQL the lock's holder came from
};

}  // namespace quel_avs
