// One input of the clock selector: the clock entity behind it and its name.
#pragma once

#include "audio/AudioNames.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"

namespace quel_usb {

class ClockSource : public PoolObject {
public:
    ClockSource(UCHAR id, UCHAR pin, PUCHAR entity) : mId(id), mEntity(entity), mPin(pin) { mName[0] = 0; }
    ~ClockSource() override = default;

    const CHAR* Name() const { return mName; }
    CHAR* MutableName() { return mName; }
    UCHAR Id() const { return mId; }        // the selector's baCSourceID entry
    PUCHAR Entity() const { return mEntity; }  // that entity's descriptor, or null
    UCHAR Pin() const { return mPin; }      // the selector input, from 1

    static size_t ListLinkOffset();

private:
    ListLink mLink;
    CHAR mName[kAudioNameChars];
    UCHAR mId;
    PUCHAR mEntity;
    UCHAR mPin;
};

}  // namespace quel_usb
