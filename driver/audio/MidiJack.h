// One embedded MIDI jack of a MIDI endpoint; its place in the endpoint's list is its USB-MIDI
// cable number.
#pragma once

#include "audio/AudioNames.h"
#include "framework/IntrusiveList.h"
#include "framework/PoolObject.h"

namespace quel_usb {

class MidiJack : public PoolObject {
public:
    MidiJack(UCHAR index, PUCHAR descriptor) : mIndex(index), mDescriptor(descriptor) { mName[0] = 0; }
    ~MidiJack() override = default;

    const CHAR* Name() const { return mName; }
    CHAR* MutableName() { return mName; }
    UCHAR Index() const { return mIndex; }
    PUCHAR Descriptor() const { return mDescriptor; }

    static size_t ListLinkOffset();

private:
    ListLink mLink;
    CHAR mName[kAudioNameChars];
    UCHAR mIndex;
    PUCHAR mDescriptor;
};

}  // namespace quel_usb
