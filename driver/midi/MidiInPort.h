// The device's MIDI input: USB-MIDI event packets from the bulk IN pipe become plain MIDI bytes in
// the buffers lent by the clients of the MIDI input channel of each packet's cable.
#pragma once

#include "usb/BulkInPipe.h"

namespace quel_usb {

class BoundleChannel;

class MidiInPort : public BulkInPipe, public BulkPipeClient {
public:
    // Cable numbers of a USB-MIDI event packet.
    static constexpr ULONG kCables = 16;
    static constexpr ULONG kInTransfers = 3;

    MidiInPort() : mCables{} {}
    ~MidiInPort() override = default;

    // Three transfers of the pipe's packet size; the cable cache starts empty.
    NTSTATUS Open(UsbAudioDevice* device, UsbPipe* pipe);

    // Decodes the received packets into the clients, then gives the transfer back.
    void OnTransferDone(BulkTransfer* transfer) override;

    // MIDI bytes an event packet carries by its code index number (0 for the reserved 0 and 1).
    static ULONG BytesForCin(UCHAR cin);

protected:
    NTSTATUS StartLocked() override;

private:
    void Deliver(const UCHAR* packet);

    // The input channel of each cable, null until looked up.
    BoundleChannel* mCables[kCables];
};

}  // namespace quel_usb
