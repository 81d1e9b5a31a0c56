#include "midi/MidiOutPort.h"

#include "bundles/BoundleChannel.h"
#include "clients/AvsStreamHandle.h"
#include "core/UsbAudioDriver.h"
#include "midi/MidiEventPacket.h"
#include "usb/UsbAudioDevice.h"
#include "usb/UsbPipe.h"

namespace quel_usb {

namespace {
constexpr UCHAR kSingleByteCin = 0x0F;
// The credit gained per second is the rate divided by this (bits per MIDI byte on the wire).
constexpr ULONGLONG kBitsPerByte = 10;

// Credit refill from the performance counter: c = credit + elapsed x rate / (f x 10), capped; the
// credit time moves on by exactly the time the granted bytes stand for, so no fraction is lost.
void Refill(BoundleChannel* channel, ULONGLONG now, ULONGLONG frequency, ULONG rate, ULONG cap, bool* needTimer)
{
    ULONGLONG time = channel->MidiCreditTime();
    const ULONGLONG elapsed = now > time ? now - time : 0;
    const ULONGLONG divisor = frequency * kBitsPerByte;
    // A long pause saturates instead of overflowing.
    const ULONGLONG add = elapsed > ~0ull / rate ? ~0ull / rate : elapsed * rate / divisor;
    ULONGLONG c = channel->MidiOutCredit() + add;
    if (c > cap) {
        time = now;
        c = cap;
    } else if (c == 0) {
        *needTimer = true;
    } else {
        time += add * divisor / rate;
    }
    channel->SetMidiOutCredit(static_cast<ULONG>(c), time);
}

}  // namespace

MidiOutPort::MidiOutPort() { mTimer.Initialize(&TimerRoutine, this); }

MidiOutPort::~MidiOutPort()
{
    Close();
    mTimer.Cancel();
}

NTSTATUS MidiOutPort::Open(UsbAudioDevice* device, UsbPipe* pipe)
{
    return BulkPipe::Open(device, pipe, device->GetDeviceObject(), this, kOutTransfers,
                          pipe->PacketBytes());
}

void MidiOutPort::OnTransferDone(BulkTransfer*) { Transmit(); }

void MidiOutPort::OnOwnerStop()
{
    // A stopped port sends nothing until its next start, which transmits at once.
    mTimer.Cancel();
    BulkOutPipe::OnOwnerStop();
}

bool MidiOutPort::IsTimerArmed() { return mTimer.IsArmed(); }

void MidiOutPort::TimerRoutine(PVOID context) { static_cast<MidiOutPort*>(context)->Transmit(); }

void MidiOutPort::Transmit()
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    bool needTimer = false;
    for (;;) {
        // Bytes taken from a client are gone from it: take them only when they can be sent.
        if (!CanSendNow())
            return;
        BulkTransfer* transfer = GetTransfer();
        if (!transfer)
            break;
        ULONG count = 0;
        {
            SpinLockGuard guard(driver->SpinLock());
            count = Fill(transfer, &needTimer);
        }
        if (count == 0) {
            ReturnTransfer(transfer);
            break;
        }
        transfer->SetByteCount(count);
        Write(transfer);
    }
    if (needTimer)
        mTimer.SetOneShot(kCreditWaitMs);
}

ULONG MidiOutPort::Fill(BulkTransfer* transfer, bool* needTimer)
{
    UsbAudioDriver* driver = gUsbAudioDriver;
    LARGE_INTEGER frequency;
    const ULONGLONG now = static_cast<ULONGLONG>(KeQueryPerformanceCounter(&frequency).QuadPart);
    const ULONG rate = driver->MidiTransmitRateInUse();
    const ULONG cap = driver->Settings().midiOutBufferSize;
    const MidiOutChannelList& list = driver->Engine().MidiOutChannels();
    PUCHAR out = transfer->SliceStart();
    ULONG room = transfer->SliceLength();
    ULONG count = 0;
    for (ULONG i = 0; i < list.count && room >= kEventPacketBytes; ++i) {
        BoundleChannel* channel = driver->Boundles().FindChannel(list.ids[i]);
        if (!channel)
            continue;
        Refill(channel, now, static_cast<ULONGLONG>(frequency.QuadPart), rate, cap, needTimer);
        ULONG credit = channel->MidiOutCredit();
        const UCHAR header = static_cast<UCHAR>((channel->SlotIndex() & 0x0F) << 4 | kSingleByteCin);
        IntrusiveList<AvsStreamHandle>& handles = channel->MidiHandles();
        for (AvsStreamHandle* handle = handles.First(); handle && room >= kEventPacketBytes && credit > 0;
             handle = handles.Next(handle)) {
            const UCHAR* in = handle->CurrentBytePointer();
            const ULONG available = handle->BytesRemaining();
            if (!in || available == 0)
                continue;
            ULONG k = room / kEventPacketBytes;
            if (available < k)
                k = available;
            if (credit < k)
                k = credit;
            for (ULONG j = 0; j < k; ++j) {
                PUCHAR event = out + count;
                event[0] = header;
                event[1] = in[j];
                event[2] = 0;
                event[3] = 0;
                count += kEventPacketBytes;
            }
            room -= k * kEventPacketBytes;
            credit -= k;
            handle->Advance(k);
        }
        channel->SetMidiOutCredit(credit, channel->MidiCreditTime());
    }
    return count;
}

}  // namespace quel_usb
