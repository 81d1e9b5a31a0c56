/*
 * Turns completed bulk IN transfers into plain MIDI bytes. A completion walks its transfer in
 * 4-byte event packets; the cable number in a packet's header picks one channel, and the bytes are
 * copied to that channel's handles that have a buffer with room. Delivery reads and fills the
 * cable cache under the driver's global spin lock; Open and StartLocked clear it, so channels are
 * looked up afresh after a start.
 */
#include "midi/MidiInPort.h"

#include <cstring>

#include "bundles/BoundleChannel.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "midi/MidiEventPacket.h"
#include "usb/UsbAudioDevice.h"
#include "usb/UsbPipe.h"

namespace quel_usb {

namespace {
}  // namespace

// The mask drops the cable number, so the whole header byte can be passed: 0x29 is cable 2 with
// code 9 and gives 3.
ULONG MidiInPort::BytesForCin(UCHAR cin)
{
    switch (cin & 0x0F) {
    case 0x2: case 0x6: case 0xC: case 0xD:
        return 2;
    case 0x3: case 0x4: case 0x7: case 0x8: case 0x9: case 0xA: case 0xB: case 0xE:
        return 3;
    case 0x5: case 0xF:
        return 1;
    default:
        return 0;
    }
}

NTSTATUS MidiInPort::Open(UsbAudioDevice* device, UsbPipe* pipe)
{
    RtlZeroMemory(mCables, sizeof(mCables));
    return BulkPipe::Open(device, pipe, device->GetDeviceObject(), this, kInTransfers,
                          pipe->PacketBytes());
}

NTSTATUS MidiInPort::StartLocked()
{
    // Channels are made and deleted only while the pipe is stopped: what was looked up before a
    // start may be gone.
    RtlZeroMemory(mCables, sizeof(mCables));
    return BulkInPipe::StartLocked();
}

void MidiInPort::OnTransferDone(BulkTransfer* transfer)
{
    DecodePackets(transfer->SliceStart(), transfer->ByteCount());
    // Decoding reads the transfer's memory in place, so the transfer goes back only afterwards.
    ReturnTransfer(transfer);
}

void MidiInPort::DecodePackets(const UCHAR* data, ULONG bytes)
{
    // A trailing piece shorter than a packet is ignored: 10 bytes give packets at 0 and 4. Since
    // offset never passes bytes, the unsigned difference cannot wrap.
    for (ULONG offset = 0; bytes - offset >= kEventPacketBytes; offset += kEventPacketBytes)
        Deliver(data + offset);
}

void MidiInPort::Deliver(const UCHAR* packet)
{
    const ULONG n = BytesForCin(packet[0]);
    if (n == 0)
        return;
    const UCHAR cable = static_cast<UCHAR>(packet[0] >> 4);
    UsbAudioDriver* driver = gUsbAudioDriver;
    SpinLockGuard guard(driver->SpinLock());
    BoundleChannel* channel = mCables[cable];
    if (!channel) {
        channel = driver->Boundles().FindMidiInChannel(cable);
        if (!channel)
            return;
        // Only a hit is cached; a cable without a channel is looked up again at its next packet.
        mCables[cable] = channel;
    }
    IntrusiveList<AvsStreamHandle>& handles = channel->MidiHandles();
    for (AvsStreamHandle* handle = handles.First(); handle; handle = handles.Next(handle)) {
        PUCHAR out = handle->CurrentBytePointer();
        const ULONG room = handle->BytesRemaining();
        if (!out || room == 0)
            continue;
        // Bytes beyond the buffer's room are dropped; each packet gets a buffer of its own.
        const ULONG k = n < room ? n : room;
        std::memcpy(out, packet + 1, k);
        handle->Advance(k);
        handle->ReleasePartial();
    }
}

}  // namespace quel_usb
