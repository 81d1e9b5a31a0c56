// The driver-wide list of the stream formats that pins negotiated: one record per KS pin, from its
// format until the pin goes. Created at driver entry, destroyed at unload.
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

private:
    LIST_ENTRY mRecords;
    KSPIN_LOCK mLock;
};

}  // namespace quel_avs
