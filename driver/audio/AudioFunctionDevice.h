// What the audio-function model reads its device through: the configuration descriptor set, the
// string descriptors that name its clocks, members, channels and jacks, and the class requests to
// its clock entities. The USB audio device is one; the model needs nothing else of it, so it can
// be built from a set in memory.
#pragma once

#include "usb/DescriptorSet.h"
#include "wdm.h"

namespace quel_usb {

class AudioFunctionDevice {
public:
    virtual const DescriptorSet& Descriptors() const = 0;
    // A NUL-terminated 8-bit text of at most outSize - 1 characters (the low byte of each UTF-16
    // unit). On failure `out` keeps what it held.
    virtual NTSTATUS GetStringDescriptor(UCHAR index, CHAR* out, ULONG outSize) = 0;
    // Class requests to an entity of the audio-control interface; `*count` receives the bytes
    // that came back.
    virtual NTSTATUS Uac2GetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                    USHORT length, PVOID buffer, ULONG* count) = 0;
    virtual NTSTATUS Uac2SetRequest(UCHAR entityId, UCHAR request, UCHAR controlSelector, UCHAR channel,
                                    USHORT length, PVOID buffer) = 0;

protected:
    ~AudioFunctionDevice() = default;
};

}  // namespace quel_usb
